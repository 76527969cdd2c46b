// Pieces shared by the two builds of CMeshBVH; not part of its interface.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bvh/mesh_bvh.h"

namespace bvh_internal {

// Axis-aligned box. Growing takes a value only when it compares lower (or higher), so a
// NaN never enters a box and, among equal values, the first one met stays.
struct Box {
  float Min[3];
  float Max[3];

  static Box Empty() { return {{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}}; }
  void GrowPoint(const float* p) {
    for (int a = 0; a < 3; ++a) {
      Min[a] = p[a] < Min[a] ? p[a] : Min[a];
      Max[a] = p[a] > Max[a] ? p[a] : Max[a];
    }
  }
  void Grow(const Box& b) {
    for (int a = 0; a < 3; ++a) {
      Min[a] = b.Min[a] < Min[a] ? b.Min[a] : Min[a];
      Max[a] = b.Max[a] > Max[a] ? b.Max[a] : Max[a];
    }
  }
  float Centre(int axis) const { return (Min[axis] + Max[axis]) * 0.5f; }
  // Surface area: 2 x ((dy + dz) x dx + dy x dz).
  float Area() const {
    float dx = Max[0] - Min[0], dy = Max[1] - Min[1], dz = Max[2] - Min[2];
    return 2.0f * ((dy + dz) * dx + dy * dz);
  }
};

// Lower of three values where a NaN in any of them gives NaN, so that a triangle with a
// NaN coordinate has a centre that does not compare.
inline float Min3(float a, float b, float c) {
  float m = (b < a || b != b) ? b : a;
  return (c < m || c != c) ? c : m;
}
inline float Max3(float a, float b, float c) {
  float m = (b > a || b != b) ? b : a;
  return (c > m || c != c) ? c : m;
}

// The x of vertex v, with vertices strideBytes apart.
inline const float* VertexAt(const float* positions, size_t strideBytes, uint32_t v) {
  return reinterpret_cast<const float*>(reinterpret_cast<const char*>(positions) + strideBytes * size_t(v));
}

inline Box TriangleBox(const float* positions, const uint32_t* indices, uint32_t triangle,
                       size_t strideBytes = 3 * sizeof(float)) {
  const float* p0 = VertexAt(positions, strideBytes, indices[3 * size_t(triangle)]);
  const float* p1 = VertexAt(positions, strideBytes, indices[3 * size_t(triangle) + 1]);
  const float* p2 = VertexAt(positions, strideBytes, indices[3 * size_t(triangle) + 2]);
  Box b;
  for (int a = 0; a < 3; ++a) {
    b.Min[a] = Min3(p0[a], p1[a], p2[a]);
    b.Max[a] = Max3(p0[a], p1[a], p2[a]);
  }
  return b;
}

constexpr float kCandidateStep = 0.083333336f;  // nearest float to 1/12
constexpr int kCandidates = 10;                 // planes at 1/12 ... 10/12 of the extent

inline float CandidatePosition(const Box& box, int axis, int j) {
  float t = float(j + 1) * kCandidateStep;
  return box.Min[axis] * (1.0f - t) + box.Max[axis] * t;
}

inline SBVHNode MakeNode(const Box& b) {
  return SBVHNode{0, {b.Min[0], b.Min[1], b.Min[2]}, {b.Max[0], b.Max[1], b.Max[2]}, 0};
}

// Children always follow their parent, so one backward pass sees every child first.
inline void ComputeHeights(SBVHNode* nodes, size_t count) {
  for (size_t i = count; i-- > 0;) {
    SBVHNode& n = nodes[i];
    if (n.Child <= 0) {
      n.Height = 0;
    } else {
      int32_t l = nodes[size_t(n.Child)].Height, r = nodes[size_t(n.Child) + 1].Height;
      n.Height = 1 + (l > r ? l : r);
    }
  }
}
inline void ComputeHeights(BVHNodeList& nodes) { ComputeHeights(nodes.data(), nodes.size()); }

void BuildEmpty(CMeshBVH& bvh);

// The widest vector instructions the build uses: AVX-512F or AVX2 where the processor has
// them and the system saves their registers (checked once), else SSE2. The tree is the same
// with each; tests lower the limit to run the narrower passes on any machine.
enum class EBuildSimd { kSse2, kAvx2, kAvx512 };
EBuildSimd BuildSimd();
void SetBuildSimdLimit(EBuildSimd limit);

}  // namespace bvh_internal
