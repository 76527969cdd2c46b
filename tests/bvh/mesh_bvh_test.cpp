#include "bvh/mesh_bvh.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/parallel_for.h"
#include "platform/platform.h"

namespace {

struct Mesh {
  std::vector<float> positions;   // three per vertex
  std::vector<uint32_t> indices;  // three per triangle
  uint32_t Triangles() const { return uint32_t(indices.size() / 3); }
};

// A triangle from its nine coordinates, with three vertices of its own.
void AddTriangle(Mesh& m, std::initializer_list<float> xyz) {
  for (float v : xyz) m.positions.push_back(v);
  uint32_t base = uint32_t(m.positions.size() / 3) - 3;
  for (uint32_t k = 0; k < 3; ++k) m.indices.push_back(base + k);
}

// Small triangles scattered in a box; some share vertices with earlier ones.
Mesh RandomMesh(uint32_t triangles, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> where(-50.0f, 50.0f), size(-2.0f, 2.0f);
  Mesh m;
  for (uint32_t t = 0; t < triangles; ++t) {
    float cx = where(rng), cy = where(rng), cz = where(rng);
    AddTriangle(m, {cx + size(rng), cy + size(rng), cz + size(rng), cx + size(rng), cy + size(rng),
                    cz + size(rng), cx + size(rng), cy + size(rng), cz + size(rng)});
    if (t > 4 && rng() % 4 == 0) m.indices[3 * t + 1] = m.indices[3 * (t - 3)];
  }
  return m;
}

Mesh FlatMesh(uint32_t triangles, uint32_t seed) {
  Mesh m = RandomMesh(triangles, seed);
  for (size_t v = 0; v < m.positions.size(); v += 3) m.positions[v + 1] = 2.5f;
  return m;
}

// Every triangle given several times over.
Mesh DuplicatedMesh(uint32_t triangles, uint32_t seed) {
  Mesh base = RandomMesh(triangles / 4 + 1, seed);
  Mesh m = base;
  m.indices.clear();
  for (uint32_t copy = 0; copy < 4; ++copy)
    for (uint32_t t = 0; t < base.Triangles() && m.Triangles() < triangles; ++t)
      for (uint32_t k = 0; k < 3; ++k) m.indices.push_back(base.indices[3 * t + k]);
  return m;
}

Mesh NaNMesh(uint32_t triangles, uint32_t seed) {
  Mesh m = RandomMesh(triangles, seed);
  std::mt19937 rng(seed + 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (size_t v = 0; v < m.positions.size(); ++v)
    if (rng() % 23 == 0) m.positions[v] = nan;
  return m;
}

// Coordinates from a few values, signed zeros among them: many ties and equal centres.
Mesh TiesMesh(uint32_t triangles, uint32_t seed) {
  std::mt19937 rng(seed);
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 0.5f};
  Mesh m;
  for (uint32_t t = 0; t < triangles; ++t) {
    float c[9];
    for (float& v : c) v = values[rng() % 6];
    AddTriangle(m, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]});
  }
  return m;
}

// A tiny extent far from the origin, where rounding puts the candidate planes out of order,
// plus infinite coordinates on some triangles.
Mesh FarTinyMesh(uint32_t triangles, uint32_t seed) {
  Mesh m = RandomMesh(triangles, seed);
  for (size_t v = 0; v < m.positions.size(); v += 3) {
    m.positions[v] = 1.0e6f + m.positions[v] * 1.0e-6f;
    m.positions[v + 2] = -3.0e7f + m.positions[v + 2] * 1.0e-5f;
  }
  for (size_t v = 0; v < m.positions.size(); v += 97) m.positions[v + 1] = INFINITY;
  return m;
}

uint32_t NodeTriangles(const CMeshBVH& bvh, const Mesh& mesh, uint32_t node, float mn[3], float mx[3]);

// Structural checks that hold for every mesh without NaN.
void ExpectWellFormed(const CMeshBVH& bvh, const Mesh& mesh) {
  const uint32_t n = mesh.Triangles();
  ASSERT_EQ(bvh.Leafs.size(), n);
  std::vector<int> seen(n, 0);
  for (uint32_t e : bvh.Leafs) {
    uint32_t offset = e & kBVHLeafIndexMask;
    ASSERT_EQ(offset % 3, 0u);
    ASSERT_LT(offset / 3, n);
    ++seen[offset / 3];
  }
  for (uint32_t t = 0; t < n; ++t) EXPECT_EQ(seen[t], 1) << "triangle " << t;

  for (size_t i = 0; i < bvh.Nodes.size(); ++i) {
    const SBVHNode& node = bvh.Nodes[i];
    if (node.Child > 0) {
      ASSERT_GT(size_t(node.Child), i);
      ASSERT_LT(size_t(node.Child) + 1, bvh.Nodes.size());
      const SBVHNode& l = bvh.Nodes[size_t(node.Child)];
      const SBVHNode& r = bvh.Nodes[size_t(node.Child) + 1];
      EXPECT_EQ(node.Height, 1 + std::max(l.Height, r.Height));
    } else {
      EXPECT_EQ(node.Height, 0);
      ASSERT_LT(size_t(-node.Child), bvh.Leafs.size());
      EXPECT_TRUE(-node.Child == 0 || (bvh.Leafs[size_t(-node.Child) - 1] & kBVHLeafLastFlag))
          << "leaf " << i << " starts inside another leaf";
    }
    float mn[3], mx[3];
    NodeTriangles(bvh, mesh, uint32_t(i), mn, mx);
    const float* bmn = &node.BoundsMin.x;
    const float* bmx = &node.BoundsMax.x;
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(bmn[a], mn[a]) << "node " << i << " axis " << a;
      EXPECT_EQ(bmx[a], mx[a]) << "node " << i << " axis " << a;
    }
  }
}

// Box of all triangles below a node, walked through the tree.
uint32_t NodeTriangles(const CMeshBVH& bvh, const Mesh& mesh, uint32_t node, float mn[3], float mx[3]) {
  for (int a = 0; a < 3; ++a) {
    mn[a] = FLT_MAX;
    mx[a] = -FLT_MAX;
  }
  uint32_t count = 0;
  std::vector<uint32_t> stack{node};
  while (!stack.empty()) {
    const SBVHNode& n = bvh.Nodes[stack.back()];
    stack.pop_back();
    if (n.Child > 0) {
      stack.push_back(uint32_t(n.Child));
      stack.push_back(uint32_t(n.Child) + 1);
      continue;
    }
    for (size_t e = size_t(-n.Child);; ++e) {
      uint32_t offset = bvh.Leafs[e] & kBVHLeafIndexMask;
      for (int k = 0; k < 3; ++k) {
        const float* p = &mesh.positions[3 * size_t(mesh.indices[offset + k])];
        for (int a = 0; a < 3; ++a) {
          mn[a] = std::min(mn[a], p[a]);
          mx[a] = std::max(mx[a], p[a]);
        }
      }
      ++count;
      if (bvh.Leafs[e] & kBVHLeafLastFlag) break;
    }
  }
  return count;
}

std::vector<uint8_t> Bytes(const CMeshBVH& bvh) {
  std::vector<uint8_t> out(bvh.Nodes.size() * sizeof(SBVHNode) + bvh.Leafs.size() * 4);
  if (!bvh.Nodes.empty()) std::memcpy(out.data(), bvh.Nodes.data(), bvh.Nodes.size() * sizeof(SBVHNode));
  if (!bvh.Leafs.empty())
    std::memcpy(out.data() + bvh.Nodes.size() * sizeof(SBVHNode), bvh.Leafs.data(), bvh.Leafs.size() * 4);
  return out;
}

// --- small meshes with known trees ---

struct KnownCase {
  const char* name;
  Mesh mesh;
  std::vector<SBVHNode> nodes;
  std::vector<uint32_t> leafs;
};

std::vector<KnownCase> KnownCases() {
  std::vector<KnownCase> cases;
  {
    KnownCase c{"OneTriangle", {}, {}, {}};
    AddTriangle(c.mesh, {0, 0, 0, 1, 0, 0, 0, 1, 2});
    c.nodes = {{0, {0, 0, 0}, {1, 1, 2}, 0}};
    c.leafs = {0x80000000u};
    cases.push_back(c);
  }
  {
    // Split at the first candidate, 1/12 of the x extent: all separating planes cost the same.
    KnownCase c{"TwoApartAlongX", {}, {}, {}};
    AddTriangle(c.mesh, {0, 0, 0, 1, 0, 0, 0, 1, 1});
    AddTriangle(c.mesh, {9, 0, 0, 10, 0, 0, 9, 1, 1});
    c.nodes = {{1, {0, 0, 0}, {10, 1, 1}, 1}, {0, {0, 0, 0}, {1, 1, 1}, 0}, {-1, {9, 0, 0}, {10, 1, 1}, 0}};
    c.leafs = {0x80000000u, 0x80000003u};
    cases.push_back(c);
  }
  {
    KnownCase c{"TwoIdentical", {}, {}, {}};
    AddTriangle(c.mesh, {1, 2, 3, 4, 2, 3, 1, 5, 3});
    AddTriangle(c.mesh, {1, 2, 3, 4, 2, 3, 1, 5, 3});
    c.nodes = {{0, {1, 2, 3}, {4, 5, 3}, 0}};
    c.leafs = {0u, 0x80000003u};
    cases.push_back(c);
  }
  {
    // Equal centres on the negative side of x = 0: every candidate leaves a side empty, the
    // fallback plane x = 0 puts both left, and the leaf lists them in reversed walking order.
    KnownCase c{"IdenticalCentresNegativeX", {}, {}, {}};
    AddTriangle(c.mesh, {-3, 0, 0, -1, 1, 0, -3, 1, 1});
    AddTriangle(c.mesh, {-1, 0, 1, -3, 1, 1, -1, 1, 0});
    c.nodes = {{0, {-3, 0, 0}, {-1, 1, 1}, 0}};
    c.leafs = {0u, 0x80000003u};
    cases.push_back(c);
  }
  {
    // Three triangles along x: the first split separates the rightmost one, then the left pair
    // splits again; the right leaf's children come after the left subtree's pair.
    KnownCase c{"ThreeAlongX", {}, {}, {}};
    AddTriangle(c.mesh, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    AddTriangle(c.mesh, {2, 0, 0, 3, 0, 0, 2, 1, 0});
    AddTriangle(c.mesh, {20, 0, 0, 21, 0, 0, 20, 1, 0});
    c.nodes = {{1, {0, 0, 0}, {21, 1, 0}, 2},
               {3, {0, 0, 0}, {3, 1, 0}, 1},
               {-2, {20, 0, 0}, {21, 1, 0}, 0},
               {0, {0, 0, 0}, {1, 1, 0}, 0},
               {-1, {2, 0, 0}, {3, 1, 0}, 0}};
    c.leafs = {0x80000000u, 0x80000003u, 0x80000006u};
    cases.push_back(c);
  }
  {
    // Two spans so wide that every box area overflows to infinity, so no candidate has a
    // finite cost: the fallback plane x = 0 splits them. The first triangle's centre lies
    // exactly on it and goes right; the second's (-1e38) goes left.
    KnownCase c{"OverflowingAreasSplitAtZero", {}, {}, {}};
    AddTriangle(c.mesh, {-3e38f, 0, 0, 3e38f, 0, 0, 0, 1, 0});
    AddTriangle(c.mesh, {-3e38f, 0, 0, 1e38f, 0, 0, -1e38f, 1, 0});
    c.nodes = {{1, {-3e38f, 0, 0}, {3e38f, 1, 0}, 1},
               {0, {-3e38f, 0, 0}, {1e38f, 1, 0}, 0},
               {-1, {-3e38f, 0, 0}, {3e38f, 1, 0}, 0}};
    c.leafs = {0x80000003u, 0x80000000u};
    cases.push_back(c);
  }
  {
    // The same with both centres exactly on x = 0 (z tells them apart, but every area is
    // infinite): both go right, into one leaf, in reversed walking order.
    KnownCase c{"OverflowingAreasBothOnZero", {}, {}, {}};
    AddTriangle(c.mesh, {-3e38f, 0, 0, 3e38f, 0, 0, 0, 1, 0});
    AddTriangle(c.mesh, {-2e38f, 0, 1, 2e38f, 0, 1, 0, 1, 1});
    c.nodes = {{0, {-3e38f, 0, 0}, {3e38f, 1, 1}, 0}};
    c.leafs = {0u, 0x80000003u};
    cases.push_back(c);
  }
  {
    // One overflowing span makes every separating plane's cost infinite; the small triangle
    // centred at x = -0.5 is left of the fallback plane x = 0 (and of no plane below -0.5).
    KnownCase c{"OverflowingAreaAndASmallOneJustLeftOfZero", {}, {}, {}};
    AddTriangle(c.mesh, {-3e38f, 0, 0, 3e38f, 0, 0, 0, 1, 0});
    AddTriangle(c.mesh, {-1, 0, 0, 0, 0, 0, -0.5f, 1, 0});
    c.nodes = {{1, {-3e38f, 0, 0}, {3e38f, 1, 0}, 1},
               {0, {-1, 0, 0}, {0, 1, 0}, 0},
               {-1, {-3e38f, 0, 0}, {3e38f, 1, 0}, 0}};
    c.leafs = {0x80000003u, 0x80000000u};
    cases.push_back(c);
  }
  {
    // Eight overlapping spans along x (y 0..1, z 0..0.5 for all, so only x can separate): which
    // triangles end together depends on where the ten candidate planes sit, at 1/12 to 10/12 of
    // each node's box. The tree was worked out by a separate implementation written from the
    // rule alone; planes at 1/11 or 1/10 steps give trees of 15 and 11 nodes instead.
    KnownCase c{"PlanePositionsDecideTheGrouping", {}, {}, {}};
    const float spans[][2] = {{7.375f, 11.0f},  {3.0f, 4.5f},  {7.5f, 12.625f}, {2.875f, 3.75f},
                              {7.125f, 9.625f}, {2.25f, 3.0f}, {0.625f, 5.5f},  {6.25f, 9.875f}};
    for (const auto& span : spans)
      AddTriangle(c.mesh, {span[0], 0, 0, span[1], 0, 0, (span[0] + span[1]) * 0.5f, 1, 0.5f});
    c.nodes = {{1, {0.625f, 0, 0}, {12.625f, 1, 0.5f}, 3},  {3, {0.625f, 0, 0}, {5.5f, 1, 0.5f}, 2},
               {7, {6.25f, 0, 0}, {12.625f, 1, 0.5f}, 2},   {0, {2.25f, 0, 0}, {3, 1, 0.5f}, 0},
               {5, {0.625f, 0, 0}, {5.5f, 1, 0.5f}, 1},     {-1, {0.625f, 0, 0}, {5.5f, 1, 0.5f}, 0},
               {-3, {3, 0, 0}, {4.5f, 1, 0.5f}, 0},         {9, {6.25f, 0, 0}, {9.875f, 1, 0.5f}, 1},
               {11, {7.375f, 0, 0}, {12.625f, 1, 0.5f}, 1}, {-4, {6.25f, 0, 0}, {9.875f, 1, 0.5f}, 0},
               {-5, {7.125f, 0, 0}, {9.625f, 1, 0.5f}, 0},  {-6, {7.375f, 0, 0}, {11, 1, 0.5f}, 0},
               {-7, {7.5f, 0, 0}, {12.625f, 1, 0.5f}, 0}};
    // Triangles 6 and 3 (centres 3.0625 and 3.3125) share the leaf at entry 1.
    c.leafs = {0x8000000Fu, 0x00000012u, 0x80000009u, 0x80000003u,
               0x80000015u, 0x8000000Cu, 0x80000000u, 0x80000006u};
    cases.push_back(c);
  }
  return cases;
}

class MeshBVHKnown : public ::testing::TestWithParam<KnownCase> {};

TEST_P(MeshBVHKnown, BothBuildsGiveTheExpectedTree) {
  const KnownCase& c = GetParam();
  for (int build = 0; build < 2; ++build) {
    CMeshBVH bvh;
    if (build == 0)
      bvh.Build(c.mesh.Triangles(), c.mesh.positions.data(), c.mesh.indices.data());
    else
      bvh.BuildReference(c.mesh.Triangles(), c.mesh.positions.data(), c.mesh.indices.data());
    SCOPED_TRACE(build == 0 ? "Build" : "BuildReference");
    ASSERT_EQ(bvh.Nodes.size(), c.nodes.size());
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      EXPECT_EQ(bvh.Nodes[i].Child, c.nodes[i].Child) << "node " << i;
      EXPECT_EQ(bvh.Nodes[i].Height, c.nodes[i].Height) << "node " << i;
      EXPECT_EQ(0, std::memcmp(&bvh.Nodes[i].BoundsMin, &c.nodes[i].BoundsMin, 24)) << "node " << i;
    }
    EXPECT_EQ(bvh.Leafs, c.leafs);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MeshBVHKnown, ::testing::ValuesIn(KnownCases()),
                         [](const ::testing::TestParamInfo<KnownCase>& info) { return info.param.name; });

// --- the fast build against the plain one ---

struct CompareCase {
  const char* name;
  Mesh (*make)(uint32_t, uint32_t);
  uint32_t triangles;
  bool wellFormed;  // no NaN: boxes are exact unions
};

const CompareCase kCompareCases[] = {
    {"Random7", RandomMesh, 7, true},
    {"Random1000", RandomMesh, 1000, true},
    {"Random20000", RandomMesh, 20000, true},  // large enough for the threaded top levels
    {"Flat3000", FlatMesh, 3000, true},
    {"Flat20000", FlatMesh, 20000, true},
    {"Duplicated2000", DuplicatedMesh, 2000, true},
    {"Duplicated20000", DuplicatedMesh, 20000, true},
    {"NaN3000", NaNMesh, 3000, false},
    {"NaN20000", NaNMesh, 20000, false},
    {"Ties5000", TiesMesh, 5000, true},
    {"Ties20000", TiesMesh, 20000, true},
    {"FarTiny20000", FarTinyMesh, 20000, false},
};

class MeshBVHCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(MeshBVHCompare, FastBuildIsBitIdenticalForEveryThreadCount) {
  const CompareCase& c = GetParam();
  Mesh mesh = c.make(c.triangles, 1234);
  CMeshBVH reference;
  reference.BuildReference(mesh.Triangles(), mesh.positions.data(), mesh.indices.data());
  const std::vector<uint8_t> expected = Bytes(reference);
  if (c.wellFormed) ExpectWellFormed(reference, mesh);
  for (unsigned threads : {1u, 2u, 5u, 0u}) {
    CMeshBVH bvh;
    bvh.Build(mesh.Triangles(), mesh.positions.data(), mesh.indices.data(), threads);
    EXPECT_EQ(bvh.Nodes.size(), reference.Nodes.size()) << threads << " threads";
    EXPECT_TRUE(Bytes(bvh) == expected) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, MeshBVHCompare, ::testing::ValuesIn(kCompareCases),
                         [](const ::testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

// Worker threads the system refuses: the build finishes on the threads it gets (at worst
// the calling one alone) with the same tree, and nothing escapes it.
TEST(MeshBVH, BuildWithoutWorkerThreadsGivesTheSameTree) {
  Mesh mesh = RandomMesh(20000, 99);
  CMeshBVH reference;
  reference.Build(mesh.Triangles(), mesh.positions.data(), mesh.indices.data(), 1);
  for (int starts : {0, 1, 3}) {
    platform::ReleaseIdleWorkers();
    platform::SetWorkerStartLimit(starts);
    CMeshBVH bvh;
    EXPECT_NO_THROW(bvh.Build(mesh.Triangles(), mesh.positions.data(), mesh.indices.data(), 8));
    EXPECT_TRUE(Bytes(bvh) == Bytes(reference)) << starts << " worker threads could start";
  }
  platform::SetWorkerStartLimit(-1);
  platform::ReleaseIdleWorkers();
}

TEST(MeshBVH, FlatMeshSplitsOnlyAcrossItsPlane) {
  Mesh mesh = FlatMesh(500, 7);
  CMeshBVH bvh;
  bvh.Build(mesh.Triangles(), mesh.positions.data(), mesh.indices.data());
  ExpectWellFormed(bvh, mesh);
  EXPECT_GT(bvh.Nodes.size(), 500u);
  for (const SBVHNode& n : bvh.Nodes) {
    EXPECT_EQ(n.BoundsMin.y, 2.5f);
    EXPECT_EQ(n.BoundsMax.y, 2.5f);
  }
}

TEST(MeshBVH, NaNTrianglesEndTogetherInOneLeaf) {
  Mesh mesh = RandomMesh(200, 3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const uint32_t nanTriangles[] = {5, 17, 100, 150};
  for (uint32_t t : nanTriangles)
    for (int a = 0; a < 3; ++a) mesh.positions[3 * size_t(mesh.indices[3 * t + 2]) + a] = nan;
  CMeshBVH bvh;
  bvh.Build(mesh.Triangles(), mesh.positions.data(), mesh.indices.data());
  ASSERT_EQ(bvh.Leafs.size(), 200u);
  // Find the leaf of each NaN triangle: all four share one.
  std::vector<size_t> leafOf(200);
  size_t leaf = 0;
  for (size_t e = 0; e < bvh.Leafs.size(); ++e) {
    leafOf[(bvh.Leafs[e] & kBVHLeafIndexMask) / 3] = leaf;
    if (bvh.Leafs[e] & kBVHLeafLastFlag) ++leaf;
  }
  for (uint32_t t : nanTriangles) EXPECT_EQ(leafOf[t], leafOf[nanTriangles[0]]) << "triangle " << t;
}

TEST(MeshBVH, InputFormsGiveTheSameTree) {
  Mesh mesh = RandomMesh(300, 11);
  CMeshBVH a, b, c;
  a.Build(mesh.Triangles(), mesh.positions.data(), mesh.indices.data());
  b.Build(mesh.Triangles(), reinterpret_cast<const Float3*>(mesh.positions.data()), mesh.indices.data());
  std::vector<int32_t> signedIndices(mesh.indices.begin(), mesh.indices.end());
  c.Build(mesh.Triangles(), mesh.positions.data(), signedIndices.data());
  EXPECT_TRUE(Bytes(a) == Bytes(b));
  EXPECT_TRUE(Bytes(a) == Bytes(c));
  // Positions inside 32-byte vertex records, the other five floats of each record NaN.
  for (unsigned threads : {1u, 4u}) {
    Mesh big = RandomMesh(20000, 12);
    CMeshBVH packed, strided;
    packed.Build(big.Triangles(), big.positions.data(), big.indices.data(), threads);
    std::vector<float> records(big.positions.size() / 3 * 8, std::numeric_limits<float>::quiet_NaN());
    for (size_t v = 0; v < big.positions.size() / 3; ++v)
      for (size_t a = 0; a < 3; ++a) records[8 * v + a] = big.positions[3 * v + a];
    strided.BuildStrided(big.Triangles(), records.data(), 8 * sizeof(float), big.indices.data(), threads);
    EXPECT_TRUE(Bytes(packed) == Bytes(strided)) << threads << " threads";
  }
}

TEST(MeshBVH, RebuildReplacesTheOldTree) {
  Mesh big = RandomMesh(100, 1), small = RandomMesh(3, 2);
  CMeshBVH bvh, fresh;
  bvh.Build(big.Triangles(), big.positions.data(), big.indices.data());
  bvh.Build(small.Triangles(), small.positions.data(), small.indices.data());
  fresh.Build(small.Triangles(), small.positions.data(), small.indices.data());
  EXPECT_TRUE(Bytes(bvh) == Bytes(fresh));
}

TEST(MeshBVH, NoTrianglesGivesAnEmptyRootLeaf) {
  platform::CDebugCapture capture;
  CMeshBVH bvh;
  bvh.Build(0, static_cast<const float*>(nullptr), static_cast<const uint32_t*>(nullptr));
  ASSERT_EQ(bvh.Nodes.size(), 1u);
  EXPECT_EQ(bvh.Nodes[0].Child, 0);
  EXPECT_EQ(bvh.Nodes[0].Height, 0);
  EXPECT_EQ(bvh.Nodes[0].BoundsMin.x, FLT_MAX);
  EXPECT_EQ(bvh.Nodes[0].BoundsMax.z, -FLT_MAX);
  EXPECT_TRUE(bvh.Leafs.empty());
  EXPECT_NE(capture.Text().find("without triangles"), std::string::npos);
}

}  // namespace
