#include "mesh/vertex_cache.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/platform.h"

namespace {

SVertexScoreTables g_tables;

constexpr float kLastTriangleScore = 0.75f;
constexpr float kCacheDecayStep = 0.03448276f;  // nearest float to 1/29
constexpr double kCacheDecayPower = 1.5;
constexpr float kValenceBoostScale = 2.0f;
constexpr double kValenceBoostPower = -0.5;

struct VertexState {
  uint32_t first;  // first slot of the vertex's group in the adjacency array
  uint16_t lastScore;
  uint8_t remaining;     // triangles not yet emitted
  int8_t cachePosition;  // -1 when not in the cache
};

// Vertex score: 0 without remaining triangles, else the score of its cache position (0
// outside the cache) plus the boost of its remaining count (0 from 32 on).
inline uint16_t VertexScore(const VertexState& v) {
  if (v.remaining == 0) return 0;
  uint16_t score = v.cachePosition >= 0 ? g_tables.cachePosition[v.cachePosition] : 0;
  if (v.remaining < kVertexScoreTableSize) score = uint16_t(score + g_tables.valence[v.remaining]);
  return score;
}

// The same for every (cache position, remaining count) pair, looked up without branches:
// row p + 1 for cache position p (-1 ... 7).
struct ScoreLookup {
  uint16_t score[kVertexCacheSize + 1][kVertexCacheMaxValence + 1];
  ScoreLookup() {
    VertexState v{};
    for (int p = -1; p < kVertexCacheSize; ++p)
      for (int n = 0; n <= kVertexCacheMaxValence; ++n) {
        v.cachePosition = int8_t(p);
        v.remaining = uint8_t(n);
        score[p + 1][n] = VertexScore(v);
      }
  }
  uint16_t operator()(const VertexState& v) const { return score[v.cachePosition + 1][v.remaining]; }
};

// The cache array, padded to whole four-wide groups.
constexpr int kCacheArray = 12;

// Entry of a vertex known to be in the cache.
inline int CacheEntryOf(const int32_t* cache, uint32_t v) {
  const __m128i key = _mm_set1_epi32(int32_t(v));
  const int m0 = _mm_movemask_ps(
      _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cache)), key)));
  const int m1 = _mm_movemask_ps(
      _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cache + 4)), key)));
  const int m2 = _mm_movemask_ps(
      _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cache + 8)), key)));
  return __builtin_ctz(unsigned(m0 | m1 << 4 | m2 << 8));
}

}  // namespace

void InitVertexCacheScoreTables() {
  for (int p = 0; p < kVertexScoreTableSize; ++p) {
    float score;
    if (p < 3) {
      score = kLastTriangleScore * kVertexScoreScale;
    } else {
      const float x = 1.0f - float(p - 3) * kCacheDecayStep;
      score = float(std::pow(double(x), kCacheDecayPower)) * kVertexScoreScale;
    }
    g_tables.cachePosition[p] = uint16_t(score);
  }
  g_tables.valence[0] = 0;
  for (int n = 1; n < kVertexScoreTableSize; ++n) {
    const float boost = float(std::pow(double(n), kValenceBoostPower)) * kValenceBoostScale;
    g_tables.valence[n] = uint16_t(boost * kVertexScoreScale);
  }
}

const SVertexScoreTables& VertexCacheScoreTables() { return g_tables; }

std::unique_ptr<uint32_t[]> OptimizeVertexCache(const uint32_t* indices, uint32_t triangleCount,
                                                uint32_t vertexCount) {
  InitVertexCacheScoreTables();
  const size_t corners = 3 * size_t(triangleCount);

  // Corners per vertex, at most 255 each.
  std::unique_ptr<VertexState[]> vertices(new VertexState[vertexCount]());
  for (size_t k = 0; k < corners; ++k) {
    const uint32_t v = indices[k];
    if (v >= vertexCount) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "OptimizeVertexCache: index %u at position %zu is not below the vertex count %u\n", v, k,
                    vertexCount);
      platform::DebugOutputA(text);
      return nullptr;
    }
    if (vertices[v].remaining == kVertexCacheMaxValence) return nullptr;
    ++vertices[v].remaining;
  }

  // Adjacency: per vertex, its triangles in ascending order.
  std::unique_ptr<uint32_t[]> adjacency(new uint32_t[corners]);
  {
    uint32_t sum = 0;
    for (uint32_t v = 0; v < vertexCount; ++v) {
      vertices[v].first = sum;
      sum += vertices[v].remaining;
      vertices[v].cachePosition = -1;
    }
    std::unique_ptr<uint32_t[]> fill(new uint32_t[vertexCount]);
    for (uint32_t v = 0; v < vertexCount; ++v) fill[v] = vertices[v].first;
    for (uint32_t t = 0; t < triangleCount; ++t)
      for (int k = 0; k < 3; ++k) adjacency[fill[indices[3 * size_t(t) + k]]++] = t;
  }

  const ScoreLookup scoreOf;
  std::unique_ptr<uint16_t[]> triangleScore(new uint16_t[triangleCount]());
  std::unique_ptr<uint8_t[]> emitted(new uint8_t[triangleCount]());
  for (uint32_t v = 0; v < vertexCount; ++v) {
    VertexState& s = vertices[v];
    if (s.remaining == 0) continue;
    s.lastScore = scoreOf(s);
    for (uint32_t i = s.first; i < s.first + s.remaining; ++i)
      triangleScore[adjacency[i]] = uint16_t(triangleScore[adjacency[i]] + s.lastScore);
  }

  std::unique_ptr<uint32_t[]> result(new uint32_t[corners]);
  if (triangleCount == 0) return result;

  // Start: the highest score, the lowest index among equals.
  uint32_t current = 0;
  for (uint32_t t = 1; t < triangleCount; ++t)
    if (triangleScore[t] > triangleScore[current]) current = t;

  int32_t cache[kCacheArray];  // the entries past kVertexCacheSlots stay empty
  for (int32_t& entry : cache) entry = -1;
  uint32_t scan = 0;  // every triangle before it is emitted
  size_t out = 0;
  for (;;) {
    emitted[current] = 1;
    const uint32_t* tri = indices + 3 * size_t(current);
    for (int k = 0; k < 3; ++k) result[out++] = tri[k];

    // Move the triangle's vertices to the front of the cache. A vertex named by an earlier
    // corner of the same triangle stays where that corner put it; `slot` counts the
    // distinct ones (it equals k unless the triangle is degenerate).
    int slot = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = tri[k];
      VertexState& s = vertices[v];
      const bool repeated = (k > 0 && tri[0] == v) || (k > 1 && tri[1] == v);
      if (!repeated) {
        // Entries slot ... e - 1 move up one place; the positions stored with the vertices
        // are brought up to date below, for the whole cache at once.
        const int e = s.cachePosition >= 0 ? CacheEntryOf(cache, v) : kVertexCacheSize + slot;
        for (int j = e; j > slot; --j) cache[j] = cache[j - 1];
        cache[slot] = int32_t(v);
        s.cachePosition = int8_t(slot);
        ++slot;
      }
      // Drop this triangle from the vertex's group: the last entry takes its place.
      uint32_t* group = adjacency.get() + s.first;
      const uint32_t last = uint32_t(s.remaining) - 1;
      for (uint32_t i = 0; i <= last; ++i)
        if (group[i] == current) {
          group[i] = group[last];
          break;
        }
      --s.remaining;
    }

    // New scores for everything in the cache; vertices past the counted entries leave it.
    for (int j = 0; j < kVertexCacheSlots && cache[j] >= 0; ++j) {
      VertexState& s = vertices[uint32_t(cache[j])];
      s.cachePosition = int8_t(j);
      if (j >= kVertexCacheSize) {
        s.cachePosition = -1;
        cache[j] = -1;
      }
      const uint16_t score = scoreOf(s);
      if (score == s.lastScore) continue;  // neither moved nor used: nothing changes
      const uint16_t delta = uint16_t(score - s.lastScore);
      s.lastScore = score;
      // Locals: the score stores could otherwise alias the vertex record.
      const uint32_t* group = adjacency.get() + s.first;
      const uint32_t count = s.remaining;
      for (uint32_t i = 0; i < count; ++i)
        triangleScore[group[i]] = uint16_t(triangleScore[group[i]] + delta);
    }

    // Next: the best remaining triangle of a cached vertex, the first met among equals.
    int32_t bestScore = -1;
    uint32_t best = 0;
    for (int j = 0; j < kVertexCacheSize && cache[j] >= 0; ++j) {
      const VertexState& s = vertices[uint32_t(cache[j])];
      const uint32_t* group = adjacency.get() + s.first;
      for (uint32_t i = 0; i < s.remaining; ++i) {
        const uint32_t t = group[i];
        const int32_t score = triangleScore[t];
        const bool better = score > bestScore;
        bestScore = better ? score : bestScore;
        best = better ? t : best;
      }
      __builtin_prefetch(indices + 3 * size_t(best));  // most likely the next triangle read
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
