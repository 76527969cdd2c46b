/*
 * Pins the scene data for ray casting by value: the random number sequence, the placement matrices
 * drawn from it, and the catalogue's entries, cameras and sun. The placement test seeds one
 * generator and then asks for instances in index order, so its expected numbers depend on that
 * order. The catalogue rows go through one parameterised test that looks up an index and compares
 * the fields. Stored constants are compared exactly, computed matrix elements mostly within a
 * tolerance.
 */
#include "raycast/scene_catalogue.h"

#include <gtest/gtest.h>

namespace {

TEST(CMsvcRandom, SeedTwelveThousandThreeHundredFortyFive) {
  CMsvcRandom random;
  random.Seed(12345);
  // The first value follows the MSVC rand step: 12345 * 214013 + 2531011 = 2644521496, shifted
  // right by 16 gives 40352, and its low 15 bits are 7584.
  const int32_t expected[] = {7584, 19164, 25795, 22125, 5828, 23405};
  for (int32_t value : expected) EXPECT_EQ(random.Next(), value);
}

TEST(RandomPlacement, FirstTwoInstancesOfManyHouses) {
  struct SCase {
    float scale, z, x, angle;
  };
  const SCase cases[] = {{0.892581f, 50.914f, 1723.35f, 0.0f}, {1.070089f, -193.283f, 1285.714f, 0.1f}};
  CMsvcRandom random;
  random.Seed(kSceneRandomSeed);
  for (int32_t i = 0; i < 2; ++i) {
    const Mat4 m = RandomPlacement(random, i);
    const SCase& c = cases[i];
    float s, co;
    FastSinCos(c.angle, &s, &co);
    // Case 1 expects about 1.0647 here and -0.1068 in [0][2]: the cosine and negated sine of 0.1,
    // times 1.070089.
    EXPECT_NEAR(m.m[0][0], co * c.scale, 1e-5f) << i;
    EXPECT_NEAR(m.m[0][2], -s * c.scale, 1e-5f) << i;
    EXPECT_NEAR(m.m[1][1], c.scale, 1e-5f) << i;
    // The translation sits in row 3; x gets the wider tolerance because its expected 1723.35
    // carries only two decimals.
    EXPECT_NEAR(m.m[3][0], c.x, 1e-2f) << i;
    EXPECT_EQ(m.m[3][1], 0.0f) << i;
    EXPECT_NEAR(m.m[3][2], c.z, 1e-3f) << i;
  }
}

TEST(SceneCatalogue, EntriesCamerasAndSun) {
  ASSERT_NE(FindScene(0), nullptr);
  EXPECT_STREQ(FindScene(0)->Name, "City");
  EXPECT_EQ(FindScene(0)->ImportFlags, 2);
  EXPECT_EQ(FindScene(0)->ImportScale, 10.0f);
  EXPECT_EQ(FindScene(1)->InstanceCount, 200);
  EXPECT_EQ(FindScene(3)->ImportScale, 0.3f);
  // Valid indices run from 0 to 4, so both neighbours of the range must give null.
  EXPECT_EQ(FindScene(5), nullptr);
  EXPECT_EQ(FindScene(-1), nullptr);
  CCamera camera, sun;
  SetSceneCamera(camera, ESceneCamera::B);
  EXPECT_EQ(camera.Position.x, 179.137283f);
  EXPECT_EQ(camera.Yaw, 3.9754951f);
  SetSceneSun(sun);
  EXPECT_EQ(sun.Yaw, 6.23f);
  EXPECT_EQ(sun.Pitch, 0.31f);
}

// The whole catalogue, one row per g_RenderScene option: what a wrong path, flag, scale,
// instance count or camera in any entry would change.
struct SCatalogueRow {
  int32_t Index;
  const char* Name;
  const wchar_t* Path;
  int32_t Flags;
  float Scale;
  int32_t Instances;
  ESceneCamera Camera;
};

class SceneCatalogueTable : public ::testing::TestWithParam<SCatalogueRow> {};

TEST_P(SceneCatalogueTable, Entry) {
  const SCatalogueRow& row = GetParam();
  const SSceneDesc* scene = FindScene(row.Index);
  // Fatal, because the checks below dereference the entry.
  ASSERT_NE(scene, nullptr);
  EXPECT_STREQ(scene->Name, row.Name);
  EXPECT_STREQ(scene->MeshPath, row.Path);
  EXPECT_EQ(scene->ImportFlags, row.Flags);
  EXPECT_EQ(scene->ImportScale, row.Scale);
  EXPECT_EQ(scene->InstanceCount, row.Instances);
  EXPECT_EQ(scene->Camera, row.Camera);
}

// Each scene name becomes a test suffix, as in Scenes/SceneCatalogueTable.Entry/City, so names
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneCatalogueTable,
    ::testing::Values(
        SCatalogueRow{0, "City", L"Data\\OBJ\\VeltmoorCity\\VeltmoorReexport.obj", 2, 10.0f, 1,
                      ESceneCamera::A},
        SCatalogueRow{1, "ManyHouses", L"Data\\OBJ\\House\\HouseRemodel2.obj", 0, 1.0f, 200, ESceneCamera::B},
        SCatalogueRow{2, "SingleHouse", L"Data\\OBJ\\House\\HouseRemodel2.obj", 0, 1.0f, 1, ESceneCamera::B},
        SCatalogueRow{3, "ManyBenches", L"Data\\OBJ\\Bench\\bench.obj", 0, 0.3f, 200, ESceneCamera::B},
        SCatalogueRow{4, "Sponza", L"Data\\OBJ\\Kestrava\\Sponza.obj", 0, 1.0f, 1, ESceneCamera::A}),
    [](const auto& info) { return std::string(info.param.Name); });

// The two cameras and the quad, exactly.
TEST(SceneCatalogue, CamerasAndQuad) {
  struct SCameraRow {
    ESceneCamera Which;
    Float3 Position;
    float yaw, pitch, fov;
  };
  const SCameraRow rows[] = {
      {ESceneCamera::A, {256.841217f, 619.009827f, -350.088776f}, 1.29158199f, -0.492650002f, 1.256f},
      {ESceneCamera::B, {179.137283f, 171.185226f, 183.628403f}, 3.9754951f, -0.590153992f, 1.256f},
  };
  for (const SCameraRow& row : rows) {
    // A fresh camera per row keeps values set for A from satisfying a check for B.
    CCamera camera;
    SetSceneCamera(camera, row.Which);
    EXPECT_EQ(camera.Position.x, row.Position.x);
    EXPECT_EQ(camera.Position.y, row.Position.y);
    EXPECT_EQ(camera.Position.z, row.Position.z);
    EXPECT_EQ(camera.Position.w, 0.0f);
    EXPECT_EQ(camera.Yaw, row.yaw);
    EXPECT_EQ(camera.Pitch, row.pitch);
    EXPECT_EQ(camera.Fov, row.fov);
  }
  CCamera sun;
  SetSceneSun(sun);
  EXPECT_EQ(sun.Position.x, 2.0f);
  EXPECT_EQ(sun.Position.y, 20.7f);
  EXPECT_EQ(sun.Position.z, 110.0f);
  EXPECT_EQ(sun.Fov, 1.256f);
  EXPECT_STREQ(kQuadMeshPath, L"Data\\OBJ\\Quad\\Quad.obj");
  EXPECT_EQ(kQuadMeshFlags, 1);
  // A sixth scene needs this count, the null check for index 5 and the table of rows changed
  // together.
  EXPECT_EQ(kSceneCount, 5);
}

}  // namespace
