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
//   in one loop; adjacency groups are searched eight entries at a time. The cache's fixed
//   eight entries are handled in unrolled loops, and the entries the emitted triangle
//   displaces are found with four-wide compares.
// - A long list whose triangles are scattered is walked through a copy sorted by first corner
//   (see the labels below), so that the candidates' corners are read from nearby memory.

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

// Triangles between two stores of the walk's progress, less one (a power of two).
constexpr uint32_t kProgressStep = 4095;

// Triangles at least this many for the labels to pay (a list that fits a core's caches gains
// nothing from them).
constexpr uint32_t kLabelMinTriangles = 1u << 16;
// First corners further apart than this count as a jump between consecutive triangles.
constexpr uint32_t kLabelJump = 4096;
// A list is scattered when more than one in kLabelJumpShare of the sampled pairs of
// consecutive triangles jump; every kLabelSampleStep-th pair is sampled.
constexpr uint32_t kLabelJumpShare = 4;
constexpr uint32_t kLabelSampleStep = 7;

// True when consecutive triangles of a long list often lie far apart in vertex order, as in a
// list whose triangles were shuffled (the weld order of an imported mesh is not).
bool IsScattered(const uint32_t* indices, uint32_t triangleCount) {
  if (triangleCount < kLabelMinTriangles) return false;
  uint32_t samples = 0, jumps = 0;
  for (uint32_t t = 1; t < triangleCount; t += kLabelSampleStep) {
    const uint32_t a = indices[3 * size_t(t - 1)], b = indices[3 * size_t(t)];
    jumps += (a > b ? a - b : b - a) > kLabelJump;
    ++samples;
  }
  return jumps * kLabelJumpShare > samples;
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
  std::unique_ptr<uint32_t[]> result(new uint32_t[3 * size_t(triangleCount)]);
  std::atomic<uint32_t> progress{0};
  if (!OptimizeVertexCache(indices, triangleCount, vertexCount, result.get(), progress)) return nullptr;
  return result;
}

bool OptimizeVertexCache(const uint32_t* indices, uint32_t triangleCount, uint32_t vertexCount, uint32_t* out,
                         std::atomic<uint32_t>& progress) {
  const size_t corners = 3 * size_t(triangleCount);
  // One more vertex than the mesh has: the sentinel of empty cache entries.
  const size_t vertexSlots = size_t(vertexCount) + 1;
  const uint32_t sentinel = vertexCount;

  // Corners per vertex (remaining triangle counts), at most 255 each.
  std::unique_ptr<uint8_t[]> remaining(new uint8_t[vertexSlots]());
  for (size_t k = 0; k < corners; ++k) {
    const uint32_t v = indices[k];
    if (v >= vertexCount) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "OptimizeVertexCache: index %u at position %zu is not below the vertex count %u\n", v, k,
                    vertexCount);
      platform::DebugOutputA(text);
      progress.store(kVertexCacheFailed, std::memory_order_release);
      return false;
    }
    if (remaining[v] == kVertexCacheMaxValence) {
      progress.store(kVertexCacheFailed, std::memory_order_release);
      return false;
    }
    ++remaining[v];
  }

  // Labels: the walk reads the corners of its candidate triangles, which lie anywhere in an
  // index list whose triangle order is scattered. Such a list is copied in order of its
  // triangles' first corners, so that triangles near the walk's vertices lie near each other
  // in memory too; the walk then knows triangles by their place in the copy (their label).
  // Only the memory layout changes: groups keep the input order, and the start and the
  // fallback compare input positions, so the result is the same with or without labels.
  std::unique_ptr<uint32_t[]> labelOf;  // the label of every input triangle (null: its index)
  std::unique_ptr<uint32_t[]> labelled;
  const uint32_t* corner = indices;  // the corners of the triangle with label l at 3l
  if (IsScattered(indices, triangleCount)) {
    labelOf.reset(new uint32_t[triangleCount]);
    labelled.reset(new uint32_t[corners]);
    std::unique_ptr<uint32_t[]> place(new uint32_t[vertexSlots]());
    for (uint32_t t = 0; t < triangleCount; ++t) ++place[indices[3 * size_t(t)]];
    uint32_t sum = 0;
    for (size_t v = 0; v < vertexSlots; ++v) {
      const uint32_t n = place[v];
      place[v] = sum;
      sum += n;
    }
    for (uint32_t t = 0; t < triangleCount; ++t) {
      const uint32_t* tri = indices + 3 * size_t(t);
      const uint32_t label = place[tri[0]]++;
      labelOf[t] = label;
      uint32_t* to = labelled.get() + 3 * size_t(label);
      to[0] = tri[0];
      to[1] = tri[1];
      to[2] = tri[2];
    }
    corner = labelled.get();
  }

  // Adjacency: per vertex, the labels of its triangles in ascending input order. The group
  // ends are filled backwards from the last triangle, which leaves `first` at each group's
  // start.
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
    auto fill = [&](auto labelOfTriangle) {
      for (uint32_t t = triangleCount; t-- > 0;) {
        const uint32_t* tri = indices + 3 * size_t(t);
        const uint32_t label = labelOfTriangle(t);
        adjacency[--first[tri[0]]] = label;
        adjacency[--first[tri[1]]] = label;
        adjacency[--first[tri[2]]] = label;
      }
    };
    if (labelOf)
      fill([&](uint32_t t) { return labelOf[t]; });
    else
      fill([](uint32_t t) { return t; });
  }
  const auto label = [&](uint32_t t) { return labelOf ? labelOf[t] : t; };

  // Last scores: every vertex starts outside the cache. The lookup is a local copy: the
  // compiler then knows the score stores below cannot change it.
  const SScoreLookup lookup(VertexCacheScoreTables());
  std::unique_ptr<uint16_t[]> score(new uint16_t[vertexSlots]);
  for (size_t v = 0; v < vertexSlots; ++v) score[v] = lookup.Score[0][remaining[v]];

  if (triangleCount == 0) {
    progress.store(0, std::memory_order_release);
    return true;
  }
  std::unique_ptr<uint8_t[]> emitted(new uint8_t[triangleCount]());
  std::unique_ptr<uint32_t[]> candidates(new uint32_t[kCandidateArray]);

  auto cornerScore = [&](const uint32_t* tri) {
    return int32_t(score[tri[0]]) + int32_t(score[tri[1]]) + int32_t(score[tri[2]]);
  };

  // Start: the highest score, the lowest index among equals; `current` is a label.
  uint32_t current = 0;
  {
    int32_t bestScore = cornerScore(indices);
    for (uint32_t t = 1; t < triangleCount; ++t) {
      const int32_t s = cornerScore(indices + 3 * size_t(t));
      const bool better = s > bestScore;
      bestScore = better ? s : bestScore;
      current = better ? t : current;
    }
    current = label(current);
  }

  // Drops triangle t from v's group: the last entry takes its place.
  auto removeTriangle = [&](uint32_t v, uint32_t t) {
    uint32_t* group = adjacency.get() + first[v];
    const uint32_t last = uint32_t(remaining[v]) - 1;
    group[FindInGroup(group, t)] = group[last];
    remaining[v] = uint8_t(last);
  };

  // The cache entries, padded with sentinels to whole four-wide loads.
  uint32_t cache[kNextCacheArray];
  for (uint32_t& entry : cache) entry = sentinel;
  const __m128i sentinels = _mm_set1_epi32(int32_t(sentinel));
  uint32_t scan = 0;     // every triangle before it is emitted
  uint32_t written = 0;  // triangles in out
  for (;;) {
    emitted[current] = 1;
    const uint32_t* tri = corner + 3 * size_t(current);
    const uint32_t a = tri[0], b = tri[1], c = tri[2];
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out += 3;
    if ((++written & kProgressStep) == 0) progress.store(written, std::memory_order_release);
    // Every corner uses up one adjacency entry, a repeated vertex's too.
    removeTriangle(a, current);
    removeTriangle(b, current);
    removeTriangle(c, current);

    // The triangle's distinct vertices in corner order, then the old entries not among them.
    // Each entry is written at the next position and kept by advancing past it.
    unsigned kept;
    {
      const __m128i lo = Load4(cache), hi = Load4(cache + 4);
      const __m128i va = _mm_set1_epi32(int32_t(a)), vb = _mm_set1_epi32(int32_t(b)),
                    vc = _mm_set1_epi32(int32_t(c));
      const __m128i dropLo = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(lo, va), _mm_cmpeq_epi32(lo, vb)),
                                          _mm_cmpeq_epi32(lo, vc));
      const __m128i dropHi = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(hi, va), _mm_cmpeq_epi32(hi, vb)),
                                          _mm_cmpeq_epi32(hi, vc));
      kept = ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(dropLo)) | _mm_movemask_ps(_mm_castsi128_ps(dropHi))
                                                                       << 4);
    }
    uint32_t next[kNextCacheArray];
    for (int j = 0; j < kNextCacheArray; j += 4) Store4(next + j, sentinels);
    next[0] = a;
    unsigned n = 1;
    next[n] = b;
    n += b != a;
    next[n] = c;
    n += (c != a) & (c != b);
#pragma GCC unroll 8
    for (int j = 0; j < kVertexCacheSize; ++j) {
      next[n] = cache[j];
      n += (kept >> j) & 1;
    }
    next[n] = sentinel;  // the last write may have been a vertex that was not kept

    // New scores for the whole cache (the entries past the counted ones leave it), and the
    // candidates: the remaining triangles of the counted entries, cache order, group order.
    size_t count = 0;
#pragma GCC unroll 8
    for (int j = 0; j < kVertexCacheSize; ++j) {
      const uint32_t v = next[j];
      cache[j] = v;
      const uint32_t r = remaining[v];
      score[v] = lookup.Score[j + 1][r];
      const uint32_t* group = adjacency.get() + first[v];
      uint32_t* to = candidates.get() + count;
      Store4(to, Load4(group));
      Store4(to + 4, Load4(group + 4));
      for (uint32_t i = 8; i < r; i += 8) {
        Store4(to + i, Load4(group + i));
        Store4(to + i + 4, Load4(group + i + 4));
      }
      count += r;
    }
#pragma GCC unroll 3
    for (int j = kVertexCacheSize; j < kVertexCacheSlots; ++j) {
      const uint32_t v = next[j];
      score[v] = lookup.Score[0][remaining[v]];
    }

    // Next: the best candidate, the first met among equals. The two halves of the list are
    // searched side by side (two independent chains of compares); the second half's best
    // wins only with a strictly higher score, as it comes later.
    int32_t bestScore = -1, laterScore = -1;
    uint32_t best = 0, later = 0;
    const size_t half = count / 2;
    const uint32_t* second = candidates.get() + half;
    for (size_t i = 0; i < half; ++i) {
      const uint32_t t = candidates[i], u = second[i];
      const int32_t s = cornerScore(corner + 3 * size_t(t));
      const int32_t su = cornerScore(corner + 3 * size_t(u));
      const bool better = s > bestScore;
      bestScore = better ? s : bestScore;
      best = better ? t : best;
      const bool betterLater = su > laterScore;
      laterScore = betterLater ? su : laterScore;
      later = betterLater ? u : later;
    }
    if (count & 1) {
      const uint32_t u = second[half];
      const int32_t su = cornerScore(corner + 3 * size_t(u));
      const bool betterLater = su > laterScore;
      laterScore = betterLater ? su : laterScore;
      later = betterLater ? u : later;
    }
    if (laterScore > bestScore) {
      bestScore = laterScore;
      best = later;
    }
    if (bestScore < 0) {
      while (scan < triangleCount && emitted[label(scan)]) ++scan;
      if (scan == triangleCount) break;
      best = label(scan);
    }
    current = best;
  }
  progress.store(triangleCount, std::memory_order_release);
  return true;
}
