#include "mesh/vertex_cache.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/platform.h"

// How the greedy loop stays cheap:
// - A triangle's score is always the sum of its corners' last vertex scores (no sum reaches
//   65536), so the candidate search adds three vertex scores instead of keeping a score per
//   triangle up to date; a step only rewrites the scores of the up to 11 cache vertices.
// - Empty cache entries hold a sentinel vertex (index vertexCount) without triangles, whose
//   score stays 0, so every cache pass runs over all entries without a test.
// - The next cache is built in one pass: the triangle's distinct vertices, then the old
//   entries that are not among them. Moving each corner to the front in turn gives the same
//   list, since no entry is dropped before all three corners are in.
// - The remaining triangles of the cached vertices are gathered into one list and searched
//   in one loop; adjacency groups are searched eight entries at a time.

namespace {

constexpr float kLastTriangleScore = 0.75f;
constexpr float kCacheDecayStep = 0.03448276f;  // nearest float to 1/29
constexpr double kCacheDecayPower = 1.5;
constexpr float kValenceBoostScale = 2.0f;
constexpr double kValenceBoostPower = -0.5;

// Vertex score for every (cache position, remaining count) pair: row p + 1 for cache
// position p, row 0 outside the cache. 0 without remaining triangles, else the score of the
// cache position plus the boost of the remaining count (0 from 32 on).
struct SScoreLookup {
  uint16_t Score[kVertexCacheSize + 1][kVertexCacheMaxValence + 1];
  explicit SScoreLookup(const SVertexScoreTables& tables) {
    for (int row = 0; row <= kVertexCacheSize; ++row) {
      const uint16_t position = row > 0 ? tables.CachePosition[row - 1] : 0;
      Score[row][0] = 0;
      for (int n = 1; n < kVertexScoreTableSize; ++n) Score[row][n] = uint16_t(position + tables.Valence[n]);
      for (int n = kVertexScoreTableSize; n <= kVertexCacheMaxValence; ++n) Score[row][n] = position;
    }
  }
};

SVertexScoreTables ComputeScoreTables() {
  SVertexScoreTables tables;
  for (int p = 0; p < kVertexScoreTableSize; ++p) {
    float score;
    if (p < 3) {
      score = kLastTriangleScore * kVertexScoreScale;
    } else {
      const float x = 1.0f - float(p - 3) * kCacheDecayStep;
      score = float(std::pow(double(x), kCacheDecayPower)) * kVertexScoreScale;
    }
    tables.CachePosition[p] = uint16_t(score);
  }
  tables.Valence[0] = 0;
  for (int n = 1; n < kVertexScoreTableSize; ++n) {
    const float boost = float(std::pow(double(n), kValenceBoostPower)) * kValenceBoostScale;
    tables.Valence[n] = uint16_t(boost * kVertexScoreScale);
  }
  return tables;
}


// Adjacency entries read past a group's end by the four-wide searches and copies.
constexpr size_t kAdjacencyPad = 8;
// The next-cache buffer: 11 entries written, padded to whole four-wide stores.
constexpr int kNextCacheArray = 16;
// Longest candidate list: eight groups of at most 255, plus the overrun of the last copy.
constexpr size_t kCandidateArray = kVertexCacheSize * kVertexCacheMaxValence + kAdjacencyPad;

inline __m128i Load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Position of the first entry equal to t in a group known to hold it; entries past the
// group's end may be read (the first match is never past it).
inline uint32_t FindInGroup(const uint32_t* group, uint32_t t) {
  const __m128i key = _mm_set1_epi32(int32_t(t));
  for (uint32_t i = 0;; i += 8) {
    const int m0 = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(Load4(group + i), key)));
    const int m1 = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(Load4(group + i + 4), key)));
    const unsigned mask = unsigned(m0 | m1 << 4);
    if (mask) return i + unsigned(__builtin_ctz(mask));
  }
}

}  // namespace

// Computed once, on first use (a thread-safe static), and never written again: builds on
// several threads share the tables without a race.
const SVertexScoreTables& VertexCacheScoreTables() {
  static const SVertexScoreTables tables = ComputeScoreTables();
  return tables;
}

void InitVertexCacheScoreTables() { (void)VertexCacheScoreTables(); }

std::unique_ptr<uint32_t[]> OptimizeVertexCache(const uint32_t* indices, uint32_t triangleCount,
                                                uint32_t vertexCount) {
  const size_t corners = 3 * size_t(triangleCount);
  // One more vertex than the mesh has: the sentinel of empty cache entries.
  const size_t vertexSlots = size_t(vertexCount) + 1;
  const uint32_t sentinel = vertexCount;

  // Corners per vertex (remaining triangle counts), at most 255 each.
  std::unique_ptr<uint8_t[]> remaining(new uint8_t[vertexSlots]());
  for (size_t k = 0; k < corners; ++k) {
    const uint32_t v = indices[k];
    if (v >= vertexCount) {
      platform::DebugPrint("OptimizeVertexCache: index %u at position %zu is not below the vertex count %u\n",
                           v, k, vertexCount);
      return nullptr;
    }
    if (remaining[v] == kVertexCacheMaxValence) return nullptr;
    ++remaining[v];
  }

  // Adjacency: per vertex, its triangles in ascending order. The group ends are filled
  // backwards from the last triangle, which leaves `first` at each group's start.
  std::unique_ptr<uint32_t[]> first(new uint32_t[vertexSlots]);
  std::unique_ptr<uint32_t[]> adjacency(new uint32_t[corners + kAdjacencyPad]);
  std::memset(adjacency.get() + corners, 0, kAdjacencyPad * sizeof(uint32_t));
  {
    uint32_t sum = 0;
    for (uint32_t v = 0; v < vertexCount; ++v) {
      sum += remaining[v];
      first[v] = sum;
    }
    first[sentinel] = 0;
    for (uint32_t t = triangleCount; t-- > 0;) {
      const uint32_t* tri = indices + 3 * size_t(t);
      adjacency[--first[tri[0]]] = t;
      adjacency[--first[tri[1]]] = t;
      adjacency[--first[tri[2]]] = t;
    }
  }

  // Last scores: every vertex starts outside the cache. The lookup is a local copy: the
  // compiler then knows the score stores below cannot change it.
  const SScoreLookup lookup(VertexCacheScoreTables());
  std::unique_ptr<uint16_t[]> score(new uint16_t[vertexSlots]);
  for (size_t v = 0; v < vertexSlots; ++v) score[v] = lookup.Score[0][remaining[v]];

  std::unique_ptr<uint32_t[]> result(new uint32_t[corners]);
  if (triangleCount == 0) return result;
  std::unique_ptr<uint8_t[]> emitted(new uint8_t[triangleCount]());
  std::unique_ptr<uint32_t[]> candidates(new uint32_t[kCandidateArray]);

  auto triangleScore = [&](uint32_t t) {
    const uint32_t* tri = indices + 3 * size_t(t);
    return int32_t(score[tri[0]]) + int32_t(score[tri[1]]) + int32_t(score[tri[2]]);
  };

  // Start: the highest score, the lowest index among equals.
  uint32_t current = 0;
  {
    int32_t bestScore = triangleScore(0);
    for (uint32_t t = 1; t < triangleCount; ++t) {
      const int32_t s = triangleScore(t);
      const bool better = s > bestScore;
      bestScore = better ? s : bestScore;
      current = better ? t : current;
    }
  }

  // Drops triangle t from v's group: the last entry takes its place.
  auto removeTriangle = [&](uint32_t v, uint32_t t) {
    uint32_t* group = adjacency.get() + first[v];
    const uint32_t last = uint32_t(remaining[v]) - 1;
    group[FindInGroup(group, t)] = group[last];
    remaining[v] = uint8_t(last);
  };

  uint32_t cache[kVertexCacheSize];
  for (uint32_t& entry : cache) entry = sentinel;
  const __m128i sentinels = _mm_set1_epi32(int32_t(sentinel));
  uint32_t scan = 0;  // every triangle before it is emitted
  uint32_t* out = result.get();
  for (;;) {
    emitted[current] = 1;
    const uint32_t* tri = indices + 3 * size_t(current);
    const uint32_t a = tri[0], b = tri[1], c = tri[2];
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out += 3;
    // Every corner uses up one adjacency entry, a repeated vertex's too.
    removeTriangle(a, current);
    removeTriangle(b, current);
    removeTriangle(c, current);

    // The triangle's distinct vertices in corner order, then the old entries not among them.
    // Each entry is written at the next position and kept by advancing past it.
    uint32_t next[kNextCacheArray];
    for (int j = 0; j < kNextCacheArray; j += 4) Store4(next + j, sentinels);
    next[0] = a;
    unsigned n = 1;
    next[n] = b;
    n += b != a;
    next[n] = c;
    n += (c != a) & (c != b);
    for (int j = 0; j < kVertexCacheSize; ++j) {
      const uint32_t v = cache[j];
      next[n] = v;
      n += (v != a) & (v != b) & (v != c);
    }
    next[n] = sentinel;  // the last write may have been a vertex that was not kept

    // New scores for the whole cache; the entries past the counted ones leave it.
    for (int j = 0; j < kVertexCacheSlots; ++j) {
      const uint32_t v = next[j];
      score[v] = lookup.Score[j < kVertexCacheSize ? j + 1 : 0][remaining[v]];
    }

    // Candidates: the remaining triangles of the cached vertices, cache order, group order.
    size_t count = 0;
    for (int j = 0; j < kVertexCacheSize; ++j) {
      const uint32_t v = next[j];
      cache[j] = v;
      const uint32_t* group = adjacency.get() + first[v];
      const uint32_t r = remaining[v];
      uint32_t* to = candidates.get() + count;
      Store4(to, Load4(group));
      Store4(to + 4, Load4(group + 4));
      for (uint32_t i = 8; i < r; i += 8) {
        Store4(to + i, Load4(group + i));
        Store4(to + i + 4, Load4(group + i + 4));
      }
      count += r;
    }

    // Next: the best candidate, the first met among equals.
    int32_t bestScore = -1;
    uint32_t best = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t t = candidates[i];
      const int32_t s = triangleScore(t);
      const bool better = s > bestScore;
      bestScore = better ? s : bestScore;
      best = better ? t : best;
    }
    if (bestScore < 0) {
      while (scan < triangleCount && emitted[scan]) ++scan;
      if (scan == triangleCount) break;
      best = scan;
    }
    current = best;
  }
  return result;
}
