// CMeshBVH::CheckLinks: the consistency check of a hierarchy that did not come from Build.
#include <cstddef>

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
