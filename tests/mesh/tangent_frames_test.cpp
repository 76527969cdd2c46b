#include "mesh/tangent_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "mesh_test_support.h"

namespace {

using mesh_test::MakeMesh;
using mesh_test::STri;
using mesh_test::Tri;

SimpleIndexedMesh BoxMesh() {
  std::vector<Float3> positions;
  for (int k = 0; k < 8; ++k)
    positions.push_back(Float3{(k & 4) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 1) ? 1.0f : -1.0f});
  const int t[12][3] = {{0, 2, 1}, {3, 1, 2}, {6, 4, 7}, {5, 7, 4}, {2, 6, 3}, {7, 3, 6},
                        {1, 5, 0}, {4, 0, 5}, {0, 4, 2}, {6, 2, 4}, {3, 7, 1}, {5, 1, 7}};
  std::vector<STri> tris;
  for (const auto& c : t) tris.push_back(STri{{{c[0], 0, 0}, {c[1], 0, 0}, {c[2], 0, 0}}});
  return MakeMesh(positions, tris);
}

bool SameBits(const Float3& a, const Float3& b) { return std::memcmp(&a, &b, sizeof(Float3)) == 0; }

TEST(TangentFramesTest, BoxCornersGetInwardAngleWeightedNormals) {
  const SimpleIndexedMesh box = BoxMesh();
  CTangentFrames frames;
  frames.Compute(box);
  ASSERT_EQ(frames.CornerFrames.size(), 12u);
  const float inv = 1.0f / std::sqrt(3.0f);
  std::set<int32_t> used;
  for (size_t t = 0; t < 12; ++t)
    for (int k = 0; k < 3; ++k) {
      const Float3 p = box.Positions[static_cast<size_t>(box.Triangles[t].corner[k].position)];
      const int32_t f = frames.CornerFrames[t].corner[k];
      ASSERT_GE(f, 0);
      ASSERT_LT(static_cast<size_t>(f), frames.Frames.size());
      used.insert(f);
      const Float3 n = frames.Frames[static_cast<size_t>(f)].Normal;
      EXPECT_NEAR(n.x, -p.x * inv, 1e-6f) << "triangle " << t << " corner " << k;
      EXPECT_NEAR(n.y, -p.y * inv, 1e-6f);
      EXPECT_NEAR(n.z, -p.z * inv, 1e-6f);
    }
  // Without texture coordinates the z faces and the x/y faces of a corner differ in
  // handedness, so a corner's key carries more than one frame, all with the same normal.
  EXPECT_GT(frames.Frames.size(), 8u);
  EXPECT_EQ(used.size(), frames.Frames.size());
}

TEST(TangentFramesTest, WithoutTexCoordsTangentsFollowXAndY) {
  const SimpleIndexedMesh plain =
      MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {Tri(0, 1, 2), Tri(0, 2, 3)});
  CTangentFrames frames;
  frames.Compute(plain);
  ASSERT_EQ(frames.Frames.size(), 4u);
  for (const STangentFrame& f : frames.Frames) {
    EXPECT_TRUE(SameBits(f.Tangent, Float3{1, 0, 0}));
    EXPECT_TRUE(SameBits(f.Bitangent, Float3{0, 1, 0}));
    EXPECT_TRUE(SameBits(f.Normal, Float3{0, 0, 1}));
  }
}

// Two coplanar triangles of the unit square sharing the edge 0-2; the second triangle's
// texture coordinates vary by case.
struct SMappingCase {
  const char* name;
  Float2 second[3];  // texture coordinates of the corners 0, 2, 3 of the second triangle
  size_t frameCount;
  bool sharedCornersSplit;
};

class TangentFramesMappingTest : public ::testing::TestWithParam<SMappingCase> {};

TEST_P(TangentFramesMappingTest, SharedCornersSplitOnlyWhenTheMappingTurns) {
  const SMappingCase& c = GetParam();
  std::vector<Float2> uvs = {{0, 0}, {1, 0}, {1, 1}, c.second[0], c.second[1], c.second[2]};
  const SimpleIndexedMesh mesh =
      MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
               {STri{{{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}}, STri{{{0, 0, 3}, {2, 0, 4}, {3, 0, 5}}}}, uvs);
  CTangentFrames frames;
  frames.Compute(mesh);
  EXPECT_EQ(frames.Frames.size(), c.frameCount);
  // Corner 0 of both triangles is position 0; corner 2 of the first and corner 1 of the second
  // are position 2.
  EXPECT_EQ(frames.CornerFrames[0].corner[0] != frames.CornerFrames[1].corner[0], c.sharedCornersSplit);
  EXPECT_EQ(frames.CornerFrames[0].corner[2] != frames.CornerFrames[1].corner[1], c.sharedCornersSplit);
  for (const STangentFrame& f : frames.Frames) EXPECT_TRUE(SameBits(f.Normal, Float3{0, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Mappings, TangentFramesMappingTest,
                         ::testing::Values(SMappingCase{"Continuous", {{0, 0}, {1, 1}, {0, 1}}, 4, false},
                                           SMappingCase{"Mirrored", {{0, 0}, {-1, 1}, {0, 1}}, 6, true},
                                           SMappingCase{"HalfTurn", {{0, 0}, {-1, -1}, {0, -1}}, 6, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folded pair of triangles (not coplanar), so the smoothed normal depends on every face.
SimpleIndexedMesh Fold(bool withDegenerate, bool collinearUVs) {
  std::vector<STri> tris = {Tri(0, 1, 2), Tri(0, 2, 3)};
  if (withDegenerate) tris.push_back(Tri(0, 0, 0));
  std::vector<Float2> uvs;
  if (collinearUVs) uvs = {{0, 0}, {0.5f, 0.5f}, {1, 1}, {2, 2}};
  return MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5f}, {0, 1, 2}}, tris, uvs);
}

TEST(TangentFramesTest, DegenerateTriangleAddsNothingToTheNormals) {
  CTangentFrames plain, degenerate;
  plain.Compute(Fold(false, false));
  degenerate.Compute(Fold(true, false));
  for (size_t t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k) {
      const STangentFrame& a = plain.Frames[static_cast<size_t>(plain.CornerFrames[t].corner[k])];
      const STangentFrame& b = degenerate.Frames[static_cast<size_t>(degenerate.CornerFrames[t].corner[k])];
      EXPECT_TRUE(SameBits(a.Normal, b.Normal)) << "triangle " << t << " corner " << k;
    }
  // Position 0 has a real normal, not the zero of the degenerate face.
  const Float3 n = degenerate.Frames[static_cast<size_t>(degenerate.CornerFrames[2].corner[0])].Normal;
  EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-6f);
}

TEST(TangentFramesTest, CollinearTexCoordsActLikeNoTexCoords) {
  CTangentFrames none, collinear;
  none.Compute(Fold(false, false));
  collinear.Compute(Fold(false, true));
  ASSERT_EQ(none.Frames.size(), collinear.Frames.size());
  ASSERT_EQ(0, std::memcmp(none.Frames.data(), collinear.Frames.data(),
                           none.Frames.size() * sizeof(STangentFrame)));
  ASSERT_EQ(0, std::memcmp(none.CornerFrames.data(), collinear.CornerFrames.data(),
                           none.CornerFrames.size() * sizeof(CTangentFrames::SCornerFrames)));
}

TEST(TangentFramesTest, NormalIndexSplitsKeysAlsoOutsideTheNormals) {
  const std::vector<Float3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Float3> normals = {{0, 0, 1}, {0, 0, 1}};
  auto build = [&](int32_t first, int32_t second) {
    return MakeMesh(positions,
                    {STri{{{0, first, 0}, {1, first, 0}, {2, first, 0}}},
                     STri{{{0, second, 0}, {2, second, 0}, {3, second, 0}}}},
                    {}, normals);
  };
  CTangentFrames valid, outside;
  valid.Compute(build(0, 1));
  outside.Compute(build(7, 9));
  EXPECT_NE(valid.CornerFrames[0].corner[0], valid.CornerFrames[1].corner[0]);
  EXPECT_EQ(valid.Frames.size(), 6u);
  EXPECT_NE(outside.CornerFrames[0].corner[0], outside.CornerFrames[1].corner[0]);
  EXPECT_EQ(outside.Frames.size(), 6u);
}

TEST(TangentFramesTest, EmptyMeshHasNoFrames) {
  CTangentFrames frames;
  frames.Compute(SimpleIndexedMesh{});
  EXPECT_TRUE(frames.Frames.empty());
  EXPECT_TRUE(frames.CornerFrames.empty());
}

}  // namespace

namespace {

TEST(TangentFramesTest, ThreadCountDoesNotChangeTheFrames) {
  SimpleIndexedMesh grid = mesh_test::MakeGrid(200, 110);
  for (Float3& p : grid.Positions) p.z = std::sin(p.x * 0.37f) * std::cos(p.y * 0.23f) * 4.0f;
  for (size_t i = 0; i < grid.TexCoords.size(); i += 7)
    grid.TexCoords[i].x = -grid.TexCoords[i].x;  // some mirroring
  CTangentFrames one, many;
  one.Compute(grid, 1);
  many.Compute(grid, 6);
  ASSERT_EQ(one.Frames.size(), many.Frames.size());
  EXPECT_GT(one.Frames.size(), grid.Positions.size());
  EXPECT_EQ(0, std::memcmp(one.Frames.data(), many.Frames.data(), one.Frames.size() * sizeof(STangentFrame)));
  EXPECT_EQ(0, std::memcmp(one.CornerFrames.data(), many.CornerFrames.data(),
                           one.CornerFrames.size() * sizeof(CTangentFrames::SCornerFrames)));
}

}  // namespace
