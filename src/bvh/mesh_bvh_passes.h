// The records, candidate planes and intervals of the fast CMeshBVH build, shared by its
// SSE2 passes (mesh_bvh.cpp) and their AVX2 and AVX-512F versions (mesh_bvh_wide.cpp); not
// part of the interface.
#pragma once

#include <immintrin.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bvh/mesh_bvh_internal.h"

// Functions compiled for AVX2 or AVX-512F, called only where bvh_internal::BuildSimd says the
// machine has them.
#define PENUMBRIX_AVX2 __attribute__((target("avx2")))
#define PENUMBRIX_AVX512 __attribute__((target("avx2,avx512f")))

namespace bvh_internal {

// A triangle's box laid out for four-wide loads: Min[3] is 0, the index sits after Max.
struct alignas(16) TriRec {
  float Min[4];
  float Max[3];
  uint32_t Triangle;

  Box GetBox() const { return {{Min[0], Min[1], Min[2]}, {Max[0], Max[1], Max[2]}}; }
  float Centre(int axis) const { return (Min[axis] + Max[axis]) * 0.5f; }
  void Set(const Box& b, uint32_t t) {
    for (int a = 0; a < 3; ++a) {
      Min[a] = b.Min[a];
      Max[a] = b.Max[a];
    }
    Min[3] = 0.0f;
    Triangle = t;
  }
};
static_assert(sizeof(TriRec) == 32, "two records per cache line");

// Candidate planes of one node, four-wide: Planes[j] holds plane j of x, y and z.
struct Plan {
  alignas(16) float Planes[kCandidates][4];
  bool Binned[3];  // planes in ascending order: intervals are valid
  bool AllBinned;

  explicit Plan(const Box& box) {
    const __m128 lo = _mm_setr_ps(box.Min[0], box.Min[1], box.Min[2], 0.0f);
    const __m128 hi = _mm_setr_ps(box.Max[0], box.Max[1], box.Max[2], 0.0f);
    for (int j = 0; j < kCandidates; ++j) {
      // Same operations as CandidatePosition, lane by lane.
      float t = float(j + 1) * bvh_internal::kCandidateStep;
      _mm_store_ps(Planes[j],
                   _mm_add_ps(_mm_mul_ps(lo, _mm_set1_ps(1.0f - t)), _mm_mul_ps(hi, _mm_set1_ps(t))));
    }
    int ascending = 0xF;
    for (int j = 0; j + 1 < kCandidates; ++j)
      ascending &= _mm_movemask_ps(_mm_cmple_ps(_mm_load_ps(Planes[j]), _mm_load_ps(Planes[j + 1])));
    for (int a = 0; a < 3; ++a) Binned[a] = (ascending >> a) & 1;
    AllBinned = (ascending & 7) == 7;
  }
  float Pos(int a, int j) const { return Planes[j][a]; }
  // Interval of a centre: the number of planes it does not lie left of. A centre lies left
  // of plane j exactly when its interval is at most j; a NaN centre lands in interval 10.
  uint32_t Interval(int a, float c) const {
    uint32_t b = 0;
    for (int j = 0; j < kCandidates; ++j) b += !(c < Planes[j][a]) ? 1u : 0u;
    return b;
  }
};

struct Choice {
  int Axis = 0;
  int Plane = 0;
  float Position = 0.0f;
  bool Found = false;  // some candidate had a finite cost
  uint32_t LeftCount = 0;
};

// Costs of the planes of axis a from groups of triangles in ascending interval order; the
// best plane so far in best and bestCost (mesh_bvh.cpp).
void Sweep(int a, const Plan& plan, int m, const __m128* gMn, const __m128* gMx, const uint32_t* gCount,
           const int* key, Choice& best, float& bestCost);

// One interval of FastBins in 32 bytes: the box's minimum x, y, z, the triangle count (as
// integer bits), the box's maximum x, y, z negated, and one unused lane. With the maximum
// negated one minimum operation grows both corners: -max(h, m) equals min(-h, -m) whenever
// h and m compare, and a value that does not compare leaves the bin's value in both forms.
struct alignas(32) WideBin {
  float Lanes[8];
};

constexpr int kCountBlend = 0x08;  // the count's lane among the eight

// Grows bin by a box given as lo (lanes 0-2) and the negated maximum negHi (lanes 0-2) and
// adds count (lane 3, integer). Operand order keeps the bin's value unless the new one
// compares lower.
inline void GrowBin(float* bin, __m128 lo, __m128 negHi, __m128i count) {
  const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  const __m128 b0 = _mm_loadu_ps(bin);
  const __m128 counted = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(b0), count));
  _mm_storeu_ps(bin, _mm_or_ps(_mm_and_ps(xyz, _mm_min_ps(lo, b0)), _mm_andnot_ps(xyz, counted)));
  _mm_storeu_ps(bin + 4, _mm_min_ps(negHi, _mm_loadu_ps(bin + 4)));
}

inline void MergeBin(float* bin, const float* other) {
  const __m128 o0 = _mm_loadu_ps(other);
  GrowBin(bin, o0, _mm_loadu_ps(other + 4),
          _mm_castps_si128(_mm_andnot_ps(_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)), o0)));
}

inline __m128 Negated(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

// Intervals for nodes whose planes are all in ascending order. Kept clean between nodes:
// only touched intervals are reset.
struct FastBins {
  // [set][axis][interval]. Set 1 takes every other triangle inside Accumulate and is folded
  // into set 0 at its end: neighbouring triangles mostly fall into the same interval, and one
  // set would make each update wait for the one before.
  WideBin Bins[2][3][kCandidates + 1];

  FastBins() {
    for (auto& set : Bins)
      for (auto& axis : set)
        for (WideBin& bin : axis) ResetBin(bin);
    for (auto& axis : used_) axis[kCandidates + 1] = 0;
  }
  static void ResetBin(WideBin& bin) {
    static const WideBin kEmpty = {{FLT_MAX, FLT_MAX, FLT_MAX, 0.0f, FLT_MAX, FLT_MAX, FLT_MAX, 0.0f}};
    bin = kEmpty;
  }
  static uint32_t CountOf(const WideBin& bin) {
    uint32_t c;
    std::memcpy(&c, &bin.Lanes[3], sizeof c);
    return c;
  }
  uint32_t Count(int a, int b) const { return CountOf(Bins[0][a][b]); }

  // Moves set 1 into set 0 and leaves it empty. Only the order in which equal values meet
  // changes, that is at most the sign of a zero, which no cost comparison sees.
  void FoldOdd() {
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b <= kCandidates; ++b)
        if (CountOf(Bins[1][a][b])) {
          MergeBin(Bins[0][a][b].Lanes, Bins[1][a][b].Lanes);
          ResetBin(Bins[1][a][b]);
        }
  }

  // The interval of a centre is the number of planes it does not lie left of (a NaN centre
  // lies left of none). wide: the AVX2 version (same bins).
  void Accumulate(const TriRec* r, size_t n, const Plan& plan, bool wide);

  void Merge(const FastBins& o) {
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b <= kCandidates; ++b)
        if (CountOf(o.Bins[0][a][b])) MergeBin(Bins[0][a][b].Lanes, o.Bins[0][a][b].Lanes);
  }

  // A plane whose interval is empty has the same two sides as the plane before it (or an
  // empty left side), so only planes ending a non-empty interval can win.
  Choice Choose(const Plan& plan) {
    Choice best;
    float bestCost = FLT_MAX;
    for (int a = 0; a < 3; ++a) {
      int m = 0;
      for (int b = 0; b <= kCandidates; ++b) {
        used_[a][m] = b;
        m += Count(a, b) != 0;
      }
      used_[a][kCandidates + 1] = m;
      if (m < 2) continue;
      __m128 gMn[kCandidates + 1], gMx[kCandidates + 1];
      uint32_t gCount[kCandidates + 1];
      for (int i = 0; i < m; ++i) {
        const WideBin& bin = Bins[0][a][used_[a][i]];
        gMn[i] = _mm_loadu_ps(bin.Lanes);  // lane 3, the count, is not read
        gMx[i] = Negated(_mm_loadu_ps(bin.Lanes + 4));
        gCount[i] = CountOf(bin);
      }
      Sweep(a, plan, m, gMn, gMx, gCount, used_[a], best, bestCost);
    }
    return best;
  }
  // Resets every interval (for bins merged into others without a Choose of their own).
  void CleanAll() {
    for (int a = 0; a < 3; ++a) {
      for (WideBin& bin : Bins[0][a]) ResetBin(bin);
      used_[a][kCandidates + 1] = 0;
    }
  }
  // Resets the intervals the last Choose found in use.
  void Clean() {
    for (int a = 0; a < 3; ++a)
      for (int i = 0; i < used_[a][kCandidates + 1]; ++i) ResetBin(Bins[0][a][used_[a][i]]);
  }

 private:
  int used_[3][kCandidates + 2];
};

// The passes in their SSE2 versions (mesh_bvh.cpp) and wider ones (mesh_bvh_wide.cpp), the
// same results from each.
void AccumulateSse2(FastBins& f, const TriRec* r, size_t n, const Plan& plan);
PENUMBRIX_AVX2 void AccumulateAvx2(FastBins& f, const TriRec* r, size_t n, const Plan& plan);
PENUMBRIX_AVX2 void PartitionAvx2(const TriRec* src, size_t n, int axis, float position, TriRec* dst,
                                  ptrdiff_t leftLast, ptrdiff_t rightLast, Box& leftBox, Box& rightBox);
// The split of a node of at most 16 triangles whose planes are all in order.
PENUMBRIX_AVX512 Choice ChooseSmallAvx512(const TriRec* r, uint32_t n, const Plan& plan);

}  // namespace bvh_internal
