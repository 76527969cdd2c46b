#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

#include "geometry/obj_importer.h"
#include "mesh/render_mesh.h"
#include "mesh/tangent_frames.h"
#include "mesh/vertex_cache.h"
#include "mesh_test_support.h"
#include "oracles/render_mesh_weld.h"
#include "platform/platform.h"

namespace {

using mesh_test::MakeGrid;
using mesh_test::MakeMesh;
using mesh_test::STri;
using mesh_test::Tri;

void Build(RenderMesh& mesh, const SimpleIndexedMesh& source, int32_t flags = 0) {
  mesh.ImportFlags = flags;
  mesh.VertexStride = 32;
  mesh.Build(source);
}

bool SameBits(const Float3& a, const Float3& b) { return std::memcmp(&a, &b, sizeof(Float3)) == 0; }

// Each triangle as its three corner positions, in corner order.
std::vector<std::tuple<float, float, float, float, float, float, float, float, float>> TrianglePositions(
    const RenderMesh& mesh) {
  std::vector<std::tuple<float, float, float, float, float, float, float, float, float>> out;
  for (size_t i = 0; i + 2 < mesh.Indices.size(); i += 3) {
    const Float3 a = mesh.Vertices[mesh.Indices[i]].Position, b = mesh.Vertices[mesh.Indices[i + 1]].Position,
                 c = mesh.Vertices[mesh.Indices[i + 2]].Position;
    out.emplace_back(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z);
  }
  return out;
}

// Every index is at most one more than the largest index before it, starting at 0.
bool FirstUseOrdered(const std::vector<uint32_t>& indices) {
  uint32_t next = 0;
  for (uint32_t i : indices) {
    if (i > next) return false;
    if (i == next) ++next;
  }
  return true;
}

TEST(RenderMeshBuildTest, ProceduralTriangle) {
  platform::CDebugCapture capture;
  RenderMesh mesh;
  mesh.BuildTriangle(nullptr);
  ASSERT_EQ(mesh.Vertices.size(), 3u);
  EXPECT_EQ(mesh.Indices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(SameBits(mesh.BoundsMin, Float3{-0.45f, -0.5f, 0.0f}));
  EXPECT_TRUE(SameBits(mesh.BoundsMax, Float3{0.45f, 0.5f, 0.0f}));
  uint32_t bits045;
  const float f045 = mesh.BoundsMax.x;
  std::memcpy(&bits045, &f045, 4);
  EXPECT_EQ(bits045, 0x3EE66666u);
  for (const SRenderVertex& v : mesh.Vertices) {
    EXPECT_NEAR(v.Normal.z, -1.0f, 1e-6f);  // e1 x e2 of a clockwise triangle seen from -z
    EXPECT_EQ(v.TexCoord.x, 0.0f);
    EXPECT_EQ(v.TexCoord.y, 0.0f);
  }
  EXPECT_EQ(mesh.VertexStride, 32u);
  EXPECT_EQ(mesh.SceneNodeBase, -1);
  EXPECT_TRUE(mesh.HasBVH());
  EXPECT_EQ(mesh.VertexBuffer, nullptr);  // no device in this test
  EXPECT_EQ(capture.Text(),
            "   SimpleIndexedMesh: 1 Triangles, 3 Pos, 0 Normal, 0 UVs\n"
            "   RenderMesh: 1 Triangles, 3 Vertices, 3.00 Vert/Tri\n");
}

TEST(RenderMeshBuildTest, ProceduralQuadAndBox) {
  platform::CDebugCapture capture;
  RenderMesh quad, box;
  quad.BuildQuad(nullptr, Float3{1, 0, 0}, Float3{0, 1, 0});
  EXPECT_EQ(quad.IndexCount(), 6u);
  EXPECT_EQ(quad.Vertices.size(), 4u);
  EXPECT_TRUE(SameBits(quad.BoundsMin, Float3{-1, -1, 0}));
  EXPECT_TRUE(SameBits(quad.BoundsMax, Float3{1, 1, 0}));

  box.BuildBox(nullptr);
  EXPECT_EQ(box.IndexCount(), 36u);
  std::set<std::tuple<float, float, float>> positions;
  const float inv = 1.0f / std::sqrt(3.0f);
  for (const SRenderVertex& v : box.Vertices) {
    positions.emplace(v.Position.x, v.Position.y, v.Position.z);
    EXPECT_NEAR(v.Normal.x, -v.Position.x * inv, 1e-6f);
    EXPECT_NEAR(v.Normal.y, -v.Position.y * inv, 1e-6f);
    EXPECT_NEAR(v.Normal.z, -v.Position.z * inv, 1e-6f);
  }
  EXPECT_EQ(positions.size(), 8u);
  EXPECT_TRUE(SameBits(box.BoundsMin, Float3{-1, -1, -1}));
  EXPECT_TRUE(SameBits(box.BoundsMax, Float3{1, 1, 1}));
  EXPECT_EQ(box.BVH.Leafs.size(), 12u);
}

// Two triangles over the unit square sharing the edge 0-2.
struct SWeldCase {
  const char* name;
  std::vector<STri> triangles;
  std::vector<Float2> uvs;
  std::vector<Float3> normals;
  size_t vertexCount;
};

class RenderMeshWeldTest : public ::testing::TestWithParam<SWeldCase> {};

TEST_P(RenderMeshWeldTest, VertexCount) {
  const SWeldCase& c = GetParam();
  platform::CDebugCapture capture;
  RenderMesh mesh;
  Build(mesh, MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, c.triangles, c.uvs, c.normals),
        kRenderMeshKeepOrderFlag);
  EXPECT_EQ(mesh.Vertices.size(), c.vertexCount);
  EXPECT_EQ(mesh.IndexCount(), 3 * c.triangles.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMeshWeldTest,
    ::testing::Values(
        SWeldCase{"SharedEdge", {Tri(0, 1, 2), Tri(0, 2, 3)}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, 4},
        SWeldCase{"SeamOnSharedEdge",
                  {Tri(0, 1, 2), STri{{{0, 0, 4}, {2, 0, 5}, {3, 0, 3}}}},
                  {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.5f}, {1, 0.5f}},
                  {},
                  6},
        // Normal indices outside the normals stay keys, as in a mesh without normals: different
        // numbers keep the shared corners apart, one number joins them.
        SWeldCase{"OutOfRangeNormalIndices",
                  {STri{{{0, 5, 0}, {1, 5, 1}, {2, 5, 2}}}, STri{{{0, 8, 0}, {2, 8, 2}, {3, 8, 3}}}},
                  {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                  {{0, 0, 1}},
                  6},
        SWeldCase{"OutOfRangeNormalIndexShared",
                  {STri{{{0, 5, 0}, {1, 5, 1}, {2, 5, 2}}}, STri{{{0, 5, 0}, {2, 5, 2}, {3, 5, 3}}}},
                  {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                  {{0, 0, 1}},
                  4},
        SWeldCase{"OutOfRangeAndValidNormalIndex",
                  {STri{{{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}}, STri{{{0, 3, 0}, {2, 3, 2}, {3, 3, 3}}}},
                  {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                  {{0, 0, 1}},
                  6},
        // Valid, different normal indices give each corner a key and a vertex of its own.
        SWeldCase{"DifferentNormalIndices",
                  {STri{{{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}}, STri{{{0, 1, 0}, {2, 1, 2}, {3, 1, 3}}}},
                  {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                  {{0, 0, 1}, {0, 0, 1}},
                  6}),
    [](const auto& info) { return std::string(info.param.name); });

// Walls and seams whose weld a wrong tie rule or a texture coordinate index of 0 would change.
struct SWallCase {
  const char* name;
  std::vector<Float3> positions;
  std::vector<STri> triangles;
  std::vector<Float2> uvs;
  size_t vertexCount;
};

class RenderMeshWallWeldTest : public ::testing::TestWithParam<SWallCase> {};

TEST_P(RenderMeshWallWeldTest, VertexCount) {
  const SWallCase& c = GetParam();
  platform::CDebugCapture capture;
  RenderMesh mesh;
  Build(mesh, MakeMesh(c.positions, c.triangles, c.uvs), kRenderMeshKeepOrderFlag);
  EXPECT_EQ(mesh.Vertices.size(), c.vertexCount);
}

// A unit wall in the plane x = 0; without texture coordinates its frames are (1,0,0), (0,1,0),
// whose handedness against a normal along x is a tie (0): both faces still share their frames.
const std::vector<Float3> kWallX = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}};
// The unit square of the weld table; the seam corner has texture coordinate index 0.
const std::vector<Float3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<Float2> kSeamUvs = {{0, 0.5f}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMeshWallWeldTest,
    ::testing::Values(
        SWallCase{"WallFacingPlusX", kWallX, {Tri(0, 1, 2), Tri(0, 2, 3)}, {}, 4},
        SWallCase{"WallFacingMinusX", kWallX, {Tri(0, 2, 1), Tri(0, 3, 2)}, {}, 4},
        // Corner 0 of the second triangle maps to index 0, the first triangle's to index 4.
        SWallCase{"SeamAtTexCoordZeroSecond",
                  kSquare,
                  {STri{{{0, 0, 4}, {1, 0, 1}, {2, 0, 2}}}, STri{{{0, 0, 0}, {2, 0, 2}, {3, 0, 3}}}},
                  kSeamUvs,
                  5},
        SWallCase{"SeamAtTexCoordZeroFirst",
                  kSquare,
                  {STri{{{0, 0, 0}, {2, 0, 2}, {3, 0, 3}}}, STri{{{0, 0, 4}, {1, 0, 1}, {2, 0, 2}}}},
                  kSeamUvs,
                  5}),
    [](const auto& info) { return std::string(info.param.name); });

// A sliver (one corner angle near zero, one near a straight angle) still gets unit normals.
TEST(RenderMeshBuildTest, SliverTriangleNormalsHaveUnitLength) {
  struct SSliver {
    const char* name;
    std::vector<Float3> positions;
  };
  const SSliver slivers[] = {
      {"Needle", {{0, 0, 0}, {1000, 0, 0}, {1000, 0.001f, 0}}},
      {"Flat", {{0, 0, 0}, {1, 0, 0}, {0.5f, 1e-4f, 0}}},
      {"Tilted", {{0, 0, 0}, {100, 1, 0}, {200, 2.001f, 0.5f}}},
  };
  for (const SSliver& sliver : slivers) {
    platform::CDebugCapture capture;
    RenderMesh mesh;
    Build(mesh, MakeMesh(sliver.positions, {Tri(0, 1, 2)}), kRenderMeshKeepOrderFlag);
    ASSERT_EQ(mesh.Vertices.size(), 3u) << sliver.name;
    for (const SRenderVertex& v : mesh.Vertices) {
      const float length =
          std::sqrt(v.Normal.x * v.Normal.x + v.Normal.y * v.Normal.y + v.Normal.z * v.Normal.z);
      EXPECT_NEAR(length, 1.0f, 1e-5f) << sliver.name;
    }
  }
}

// The smallest file case: a square whose two faces name normals 5 and 6 of a file with one
// normal. Each face keeps its own key, so the shared corners are not smoothed together.
TEST(RenderMeshBuildTest, ImportedFacesWithDifferentOutOfRangeNormalsKeepTheirCorners) {
  const char obj[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 1 0 0\nf 1//5 2//5 3//5\nf 1//6 3//6 4//6\n";
  mesh_test::WriteBytes("square.obj", std::vector<uint8_t>(obj, obj + sizeof(obj) - 1));
  platform::CDebugCapture capture;
  SimpleIndexedMesh source;
  CObjImporter importer;
  ASSERT_TRUE(importer.Load(L"square.obj", source, 0, 1.0f));
  RenderMesh mesh;
  Build(mesh, source);
  EXPECT_EQ(mesh.Vertices.size(), 6u);
  for (const SRenderVertex& v : mesh.Vertices) EXPECT_NEAR(std::fabs(v.Normal.z), 1.0f, 1e-6f);  // the face's
  std::remove("square.obj");
}

TEST(RenderMeshBuildTest, CornersTakeFileNormalsOrTheirFrameAndZeroForBadTexCoords) {
  platform::CDebugCapture capture;
  RenderMesh mesh;
  // Corner 0 has a valid file normal, corner 1 an index past the normals, corner 2 an index
  // past the texture coordinates.
  Build(mesh,
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {STri{{{0, 0, 0}, {1, 3, 1}, {2, 0, 9}}}},
                 {{0.25f, 0.5f}, {1, 0}}, {{0.6f, 0.0f, 0.8f}}),
        kRenderMeshKeepOrderFlag);
  ASSERT_EQ(mesh.Vertices.size(), 3u);
  EXPECT_TRUE(SameBits(mesh.Vertices[0].Normal, Float3{0.6f, 0.0f, 0.8f}));
  EXPECT_NEAR(mesh.Vertices[1].Normal.z, 1.0f, 1e-6f);  // the face's smoothed normal
  EXPECT_EQ(mesh.Vertices[0].TexCoord.x, 0.25f);
  EXPECT_EQ(mesh.Vertices[0].TexCoord.y, 0.5f);
  EXPECT_EQ(mesh.Vertices[2].TexCoord.x, 0.0f);
  EXPECT_EQ(mesh.Vertices[2].TexCoord.y, 0.0f);
}

TEST(RenderMeshBuildTest, KeepOrderFlagKeepsTheWeldOrder) {
  platform::CDebugCapture capture;
  RenderMesh mesh;
  Build(mesh, MakeGrid(3, 2), kRenderMeshKeepOrderFlag);
  // Row-major grid with vertices numbered in first use: cell (x, y) uses v, v+1, v+5, v+4
  // of the 4-wide vertex rows, first met in that order.
  const std::vector<uint32_t> expected = {0, 1, 2, 0, 2, 3, 1, 4, 5,  1, 5,  2, 4, 6, 7,  4, 7,  5,
                                          3, 2, 8, 3, 8, 9, 2, 5, 10, 2, 10, 8, 5, 7, 11, 5, 11, 10};
  EXPECT_EQ(mesh.Indices, expected);
  EXPECT_EQ(mesh.Vertices.size(), 12u);
  EXPECT_TRUE(SameBits(mesh.Vertices[2].Position, Float3{1, 1, 0}));
  EXPECT_TRUE(SameBits(mesh.Vertices[9].Position, Float3{0, 2, 0}));
}

TEST(RenderMeshBuildTest, VertexCacheOrderRenumbersInFirstUse) {
  platform::CDebugCapture capture;
  RenderMesh kept, optimised;
  const SimpleIndexedMesh grid = MakeGrid(12, 9);
  Build(kept, grid, kRenderMeshKeepOrderFlag);
  Build(optimised, grid, 0);
  ASSERT_EQ(kept.Vertices.size(), optimised.Vertices.size());
  EXPECT_TRUE(FirstUseOrdered(optimised.Indices));
  EXPECT_EQ(optimised.Indices[0], 0u);
  EXPECT_NE(kept.Indices, optimised.Indices);
  // The same triangles, each with its own corners in its own order.
  auto a = TrianglePositions(kept), b = TrianglePositions(optimised);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  // The hierarchy is built over the final order: one leaf entry per triangle.
  EXPECT_EQ(optimised.BVH.Leafs.size(), optimised.IndexCount() / 3);
}

// A fan of n triangles around position 0 (used by n corners), n odd or a power of two.
SimpleIndexedMesh Fan(int n) {
  std::vector<Float3> positions = {{0, 0, 0}};
  for (int i = 0; i <= n; ++i) {
    const float a = 6.0f * static_cast<float>(i) / static_cast<float>(n);
    positions.push_back(Float3{std::cos(a), std::sin(a), 0.0f});
  }
  // The triangles in a scrambled order, so the cache order differs from the input order.
  std::vector<STri> tris;
  for (int i = 0; i < n; ++i) {
    const int j = (i * 97) % n;
    tris.push_back(Tri(0, j + 1, j + 2));
  }
  return MakeMesh(positions, tris);
}

TEST(RenderMeshBuildTest, VertexUsedByMoreThan255CornersKeepsTheWeldOrder) {
  platform::CDebugCapture capture;
  for (int n : {255, 256}) {
    RenderMesh kept, built;
    const SimpleIndexedMesh fan = Fan(n);
    Build(kept, fan, kRenderMeshKeepOrderFlag);
    Build(built, fan, 0);
    EXPECT_TRUE(FirstUseOrdered(built.Indices)) << n;
    if (n == 256) {
      EXPECT_EQ(built.Indices, kept.Indices);
    } else {
      EXPECT_NE(built.Indices, kept.Indices);
    }
  }
}

TEST(RenderMeshBuildTest, DegenerateTrianglesBuild) {
  platform::CDebugCapture capture;
  RenderMesh mesh;
  // A repeated corner and a fully collapsed triangle next to a regular one.
  Build(mesh, MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Tri(0, 1, 2), Tri(0, 0, 1), Tri(2, 2, 2)}), 0);
  EXPECT_EQ(mesh.IndexCount(), 9u);
  EXPECT_TRUE(FirstUseOrdered(mesh.Indices));
  for (uint32_t i : mesh.Indices) EXPECT_LT(i, mesh.Vertices.size());
  for (const SRenderVertex& v : mesh.Vertices) EXPECT_NEAR(v.Normal.z, 1.0f, 1e-6f);
  EXPECT_EQ(mesh.BVH.Leafs.size(), 3u);
}

TEST(RenderMeshBuildTest, StatisticsLines) {
  // 25 x 24 positions, 552 cells less 52 interior cells that share no corner: 1000 triangles
  // that weld to 600 vertices.
  auto skip = [](int x, int y) { return (x % 2 == 1) && (y % 2 == 1) && (y / 2) * 12 + x / 2 < 52; };
  const SimpleIndexedMesh grid = MakeGrid(24, 23, skip);
  ASSERT_EQ(grid.Triangles.size(), 1000u);
  platform::CDebugCapture capture;
  RenderMesh mesh;
  Build(mesh, grid, 0);
  EXPECT_EQ(capture.Text(),
            "   SimpleIndexedMesh: 1000 Triangles, 600 Pos, 0 Normal, 600 UVs\n"
            "   RenderMesh: 1000 Triangles, 600 Vertices, 0.60 Vert/Tri\n");
}

TEST(RenderMeshBuildTest, EmptyMeshKeepsStartValues) {
  platform::CDebugCapture capture;
  RenderMesh mesh;
  Build(mesh, SimpleIndexedMesh{}, 0);
  EXPECT_TRUE(mesh.Vertices.empty());
  EXPECT_TRUE(mesh.Indices.empty());
  EXPECT_TRUE(SameBits(mesh.BoundsMin, Float3{3.40282347e38f, 3.40282347e38f, 3.40282347e38f}));
  EXPECT_TRUE(SameBits(mesh.BoundsMax, Float3{-3.40282347e38f, -3.40282347e38f, -3.40282347e38f}));
  EXPECT_NE(capture.Text().find("   RenderMesh: 0 Triangles, 0 Vertices, "), std::string::npos);
  EXPECT_NE(capture.Text().find("nan Vert/Tri\n"), std::string::npos);
}

TEST(RenderMeshBuildTest, ResetAndSetSource) {
  platform::CDebugCapture capture;
  RenderMesh mesh;
  mesh.BuildBox(nullptr);
  mesh.SceneNodeBase = 7;
  const size_t capacity = mesh.Vertices.capacity();
  mesh.SetSource(L"Data\\OBJ\\x.obj", 3, 0.5f);
  EXPECT_EQ(mesh.SourcePath, L"Data\\OBJ\\x.obj");
  EXPECT_EQ(mesh.ImportFlags, 3);
  EXPECT_EQ(mesh.ImportScale, 0.5f);
  EXPECT_EQ(mesh.SceneNodeBase, -1);
  EXPECT_EQ(mesh.VertexStride, 0u);
  EXPECT_TRUE(mesh.Vertices.empty());
  EXPECT_EQ(mesh.Vertices.capacity(), capacity);
  EXPECT_TRUE(mesh.Indices.empty());
  EXPECT_FALSE(mesh.HasBVH());
  EXPECT_EQ(mesh.BoundsMin.x, 3.40282347e38f);
  mesh.Reset();
  EXPECT_EQ(mesh.SourcePath, L"Data\\OBJ\\x.obj");
  EXPECT_EQ(mesh.ImportFlags, 3);
}

TEST(RenderMeshBuildTest, KeepOrderFlagMatchesTheImporter) {
  EXPECT_EQ(kRenderMeshKeepOrderFlag, ImportFlagKeepOrder);
}

}  // namespace

namespace {

TEST(RenderMeshBuildTest, ThreadedBuildEqualsOneThread) {
  platform::CDebugCapture capture;
  // Large enough for the per-triangle passes to split over threads; an uneven surface and
  // texture coordinates so that the frames differ from corner to corner.
  SimpleIndexedMesh grid = MakeGrid(200, 110);
  for (Float3& p : grid.Positions) p.z = std::sin(p.x * 0.37f) * std::cos(p.y * 0.23f) * 4.0f;
  RenderMesh one, many;
  one.VertexStride = many.VertexStride = 32;
  one.Build(grid, 1);
  many.Build(grid, 8);
  ASSERT_EQ(one.Vertices.size(), many.Vertices.size());
  EXPECT_EQ(
      0, std::memcmp(one.Vertices.data(), many.Vertices.data(), one.Vertices.size() * sizeof(SRenderVertex)));
  EXPECT_EQ(one.Indices, many.Indices);
  EXPECT_EQ(one.BVH.Leafs, many.BVH.Leafs);
  ASSERT_EQ(one.BVH.Nodes.size(), many.BVH.Nodes.size());
  EXPECT_EQ(
      0, std::memcmp(one.BVH.Nodes.data(), many.BVH.Nodes.data(), one.BVH.Nodes.size() * sizeof(SBVHNode)));
}

}  // namespace

namespace {

// The weld and the renumbering split over threads on a mesh whose corners of one position
// carry several texture coordinate indices (seams), stored normals (some outside the
// array, so the frame's normal is used) and normal keys that split positions further. The
// seams take the last texture coordinate, or index 0 (also the coordinate of position 0).
enum class ESeam { kLastTexCoord, kTexCoordZero };
class RenderMeshThreadsTest : public ::testing::TestWithParam<std::tuple<unsigned, int32_t, ESeam>> {};

SimpleIndexedMesh MakeSeamedGrid(ESeam seam) {
  SimpleIndexedMesh grid = MakeGrid(160, 90);
  for (Float3& p : grid.Positions) p.z = std::sin(p.x * 0.41f) * std::cos(p.y * 0.29f) * 3.0f;
  const int32_t uvCount = static_cast<int32_t>(grid.TexCoords.size());
  grid.TexCoords.push_back(Float2{0.25f, 0.75f});
  const int32_t seamTexCoord = seam == ESeam::kTexCoordZero ? 0 : uvCount;
  grid.Normals = {Float3{0.0f, 0.0f, 1.0f}, Float3{0.0f, 0.6f, 0.8f}};
  for (size_t t = 0; t < grid.Triangles.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      SIndexedCorner& c = grid.Triangles[t].Corner[k];
      const size_t h = (t * 7 + static_cast<size_t>(k) * 13) % 29;
      if (h == 0) c.TexCoord = seamTexCoord;               // a seam: same position, another coordinate
      if (h == 1) c.TexCoord = uvCount + 5;                // outside the array
      if (h < 12) c.Normal = static_cast<int32_t>(h % 3);  // 0, 1 stored; 2 outside the array
    }
  }
  return grid;
}

TEST_P(RenderMeshThreadsTest, WeldAndRenumberEqualOneThread) {
  platform::CDebugCapture capture;
  const auto [threads, flags, seam] = GetParam();
  static const SimpleIndexedMesh grids[2] = {MakeSeamedGrid(ESeam::kLastTexCoord),
                                             MakeSeamedGrid(ESeam::kTexCoordZero)};
  const SimpleIndexedMesh& grid = grids[seam == ESeam::kTexCoordZero ? 1 : 0];
  ASSERT_GE(3 * grid.Triangles.size(), size_t{1} << 15);  // enough corners for the threaded passes
  RenderMesh one, many;
  one.ImportFlags = many.ImportFlags = flags;
  one.VertexStride = many.VertexStride = 32;
  one.Build(grid, 1);
  many.Build(grid, threads);
  // The seams and normal keys really split vertices beyond one per position.
  EXPECT_GT(one.Vertices.size(), grid.Positions.size());
  ASSERT_EQ(one.Vertices.size(), many.Vertices.size());
  EXPECT_EQ(
      0, std::memcmp(one.Vertices.data(), many.Vertices.data(), one.Vertices.size() * sizeof(SRenderVertex)));
  EXPECT_EQ(one.Indices, many.Indices);
  EXPECT_TRUE(SameBits(one.BoundsMin, many.BoundsMin));
  EXPECT_TRUE(SameBits(one.BoundsMax, many.BoundsMax));
  ASSERT_EQ(one.BVH.Nodes.size(), many.BVH.Nodes.size());
  EXPECT_EQ(
      0, std::memcmp(one.BVH.Nodes.data(), many.BVH.Nodes.data(), one.BVH.Nodes.size() * sizeof(SBVHNode)));
}

INSTANTIATE_TEST_SUITE_P(Threads, RenderMeshThreadsTest,
                         ::testing::Combine(::testing::Values(2u, 3u, 8u, 16u),
                                            ::testing::Values(0, kRenderMeshKeepOrderFlag),
                                            ::testing::Values(ESeam::kLastTexCoord, ESeam::kTexCoordZero)));

}  // namespace

namespace {

// The build against the plain weld and renumbering, on the seamed grids (above the size at
// which the passes split over threads) and a small one (below it), on one thread and on
// several.
class RenderMeshOracleTest : public ::testing::TestWithParam<std::tuple<unsigned, int32_t, int>> {};

TEST_P(RenderMeshOracleTest, WeldAndRenumberEqualThePlainVersions) {
  platform::CDebugCapture capture;
  const auto [threads, flags, which] = GetParam();
  static const SimpleIndexedMesh grids[3] = {MakeSeamedGrid(ESeam::kLastTexCoord),
                                             MakeSeamedGrid(ESeam::kTexCoordZero), MakeGrid(7, 5)};
  const SimpleIndexedMesh& grid = grids[which];
  CTangentFrames frames;
  frames.Compute(grid, 1);
  std::vector<SRenderVertex> vertices;
  std::vector<uint32_t> indices;
  oracles::WeldSerial(grid, frames, vertices, indices);
  if ((flags & kRenderMeshKeepOrderFlag) == 0) {
    const std::unique_ptr<uint32_t[]> order = OptimizeVertexCache(
        indices.data(), static_cast<uint32_t>(indices.size() / 3), static_cast<uint32_t>(vertices.size()));
    ASSERT_TRUE(order);
    oracles::RenumberSerial(order.get(), vertices, indices);
  }
  RenderMesh mesh;
  mesh.ImportFlags = flags;
  mesh.VertexStride = 32;
  mesh.Build(grid, threads);
  ASSERT_EQ(mesh.Vertices.size(), vertices.size());
  EXPECT_EQ(0, std::memcmp(mesh.Vertices.data(), vertices.data(), vertices.size() * sizeof(SRenderVertex)));
  EXPECT_EQ(mesh.Indices, indices);
}

INSTANTIATE_TEST_SUITE_P(Threads, RenderMeshOracleTest,
                         ::testing::Combine(::testing::Values(1u, 8u),
                                            ::testing::Values(0, kRenderMeshKeepOrderFlag),
                                            ::testing::Values(0, 1, 2)));

}  // namespace
