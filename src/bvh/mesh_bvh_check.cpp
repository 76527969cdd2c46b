// CMeshBVH::CheckLinks and CheckBounds: the consistency checks of a hierarchy that did not come
// from Build.
#include <cstddef>
#include <cstring>

#include "bvh/mesh_bvh.h"

const char* CMeshBVH::CheckLinks(uint32_t triangleCount) const {
  for (const SBVHNode& node : nodes) {
    if (node.child > 0) {
      const size_t left = static_cast<size_t>(node.child);
      if (left + 1 >= nodes.size()) return "a child link points outside the node list";
      if (nodes[left].height >= node.height || nodes[left + 1].height >= node.height)
        return "a child is not lower than its parent";
    } else {
      const uint64_t start = static_cast<uint64_t>(-static_cast<int64_t>(node.child));
      if (start > 0 && start >= leafs.size()) return "a leaf starts outside the leaf list";
    }
  }
  for (uint32_t entry : leafs) {
    const uint32_t first = entry & kBVHLeafIndexMask;
    if (first % 3 != 0 || first / 3 >= triangleCount) return "a leaf entry names no triangle of the mesh";
  }
  if (!leafs.empty() && (leafs.back() & kBVHLeafLastFlag) == 0)
    return "the last leaf entry does not end a leaf";
  return nullptr;
}

namespace {

bool Encloses(const SBVHNode& outer, const SBVHNode& inner) {
  // Written so that a NaN on either side fails.
  return inner.boundsMin.x >= outer.boundsMin.x && inner.boundsMin.y >= outer.boundsMin.y &&
         inner.boundsMin.z >= outer.boundsMin.z && inner.boundsMax.x <= outer.boundsMax.x &&
         inner.boundsMax.y <= outer.boundsMax.y && inner.boundsMax.z <= outer.boundsMax.z;
}

bool Contains(const SBVHNode& node, const float* p) {
  return p[0] >= node.boundsMin.x && p[1] >= node.boundsMin.y && p[2] >= node.boundsMin.z &&
         p[0] <= node.boundsMax.x && p[1] <= node.boundsMax.y && p[2] <= node.boundsMax.z;
}

}  // namespace

const char* CMeshBVH::CheckBounds(const float* positions, size_t strideBytes, const uint32_t* indices) const {
  // The leaf runs first: every leaf starts at entry 0 or just after an entry that ends a leaf,
  // no two leaves start at the same entry, and there are as many leaves as entries that end
  // one. The runs then cover the list once, so walking every leaf below is one pass.
  const size_t entries = leafs.size();
  std::vector<uint8_t> started(entries, 0);
  size_t leafCount = 0, ends = 0;
  for (uint32_t entry : leafs) ends += (entry & kBVHLeafLastFlag) ? 1 : 0;
  for (const SBVHNode& node : nodes) {
    if (node.child > 0) {
      const size_t left = static_cast<size_t>(node.child);
      if (!Encloses(node, nodes[left]) || !Encloses(node, nodes[left + 1]))
        return "a node's box does not enclose its children's";
      continue;
    }
    ++leafCount;
    if (entries == 0) continue;
    const size_t start = static_cast<size_t>(-static_cast<int64_t>(node.child));
    if (start > 0 && (leafs[start - 1] & kBVHLeafLastFlag) == 0) return "a leaf starts inside another leaf";
    if (started[start]) return "two leaves start at the same leaf entry";
    started[start] = 1;
  }
  if (entries > 0 && leafCount != ends)
    return "the leaf entries form another number of leaves than the nodes";

  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(positions);
  for (const SBVHNode& node : nodes) {
    if (node.child > 0 || entries == 0) continue;
    for (size_t e = static_cast<size_t>(-static_cast<int64_t>(node.child));; ++e) {
      const uint32_t first = leafs[e] & kBVHLeafIndexMask;
      for (uint32_t corner = 0; corner < 3; ++corner) {
        float p[3];
        std::memcpy(p, bytes + strideBytes * indices[first + corner], sizeof(p));
        if (!Contains(node, p)) return "a leaf's box does not enclose its triangles";
      }
      if (leafs[e] & kBVHLeafLastFlag) break;
    }
  }
  return nullptr;
}
