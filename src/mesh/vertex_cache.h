// Triangle order for the post-transform vertex cache: a greedy, linear-time reordering with
// 16-bit integer vertex scores (last-used cache positions and remaining-triangle counts).
//
// Only the order of whole triangles changes; each triangle keeps its three indices in their
// input order. The result depends on nothing but the input.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Simulated cache entries that count for scoring; the cache itself has three more slots,
// for the vertices of the triangle just emitted.
constexpr int kVertexCacheSize = 8;
constexpr int kVertexCacheSlots = kVertexCacheSize + 3;
// Entries of each score table.
constexpr int kVertexScoreTableSize = 32;
// Scale from the real-valued scores to integers: 3 x (7281 + 14562) = 65529 fits 16 bits.
constexpr float kVertexScoreScale = 7281.0f;
// Most triangle corners that may reference one vertex.
constexpr int kVertexCacheMaxValence = 255;

// The two process-wide score tables.
struct SVertexScoreTables {
  // Score of a vertex at cache position p (only p < kVertexCacheSize is looked up):
  // 5460, 5460, 5460, 7281, 6907, 6540, 6180, 5827, ...
  uint16_t CachePosition[kVertexScoreTableSize];
  // Boost of a vertex with n remaining triangles: 0, 14562, 10296, 8407, 7281, ...
  uint16_t Valence[kVertexScoreTableSize];
};

// The tables are constants, computed once on first use (thread-safe) and never written
// again, so builds on several threads share them. InitVertexCacheScoreTables computes them
// ahead of the first build (the renderer calls it at start-up); calling it is optional.
void InitVertexCacheScoreTables();
const SVertexScoreTables& VertexCacheScoreTables();

// Reorders the triangles of an indexed triangle list for the vertex cache.
//   indices:       3 x triangleCount vertex indices, triangle t at 3t, 3t + 1, 3t + 2;
//                  not modified.
//   vertexCount:   every index must be below it.
// Returns a new list of 3 x triangleCount indices owned by the caller (non-null, possibly
// empty, for no triangles), or null when some vertex is referenced by more than 255
// triangle corners, or when an index is not below vertexCount (with a debug-output line).
//
// A triangle that names one vertex twice (degenerate) is handled so that every vertex sits
// in at most one cache entry: its repeated corner leaves the cache unchanged (it only uses
// up the triangle's adjacency entry), and its remaining distinct vertex takes the next free
// front entry.
std::unique_ptr<uint32_t[]> OptimizeVertexCache(const uint32_t* indices, uint32_t triangleCount,
                                                uint32_t vertexCount);

// What `progress` holds after a walk that gives no result.
constexpr uint32_t kVertexCacheFailed = UINT32_MAX;

// The same order, written into out (3 x triangleCount entries, owned by the caller) as the
// walk goes, for a caller that reads it on another thread meanwhile: every few thousand
// triangles the walk stores (with release order) how many triangles of out are final, and
// at the end triangleCount. Returns false, with progress set to kVertexCacheFailed and out
// unwritten, where OptimizeVertexCache returns null.
bool OptimizeVertexCache(const uint32_t* indices, uint32_t triangleCount, uint32_t vertexCount, uint32_t* out,
                         std::atomic<uint32_t>& progress);
