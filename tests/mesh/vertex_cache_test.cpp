#include "mesh/vertex_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using Indices = std::vector<uint32_t>;

Indices Optimize(const Indices& in, uint32_t vertexCount, bool* ok = nullptr) {
  std::unique_ptr<uint32_t[]> out = OptimizeVertexCache(in.data(), uint32_t(in.size() / 3), vertexCount);
  if (ok) *ok = out != nullptr;
  if (!out) return {};
  return Indices(out.get(), out.get() + in.size());
}

// Every input triangle exactly once, each with its own three indices in their own order.
void ExpectSameTriangles(const Indices& in, const Indices& out) {
  ASSERT_EQ(in.size(), out.size());
  auto triangles = [](const Indices& list) {
    std::vector<std::array<uint32_t, 3>> t(list.size() / 3);
    for (size_t i = 0; i < t.size(); ++i) t[i] = {list[3 * i], list[3 * i + 1], list[3 * i + 2]};
    std::sort(t.begin(), t.end());
    return t;
  };
  EXPECT_EQ(triangles(in), triangles(out));
}

// A grid of quads, two triangles each, in shuffled order; some triangles degenerate.
Indices GridMesh(uint32_t side, uint32_t seed, uint32_t degenerateEvery, uint32_t* vertexCount) {
  Indices list;
  for (uint32_t z = 0; z < side; ++z)
    for (uint32_t x = 0; x < side; ++x) {
      uint32_t a = z * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
      list.insert(list.end(), {a, c, b, b, c, d});
    }
  std::mt19937 rng(seed);
  std::vector<uint32_t> order(list.size() / 3);
  for (uint32_t t = 0; t < order.size(); ++t) order[t] = t;
  std::shuffle(order.begin(), order.end(), rng);
  Indices shuffled;
  for (uint32_t t : order) {
    Indices tri(list.begin() + 3 * t, list.begin() + 3 * t + 3);
    if (degenerateEvery && rng() % degenerateEvery == 0) tri[rng() % 3] = tri[rng() % 3];
    shuffled.insert(shuffled.end(), tri.begin(), tri.end());
  }
  *vertexCount = (side + 1) * (side + 1);
  return shuffled;
}

// The algorithm written plainly: the cache is a list the triangle's distinct vertices are
// moved to the front of, and scores are summed afresh from the vertex states every time.
Indices Oracle(const Indices& in, uint32_t vertexCount) {
  const SVertexScoreTables& tables = VertexCacheScoreTables();
  const uint32_t n = uint32_t(in.size() / 3);
  std::vector<std::vector<uint32_t>> adjacency(vertexCount);
  for (size_t k = 0; k < in.size(); ++k) adjacency[in[k]].push_back(uint32_t(k / 3));
  std::vector<int> position(vertexCount, -1);
  std::vector<uint32_t> cache;
  std::vector<bool> emitted(n, false);
  auto vertexScore = [&](uint32_t v) -> uint16_t {
    size_t remaining = adjacency[v].size();
    if (remaining == 0) return 0;
    uint16_t s = position[v] >= 0 ? tables.CachePosition[position[v]] : 0;
    if (remaining < 32) s = uint16_t(s + tables.Valence[remaining]);
    return s;
  };
  auto triangleScore = [&](uint32_t t) {
    return uint16_t(vertexScore(in[3 * t]) + vertexScore(in[3 * t + 1]) + vertexScore(in[3 * t + 2]));
  };
  Indices out;
  if (n == 0) return out;
  uint32_t current = 0;
  for (uint32_t t = 1; t < n; ++t)
    if (triangleScore(t) > triangleScore(current)) current = t;
  for (;;) {
    emitted[current] = true;
    const uint32_t* tri = &in[3 * current];
    out.insert(out.end(), tri, tri + 3);
    size_t slot = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = tri[k];
      if (!((k > 0 && tri[0] == v) || (k > 1 && tri[1] == v))) {
        auto it = std::find(cache.begin(), cache.end(), v);
        if (it != cache.end()) cache.erase(it);
        cache.insert(cache.begin() + ptrdiff_t(slot++), v);
      }
      std::vector<uint32_t>& group = adjacency[v];
      auto it = std::find(group.begin(), group.end(), current);
      *it = group.back();
      group.pop_back();
    }
    for (uint32_t v : cache) position[v] = -1;
    if (cache.size() > 8) cache.resize(8);
    for (size_t j = 0; j < cache.size(); ++j) position[cache[j]] = int(j);
    int best = -1;
    uint32_t next = 0;
    for (uint32_t v : cache)
      for (uint32_t t : adjacency[v])
        if (int(triangleScore(t)) > best) {
          best = triangleScore(t);
          next = t;
        }
    if (best < 0) {
      next = 0;
      while (next < n && emitted[next]) ++next;
      if (next == n) break;
    }
    current = next;
  }
  return out;
}

TEST(VertexCache, ScoreTablesHoldTheirFirstEntries) {
  InitVertexCacheScoreTables();
  const SVertexScoreTables& t = VertexCacheScoreTables();
  const uint16_t position[] = {5460, 5460, 5460, 7281, 6907, 6540, 6180, 5827};
  const uint16_t valence[] = {0, 14562, 10296, 8407, 7281};
  for (int p = 0; p < 8; ++p) EXPECT_EQ(t.CachePosition[p], position[p]) << "position " << p;
  for (int n = 0; n < 5; ++n) EXPECT_EQ(t.Valence[n], valence[n]) << "valence " << n;
  // Both tables fall with the index after their first entries.
  for (int i = 4; i < kVertexScoreTableSize; ++i) EXPECT_LT(t.CachePosition[i], t.CachePosition[i - 1]);
  for (int i = 2; i < kVertexScoreTableSize; ++i) EXPECT_LT(t.Valence[i], t.Valence[i - 1]);
}

struct KnownCase {
  const char* name;
  Indices in;
  uint32_t vertexCount;
  Indices expected;
};

const KnownCase kKnownCases[] = {
    {"OneTriangle", {0, 1, 2}, 3, {0, 1, 2}},
    // Equal start scores (3 x 14562): the first wins, the second comes from the fallback scan.
    {"TwoApart", {0, 1, 2, 3, 4, 5}, 6, {0, 1, 2, 3, 4, 5}},
    // The last triangle scores highest (fresh vertices); through vertex 3 the degenerate one
    // follows, and vertex 2 (named twice) then leads to the first.
    {"DegenerateInTheMiddle", {0, 1, 2, 2, 2, 3, 3, 4, 5}, 6, {3, 4, 5, 2, 2, 3, 0, 1, 2}},
    {"NoTriangles", {}, 0, {}},
};

class VertexCacheKnown : public ::testing::TestWithParam<KnownCase> {};

TEST_P(VertexCacheKnown, GivesTheExpectedOrder) {
  const KnownCase& c = GetParam();
  bool ok = false;
  EXPECT_EQ(Optimize(c.in, c.vertexCount, &ok), c.expected);
  EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, VertexCacheKnown, ::testing::ValuesIn(kKnownCases),
                         [](const ::testing::TestParamInfo<KnownCase>& info) { return info.param.name; });

struct GridCase {
  const char* name;
  uint32_t side;
  uint32_t degenerateEvery;  // 0: none
};

const GridCase kGridCases[] = {
    {"Grid", 40, 0},
    {"GridSomeDegenerate", 40, 7},
    {"GridMostlyDegenerate", 12, 1},
    // Long shuffled lists, which the optimiser walks through a copy in another layout.
    {"LargeGrid", 200, 0},
    {"LargeGridSomeDegenerate", 190, 7},
};

class VertexCacheGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(VertexCacheGrid, MatchesThePlainAlgorithmAndKeepsEveryTriangle) {
  const GridCase& c = GetParam();
  uint32_t vertexCount = 0;
  Indices in = GridMesh(c.side, 99, c.degenerateEvery, &vertexCount);
  Indices out = Optimize(in, vertexCount);
  ExpectSameTriangles(in, out);
  EXPECT_EQ(out, Oracle(in, vertexCount));
}

INSTANTIATE_TEST_SUITE_P(Meshes, VertexCacheGrid, ::testing::ValuesIn(kGridCases),
                         [](const ::testing::TestParamInfo<GridCase>& info) { return info.param.name; });

// Random triangles: corners near a random base vertex, so that triangles share vertices and
// many vertices carry more than eight triangles; some corners repeat the corner before.
struct RandomCase {
  const char* name;
  uint32_t triangles;
  uint32_t vertices;
  uint32_t spread;         // corners lie within base ... base + spread - 1 (modulo vertices)
  uint32_t repeatPercent;  // chance that a corner names the same vertex as the one before
  uint32_t seed;
};

const RandomCase kRandomCases[] = {
    {"Sparse", 3000, 2500, 40, 0, 1},
    {"Dense", 4000, 600, 12, 0, 2},  // about 20 triangles per vertex
    {"Crowded", 2000, 60, 8, 0, 3},  // about 100 triangles per vertex
    {"Degenerate", 3000, 800, 10, 25, 4},
    {"Scattered", 2000, 1500, 1500, 5, 5},
    // Long and scattered, with many separate pieces that the fallback scan has to find.
    {"LargeScattered", 70000, 60000, 60000, 5, 6},
};

Indices RandomMesh(const RandomCase& c) {
  std::mt19937 rng(c.seed);
  Indices list;
  for (uint32_t t = 0; t < c.triangles; ++t) {
    const uint32_t base = rng() % c.vertices;
    for (int k = 0; k < 3; ++k) {
      uint32_t v = (base + rng() % c.spread) % c.vertices;
      if (k > 0 && rng() % 100 < c.repeatPercent) v = list.back();
      list.push_back(v);
    }
  }
  return list;
}

class VertexCacheRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(VertexCacheRandom, MatchesThePlainAlgorithmAndKeepsEveryTriangle) {
  const RandomCase& c = GetParam();
  const Indices in = RandomMesh(c);
  bool ok = false;
  const Indices out = Optimize(in, c.vertices, &ok);
  ASSERT_TRUE(ok);
  ExpectSameTriangles(in, out);
  EXPECT_EQ(out, Oracle(in, c.vertices));
}

INSTANTIATE_TEST_SUITE_P(Meshes, VertexCacheRandom, ::testing::ValuesIn(kRandomCases),
                         [](const ::testing::TestParamInfo<RandomCase>& info) { return info.param.name; });

TEST(VertexCache, OptimisedGridNeedsFewerCacheMisses) {
  uint32_t vertexCount = 0;
  Indices in = GridMesh(60, 5, 0, &vertexCount);
  auto misses = [](const Indices& list) {
    std::vector<uint32_t> fifo;  // 16-entry FIFO cache
    size_t count = 0;
    for (uint32_t v : list) {
      if (std::find(fifo.begin(), fifo.end(), v) != fifo.end()) continue;
      ++count;
      fifo.push_back(v);
      if (fifo.size() > 16) fifo.erase(fifo.begin());
    }
    return count;
  };
  Indices out = Optimize(in, vertexCount);
  EXPECT_LT(misses(out) * 2, misses(in));
}

// A fan around vertex 0 names it once per triangle.
struct ValenceCase {
  uint32_t corners;
  bool accepted;
};

class VertexCacheValence : public ::testing::TestWithParam<ValenceCase> {};

TEST_P(VertexCacheValence, LimitIs255CornersPerVertex) {
  const ValenceCase& c = GetParam();
  Indices fan;
  for (uint32_t t = 0; t < c.corners; ++t) fan.insert(fan.end(), {0, t + 1, t + 2});
  bool ok = false;
  Indices out = Optimize(fan, c.corners + 2, &ok);
  EXPECT_EQ(ok, c.accepted);
  if (c.accepted) {
    ExpectSameTriangles(fan, out);
    EXPECT_EQ(out, Oracle(fan, c.corners + 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Fans, VertexCacheValence,
                         ::testing::Values(ValenceCase{255, true}, ValenceCase{256, false}),
                         [](const ::testing::TestParamInfo<ValenceCase>& info) {
                           return std::to_string(info.param.corners);
                         });

TEST(VertexCache, IndexOutOfRangeGivesNoResultAndSaysSo) {
  platform::CDebugCapture capture;
  const Indices in = {0, 1, 2, 2, 1, 7};
  bool ok = true;
  Optimize(in, 4, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(capture.Text().find("index 7 at position 5"), std::string::npos) << capture.Text();
}

// The variant that writes into the caller's list: the same order, and progress ends at the
// triangle count, or at kVertexCacheFailed (the list untouched) where there is no result.
struct IntoCase {
  const char* name;
  Indices in;
  uint32_t vertexCount;
};

Indices Fan(uint32_t corners) {
  Indices fan;
  for (uint32_t t = 0; t < corners; ++t) fan.insert(fan.end(), {0, t + 1, t + 2});
  return fan;
}

class VertexCacheInto : public ::testing::TestWithParam<IntoCase> {};

TEST_P(VertexCacheInto, GivesTheSameOrderAndItsProgress) {
  const IntoCase& c = GetParam();
  const uint32_t triangles = uint32_t(c.in.size() / 3);
  bool ok = false;
  const Indices expected = Optimize(c.in, c.vertexCount, &ok);
  Indices out(c.in.size() + 1, 7u);  // one entry past the list, which stays
  std::atomic<uint32_t> progress{123};
  EXPECT_EQ(OptimizeVertexCache(c.in.data(), triangles, c.vertexCount, out.data(), progress), ok);
  EXPECT_EQ(progress.load(), ok ? triangles : kVertexCacheFailed);
  EXPECT_EQ(out.back(), 7u);
  out.pop_back();
  if (ok)
    EXPECT_EQ(out, expected);
  else
    EXPECT_EQ(out, Indices(c.in.size(), 7u));
}

INSTANTIATE_TEST_SUITE_P(Lists, VertexCacheInto,
                         ::testing::Values(IntoCase{"Grid",
                                                    [] {
                                                      uint32_t vertexCount = 0;
                                                      return GridMesh(30, 8, 5, &vertexCount);
                                                    }(),
                                                    31 * 31},
                                           IntoCase{"TooManyCorners", Fan(256), 258},
                                           IntoCase{"Empty", {}, 0}),
                         [](const ::testing::TestParamInfo<IntoCase>& info) { return info.param.name; });

TEST(VertexCache, InputStaysUnchanged) {
  uint32_t vertexCount = 0;
  const Indices in = GridMesh(10, 3, 5, &vertexCount);
  Indices copy = in;
  Optimize(copy, vertexCount);
  EXPECT_EQ(copy, in);
}

}  // namespace
