#include "mesh/tangent_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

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
      const Float3 p = box.Positions[static_cast<size_t>(box.Triangles[t].Corner[k].Position)];
      const int32_t f = frames.CornerFrames[t].Corner[k];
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
  EXPECT_EQ(frames.CornerFrames[0].Corner[0] != frames.CornerFrames[1].Corner[0], c.sharedCornersSplit);
  EXPECT_EQ(frames.CornerFrames[0].Corner[2] != frames.CornerFrames[1].Corner[1], c.sharedCornersSplit);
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
      const STangentFrame& a = plain.Frames[static_cast<size_t>(plain.CornerFrames[t].Corner[k])];
      const STangentFrame& b = degenerate.Frames[static_cast<size_t>(degenerate.CornerFrames[t].Corner[k])];
      EXPECT_TRUE(SameBits(a.Normal, b.Normal)) << "triangle " << t << " corner " << k;
    }
  // Position 0 has a real normal, not the zero of the degenerate face.
  const Float3 n = degenerate.Frames[static_cast<size_t>(degenerate.CornerFrames[2].Corner[0])].Normal;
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
  EXPECT_NE(valid.CornerFrames[0].Corner[0], valid.CornerFrames[1].Corner[0]);
  EXPECT_EQ(valid.Frames.size(), 6u);
  EXPECT_NE(outside.CornerFrames[0].Corner[0], outside.CornerFrames[1].Corner[0]);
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

// Enough triangles for the key passes to split over several threads; with normal indices
// (two keys on most positions, out-of-range ones sharing a key), mirrored and collinear
// texture coordinates, degenerate triangles and an out-of-range position index.
SimpleIndexedMesh MixedMesh() {
  SimpleIndexedMesh mesh = mesh_test::MakeGrid(300, 260);
  for (Float3& p : mesh.Positions) p.z = std::sin(p.x * 0.37f) * std::cos(p.y * 0.23f) * 4.0f;
  for (size_t i = 0; i < mesh.TexCoords.size(); i += 7) mesh.TexCoords[i].x = -mesh.TexCoords[i].x;
  for (size_t i = 3; i < mesh.TexCoords.size(); i += 11) mesh.TexCoords[i] = mesh.TexCoords[i - 1];
  mesh.Normals.assign(2, Float3{0.0f, 0.0f, 1.0f});
  for (size_t t = 0; t < mesh.Triangles.size(); ++t)
    for (int k = 0; k < 3; ++k) {
      SIndexedCorner& corner = mesh.Triangles[t].Corner[k];
      corner.Normal = t % 5 == 0 ? 1 : t % 13 == 0 ? 40 : 0;
      if (t % 97 == 0) corner.Position = mesh.Triangles[t].Corner[0].Position;
    }
  mesh.Triangles[1000].Corner[1].Position = static_cast<int32_t>(mesh.Positions.size()) + 5;
  return mesh;
}

class TangentFramesThreadsTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(TangentFramesThreadsTest, SplitKeyPassesGiveTheOneThreadFrames) {
  const SimpleIndexedMesh mesh = MixedMesh();
  CTangentFrames one, many;
  one.Compute(mesh, 1);
  many.Compute(mesh, GetParam());
  ASSERT_EQ(one.Frames.size(), many.Frames.size());
  EXPECT_GT(one.Frames.size(), 2 * mesh.Positions.size());  // normal keys and mirroring split
  EXPECT_EQ(0, std::memcmp(one.Frames.data(), many.Frames.data(), one.Frames.size() * sizeof(STangentFrame)));
  ASSERT_EQ(one.CornerFrames.size(), many.CornerFrames.size());
  EXPECT_EQ(0, std::memcmp(one.CornerFrames.data(), many.CornerFrames.data(),
                           one.CornerFrames.size() * sizeof(CTangentFrames::SCornerFrames)));
}

INSTANTIATE_TEST_SUITE_P(Threads, TangentFramesThreadsTest, ::testing::Values(2u, 3u, 7u, 16u));

}  // namespace

// --- against a plain reading of the algorithm ---

namespace {

namespace plain {

Float3 Add(const Float3& a, const Float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Float3 Sub(const Float3& a, const Float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Float3 Scale(const Float3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const Float3& a, const Float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Float3 Cross(const Float3& a, const Float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Float3 Normalise(const Float3& a) {
  const float length = std::sqrt(Dot(a, a));
  return length >= 1e-5f ? Float3{a.x / length, a.y / length, a.z / length} : a;
}
float CornerAngle(const Float3 p[3], int k) {
  const Float3 a = Sub(p[(k + 1) % 3], p[k]);
  const Float3 b = Sub(p[(k + 2) % 3], p[k]);
  float d = std::sqrt(Dot(a, a)) * std::sqrt(Dot(b, b));
  if (d < 1e-4f) d = 1e-4f;
  float c = Dot(a, b) / d;
  c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
  return std::acos(c);
}
bool IsZero(const Float3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The frame map as an ordered multimap whose equal keys keep their insertion order; every
// corner walks all frames of its key.
void Compute(const SimpleIndexedMesh& m, std::vector<CTangentFrames::SCornerFrames>& cornerFrames,
             std::vector<STangentFrame>& frames) {
  using Key = std::pair<uint32_t, uint32_t>;
  std::multimap<Key, int32_t> map;
  const size_t n = m.Triangles.size();
  std::vector<STangentFrame> faces(n);
  auto corners = [&](size_t t, Float3 p[3]) {
    for (int k = 0; k < 3; ++k) p[k] = m.PositionOf(m.Triangles[t].Corner[k]);
  };
  auto keyOf = [&](const SIndexedCorner& c) {
    return Key{static_cast<uint32_t>(c.Position), static_cast<uint32_t>(m.NormalKeyOf(c))};
  };
  for (size_t t = 0; t < n; ++t) {
    const SIndexedTriangle& tri = m.Triangles[t];
    Float3 p[3];
    corners(t, p);
    const Float3 e1 = Sub(p[1], p[0]), e2 = Sub(p[2], p[0]);
    const Float2 a = m.TexCoordOf(tri.Corner[0]), b = m.TexCoordOf(tri.Corner[1]),
                 c = m.TexCoordOf(tri.Corner[2]);
    const float ds1 = b.x - a.x, dt1 = b.y - a.y, ds2 = c.x - a.x, dt2 = c.y - a.y;
    float det = ds1 * dt2 - dt1 * ds2;
    if (std::isnan(det)) det = 0.0f;
    faces[t].Normal = Normalise(Cross(e1, e2));
    if (det == 0.0f) {
      faces[t].Tangent = {1, 0, 0};
      faces[t].Bitangent = {0, 1, 0};
    } else {
      const float r = 1.0f / det, w = std::fabs(det);
      faces[t].Tangent = Scale(Normalise(Scale(Sub(Scale(e1, dt2), Scale(e2, dt1)), r)), w);
      faces[t].Bitangent = Scale(Normalise(Scale(Sub(Scale(e2, ds1), Scale(e1, ds2)), r)), w);
    }
  }
  frames.clear();
  for (size_t t = 0; t < n; ++t) {
    Float3 p[3];
    corners(t, p);
    for (int k = 0; k < 3; ++k) {
      float angle = CornerAngle(p, k);
      if (angle <= 0.0f) angle = 1e-4f;
      const Key key = keyOf(m.Triangles[t].Corner[k]);
      auto it = map.find(key);
      if (it == map.end()) {
        it = map.emplace(key, static_cast<int32_t>(frames.size()));
        frames.push_back(STangentFrame{});
      }
      STangentFrame& f = frames[static_cast<size_t>(it->second)];
      f.Normal = Add(f.Normal, Scale(faces[t].Normal, angle));
    }
  }
  cornerFrames.assign(n, CTangentFrames::SCornerFrames{});
  for (size_t t = 0; t < n; ++t) {
    Float3 p[3];
    corners(t, p);
    const Float3 nf = Normalise(faces[t].Normal);
    for (int k = 0; k < 3; ++k) {
      const float angle = CornerAngle(p, k);
      const Float3 tv = Scale(faces[t].Tangent, angle), bv = Scale(faces[t].Bitangent, angle);
      const bool s = Dot(nf, Cross(tv, bv)) > 0.0f;
      const Key key = keyOf(m.Triangles[t].Corner[k]);
      const auto [first, last] = map.equal_range(key);
      int32_t chosen = -1;
      for (auto it = first; it != last && chosen < 0; ++it) {
        const STangentFrame& f = frames[static_cast<size_t>(it->second)];
        if (IsZero(f.Tangent)) {
          chosen = it->second;
        } else if ((Dot(f.Normal, Cross(f.Tangent, f.Bitangent)) > 0.0f) == s) {
          const Float3 q = Add(f.Tangent, f.Bitangent);
          const Float3 pr = Sub(q, Scale(nf, Dot(nf, q)));
          if (Dot(Add(tv, bv), pr) > 0.0f) chosen = it->second;
        }
      }
      if (chosen < 0) {
        chosen = static_cast<int32_t>(frames.size());
        STangentFrame added{};
        added.Normal = frames[static_cast<size_t>(first->second)].Normal;
        frames.push_back(added);
        map.emplace_hint(last, key, chosen);
      }
      STangentFrame& f = frames[static_cast<size_t>(chosen)];
      f.Tangent = Add(f.Tangent, tv);
      f.Bitangent = Add(f.Bitangent, bv);
      cornerFrames[t].Corner[k] = chosen;
    }
  }
  for (STangentFrame& f : frames) {
    const Float3 nn = Normalise(f.Normal);
    f.Tangent = Normalise(Sub(f.Tangent, Scale(nn, Dot(f.Tangent, nn))));
    f.Bitangent = Normalise(Sub(f.Bitangent, Scale(nn, Dot(f.Bitangent, nn))));
    f.Normal = nn;
  }
}

}  // namespace plain

// Collinear triangles on one line, mapped so that tangent and bitangent are exact opposites:
// every middle corner fails the test of every frame of its key and gets a frame of its own. Every
// `every`-th triangle is an ordinary one around the same three positions.
SimpleIndexedMesh DegenerateFan(int triangles, int every) {
  SimpleIndexedMesh m;
  m.Positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
  m.TexCoords = {{0, 0}, {1, 0}, {3, 1}, {0, 1}};
  for (int t = 0; t < triangles; ++t) {
    SIndexedTriangle tri{};
    const bool ordinary = every > 0 && t % every == 0;
    const int c[3] = {0, 1, ordinary ? 3 : 2};
    for (int k = 0; k < 3; ++k) tri.Corner[k] = SIndexedCorner{c[k], 0, c[k]};
    m.Triangles.push_back(tri);
  }
  m.TriangleCount = triangles;
  m.MaterialRanges = {SMaterialRange{triangles, 0}};
  return m;
}

// The same triangle again and again, each time followed by two zero-area triangles on its
// first corner (f 1 2 3, f 1 3 1, f 1 1 2, repeated). The zero-area corners have a zero face
// normal, so they are left-handed against every frame of their key and each gets a frame of
// its own, while the real corners keep joining their first frame. flipped turns the
// triangle over; twin adds the turned-over triangle after it (f 1 3 2), so that the smoothed
// normals cancel and every corner of angle 0 (the far vertex of a zero-area triangle) meets
// a growing list of frames it cannot join; texCoords maps it (else every tangent is
// (1, 0, 0)).
SimpleIndexedMesh RepeatedTriangleFan(int repeats, bool texCoords, bool flipped, bool twin = false) {
  SimpleIndexedMesh m;
  m.Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  if (texCoords) m.TexCoords = {{0, 0}, {1, 0}, {0, 1}};
  const int32_t second = flipped ? 2 : 1, third = flipped ? 1 : 2;
  std::vector<std::array<int32_t, 3>> shape = {{0, second, third}, {0, third, 0}, {0, 0, second}};
  if (twin) shape.insert(shape.begin() + 1, {0, third, second});
  for (int r = 0; r < repeats; ++r)
    for (const auto& c : shape) {
      SIndexedTriangle tri{};
      for (int k = 0; k < 3; ++k) tri.Corner[k] = SIndexedCorner{c[k], c[k], texCoords ? c[k] : 0};
      m.Triangles.push_back(tri);
    }
  m.TriangleCount = static_cast<int32_t>(m.Triangles.size());
  m.MaterialRanges = {SMaterialRange{m.TriangleCount, 0}};
  return m;
}

// Random small meshes over few positions: mirrored and turned mappings, degenerate and
// collinear triangles, shared and split normal keys, a not-a-number coordinate now and then.
SimpleIndexedMesh RandomCrowd(uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
  SimpleIndexedMesh m;
  const int positions = 3 + pick(6);
  for (int i = 0; i < positions; ++i)
    m.Positions.push_back(Float3{static_cast<float>(pick(3)), static_cast<float>(pick(2)), 0.0f});
  if (seed % 5 == 0) m.Positions[0].y = std::nanf("");
  const float uv[] = {0.0f, 1.0f, -1.0f, 3.0f, 0.5f};
  for (int i = 0; i < 12; ++i) m.TexCoords.push_back(Float2{uv[pick(5)], uv[pick(5)]});
  const int triangles = 50 + pick(400);
  for (int t = 0; t < triangles; ++t) {
    SIndexedTriangle tri{};
    for (int k = 0; k < 3; ++k) tri.Corner[k] = SIndexedCorner{pick(positions), pick(2), pick(12)};
    m.Triangles.push_back(tri);
  }
  m.TriangleCount = triangles;
  m.MaterialRanges = {SMaterialRange{triangles, 0}};
  return m;
}

void ExpectSameAsPlain(const SimpleIndexedMesh& mesh, const std::string& what) {
  CTangentFrames frames;
  frames.Compute(mesh, 1);
  std::vector<CTangentFrames::SCornerFrames> corners;
  std::vector<STangentFrame> expected;
  plain::Compute(mesh, corners, expected);
  ASSERT_EQ(frames.Frames.size(), expected.size()) << what;
  ASSERT_EQ(frames.CornerFrames.size(), corners.size()) << what;
  EXPECT_EQ(0, std::memcmp(frames.Frames.data(), expected.data(), expected.size() * sizeof(STangentFrame)))
      << what;
  EXPECT_EQ(0, std::memcmp(frames.CornerFrames.data(), corners.data(),
                           corners.size() * sizeof(CTangentFrames::SCornerFrames)))
      << what;
}

TEST(TangentFramesTest, DegenerateFanGivesEveryCornerItsOwnFrameAsThePlainWalkDoes) {
  for (int every : {0, 1, 2, 7}) {
    const SimpleIndexedMesh mesh = DegenerateFan(1500, every);
    ExpectSameAsPlain(mesh, "every " + std::to_string(every));
  }
  CTangentFrames frames;
  frames.Compute(DegenerateFan(1500, 0));
  // The end corners have angle 0 and join their key's first frame; each middle corner (angle
  // pi, tangent and bitangent exact opposites) fails every frame of its key.
  EXPECT_EQ(frames.Frames.size(), 2u + 1500u);
}

TEST(TangentFramesTest, RandomCrowdedMeshesGiveThePlainWalksFrames) {
  for (uint32_t seed = 1; seed <= 1000; ++seed)
    ExpectSameAsPlain(RandomCrowd(seed), "seed " + std::to_string(seed));
}

TEST(TangentFramesTest, ManyNormalKeysOnOnePositionGiveThePlainWalksFrames) {
  SimpleIndexedMesh m = DegenerateFan(3000, 3);
  for (size_t t = 0; t < m.Triangles.size(); ++t)
    m.Triangles[t].Corner[0].Normal = static_cast<int32_t>(t % 1000);
  ExpectSameAsPlain(m, "1000 normal keys at position 0");
}

}  // namespace

namespace {

TEST(TangentFramesTest, RepeatedTriangleWithZeroAreaNeighboursGivesThePlainWalksFrames) {
  for (bool texCoords : {false, true})
    for (bool flipped : {false, true}) {
      const SimpleIndexedMesh m = RepeatedTriangleFan(1000, texCoords, flipped);
      const std::string what = std::string(texCoords ? "mapped" : "unmapped") + (flipped ? ", flipped" : "");
      ExpectSameAsPlain(m, what);
      ExpectSameAsPlain(RepeatedTriangleFan(1000, texCoords, flipped, true), what + ", with its twin");
      if (flipped) continue;
      // Four zero-area corners on position 0 per repeat, each with a frame of its own.
      CTangentFrames frames;
      frames.Compute(m, 1);
      EXPECT_GT(frames.Frames.size(), 4000u) << what;
    }
}

}  // namespace

// --- keys whose hashes collide ---

namespace {

// The bucket of a (position, normal key) pair in a table of mask + 1 buckets, as the frame
// map hashes it today: the keys below are crafted to share buckets with it. Should the hash
// change, the tests still compare against the plain walk, only without the crafted collision.
uint32_t KeyBucket(uint32_t position, uint32_t normal, uint32_t mask) {
  uint32_t h = position * 0x9E3779B1u + normal * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h & mask;
}

// Normal keys > 0 whose pair with position shares the bucket of (0, 0) in a table of 16
// buckets (a mesh of at most 16 positions and triangles).
std::vector<int32_t> NormalsCollidingWithTheFirstKey(uint32_t position, size_t count) {
  std::vector<int32_t> found;
  for (uint32_t n = 1; found.size() < count; ++n)
    if (KeyBucket(position, n, 15) == KeyBucket(0, 0, 15)) found.push_back(static_cast<int32_t>(n));
  return found;
}

// Around position 0 of a corner of a box, the key (0, 0) is the first key of its bucket; the
// later keys on the same position (and on position 1) land in the same bucket and differ only
// in the normal key (or the position). Each key must keep its own smoothed normal and frames.
TEST(TangentFramesTest, KeysCollidingWithTheFirstKeyOfABucketGiveThePlainWalksFrames) {
  const std::vector<int32_t> same = NormalsCollidingWithTheFirstKey(0, 2);
  const std::vector<int32_t> next = NormalsCollidingWithTheFirstKey(1, 2);
  const std::vector<Float3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Float2> uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  auto corner = [](int32_t p, int32_t n, int32_t t) { return SIndexedCorner{p, n, t}; };
  const std::vector<STri> tris = {
      STri{{corner(0, 0, 0), corner(1, next[0], 1), corner(2, 2, 2)}},
      STri{{corner(0, same[0], 0), corner(2, 2, 2), corner(3, 3, 3)}},
      STri{{corner(0, 0, 0), corner(3, 3, 1), corner(1, next[1], 2)}},
      STri{{corner(0, same[1], 3), corner(1, next[0], 1), corner(3, 3, 0)}},
      STri{{corner(0, same[0], 1), corner(3, 3, 3), corner(2, 2, 0)}},
      STri{{corner(0, 0, 2), corner(2, 2, 1), corner(1, 1, 0)}},  // mirrored
      STri{{corner(0, same[1], 0), corner(1, next[1], 2), corner(2, 2, 3)}},
  };
  const SimpleIndexedMesh mesh = MakeMesh(positions, tris, uvs);
  ExpectSameAsPlain(mesh, "crafted collisions");
  CTangentFrames frames;
  frames.Compute(mesh, 1);
  EXPECT_GE(frames.Frames.size(), 3u + 2u + 4u) << "one key per normal key on positions 0 and 1";
}

// Split normals everywhere: each corner picks one of four normal keys, so a triangle has
// about three distinct keys and a position up to four, each shared by a corner or two of the
// neighbouring triangles. More keys than triangles, hence than buckets per triangle: long
// bucket chains, looked up again and again; on one thread and split by position over several.
TEST(TangentFramesTest, DenseNormalKeysGiveThePlainWalksFrames) {
  SimpleIndexedMesh mesh = mesh_test::MakeGrid(150, 120);
  for (Float3& p : mesh.Positions) p.z = std::sin(p.x * 0.37f) * std::cos(p.y * 0.23f) * 4.0f;
  for (size_t i = 0; i < mesh.TexCoords.size(); i += 5) mesh.TexCoords[i].x = -mesh.TexCoords[i].x;
  std::mt19937 random(29);
  for (SIndexedTriangle& t : mesh.Triangles)
    for (SIndexedCorner& c : t.Corner) c.Normal = static_cast<int32_t>(random() % 4u);
  ExpectSameAsPlain(mesh, "dense normal keys");
  CTangentFrames one, many;
  one.Compute(mesh, 1);
  many.Compute(mesh, 4);
  std::set<std::pair<int32_t, int32_t>> keys;
  for (const SIndexedTriangle& t : mesh.Triangles)
    for (const SIndexedCorner& c : t.Corner) keys.insert({c.Position, c.Normal});
  EXPECT_GT(keys.size(), 3 * mesh.Triangles.size() / 2) << "split normals on nearly every position";
  ASSERT_EQ(one.Frames.size(), many.Frames.size());
  EXPECT_EQ(0, std::memcmp(one.Frames.data(), many.Frames.data(), one.Frames.size() * sizeof(STangentFrame)));
  EXPECT_EQ(0, std::memcmp(one.CornerFrames.data(), many.CornerFrames.data(),
                           one.CornerFrames.size() * sizeof(CTangentFrames::SCornerFrames)));
}

}  // namespace
