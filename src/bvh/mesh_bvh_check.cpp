// CMeshBVH::CheckLinks and CheckBounds: the consistency checks of a hierarchy that did not come
// from Build.
#include <cstddef>
#include <cstring>

#include "bvh/mesh_bvh.h"

const char* CMeshBVH::CheckLinks(uint32_t triangleCount) const {
  for (const SBVHNode& node : Nodes) {
    if (node.Child > 0) {
      const size_t left = static_cast<size_t>(node.Child);
      if (left + 1 >= Nodes.size()) return "a child link points outside the node list";
      if (Nodes[left].Height >= node.Height || Nodes[left + 1].Height >= node.Height)
        return "a child is not lower than its parent";
    } else {
      const uint64_t start = static_cast<uint64_t>(-static_cast<int64_t>(node.Child));
      if (start > 0 && start >= Leafs.size()) return "a leaf starts outside the leaf list";
    }
  }
  for (uint32_t entry : Leafs) {
    const uint32_t first = entry & kBVHLeafIndexMask;
    if (first % 3 != 0 || first / 3 >= triangleCount) return "a leaf entry names no triangle of the mesh";
  }
  if (!Leafs.empty() && (Leafs.back() & kBVHLeafLastFlag) == 0)
    return "the last leaf entry does not end a leaf";
  return nullptr;
}

namespace {

bool Encloses(const SBVHNode& outer, const SBVHNode& inner) {
  // Written so that a NaN on either side fails.
  return inner.BoundsMin.x >= outer.BoundsMin.x && inner.BoundsMin.y >= outer.BoundsMin.y &&
         inner.BoundsMin.z >= outer.BoundsMin.z && inner.BoundsMax.x <= outer.BoundsMax.x &&
         inner.BoundsMax.y <= outer.BoundsMax.y && inner.BoundsMax.z <= outer.BoundsMax.z;
}

bool Contains(const SBVHNode& node, const float* p) {
  return p[0] >= node.BoundsMin.x && p[1] >= node.BoundsMin.y && p[2] >= node.BoundsMin.z &&
         p[0] <= node.BoundsMax.x && p[1] <= node.BoundsMax.y && p[2] <= node.BoundsMax.z;
}

}  // namespace

const char* CMeshBVH::CheckBounds(const float* positions, size_t strideBytes, const uint32_t* indices) const {
  // The leaf runs first: every leaf starts at entry 0 or just after an entry that ends a leaf,
  // no two leaves start at the same entry, and there are as many leaves as entries that end
  // one. The runs then cover the list once, so walking every leaf below is one pass.
  const size_t entries = Leafs.size();
  std::vector<uint8_t> started(entries, 0);
  size_t leafCount = 0, ends = 0;
  for (uint32_t entry : Leafs) ends += (entry & kBVHLeafLastFlag) ? 1 : 0;
  for (const SBVHNode& node : Nodes) {
    if (node.Child > 0) {
      const size_t left = static_cast<size_t>(node.Child);
      if (!Encloses(node, Nodes[left]) || !Encloses(node, Nodes[left + 1]))
        return "a node's box does not enclose its children's";
      continue;
    }
    ++leafCount;
    if (entries == 0) continue;
    const size_t start = static_cast<size_t>(-static_cast<int64_t>(node.Child));
    if (start > 0 && (Leafs[start - 1] & kBVHLeafLastFlag) == 0) return "a leaf starts inside another leaf";
    if (started[start]) return "two leaves start at the same leaf entry";
    started[start] = 1;
  }
  if (entries > 0 && leafCount != ends)
    return "the leaf entries form another number of leaves than the nodes";

  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(positions);
  for (const SBVHNode& node : Nodes) {
    if (node.Child > 0 || entries == 0) continue;
    for (size_t e = static_cast<size_t>(-static_cast<int64_t>(node.Child));; ++e) {
      const uint32_t first = Leafs[e] & kBVHLeafIndexMask;
      for (uint32_t corner = 0; corner < 3; ++corner) {
        float p[3];
        std::memcpy(p, bytes + strideBytes * indices[first + corner], sizeof(p));
        if (!Contains(node, p)) return "a leaf's box does not enclose its triangles";
      }
      if (Leafs[e] & kBVHLeafLastFlag) break;
    }
  }
  return nullptr;
}
