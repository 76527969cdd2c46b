// The AVX2 and AVX-512F versions of the fast build's passes, compiled with target attributes
// so that the rest of the program needs only SSE2; mesh_bvh.cpp calls them where
// bvh_internal::BuildSimd allows. Each gives the same results as its SSE2 twin.
#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "bvh/mesh_bvh_passes.h"

namespace bvh_internal {

// GCC 12's AVX-512 intrinsics start some results from an undefined register, which its
// uninitialised-value warnings take for a fault (clang has no such warning).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The lane permutations and choices of a sort of sixteen values (a bitonic network of ten
// steps): in step s, lane i meets lane Partner[s][i] and keeps the higher of the two where bit
// i of TakesHigher[s] is set, the lower elsewhere.
struct SortNetwork16 {
  int32_t Partner[10][16];
  uint16_t TakesHigher[10];
};
constexpr SortNetwork16 kSortNetwork16 = [] {
  SortNetwork16 net{};
  int s = 0;
  for (int k = 2; k <= 16; k *= 2)
    for (int j = k / 2; j >= 1; j /= 2, ++s)
      for (int i = 0; i < 16; ++i) {
        net.Partner[s][i] = i ^ j;
        const bool ascending = (i & k) == 0, lowerOfPair = (i & j) == 0;
        if (ascending != lowerOfPair) net.TakesHigher[s] = uint16_t(net.TakesHigher[s] | (1u << i));
      }
  return net;
}();

// Lane i takes v[i - S] (fill below S): a step of a scan from lane 0 up.
template <int S>
PENUMBRIX_AVX512 inline __m512 ShiftUp(__m512 v, __m512 fill) {
  return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(v), _mm512_castps_si512(fill), 16 - S));
}
// Lane i takes v[i + S] (fill from 16 - S on): a step of a scan from lane 15 down.
template <int S>
PENUMBRIX_AVX512 inline __m512 ShiftDown(__m512 v, __m512 fill) {
  return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(fill), _mm512_castps_si512(v), S));
}
// Inclusive prefix (Up) and suffix (Down) unions of sixteen lanes of one box coordinate.
template <int S>
PENUMBRIX_AVX512 inline void ScanStep(__m512* preLo, __m512* preHi, __m512* sufLo, __m512* sufHi) {
  const __m512 big = _mm512_set1_ps(FLT_MAX), low = _mm512_set1_ps(-FLT_MAX);
#pragma GCC unroll 3
  for (int b = 0; b < 3; ++b) {
    preLo[b] = _mm512_min_ps(ShiftUp<S>(preLo[b], big), preLo[b]);
    preHi[b] = _mm512_max_ps(ShiftUp<S>(preHi[b], low), preHi[b]);
    sufLo[b] = _mm512_min_ps(ShiftDown<S>(sufLo[b], big), sufLo[b]);
    sufHi[b] = _mm512_max_ps(ShiftDown<S>(sufHi[b], low), sufHi[b]);
  }
}

// ChooseSmall with one triangle per lane. Per axis the triangles are sorted by (interval,
// position) in registers, and the unions of every prefix and suffix come from four shift-and-
// combine steps; unions in another order than the sweep's change at most the sign of a zero,
// which no cost comparison sees. Among the planes that end an interval, the lowest cost below
// the best so far wins, the first one on equal costs: the sweep's rule.
PENUMBRIX_AVX512 Choice ChooseSmallAvx512(const TriRec* r, uint32_t n, const Plan& plan) {
  const __mmask16 valid = __mmask16((1u << n) - 1);
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i field = _mm512_slli_epi32(lane, 3);  // a record is eight floats
  const __m512 big = _mm512_set1_ps(FLT_MAX), low = _mm512_set1_ps(-FLT_MAX), half = _mm512_set1_ps(0.5f);
  const float* base = r[0].Min;
  // Boxes without NaN for the unions (a NaN never enters one), keys with a lane beyond every
  // interval for the empty lanes, so that they sort last.
  __m512 lo[3], hi[3];
  __m512i key[3];
#pragma GCC unroll 3
  for (int a = 0; a < 3; ++a) {
    const __m512 l =
        _mm512_mask_i32gather_ps(big, valid, _mm512_add_epi32(field, _mm512_set1_epi32(a)), base, 4);
    const __m512 h =
        _mm512_mask_i32gather_ps(low, valid, _mm512_add_epi32(field, _mm512_set1_epi32(4 + a)), base, 4);
    const __m512 c = _mm512_mul_ps(_mm512_add_ps(l, h), half);
    __m512i k = _mm512_setzero_si512();
#pragma GCC unroll 10
    for (int j = 0; j < kCandidates; ++j)
      k = _mm512_mask_add_epi32(k, _mm512_cmp_ps_mask(c, _mm512_set1_ps(plan.Planes[j][a]), _CMP_NLT_US), k,
                                _mm512_set1_epi32(1));
    key[a] = _mm512_mask_mov_epi32(_mm512_set1_epi32(15), valid, k);
    lo[a] = _mm512_mask_mov_ps(l, _mm512_cmp_ps_mask(l, l, _CMP_UNORD_Q), big);
    hi[a] = _mm512_mask_mov_ps(h, _mm512_cmp_ps_mask(h, h, _CMP_UNORD_Q), low);
  }
  const __m512 leftCount = _mm512_cvtepi32_ps(_mm512_add_epi32(lane, _mm512_set1_epi32(1)));
  const __m512 rightCount = _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_set1_epi32(int32_t(n) - 1), lane));
  const __mmask16 beforeLast = __mmask16((1u << (n - 1)) - 1);
  Choice best;
  float bestCost = FLT_MAX;
#pragma GCC unroll 3
  for (int a = 0; a < 3; ++a) {
    // One interval: no plane separates.
    if ((_mm512_cmpneq_epi32_mask(key[a],
                                  _mm512_set1_epi32(_mm_cvtsi128_si32(_mm512_castsi512_si128(key[a])))) &
         valid) == 0)
      continue;
    __m512i sorted = _mm512_or_si512(_mm512_slli_epi32(key[a], 4), lane);  // distinct values
#pragma GCC unroll 10
    for (int s = 0; s < 10; ++s) {
      const __m512i other = _mm512_permutexvar_epi32(_mm512_loadu_si512(kSortNetwork16.Partner[s]), sorted);
      sorted = _mm512_mask_blend_epi32(kSortNetwork16.TakesHigher[s], _mm512_min_epi32(sorted, other),
                                       _mm512_max_epi32(sorted, other));
    }
    const __m512i from = _mm512_and_si512(sorted, _mm512_set1_epi32(15));
    const __m512i sortedKey = _mm512_srli_epi32(sorted, 4);
    __m512 preLo[3], preHi[3], sufLo[3], sufHi[3];
#pragma GCC unroll 3
    for (int b = 0; b < 3; ++b) {
      preLo[b] = sufLo[b] = _mm512_permutexvar_ps(from, lo[b]);
      preHi[b] = sufHi[b] = _mm512_permutexvar_ps(from, hi[b]);
    }
    ScanStep<1>(preLo, preHi, sufLo, sufHi);
    ScanStep<2>(preLo, preHi, sufLo, sufHi);
    ScanStep<4>(preLo, preHi, sufLo, sufHi);
    ScanStep<8>(preLo, preHi, sufLo, sufHi);
    // Lane i: the plane after sorted triangle i, with triangles 0 ... i on its left.
    __m512 dl[3], dr[3];
#pragma GCC unroll 3
    for (int b = 0; b < 3; ++b) {
      dl[b] = _mm512_sub_ps(preHi[b], preLo[b]);
      dr[b] = _mm512_sub_ps(ShiftDown<1>(sufHi[b], low), ShiftDown<1>(sufLo[b], big));
    }
    const __m512 two = _mm512_set1_ps(2.0f);
    const __m512 areaL = _mm512_mul_ps(
        two, _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(dl[1], dl[2]), dl[0]), _mm512_mul_ps(dl[1], dl[2])));
    const __m512 areaR = _mm512_mul_ps(
        two, _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(dr[1], dr[2]), dr[0]), _mm512_mul_ps(dr[1], dr[2])));
    const __m512 cost = _mm512_add_ps(_mm512_mul_ps(areaR, rightCount), _mm512_mul_ps(areaL, leftCount));
    const __m512i nextKey = _mm512_alignr_epi32(_mm512_set1_epi32(15), sortedKey, 1);
    const __mmask16 candidates = _mm512_cmpneq_epi32_mask(sortedKey, nextKey) & beforeLast &
                                 _mm512_cmp_ps_mask(cost, _mm512_set1_ps(bestCost), _CMP_LT_OQ);
    if (!candidates) continue;
    const float lowest = _mm512_mask_reduce_min_ps(candidates, cost);
    const __mmask16 lowestOnes = candidates & _mm512_cmp_ps_mask(cost, _mm512_set1_ps(lowest), _CMP_EQ_OQ);
    const unsigned first = unsigned(__builtin_ctz(unsigned(lowestOnes)));
    alignas(64) float costs[16];
    alignas(64) int32_t keys[16];
    _mm512_store_ps(costs, cost);
    _mm512_store_si512(keys, sortedKey);
    bestCost = costs[first];
    best.Axis = a;
    best.Plane = keys[first];
    best.Position = plan.Pos(a, keys[first]);
    best.Found = true;
    best.LeftCount = first + 1;
  }
  return best;
}
#pragma GCC diagnostic pop

PENUMBRIX_AVX2 inline void GrowBinWide(float* bin, __m256 box, __m256i count) {
  const __m256 b = _mm256_loadu_ps(bin);
  const __m256 counted = _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(b), count));
  _mm256_storeu_ps(bin, _mm256_blend_ps(_mm256_min_ps(box, b), counted, kCountBlend));
}

// Two passes per block of up to kKeyBlock triangles: first the intervals of eight centres at a
// time (transposed into one register per axis), kept as byte offsets into a set of intervals;
// then each box grown into its three intervals with one eight-lane minimum each. With the
// offsets known ahead the updates do not wait on the classification (measured 20 % faster
// than one pass).
constexpr size_t kKeyBlock = 512;
constexpr size_t kMinOddSetTriangles = 512;
PENUMBRIX_AVX2 void AccumulateAvx2(FastBins& f, const TriRec* r, size_t n, const Plan& plan) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  const __m256 negateMax =
      _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, 0, INT32_MIN, INT32_MIN, INT32_MIN, 0));
  const __m256i one = _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 0, 0);
  alignas(32) float planes[3][kCandidates][8];
  for (int a = 0; a < 3; ++a)
    for (int j = 0; j < kCandidates; ++j) _mm256_store_ps(planes[a][j], _mm256_set1_ps(plan.Planes[j][a]));
  // Per group of eight triangles three rows of eight offsets, one row per axis.
  alignas(32) uint32_t offsets[kKeyBlock][3];
  char* const set0 = reinterpret_cast<char*>(f.Bins[0][0]);
  // Below kMinOddSetTriangles folding the second set costs more than it saves (measured on
  // grid1m, sponza and city: 64, 128, 512 and never; 512 best).
  const size_t odd = n >= kMinOddSetTriangles ? 1 : 0;
  constexpr size_t kSetBytes = sizeof(f.Bins[0]);
  size_t i = 0;
  for (; i + 8 <= n;) {
    const size_t block = std::min(kKeyBlock, (n - i) & ~size_t(7));
    uint32_t* off = &offsets[0][0];
    for (size_t g = 0; g < block; g += 8) {
      __m128 c[8];
      for (int t = 0; t < 8; ++t) {
        const __m256 rec = _mm256_loadu_ps(r[i + g + t].Min);
        c[t] = _mm_mul_ps(
            _mm_add_ps(_mm256_castps256_ps128(rec), _mm_and_ps(_mm256_extractf128_ps(rec, 1), xyz)), half);
      }
      __m256 q[4];
      for (int t = 0; t < 4; ++t) q[t] = _mm256_insertf128_ps(_mm256_castps128_ps256(c[t]), c[t + 4], 1);
      const __m256 t0 = _mm256_unpacklo_ps(q[0], q[1]), t1 = _mm256_unpacklo_ps(q[2], q[3]);
      const __m256 t2 = _mm256_unpackhi_ps(q[0], q[1]), t3 = _mm256_unpackhi_ps(q[2], q[3]);
      const __m256 cx = _mm256_shuffle_ps(t0, t1, 0x44), cy = _mm256_shuffle_ps(t0, t1, 0xEE),
                   cz = _mm256_shuffle_ps(t2, t3, 0x44);
      __m256i k0 = _mm256_setzero_si256(), k1 = _mm256_setzero_si256(), k2 = _mm256_setzero_si256();
#pragma GCC unroll 10
      for (int j = 0; j < kCandidates; ++j) {
        k0 = _mm256_sub_epi32(
            k0, _mm256_castps_si256(_mm256_cmp_ps(cx, _mm256_load_ps(planes[0][j]), _CMP_NLT_US)));
        k1 = _mm256_sub_epi32(
            k1, _mm256_castps_si256(_mm256_cmp_ps(cy, _mm256_load_ps(planes[1][j]), _CMP_NLT_US)));
        k2 = _mm256_sub_epi32(
            k2, _mm256_castps_si256(_mm256_cmp_ps(cz, _mm256_load_ps(planes[2][j]), _CMP_NLT_US)));
      }
      // Byte offsets of the intervals within a set: (axis x 11 + interval) x 32.
      constexpr int kAxisBytes = (kCandidates + 1) * int(sizeof(WideBin));
      _mm256_store_si256(reinterpret_cast<__m256i*>(off), _mm256_slli_epi32(k0, 5));
      _mm256_store_si256(reinterpret_cast<__m256i*>(off + 8),
                         _mm256_add_epi32(_mm256_slli_epi32(k1, 5), _mm256_set1_epi32(kAxisBytes)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(off + 16),
                         _mm256_add_epi32(_mm256_slli_epi32(k2, 5), _mm256_set1_epi32(2 * kAxisBytes)));
      off += 24;
    }
    off = &offsets[0][0];
    for (size_t g = 0; g < block; g += 8, off += 24) {
#pragma GCC unroll 8
      for (int t = 0; t < 8; ++t) {
        const __m256 box = _mm256_xor_ps(_mm256_loadu_ps(r[i + g + t].Min), negateMax);
        char* const set = set0 + (t & odd) * kSetBytes;
#pragma GCC unroll 3
        for (int a = 0; a < 3; ++a) GrowBinWide(reinterpret_cast<float*>(set + off[8 * a + t]), box, one);
      }
    }
    i += block;
  }
  if (odd) f.FoldOdd();
  for (; i < n; ++i) {
    const __m256 rec = _mm256_loadu_ps(r[i].Min);
    const __m128 c = _mm_mul_ps(
        _mm_add_ps(_mm256_castps256_ps128(rec), _mm_and_ps(_mm256_extractf128_ps(rec, 1), xyz)), half);
    __m128i k = _mm_setzero_si128();
#pragma GCC unroll 10
    for (int j = 0; j < kCandidates; ++j)
      k = _mm_sub_epi32(k, _mm_castps_si128(_mm_cmpnlt_ps(c, _mm_load_ps(plan.Planes[j]))));
    alignas(16) uint32_t bin[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bin), k);
    const __m256 box = _mm256_xor_ps(rec, negateMax);
    for (int a = 0; a < 3; ++a) GrowBinWide(f.Bins[0][a][bin[a]].Lanes, box, one);
  }
}

// Partition with one eight-lane record per triangle; the side boxes hold the negated maximum
// in lanes 4-6, as in FastBins, so that one minimum grows both corners.
PENUMBRIX_AVX2 void PartitionAvx2(const TriRec* src, size_t n, int axis, float position, TriRec* dst,
                                  ptrdiff_t leftLast, ptrdiff_t rightLast, Box& leftBox, Box& rightBox) {
  const __m256 negateMax =
      _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, 0, INT32_MIN, INT32_MIN, INT32_MIN, 0));
  __m256 l = _mm256_setr_ps(leftBox.Min[0], leftBox.Min[1], leftBox.Min[2], 0.0f, -leftBox.Max[0],
                            -leftBox.Max[1], -leftBox.Max[2], 0.0f);
  __m256 r = _mm256_setr_ps(rightBox.Min[0], rightBox.Min[1], rightBox.Min[2], 0.0f, -rightBox.Max[0],
                            -rightBox.Max[1], -rightBox.Max[2], 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const __m256 rec = _mm256_loadu_ps(src[i].Min);
    // Without branches: the side is random for most nodes.
    const bool left = src[i].Centre(axis) < position;
    _mm256_storeu_ps(dst[left ? leftLast : rightLast].Min, rec);
    leftLast -= left;
    rightLast -= !left;
    const __m256 box = _mm256_xor_ps(rec, negateMax);
    const __m256 toLeft = _mm256_castsi256_ps(_mm256_set1_epi32(-int32_t(left)));
    l = _mm256_blendv_ps(l, _mm256_min_ps(box, l), toLeft);
    r = _mm256_blendv_ps(_mm256_min_ps(box, r), r, toLeft);
  }
  alignas(32) float v[2][8];
  _mm256_store_ps(v[0], l);
  _mm256_store_ps(v[1], r);
  leftBox = {{v[0][0], v[0][1], v[0][2]}, {-v[0][4], -v[0][5], -v[0][6]}};
  rightBox = {{v[1][0], v[1][1], v[1][2]}, {-v[1][4], -v[1][5], -v[1][6]}};
}

}  // namespace bvh_internal
