#include "raycast/scene_catalogue.h"

#include <gtest/gtest.h>

namespace {

TEST(CMsvcRandom, SeedTwelveThousandThreeHundredFortyFive) {
  CMsvcRandom random;
  random.Seed(12345);
  const int32_t expected[] = {7584, 19164, 25795, 22125, 5828, 23405};
  for (int32_t value : expected) EXPECT_EQ(random.Next(), value);
}

TEST(RandomPlacement, FirstTwoInstancesOfManyHouses) {
  struct Case {
    float scale, z, x, angle;
  };
  const Case cases[] = {{0.892581f, 50.914f, 1723.35f, 0.0f}, {1.070089f, -193.283f, 1285.714f, 0.1f}};
  CMsvcRandom random;
  random.Seed(kSceneRandomSeed);
  for (int32_t i = 0; i < 2; ++i) {
    const Mat4 m = RandomPlacement(random, i);
    const Case& c = cases[i];
    float s, co;
    FastSinCos(c.angle, &s, &co);
    EXPECT_NEAR(m.m[0][0], co * c.scale, 1e-5f) << i;
    EXPECT_NEAR(m.m[0][2], -s * c.scale, 1e-5f) << i;
    EXPECT_NEAR(m.m[1][1], c.scale, 1e-5f) << i;
    EXPECT_NEAR(m.m[3][0], c.x, 1e-2f) << i;
    EXPECT_EQ(m.m[3][1], 0.0f) << i;
    EXPECT_NEAR(m.m[3][2], c.z, 1e-3f) << i;
  }
}

TEST(SceneCatalogue, EntriesCamerasAndSun) {
  ASSERT_NE(FindScene(0), nullptr);
  EXPECT_STREQ(FindScene(0)->name, "City");
  EXPECT_EQ(FindScene(0)->importFlags, 2);
  EXPECT_EQ(FindScene(0)->importScale, 10.0f);
  EXPECT_EQ(FindScene(1)->instanceCount, 200);
  EXPECT_EQ(FindScene(3)->importScale, 0.3f);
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

}  // namespace
