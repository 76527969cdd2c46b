#include "geometry/indexed_mesh.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool SameCorner(const SIndexedCorner& a, const SIndexedCorner& b) {
  return a.Position == b.Position && a.Normal == b.Normal && a.TexCoord == b.TexCoord;
}

SIndexedCorner Corner(int32_t i) { return SIndexedCorner{i, 10 + i, 20 + i}; }

TEST(IndexedMesh, CountPolygonGrowsTheRanges) {
  SimpleIndexedMesh mesh;
  mesh.CountPolygon(5, 2);
  EXPECT_EQ(mesh.TriangleCount, 3);
  ASSERT_EQ(mesh.MaterialRanges.size(), 3u);
  EXPECT_EQ(mesh.MaterialRanges[0].Count, 0);
  EXPECT_EQ(mesh.MaterialRanges[1].Count, 0);
  EXPECT_EQ(mesh.MaterialRanges[2].Count, 3);
}

TEST(IndexedMesh, BeginLaysOutTheRangesAndSizesEveryArray) {
  SimpleIndexedMesh mesh;
  mesh.CountPolygon(3, 1);
  mesh.CountPolygon(4, 0);
  mesh.Begin(7, 2, 5, 3);  // one more material than counted: an empty range at the end
  EXPECT_EQ(mesh.Triangles.size(), 3u);
  EXPECT_EQ(mesh.Positions.size(), 7u);
  EXPECT_EQ(mesh.Normals.size(), 2u);
  EXPECT_EQ(mesh.TexCoords.size(), 5u);
  ASSERT_EQ(mesh.MaterialRanges.size(), 3u);
  const int32_t firsts[] = {0, 2, 3};
  for (size_t m = 0; m < 3; ++m) {
    EXPECT_EQ(mesh.MaterialRanges[m].First, firsts[m]) << m;
    EXPECT_EQ(mesh.MaterialRanges[m].Count, 0) << m;
  }
}

TEST(IndexedMesh, AddPolygonFansIntoTheMaterialsRange) {
  SimpleIndexedMesh mesh;
  mesh.CountPolygon(3, 0);
  mesh.CountPolygon(5, 1);
  mesh.CountPolygon(3, 1);
  mesh.Begin(8, 0, 0, 2);
  const SIndexedCorner pentagon[] = {Corner(0), Corner(1), Corner(2), Corner(3), Corner(4)};
  mesh.AddPolygon(pentagon, 5, 1);
  const SIndexedCorner two[] = {Corner(6), Corner(7)};
  mesh.AddPolygon(two, 2, 0);  // adds nothing
  EXPECT_EQ(mesh.MaterialRanges[0].Count, 0);
  EXPECT_EQ(mesh.MaterialRanges[1].Count, 3);
  const int32_t expected[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  for (int t = 0; t < 3; ++t) {
    const SIndexedTriangle& tri = mesh.Triangles[1 + t];
    EXPECT_EQ(tri.Material, 1);
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(SameCorner(tri.Corner[k], Corner(expected[t][k]))) << t << " " << k;
  }
  // Announced but never added: all zero.
  for (const SIndexedTriangle* tri : {&mesh.Triangles[0], &mesh.Triangles[4]}) {
    EXPECT_TRUE(SameCorner(tri->Corner[0], SIndexedCorner{0, 0, 0}));
    EXPECT_EQ(tri->Material, 0);
  }
}

// Writes the announcements do not cover are dropped instead of landing outside the arrays
// or in another material's range.
TEST(IndexedMesh, UnannouncedWritesAreDropped) {
  SimpleIndexedMesh mesh;
  mesh.CountPolygon(3, 0);
  mesh.CountPolygon(3, 1);
  mesh.Begin(2, 1, 1, 2);
  const SIndexedCorner quad[] = {Corner(1), Corner(1), Corner(1), Corner(1)};
  mesh.AddPolygon(quad, 4, 0);  // two triangles into a range of one
  EXPECT_EQ(mesh.MaterialRanges[0].Count, 1);
  EXPECT_EQ(mesh.Triangles[1].Material, 0);
  EXPECT_TRUE(SameCorner(mesh.Triangles[1].Corner[0], SIndexedCorner{0, 0, 0}));
  mesh.AddPolygon(quad, 3, 5);  // no such material
  mesh.AddPolygon(quad, 3, -1);
  mesh.SetPosition(2, 1, 2, 3);  // past the end
  mesh.SetPosition(-1, 1, 2, 3);
  mesh.SetNormal(1, 1, 2, 3);
  mesh.SetTexCoord(7, 1, 2);
  EXPECT_EQ(mesh.Positions.size(), 2u);
  EXPECT_EQ(mesh.Normals.size(), 1u);
  EXPECT_EQ(mesh.TexCoords.size(), 1u);
  EXPECT_EQ(mesh.MaterialRanges[1].Count, 0);
}

// The one range rule every reader of a mesh applies.
TEST(IndexedMesh, AccessorsDecideTheRange) {
  SimpleIndexedMesh mesh;
  mesh.Begin(2, 2, 1, 1);
  mesh.SetPosition(1, 1, 2, 3);
  mesh.SetNormal(1, 0, 1, 0);
  mesh.SetTexCoord(0, 0.25f, 0.5f);
  struct SCase {
    SIndexedCorner corner;
    bool position, normal, texCoord;
  };
  const SCase cases[] = {
      {{1, 1, 0}, true, true, true},
      {{2, 2, 1}, false, false, false},
      {{-1, -1, -1}, false, false, false},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(mesh.HasValidPosition(c.corner), c.position);
    EXPECT_EQ(mesh.HasValidNormal(c.corner), c.normal);
    EXPECT_EQ(mesh.HasValidTexCoord(c.corner), c.texCoord);
    const Float3 p = mesh.PositionOf(c.corner);
    const Float2 uv = mesh.TexCoordOf(c.corner);
    EXPECT_EQ(p.y, c.position ? 2.0f : 0.0f);
    EXPECT_EQ(uv.x, c.texCoord ? 0.25f : 0.0f);
    EXPECT_EQ(uv.y, c.texCoord ? 0.5f : 0.0f);
    EXPECT_EQ(mesh.NormalOf(c.corner).y, c.normal ? 1.0f : 0.0f);
    EXPECT_EQ(mesh.NormalKeyOf(c.corner), c.corner.Normal);  // the file's number, valid or not
  }
  // Without normals or texture coordinates nothing is valid, and the stored normal index
  // stays the key.
  SimpleIndexedMesh bare;
  bare.Begin(3, 0, 0, 1);
  const SIndexedCorner corner{2, 2, 0};
  EXPECT_FALSE(bare.HasValidNormal(corner));
  EXPECT_EQ(bare.NormalKeyOf(corner), 2);
  EXPECT_EQ(bare.TexCoordOf(corner).x, 0.0f);
}

}  // namespace
