// The fast build of CMeshBVH.
//
// Same tree as the plain build, reached with two passes per node instead of 31:
// - Triangle boxes are computed once, into records that partitioning moves between two
//   buffers (a node reads its range from one and leaves its children's ranges in the other).
//   A node's triangles are always one contiguous range, in the order the linked list of the
//   plain build would hold them; leaves come out in ascending range order, so a leaf's
//   entries start at its range's first position.
// - One pass over a node's triangles sorts every centre into the eleven intervals between
//   the ten planes of each axis; prefix unions of the intervals give every candidate's two
//   sides. An axis whose planes are not in ascending order (a flat or tiny extent, where
//   rounding can reorder them) is evaluated plane by plane in the same pass instead.
// - The partition walks the range in order and fills each side from its end, which is
//   exactly the reversal the list build produces.
// Large nodes split with all threads working on chunks of the range; below a size limit
// each subtree is built by one thread into its own node list, and the lists are then
// placed where the depth-first node order puts them.
//
// Boxes only take a value that compares strictly lower (higher), so merging per-chunk
// boxes in chunk order gives the same bits as one walk. Costs from interval unions can
// differ from the walk's only in the sign of a zero, which no comparison sees.
//
// The binning, the partition and the split choice of small nodes have SSE2 versions (here)
// and wider ones (AVX2, AVX-512F, mesh_bvh_wide.cpp) picked at run time from what the
// processor and the system support (bvh_internal::BuildSimd); every version gives the same
// tree. The records, planes and intervals they share are in mesh_bvh_passes.h. All of them
// rely on the build's -ffp-contract=off: a fused multiply-add would change the costs' bits.
//
// Sections: general split search (planes out of order); interval sweeps:
// small nodes and FastBins; partition, leaves, two-triangle nodes; one subtree on one
// thread; threaded build; entry points. Sweep and AccumulateSse2 are defined in
// bvh_internal, where mesh_bvh_passes.h declares them; the rest is local to this file.
#include "bvh/mesh_bvh.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bvh/mesh_bvh_internal.h"
#include "bvh/mesh_bvh_passes.h"
#include "platform/memory.h"
#include "platform/parallel_for.h"
#include "platform/platform.h"

namespace bvh_internal {

namespace {

// AVX2 with the system saving the 256-bit registers (OSXSAVE, XCR0 bits 1 and 2); AVX-512F
// with the mask and 512-bit registers saved too (XCR0 bits 5 to 7).
EBuildSimd MachineSimd() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return EBuildSimd::kSse2;
  unsigned xcr0Low, xcr0High;
  __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  if ((xcr0Low & 6) != 6 || __get_cpuid_max(0, nullptr) < 7) return EBuildSimd::kSse2;
  __cpuid_count(7, 0, a, b, c, d);
  if (!(b & bit_AVX2)) return EBuildSimd::kSse2;
  if ((b & bit_AVX512F) && (xcr0Low & 0xE6) == 0xE6) return EBuildSimd::kAvx512;
  return EBuildSimd::kAvx2;
}

std::atomic<int> g_simdLimit{int(EBuildSimd::kAvx512)};

}  // namespace

EBuildSimd BuildSimd() {
  static const EBuildSimd machine = MachineSimd();
  return EBuildSimd(std::min(int(machine), g_simdLimit.load(std::memory_order_relaxed)));
}

void SetBuildSimdLimit(EBuildSimd limit) { g_simdLimit.store(int(limit), std::memory_order_relaxed); }

void BuildEmpty(CMeshBVH& bvh) {
  platform::DebugOutputA("CMeshBVH::Build: mesh without triangles, built an empty root leaf\n");
  bvh.Nodes.push_back(MakeNode(Box::Empty()));
}

}  // namespace bvh_internal

namespace {

using bvh_internal::Box;
using bvh_internal::Choice;
using bvh_internal::ChooseSmallAvx512;
using bvh_internal::FastBins;
using bvh_internal::kCandidates;
using bvh_internal::PartitionAvx2;
using bvh_internal::Plan;
using bvh_internal::Sweep;
using bvh_internal::TriRec;

constexpr uint32_t kRootTarget = UINT32_MAX;
// Ranges at most this long go to one thread as a whole subtree.
constexpr uint32_t kMinTaskTriangles = 256;
// Chunks of a large node's range are at least this long.
constexpr uint32_t kMinChunkTriangles = 1024;
// Meshes below this size are built on the calling thread alone. Measured on 8 cores: 2.5 k
// triangles build no faster with two threads than with one; 5.8 k build 1.2-1.4x faster on a
// quiet machine but 0.85-0.9x as fast when the cores are busy with other work; 10 k build
// 1.2-1.3x faster either way.
constexpr uint32_t kMinParallelTriangles = 8192;
// At least this many triangles per thread.
constexpr uint32_t kTrianglesPerThread = 1024;

// --- general split search (planes out of order) ---

// A side's box and count, for the general search.
struct Bin {
  Box Bounds;
  uint32_t Count;
  void Reset() {
    Bounds = Box::Empty();
    Count = 0;
  }
  void Add(const Box& b) {
    Bounds.Grow(b);
    ++Count;
  }
  void Merge(const Bin& b) {
    Bounds.Grow(b.Bounds);
    Count += b.Count;
  }
};

struct Stats {
  Bin Bins[3][kCandidates + 1];                     // binned axes
  Bin Left[3][kCandidates], Right[3][kCandidates];  // other axes, plane by plane

  void Reset(const Plan& plan) {
    for (int a = 0; a < 3; ++a) {
      if (plan.Binned[a]) {
        for (Bin& b : Bins[a]) b.Reset();
      } else {
        for (int j = 0; j < kCandidates; ++j) {
          Left[a][j].Reset();
          Right[a][j].Reset();
        }
      }
    }
  }
  void Merge(const Stats& s, const Plan& plan) {
    for (int a = 0; a < 3; ++a) {
      if (plan.Binned[a]) {
        for (int b = 0; b <= kCandidates; ++b) Bins[a][b].Merge(s.Bins[a][b]);
      } else {
        for (int j = 0; j < kCandidates; ++j) {
          Left[a][j].Merge(s.Left[a][j]);
          Right[a][j].Merge(s.Right[a][j]);
        }
      }
    }
  }
};

// The general pass, for nodes where some axis has its planes out of order (rare; the
// other nodes use FastBins).
void Accumulate(const TriRec* r, size_t n, const Plan& plan, Stats& s) {
  for (size_t i = 0; i < n; ++i) {
    const Box b = r[i].GetBox();
    for (int a = 0; a < 3; ++a) {
      float c = b.Centre(a);
      if (plan.Binned[a]) {
        s.Bins[a][plan.Interval(a, c)].Add(b);
      } else {
        for (int j = 0; j < kCandidates; ++j) (c < plan.Pos(a, j) ? s.Left : s.Right)[a][j].Add(b);
      }
    }
  }
}

Choice Choose(const Plan& plan, const Stats& s) {
  Choice best;
  float bestCost = FLT_MAX;
  for (int a = 0; a < 3; ++a) {
    Bin lefts[kCandidates], rights[kCandidates];
    if (plan.Binned[a]) {
      Bin acc;
      acc.Reset();
      for (int j = 0; j < kCandidates; ++j) {
        acc.Merge(s.Bins[a][j]);
        lefts[j] = acc;
      }
      acc.Reset();
      for (int j = kCandidates; j-- > 0;) {
        acc.Merge(s.Bins[a][j + 1]);
        rights[j] = acc;
      }
    } else {
      for (int j = 0; j < kCandidates; ++j) {
        lefts[j] = s.Left[a][j];
        rights[j] = s.Right[a][j];
      }
    }
    for (int j = 0; j < kCandidates; ++j) {
      float cost = FLT_MAX;
      if (lefts[j].Count != 0 && rights[j].Count != 0)
        cost =
            rights[j].Bounds.Area() * float(rights[j].Count) + lefts[j].Bounds.Area() * float(lefts[j].Count);
      if (cost < bestCost) {
        bestCost = cost;
        best.Axis = a;
        best.Position = plan.Pos(a, j);
        best.Found = true;
        best.Plane = j;
        best.LeftCount = lefts[j].Count;
      }
    }
  }
  return best;
}

// --- interval sweeps: small nodes and FastBins ---

float Area4(__m128 lo, __m128 hi) {
  alignas(16) float d[4];
  _mm_store_ps(d, _mm_sub_ps(hi, lo));
  return 2.0f * ((d[1] + d[2]) * d[0] + d[1] * d[2]);
}

}  // namespace

namespace bvh_internal {

// Costs of the planes of axis a from groups of triangles in ascending interval order
// (key[i] is group i's interval): where the interval changes after group i, plane key[i]
// has groups 0 ... i on its left and the rest on its right. Unions are formed in another
// order than a walk would, which can change only the sign of a zero in a box.
void Sweep(int a, const Plan& plan, int m, const __m128* gMn, const __m128* gMx, const uint32_t* gCount,
           const int* key, Choice& best, float& bestCost) {
  constexpr int kMaxGroups = 32;
  __m128 sufMn[kMaxGroups], sufMx[kMaxGroups];
  uint32_t sufCount[kMaxGroups];
  __m128 accMn = _mm_set1_ps(FLT_MAX), accMx = _mm_set1_ps(-FLT_MAX);
  uint32_t accCount = 0;
  for (int i = m; i-- > 1;) {
    accMn = _mm_min_ps(gMn[i], accMn);
    accMx = _mm_max_ps(gMx[i], accMx);
    accCount += gCount[i];
    sufMn[i] = accMn;
    sufMx[i] = accMx;
    sufCount[i] = accCount;
  }
  accMn = _mm_set1_ps(FLT_MAX);
  accMx = _mm_set1_ps(-FLT_MAX);
  accCount = 0;
  for (int i = 0; i + 1 < m; ++i) {
    accMn = _mm_min_ps(gMn[i], accMn);
    accMx = _mm_max_ps(gMx[i], accMx);
    accCount += gCount[i];
    if (key[i] == key[i + 1]) continue;
    const float cost =
        Area4(sufMn[i + 1], sufMx[i + 1]) * float(sufCount[i + 1]) + Area4(accMn, accMx) * float(accCount);
    if (cost < bestCost) {
      bestCost = cost;
      best.Axis = a;
      best.Position = plan.Pos(a, key[i]);  // below 10: a later interval exists
      best.Found = true;
      best.Plane = key[i];
      best.LeftCount = accCount;
    }
  }
}

}  // namespace bvh_internal

namespace {

constexpr uint32_t kSmallNode = 16;
// Small nodes from this size on use ChooseSmallAvx512 where the machine has it: its time is
// the same for every size, that of ChooseSmall grows with the triangles (measured: equal at
// about 7 triangles, 131 against 335 ns at 16).
constexpr uint32_t kMinWideSmallNode = 8;
static_assert(kSmallNode <= 32, "Sweep takes at most 32 groups");

// ChooseSmall's packed counters: one 5-bit field per interval.
constexpr unsigned kSortFieldBits = 5;
constexpr uint64_t kSortFieldMask = (uint64_t(1) << kSortFieldBits) - 1;
static_assert(kSmallNode < (1u << kSortFieldBits), "a field holds any count of a small node");
static_assert(kSortFieldBits * (kCandidates + 1) <= 64, "eleven fields fit 64 bits");
// Multiplying by it adds every field to all the fields above it: exclusive prefix sums.
constexpr uint64_t kSortPrefixMultiplier = [] {
  uint64_t m = 0;
  for (int k = 1; k <= kCandidates; ++k) m |= uint64_t(1) << (kSortFieldBits * k);
  return m;
}();

// Split search for a node of at most kSmallNode triangles whose planes are in ascending
// order: each axis sorts the triangles by interval and sweeps them.
Choice ChooseSmall(const TriRec* r, uint32_t n, const Plan& plan) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  __m128 lo[kSmallNode], hi[kSmallNode];
  alignas(16) int32_t bin[kSmallNode][4];
  for (uint32_t i = 0; i < n; ++i) {
    lo[i] = _mm_load_ps(r[i].Min);
    hi[i] = _mm_and_ps(_mm_load_ps(r[i].Max), xyz);
    const __m128 c = _mm_mul_ps(_mm_add_ps(lo[i], hi[i]), half);
    __m128i k = _mm_setzero_si128();
#pragma GCC unroll 10
    for (int j = 0; j < kCandidates; ++j)
      k = _mm_sub_epi32(k, _mm_castps_si128(_mm_cmpnlt_ps(c, _mm_load_ps(plan.Planes[j]))));
    _mm_store_si128(reinterpret_cast<__m128i*>(bin[i]), k);
  }
  Choice best;
  float bestCost = FLT_MAX;
  for (int a = 0; a < 3; ++a) {
    // Counting sort by interval, stable, with the eleven counters packed into one integer
    // (5 bits each: at most 16 triangles), so that no step waits on a store to memory.
    uint64_t counts = 0;
    for (uint32_t i = 0; i < n; ++i) counts += uint64_t(1) << (kSortFieldBits * bin[i][a]);
    if (counts == uint64_t(n) << (kSortFieldBits * bin[0][a])) continue;  // one interval: no plane separates
    // Field k of the product: the triangles in the intervals below k, the first place of k.
    uint64_t place = counts * kSortPrefixMultiplier;
    int order[kSmallNode] = {};
    for (uint32_t i = 0; i < n; ++i) {
      const unsigned shift = kSortFieldBits * unsigned(bin[i][a]);
      order[(place >> shift) & kSortFieldMask] = int(i);
      place += uint64_t(1) << shift;
    }
    __m128 gMn[kSmallNode], gMx[kSmallNode];
    uint32_t gCount[kSmallNode];
    int key[kSmallNode];
    for (uint32_t i = 0; i < n; ++i) {
      gMn[i] = lo[order[i]];
      gMx[i] = hi[order[i]];
      gCount[i] = 1;
      key[i] = bin[order[i]][a];
    }
    Sweep(a, plan, int(n), gMn, gMx, gCount, key, best, bestCost);
  }
  return best;
}

}  // namespace

namespace bvh_internal {

// Four triangles at a time, one axis per register; then each triangle into the intervals of
// its centre.
void AccumulateSse2(FastBins& f, const TriRec* r, size_t n, const Plan& plan) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  const __m128i one = _mm_setr_epi32(0, 0, 0, 1);
  size_t i = 0;
  if (n >= 8) {
    alignas(16) float planes[3][kCandidates][4];
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < kCandidates; ++j) _mm_store_ps(planes[a][j], _mm_set1_ps(plan.Planes[j][a]));
    for (; i + 4 <= n; i += 4) {
      __m128 lo[4], hi[4], c[4];
      for (int t = 0; t < 4; ++t) {
        lo[t] = _mm_load_ps(r[i + t].Min);
        hi[t] = _mm_and_ps(_mm_load_ps(r[i + t].Max), xyz);
        c[t] = _mm_mul_ps(_mm_add_ps(lo[t], hi[t]), half);
      }
      _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
      alignas(16) uint32_t bin[3][4];
      // Three independent sums, one per axis, so that the additions overlap.
      __m128i k0 = _mm_setzero_si128(), k1 = _mm_setzero_si128(), k2 = _mm_setzero_si128();
#pragma GCC unroll 10
      for (int j = 0; j < kCandidates; ++j) {
        k0 = _mm_sub_epi32(k0, _mm_castps_si128(_mm_cmpnlt_ps(c[0], _mm_load_ps(planes[0][j]))));
        k1 = _mm_sub_epi32(k1, _mm_castps_si128(_mm_cmpnlt_ps(c[1], _mm_load_ps(planes[1][j]))));
        k2 = _mm_sub_epi32(k2, _mm_castps_si128(_mm_cmpnlt_ps(c[2], _mm_load_ps(planes[2][j]))));
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(bin[0]), k0);
      _mm_store_si128(reinterpret_cast<__m128i*>(bin[1]), k1);
      _mm_store_si128(reinterpret_cast<__m128i*>(bin[2]), k2);
      for (int t = 0; t < 4; ++t) {
        const __m128 negHi = Negated(hi[t]);
        for (int a = 0; a < 3; ++a) GrowBin(f.Bins[t & 1][a][bin[a][t]].Lanes, lo[t], negHi, one);
      }
    }
    f.FoldOdd();
  }
  for (; i < n; ++i) {
    const __m128 lo = _mm_load_ps(r[i].Min);
    const __m128 hi = _mm_and_ps(_mm_load_ps(r[i].Max), xyz);
    const __m128 c = _mm_mul_ps(_mm_add_ps(lo, hi), half);
    __m128i k = _mm_setzero_si128();
#pragma GCC unroll 10
    for (int j = 0; j < kCandidates; ++j)
      k = _mm_sub_epi32(k, _mm_castps_si128(_mm_cmpnlt_ps(c, _mm_load_ps(plan.Planes[j]))));
    alignas(16) uint32_t bin[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bin), k);
    const __m128 negHi = Negated(hi);
    for (int a = 0; a < 3; ++a) GrowBin(f.Bins[0][a][bin[a]].Lanes, lo, negHi, one);
  }
}

void FastBins::Accumulate(const TriRec* r, size_t n, const Plan& plan, bool wide) {
  if (wide)
    AccumulateAvx2(*this, r, n, plan);
  else
    AccumulateSse2(*this, r, n, plan);
}

}  // namespace bvh_internal

namespace {

// --- partition, leaves, two-triangle nodes ---

uint32_t CountLeft(const TriRec* r, size_t n, int axis, float position) {
  uint32_t count = 0;
  for (size_t i = 0; i < n; ++i) count += r[i].Centre(axis) < position ? 1u : 0u;
  return count;
}

// Moves src[0, n) to its sides: the k-th left record met goes to dst[leftLast - k], the k-th
// right record to dst[rightLast - k]; both side boxes grow in walking order.
void PartitionSse2(const TriRec* src, size_t n, int axis, float position, TriRec* dst, ptrdiff_t leftLast,
                   ptrdiff_t rightLast, Box& leftBox, Box& rightBox) {
  const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  __m128 lmn = _mm_setr_ps(leftBox.Min[0], leftBox.Min[1], leftBox.Min[2], 0.0f);
  __m128 lmx = _mm_setr_ps(leftBox.Max[0], leftBox.Max[1], leftBox.Max[2], 0.0f);
  __m128 rmn = _mm_setr_ps(rightBox.Min[0], rightBox.Min[1], rightBox.Min[2], 0.0f);
  __m128 rmx = _mm_setr_ps(rightBox.Max[0], rightBox.Max[1], rightBox.Max[2], 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const TriRec& r = src[i];
    const __m128 lo = _mm_load_ps(r.Min);
    const __m128 hi = _mm_and_ps(_mm_load_ps(r.Max), xyz);
    // Without branches: the side is random for most nodes.
    const bool left = r.Centre(axis) < position;
    dst[left ? leftLast : rightLast] = r;
    leftLast -= left;
    rightLast -= !left;
    const __m128 toLeft = _mm_castsi128_ps(_mm_set1_epi32(-int32_t(left)));
    lmn = _mm_or_ps(_mm_and_ps(toLeft, _mm_min_ps(lo, lmn)), _mm_andnot_ps(toLeft, lmn));
    lmx = _mm_or_ps(_mm_and_ps(toLeft, _mm_max_ps(hi, lmx)), _mm_andnot_ps(toLeft, lmx));
    rmn = _mm_or_ps(_mm_andnot_ps(toLeft, _mm_min_ps(lo, rmn)), _mm_and_ps(toLeft, rmn));
    rmx = _mm_or_ps(_mm_andnot_ps(toLeft, _mm_max_ps(hi, rmx)), _mm_and_ps(toLeft, rmx));
  }
  alignas(16) float v[4][4];
  _mm_store_ps(v[0], lmn);
  _mm_store_ps(v[1], lmx);
  _mm_store_ps(v[2], rmn);
  _mm_store_ps(v[3], rmx);
  leftBox = {{v[0][0], v[0][1], v[0][2]}, {v[1][0], v[1][1], v[1][2]}};
  rightBox = {{v[2][0], v[2][1], v[2][2]}, {v[3][0], v[3][1], v[3][2]}};
}

void Partition(const TriRec* src, size_t n, int axis, float position, TriRec* dst, ptrdiff_t leftLast,
               ptrdiff_t rightLast, Box& leftBox, Box& rightBox, bool wide) {
  if (wide)
    PartitionAvx2(src, n, axis, position, dst, leftLast, rightLast, leftBox, rightBox);
  else
    PartitionSse2(src, n, axis, position, dst, leftLast, rightLast, leftBox, rightBox);
}

// r holds the records of positions begin ... end - 1.
void WriteLeaf(const TriRec* r, uint32_t begin, uint32_t end, uint32_t* leafs) {
  for (uint32_t i = begin; i < end; ++i) leafs[i] = 3 * r[i - begin].Triangle;
  leafs[end - 1] |= kBVHLeafLastFlag;
}

Box SideBox(const TriRec& r) {
  Box b = Box::Empty();
  b.Grow(r.GetBox());
  return b;
}

// Split of a node of two triangles a (met first) and b: every plane that separates them
// gives both sides one triangle and so the same cost; the first such plane wins when that
// cost is finite, else the plane x = 0 decides. Returns the index (0 for a, 1 for b) of the
// left triangle, or -1 when they stay together. A plane separates them when exactly one
// centre lies left of it, so the left one is the lower centre, or the only one that compares:
// which plane it is does not matter, only the first axis that has one.
int SplitPair(const TriRec& a, const TriRec& b, const Box& box) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 ca =
      _mm_mul_ps(_mm_add_ps(_mm_load_ps(a.Min), _mm_setr_ps(a.Max[0], a.Max[1], a.Max[2], 0.0f)), half);
  const __m128 cb =
      _mm_mul_ps(_mm_add_ps(_mm_load_ps(b.Min), _mm_setr_ps(b.Max[0], b.Max[1], b.Max[2], 0.0f)), half);
  const __m128 lo = _mm_setr_ps(box.Min[0], box.Min[1], box.Min[2], 0.0f);
  const __m128 hi = _mm_setr_ps(box.Max[0], box.Max[1], box.Max[2], 0.0f);
  __m128 separated = _mm_setzero_ps();
  for (int j = 0; j < kCandidates; ++j) {
    // The planes as Plan places them.
    const float t = float(j + 1) * bvh_internal::kCandidateStep;
    const __m128 p = _mm_add_ps(_mm_mul_ps(lo, _mm_set1_ps(1.0f - t)), _mm_mul_ps(hi, _mm_set1_ps(t)));
    separated = _mm_or_ps(separated, _mm_xor_ps(_mm_cmplt_ps(ca, p), _mm_cmplt_ps(cb, p)));
  }
  const int separates = _mm_movemask_ps(separated) & 7;
  const float cost = SideBox(a).Area() * 1.0f + SideBox(b).Area() * 1.0f;
  if (cost < FLT_MAX && separates) {
    const int axis = __builtin_ctz(unsigned(separates));
    const float cA = a.Centre(axis), cB = b.Centre(axis);
    return cA < cB || cB != cB ? 0 : 1;
  }
  const bool aLeft = a.Centre(0) < 0.0f, bLeft = b.Centre(0) < 0.0f;
  if (aLeft == bLeft) return -1;
  return aLeft ? 0 : 1;
}

// x, y, z of a vertex in lanes 0-2, 0 in lane 3; reads no further than the vertex's z.
inline __m128 LoadVertex(const float* p) {
  // x and y as one 8-byte load; through memcpy, since p is only 4-byte aligned.
  double xyBits;
  std::memcpy(&xyBits, p, sizeof(xyBits));
  const __m128 xy = _mm_castpd_ps(_mm_set_sd(xyBits));
  return _mm_movelh_ps(xy, _mm_load_ss(p + 2));
}

// Lane by lane the lower of a and b where a NaN in b wins (Min3's step), and the higher.
inline __m128 LowerOrNaN(__m128 a, __m128 b) {
  const __m128 takeB = _mm_or_ps(_mm_cmplt_ps(b, a), _mm_cmpunord_ps(b, b));
  return _mm_or_ps(_mm_and_ps(takeB, b), _mm_andnot_ps(takeB, a));
}
inline __m128 HigherOrNaN(__m128 a, __m128 b) {
  const __m128 takeB = _mm_or_ps(_mm_cmpgt_ps(b, a), _mm_cmpunord_ps(b, b));
  return _mm_or_ps(_mm_and_ps(takeB, b), _mm_andnot_ps(takeB, a));
}

// Records of triangles t0 ... t1 - 1 in list order (triangle t at n - 1 - t) and the box of
// their vertices, grown vertex by vertex in triangle order. Vertices are fetched a few
// triangles ahead: in an unordered mesh each one is a cache miss. The same comparisons as
// Box::GrowPoint and TriangleBox (Min3, Max3), four lanes at a time.
Box FillRecords(const float* positions, size_t stride, const uint32_t* indices, uint32_t t0, uint32_t t1,
                uint32_t n, TriRec* records) {
  constexpr uint32_t kAhead = 16;
  __m128 boxMn = _mm_set1_ps(FLT_MAX), boxMx = _mm_set1_ps(-FLT_MAX);
  for (uint32_t t = t0; t < t1; ++t) {
    const uint32_t* tri = indices + 3 * size_t(t);
    if (t + kAhead < t1)
      for (int k = 0; k < 3; ++k)
        _mm_prefetch(
            reinterpret_cast<const char*>(bvh_internal::VertexAt(positions, stride, tri[3 * kAhead + k])),
            _MM_HINT_T0);
    const __m128 p0 = LoadVertex(bvh_internal::VertexAt(positions, stride, tri[0]));
    const __m128 p1 = LoadVertex(bvh_internal::VertexAt(positions, stride, tri[1]));
    const __m128 p2 = LoadVertex(bvh_internal::VertexAt(positions, stride, tri[2]));
    // A point enters the box only where it compares lower (higher).
    boxMn = _mm_min_ps(p0, boxMn);
    boxMx = _mm_max_ps(p0, boxMx);
    boxMn = _mm_min_ps(p1, boxMn);
    boxMx = _mm_max_ps(p1, boxMx);
    boxMn = _mm_min_ps(p2, boxMn);
    boxMx = _mm_max_ps(p2, boxMx);
    TriRec& r = records[n - 1 - t];
    _mm_store_ps(r.Min, LowerOrNaN(LowerOrNaN(p0, p1), p2));  // lane 3: 0
    _mm_store_ps(r.Max, HigherOrNaN(HigherOrNaN(p0, p1), p2));
    r.Triangle = t;  // over lane 3
  }
  alignas(16) float mn[4], mx[4];
  _mm_store_ps(mn, boxMn);
  _mm_store_ps(mx, boxMx);
  return {{mn[0], mn[1], mn[2]}, {mx[0], mx[1], mx[2]}};
}

// --- one subtree on one thread ---

// The two record buffers a subtree moves its records between. Records[p] holds the records of
// positions Base[p] on (a subtree's scratch buffer starts at the subtree's first position).
struct Buffers {
  TriRec* Records[2];
  uint32_t* Leafs;
  uint32_t Base[2] = {0, 0};
  bool Wide = false;    // the AVX2 versions of the passes (bvh_internal::BuildSimd)
  bool Avx512 = false;  // the AVX-512 versions
  TriRec* At(uint32_t parity, uint32_t position) const { return Records[parity] + (position - Base[parity]); }
};

// Node list of a subtree written into place: a block of the final node list with room for
// every node the subtree can have.
struct NodeBlock {
  SBVHNode* Base;
  size_t Count = 0;
  size_t size() const { return Count; }
  void push_back(const SBVHNode& node) { Base[Count++] = node; }
  SBVHNode& operator[](size_t i) { return Base[i]; }
};

struct Work {
  uint32_t Begin, End;
  Box Bounds;
  uint32_t Parity;  // buffer holding the range
  uint32_t Target;  // out index whose child this sets, or kRootTarget
};

struct SubtreeRoot {
  bool Leaf;
  int32_t Child;  // leaf: -begin; inner: index of its children pair
};

// Builds the subtree of one range on this thread. Its nodes are appended to out (a node
// vector or a NodeBlock) in depth-first order; child indices are positions in out.
template <class Out>
SubtreeRoot BuildSubtree(const Buffers& b, const Work& first, Out& out, std::vector<Work>& stack) {
  SubtreeRoot root{true, 0};
  Stats stats;
  FastBins fast;
  stack.clear();
  stack.push_back(first);
  while (!stack.empty()) {
    Work w = stack.back();
    stack.pop_back();
    const uint32_t n = w.End - w.Begin;
    const TriRec* src = b.At(w.Parity, w.Begin);
    int32_t child;
    bool leaf = true;
    if (n == 1) {
      WriteLeaf(src, w.Begin, w.End, b.Leafs);
      child = -int32_t(w.Begin);
    } else if (n == 2) {
      const int side = SplitPair(src[0], src[1], w.Bounds);
      if (side < 0) {
        // One leaf in reversed walking order.
        b.Leafs[w.Begin] = 3 * src[1].Triangle;
        b.Leafs[w.Begin + 1] = 3 * src[0].Triangle | kBVHLeafLastFlag;
        child = -int32_t(w.Begin);
      } else {
        const TriRec& l = src[side];
        const TriRec& r = src[side ^ 1];
        leaf = false;
        child = int32_t(out.size());
        out.push_back(bvh_internal::MakeNode(SideBox(l)));
        out.push_back(bvh_internal::MakeNode(SideBox(r)));
        out[size_t(child)].Child = -int32_t(w.Begin);
        out[size_t(child) + 1].Child = -int32_t(w.Begin + 1);
        b.Leafs[w.Begin] = 3 * l.Triangle | kBVHLeafLastFlag;
        b.Leafs[w.Begin + 1] = 3 * r.Triangle | kBVHLeafLastFlag;
      }
    } else {
      Plan plan(w.Bounds);
      Choice c;
      if (plan.AllBinned && n <= kSmallNode) {
        c = b.Avx512 && n >= kMinWideSmallNode ? ChooseSmallAvx512(src, n, plan) : ChooseSmall(src, n, plan);
      } else if (plan.AllBinned) {
        fast.Accumulate(src, n, plan, b.Wide);
        c = fast.Choose(plan);
        fast.Clean();
      } else {
        stats.Reset(plan);
        Accumulate(src, n, plan, stats);
        c = Choose(plan, stats);
      }
      uint32_t nl = c.Found ? c.LeftCount : CountLeft(src, n, c.Axis, c.Position);
      TriRec* dst = b.At(w.Parity ^ 1, w.Begin);
      Box lb = Box::Empty(), rb = Box::Empty();
      Partition(src, n, c.Axis, c.Position, dst, ptrdiff_t(nl) - 1, ptrdiff_t(n) - 1, lb, rb, b.Wide);
      if (nl == 0 || nl == n) {
        WriteLeaf(dst, w.Begin, w.End, b.Leafs);
        child = -int32_t(w.Begin);
      } else {
        leaf = false;
        uint32_t pair = uint32_t(out.size());
        out.push_back(bvh_internal::MakeNode(lb));
        out.push_back(bvh_internal::MakeNode(rb));
        child = int32_t(pair);
        // Single triangles become leaves at once; they add no nodes, so the order holds.
        if (n - nl == 1) {
          out[pair + 1].Child = -int32_t(w.Begin + nl);
          b.Leafs[w.Begin + nl] = 3 * dst[nl].Triangle | kBVHLeafLastFlag;
        } else {
          stack.push_back({w.Begin + nl, w.End, rb, w.Parity ^ 1, pair + 1});
        }
        if (nl == 1) {
          out[pair].Child = -int32_t(w.Begin);
          b.Leafs[w.Begin] = 3 * dst[0].Triangle | kBVHLeafLastFlag;
        } else {
          stack.push_back({w.Begin, w.Begin + nl, lb, w.Parity ^ 1, pair});
        }
      }
    }
    if (w.Target == kRootTarget)
      root = {leaf, child};
    else
      out[w.Target].Child = child;
  }
  return root;
}

// --- threaded build ---

// Node of the top of the tree, split with all threads before the subtrees are handed out.
struct TopNode {
  enum EKind : uint8_t { kLeaf, kInner, kTask };
  Box Bounds;
  uint32_t Begin, End, Parity;
  EKind Kind;
  uint32_t Left;       // kInner: top index of the left child; the right one follows
  uint32_t TaskIndex;  // kTask
};

struct Task {
  uint32_t Top;
  size_t NodeCount;  // nodes below the task's root, once built
  SubtreeRoot Root;
};

struct Chunk {
  Stats GeneralStats;
  FastBins FastIntervals;
  uint32_t LeftCount;
  Box LeftBox, RightBox;
};

// Heights of a subtree block whose child indices are positions in the block (children always
// follow their parent, so one backward pass sees every child first), and then each inner
// node's child index moved by offset, the block's place in the node list.
void HeightsAndOffset(SBVHNode* nodes, size_t count, int32_t offset) {
  for (size_t i = count; i-- > 0;) {
    SBVHNode& n = nodes[i];
    if (n.Child <= 0) {
      n.Height = 0;
    } else {
      const int32_t l = nodes[size_t(n.Child)].Height, r = nodes[size_t(n.Child) + 1].Height;
      n.Height = 1 + (l > r ? l : r);
      n.Child += offset;
    }
  }
}

// The build of one mesh on several threads, in five phases run in order by Run:
// 1. FillRecords: the records in list order (the last triangle first) and the root box.
// 2. SplitTop: the top of the tree, level by level, every large node of a level cut into
//    chunks that all threads bin and partition; nodes up to a size limit become tasks.
// 3. GatherTaskRecords: every task's records into the first buffer; the second one goes.
// 4. BuildTasks: each task's subtree on one thread, into room for the most nodes it can have.
// 5. PlaceNodes: the blocks moved down to their depth-first places, the top nodes written.
// Each job runs on up to `threads` threads, the calling one among them; threads the system
// refuses are done without (see platform/parallel_for.h).
class CParallelBuild {
 public:
  CParallelBuild(CMeshBVH& bvh, uint32_t triangleCount, const float* positions, size_t stride,
                 const uint32_t* indices, unsigned threads, TriRec* first, std::unique_ptr<TriRec[]>& second)
      : bvh_(bvh),
        n_(triangleCount),
        positions_(positions),
        stride_(stride),
        indices_(indices),
        threads_(threads),
        second_(second),
        b_{{first, second.get()},
           bvh.Leafs.data(),
           {0, 0},
           bvh_internal::BuildSimd() == bvh_internal::EBuildSimd::kAvx2} {}

  void Run() {
    FillRecords();
    SplitTop();
    GatherTaskRecords();
    BuildTasks();
    PlaceNodes();
  }

 private:
  // A chunk of a large node's range, binned and partitioned by one job.
  struct Part {
    uint32_t Node;  // index into large_
    uint32_t Begin, End;
  };

  // Calls job(i) for every i in [0, count) on the build's threads.
  void Jobs(unsigned count, const std::function<void(unsigned)>& job) {
    platform::ParallelFor(count, threads_, [&](size_t i) { job(unsigned(i)); });
  }

  void FillRecords() {
    const unsigned chunks = std::max(1u, std::min(threads_ * 4, n_ / kMinChunkTriangles));
    std::vector<Box> chunkBoxes(chunks);
    Jobs(chunks, [&](unsigned c) {
      uint32_t t0 = uint32_t(uint64_t(n_) * c / chunks), t1 = uint32_t(uint64_t(n_) * (c + 1) / chunks);
      chunkBoxes[c] = ::FillRecords(positions_, stride_, indices_, t0, t1, n_, b_.Records[0]);
    });
    rootBox_ = Box::Empty();
    for (const Box& box : chunkBoxes) rootBox_.Grow(box);
  }

  void SplitTop() {
    taskLimit_ = std::max(kMinTaskTriangles, n_ / (threads_ * 3));
    top_.push_back({rootBox_, 0, n_, 0, TopNode::kLeaf, 0, 0});
    level_.assign(1, 0);
    while (TakeTasks()) {
      CutIntoParts();
      BinParts();
      ChooseSplits();
      CountLeftSides();
      PartitionParts();
      MakeChildren();
    }
  }

  // Turns the level's nodes up to the task size into tasks and keeps the others in large_;
  // false when none is left to split.
  bool TakeTasks() {
    large_.clear();
    for (uint32_t id : level_) {
      if (top_[id].End - top_[id].Begin > taskLimit_) {
        large_.push_back(id);
        continue;
      }
      top_[id].Kind = TopNode::kTask;
      top_[id].TaskIndex = uint32_t(tasks_.size());
      tasks_.push_back({id, 0, {true, 0}});
    }
    level_.clear();
    return !large_.empty();
  }

  void CutIntoParts() {
    plans_.clear();
    parts_.clear();
    firstPart_.assign(large_.size() + 1, 0);
    for (size_t k = 0; k < large_.size(); ++k) {
      const TopNode& t = top_[large_[k]];
      plans_.emplace_back(t.Bounds);
      const uint32_t count = t.End - t.Begin;
      const uint32_t pieces = std::max(1u, count / kMinChunkTriangles);
      firstPart_[k] = uint32_t(parts_.size());
      for (uint32_t c = 0; c < pieces; ++c)
        parts_.push_back({uint32_t(k), t.Begin + uint32_t(uint64_t(count) * c / pieces),
                          t.Begin + uint32_t(uint64_t(count) * (c + 1) / pieces)});
    }
    firstPart_[large_.size()] = uint32_t(parts_.size());
    if (chunkData_.size() < parts_.size()) chunkData_.resize(parts_.size());
  }

  const TriRec* PartRecords(const Part& p) const { return b_.Records[top_[large_[p.Node]].Parity] + p.Begin; }

  void BinParts() {
    Jobs(unsigned(parts_.size()), [&](unsigned i) {
      const Part& p = parts_[i];
      const Plan& plan = plans_[p.Node];
      if (plan.AllBinned) {
        chunkData_[i].FastIntervals.Accumulate(PartRecords(p), p.End - p.Begin, plan, b_.Wide);
      } else {
        chunkData_[i].GeneralStats.Reset(plan);
        Accumulate(PartRecords(p), p.End - p.Begin, plan, chunkData_[i].GeneralStats);
      }
    });
  }

  // Every large node's split from its chunks' intervals, merged in chunk order; where the
  // intervals tell each chunk's left count, it is kept.
  void ChooseSplits() {
    choices_.assign(large_.size(), Choice());
    counted_.assign(large_.size(), 0);
    for (size_t k = 0; k < large_.size(); ++k) {
      const uint32_t p0 = firstPart_[k], p1 = firstPart_[k + 1];
      if (plans_[k].AllBinned) {
        for (uint32_t i = p0; i < p1; ++i) nodeBins_.Merge(chunkData_[i].FastIntervals);
        const Choice c = choices_[k] = nodeBins_.Choose(plans_[k]);
        nodeBins_.Clean();
        // A chunk's left side of the chosen plane is its intervals up to that plane.
        for (uint32_t i = p0; i < p1; ++i) {
          uint32_t left = 0;
          for (int bin = 0; bin <= c.Plane; ++bin) left += chunkData_[i].FastIntervals.Count(c.Axis, bin);
          chunkData_[i].LeftCount = left;
          chunkData_[i].FastIntervals.CleanAll();
        }
        counted_[k] = c.Found;
      } else {
        for (uint32_t i = p0 + 1; i < p1; ++i)
          chunkData_[p0].GeneralStats.Merge(chunkData_[i].GeneralStats, plans_[k]);
        choices_[k] = Choose(plans_[k], chunkData_[p0].GeneralStats);
      }
    }
  }

  // Left counts the intervals did not give, then every chunk's first place on each side.
  void CountLeftSides() {
    bool allCounted = true;
    for (uint8_t known : counted_) allCounted = allCounted && known;
    if (!allCounted)
      Jobs(unsigned(parts_.size()), [&](unsigned i) {
        const Part& p = parts_[i];
        const Choice& c = choices_[p.Node];
        if (counted_[p.Node]) return;
        chunkData_[i].LeftCount = CountLeft(PartRecords(p), p.End - p.Begin, c.Axis, c.Position);
      });
    leftBefore_.assign(parts_.size(), 0);
    nl_.assign(large_.size(), 0);
    for (size_t k = 0; k < large_.size(); ++k) {
      uint32_t acc = 0;
      for (uint32_t i = firstPart_[k]; i < firstPart_[k + 1]; ++i) {
        leftBefore_[i] = acc;
        acc += chunkData_[i].LeftCount;
      }
      nl_[k] = acc;
    }
  }

  void PartitionParts() {
    Jobs(unsigned(parts_.size()), [&](unsigned i) {
      const Part& p = parts_[i];
      const TopNode& t = top_[large_[p.Node]];
      const Choice& c = choices_[p.Node];
      const uint32_t count = t.End - t.Begin;
      const uint32_t rightBefore = (p.Begin - t.Begin) - leftBefore_[i];
      chunkData_[i].LeftBox = Box::Empty();
      chunkData_[i].RightBox = Box::Empty();
      Partition(b_.Records[t.Parity] + p.Begin, p.End - p.Begin, c.Axis, c.Position,
                b_.Records[t.Parity ^ 1] + t.Begin, ptrdiff_t(nl_[p.Node]) - 1 - ptrdiff_t(leftBefore_[i]),
                ptrdiff_t(count) - 1 - ptrdiff_t(rightBefore), chunkData_[i].LeftBox, chunkData_[i].RightBox,
                b_.Wide);
    });
  }

  // Each large node becomes a leaf (every triangle on one side) or an inner node whose two
  // children form the next level.
  void MakeChildren() {
    for (size_t k = 0; k < large_.size(); ++k) {
      const uint32_t id = large_[k];
      const TopNode node = top_[id];
      const uint32_t count = node.End - node.Begin;
      if (nl_[k] == 0 || nl_[k] == count) {
        WriteLeaf(b_.Records[node.Parity ^ 1] + node.Begin, node.Begin, node.End, b_.Leafs);
        top_[id].Kind = TopNode::kLeaf;
        continue;
      }
      // Chunk order is walking order, so these unions equal one walk's.
      Box lb = Box::Empty(), rb = Box::Empty();
      for (uint32_t i = firstPart_[k]; i < firstPart_[k + 1]; ++i) {
        lb.Grow(chunkData_[i].LeftBox);
        rb.Grow(chunkData_[i].RightBox);
      }
      const uint32_t l = uint32_t(top_.size());
      top_[id].Kind = TopNode::kInner;
      top_[id].Left = l;
      top_.push_back({lb, node.Begin, node.Begin + nl_[k], node.Parity ^ 1, TopNode::kLeaf, 0, 0});
      top_.push_back({rb, node.Begin + nl_[k], node.End, node.Parity ^ 1, TopNode::kLeaf, 0, 0});
      level_.push_back(l);
      level_.push_back(l + 1);
    }
  }

  // Every subtree's records into the first buffer, so that the second can go before the node
  // list takes its memory; each subtree then works with a scratch buffer of its own size.
  void GatherTaskRecords() {
    largestTask_ = 0;
    for (const Task& task : tasks_)
      largestTask_ = std::max(largestTask_, top_[task.Top].End - top_[task.Top].Begin);
    Jobs(unsigned(tasks_.size()), [&](unsigned i) {
      const TopNode& t = top_[tasks_[i].Top];
      if (t.Parity == 1) std::copy(b_.Records[1] + t.Begin, b_.Records[1] + t.End, b_.Records[0] + t.Begin);
    });
    second_.reset();
    b_.Records[1] = nullptr;
  }

  // Depth-first places of the top nodes, given the nodes below each task: nodesBelow_ (below
  // a top node), start_ (where they begin) and at_ (where the node's own record sits).
  // Parents precede their children in top_.
  template <class TaskNodes>
  void LayOut(TaskNodes taskNodes) {
    for (size_t i = top_.size(); i-- > 0;) {
      const TopNode& t = top_[i];
      nodesBelow_[i] = t.Kind == TopNode::kInner  ? 2 + nodesBelow_[t.Left] + nodesBelow_[t.Left + 1]
                       : t.Kind == TopNode::kTask ? taskNodes(tasks_[t.TaskIndex])
                                                  : 0;
    }
    at_[0] = 0;
    start_[0] = 1;
    for (size_t i = 0; i < top_.size(); ++i) {
      const TopNode& t = top_[i];
      if (t.Kind != TopNode::kInner) continue;
      at_[t.Left] = start_[i];
      at_[t.Left + 1] = start_[i] + 1;
      start_[t.Left] = start_[i] + 2;
      start_[t.Left + 1] = start_[i] + 2 + nodesBelow_[t.Left];
    }
  }

  void BuildTasks() {
    nodesBelow_.resize(top_.size());
    start_.resize(top_.size());
    at_.resize(top_.size());
    // Room for the most nodes a subtree of m triangles can have below its root, 2m - 2, which
    // fills exactly when every leaf holds one triangle (the usual case). The whole list then
    // has at most 2n - 1 nodes.
    LayOut([&](const Task& task) { return 2 * uint64_t(top_[task.Top].End - top_[task.Top].Begin) - 2; });
    room_ = start_;
    bvh_.Nodes.resize(1 + nodesBelow_[0]);  // uninitialised: not touched yet
    platform::AdviseLargePages(bvh_.Nodes.data(), sizeof(SBVHNode) * bvh_.Nodes.size());
    SBVHNode* out = bvh_.Nodes.data();

    // Subtrees, largest first, each into its room, with child indices of the room's place.
    std::vector<uint32_t> order(tasks_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      const TopNode& a = top_[tasks_[x].Top];
      const TopNode& c = top_[tasks_[y].Top];
      return a.End - a.Begin > c.End - c.Begin;
    });
    std::atomic<unsigned> nextTask{0};
    Jobs(threads_, [&](unsigned) {
      std::vector<Work> stack;
      std::unique_ptr<TriRec[]> scratch;
      for (unsigned i = nextTask.fetch_add(1); i < order.size(); i = nextTask.fetch_add(1)) {
        Task& task = tasks_[order[i]];
        const TopNode& t = top_[task.Top];
        if (!scratch) scratch.reset(new TriRec[largestTask_]);
        Buffers own{{b_.Records[0], scratch.get()}, b_.Leafs, {0, t.Begin}, b_.Wide, b_.Avx512};
        NodeBlock block{out + room_[task.Top]};
        task.Root = BuildSubtree(own, {t.Begin, t.End, t.Bounds, 0, kRootTarget}, block, stack);
        task.NodeCount = block.size();
        HeightsAndOffset(block.Base, block.size(), int32_t(room_[task.Top]));
      }
    });
  }

  void PlaceNodes() {
    SBVHNode* out = bvh_.Nodes.data();
    // The actual places. A subtree whose leaves are not all single triangles used less than
    // its room: blocks move down, in order, which never overwrites a block not yet moved.
    LayOut([&](const Task& task) { return uint64_t(task.NodeCount); });
    bool moved = false;
    for (const Task& task : tasks_) moved = moved || start_[task.Top] != room_[task.Top];
    if (moved) {
      std::vector<uint32_t> byStart(tasks_.size());
      for (uint32_t i = 0; i < byStart.size(); ++i) byStart[i] = i;
      std::sort(byStart.begin(), byStart.end(),
                [&](uint32_t x, uint32_t y) { return room_[tasks_[x].Top] < room_[tasks_[y].Top]; });
      // The subtree threads already added the room's offset; a moved block shifts its children
      // by as much as it moves.
      for (uint32_t i : byStart) {
        const Task& task = tasks_[i];
        const int32_t shift = int32_t(start_[task.Top]) - int32_t(room_[task.Top]);
        const SBVHNode* src = out + room_[task.Top];
        SBVHNode* dst = out + start_[task.Top];
        for (size_t k = 0; k < task.NodeCount; ++k) {
          dst[k] = src[k];
          if (dst[k].Child > 0) dst[k].Child += shift;
        }
      }
    }

    std::vector<int32_t> height(top_.size());
    for (size_t i = top_.size(); i-- > 0;) {
      const TopNode& t = top_[i];
      if (t.Kind == TopNode::kInner) {
        height[i] = 1 + std::max(height[t.Left], height[t.Left + 1]);
      } else if (t.Kind == TopNode::kTask && !tasks_[t.TaskIndex].Root.Leaf) {
        const SBVHNode* block = out + start_[i];
        height[i] = 1 + std::max(block[0].Height, block[1].Height);
      } else {
        height[i] = 0;
      }
    }
    for (size_t i = 0; i < top_.size(); ++i) {
      const TopNode& t = top_[i];
      SBVHNode& rec = out[at_[i]];
      rec = bvh_internal::MakeNode(t.Bounds);
      rec.Height = height[i];
      if (t.Kind == TopNode::kInner)
        rec.Child = int32_t(start_[i]);
      else if (t.Kind == TopNode::kLeaf)
        rec.Child = -int32_t(t.Begin);
      else
        rec.Child = tasks_[t.TaskIndex].Root.Leaf ? tasks_[t.TaskIndex].Root.Child : int32_t(start_[i]);
    }
    bvh_.Nodes.resize(1 + nodesBelow_[0]);  // shrinks: no new elements
  }

  // The mesh and the output.
  CMeshBVH& bvh_;
  const uint32_t n_;
  const float* const positions_;
  const size_t stride_;
  const uint32_t* const indices_;
  const unsigned threads_;
  std::unique_ptr<TriRec[]>& second_;
  Buffers b_;
  Box rootBox_;

  // The top of the tree and its tasks (SplitTop).
  uint32_t taskLimit_ = 0;
  std::vector<TopNode> top_;
  std::vector<Task> tasks_;
  // One level's split (SplitTop's steps): its nodes, those to split, their chunks, plans,
  // choices and left counts.
  std::vector<uint32_t> level_, large_;
  std::vector<Part> parts_;
  std::vector<uint32_t> firstPart_, leftBefore_, nl_;
  std::vector<Plan> plans_;
  std::vector<Choice> choices_;
  std::vector<uint8_t> counted_;  // left counts per chunk already known from the intervals
  std::vector<Chunk> chunkData_;
  FastBins nodeBins_;

  // Node places (BuildTasks, PlaceNodes).
  uint32_t largestTask_ = 0;
  std::vector<uint64_t> nodesBelow_, start_, at_;
  std::vector<uint64_t> room_;  // start_ of each top node with every task at its room
};

}  // namespace

// --- entry points ---

void CMeshBVH::Build(uint32_t triangleCount, const float* positions, const uint32_t* indices,
                     unsigned threadCount) {
  BuildStrided(triangleCount, positions, 3 * sizeof(float), indices, threadCount);
}

void CMeshBVH::BuildStrided(uint32_t triangleCount, const float* positions, size_t stride,
                            const uint32_t* indices, unsigned threadCount) {
  Clear();
  if (triangleCount == 0) {
    bvh_internal::BuildEmpty(*this);
    return;
  }
  threadCount = platform::ResolveThreadCount(threadCount);
  Leafs.reserve(triangleCount);
  platform::AdviseLargePages(Leafs.data(), sizeof(uint32_t) * triangleCount);
  Leafs.resize(triangleCount);
  // Both record buffers, left uninitialised: every record is written before it is read.
  std::unique_ptr<TriRec[]> first(new TriRec[triangleCount]), second(new TriRec[triangleCount]);
  platform::AdviseLargePages(first.get(), sizeof(TriRec) * triangleCount);
  platform::AdviseLargePages(second.get(), sizeof(TriRec) * triangleCount);

  // Small meshes use fewer threads: each level of the top waits for all of them.
  threadCount = std::min(threadCount, std::max(1u, triangleCount / kTrianglesPerThread));
  if (threadCount > 1 && triangleCount >= kMinParallelTriangles) {
    CParallelBuild(*this, triangleCount, positions, stride, indices, threadCount, first.get(), second).Run();
    return;
  }
  Buffers b{{first.get(), second.get()},
            Leafs.data(),
            {0, 0},
            bvh_internal::BuildSimd() >= bvh_internal::EBuildSimd::kAvx2,
            bvh_internal::BuildSimd() >= bvh_internal::EBuildSimd::kAvx512};
  const Box root = FillRecords(positions, stride, indices, 0, triangleCount, triangleCount, b.Records[0]);
  // Room for the most nodes there can be, 2n - 1, written in place (no growth checks) and
  // cut to what the tree has.
  Nodes.resize(2 * size_t(triangleCount) - 1);  // uninitialised: not touched yet
  platform::AdviseLargePages(Nodes.data(), sizeof(SBVHNode) * Nodes.size());
  NodeBlock block{Nodes.data()};
  block.push_back(bvh_internal::MakeNode(root));
  std::vector<Work> stack;
  BuildSubtree(b, {0, triangleCount, root, 0, 0}, block, stack);  // sets Nodes[0].Child
  Nodes.resize(block.size());                                     // shrinks: no new elements
  bvh_internal::ComputeHeights(Nodes);
}

void CMeshBVH::Build(uint32_t triangleCount, const Float3* positions, const uint32_t* indices,
                     unsigned threadCount) {
  // Float3 is three packed floats; no member access, so an empty (null) array is fine too.
  Build(triangleCount, reinterpret_cast<const float*>(positions), indices, threadCount);
}

void CMeshBVH::Build(uint32_t triangleCount, const float* positions, const int32_t* indices,
                     unsigned threadCount) {
  // Signed and unsigned 32-bit integers may alias; every index is non-negative.
  Build(triangleCount, positions, reinterpret_cast<const uint32_t*>(indices), threadCount);
}
