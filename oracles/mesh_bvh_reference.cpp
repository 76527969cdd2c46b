// The plain build: one linked list of triangles, one walk over it per candidate plane and
// one for the partition, an explicit stack instead of recursion. Shares only the box rules
// and the candidate planes (bvh/mesh_bvh_internal.h) with the fast build.
#include "oracles/mesh_bvh_reference.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bvh/mesh_bvh_internal.h"

namespace {

using bvh_internal::Box;
using bvh_internal::TriangleBox;

struct ListItem {
  uint32_t Triangle;
  ListItem* Next;
};

struct Pending {
  ListItem* List;
  Box Bounds;
  uint32_t Target;  // node whose child value this list's build sets
};

struct SideCost {
  Box Bounds = Box::Empty();
  uint32_t Count = 0;
};

}  // namespace

namespace oracles {

void BuildMeshBVHReference(CMeshBVH& bvh, uint32_t triangleCount, const float* positions,
                           const uint32_t* indices) {
  bvh.Clear();
  if (triangleCount == 0) {
    bvh_internal::BuildEmpty(bvh);
    return;
  }
  BVHNodeList& nodes = bvh.Nodes;
  std::vector<uint32_t>& leafs = bvh.Leafs;

  // Every triangle once, the last one at the head.
  std::vector<ListItem> items(triangleCount);
  ListItem* head = nullptr;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    items[t].Triangle = t;
    items[t].Next = head;
    head = &items[t];
  }

  Box root = Box::Empty();
  for (uint32_t k = 0; k < 3 * triangleCount; ++k) root.GrowPoint(positions + 3 * size_t(indices[k]));

  nodes.push_back(bvh_internal::MakeNode(root));
  std::vector<Pending> stack;
  stack.push_back({head, root, 0});
  while (!stack.empty()) {
    Pending work = stack.back();
    stack.pop_back();

    // Split search over ten planes per axis.
    float bestCost = FLT_MAX;
    int bestAxis = 0;
    float bestPosition = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
      for (int j = 0; j < 10; ++j) {
        float position = bvh_internal::CandidatePosition(work.Bounds, axis, j);
        SideCost left, right;
        for (ListItem* it = work.List; it; it = it->Next) {
          Box tb = TriangleBox(positions, indices, it->Triangle);
          SideCost& side = tb.Centre(axis) < position ? left : right;
          side.Bounds.Grow(tb);
          ++side.Count;
        }
        float cost = FLT_MAX;
        if (left.Count != 0 && right.Count != 0)
          cost = right.Bounds.Area() * float(right.Count) + left.Bounds.Area() * float(left.Count);
        if (cost < bestCost) {
          bestCost = cost;
          bestAxis = axis;
          bestPosition = position;
        }
      }
    }

    // Partition; each side ends up in the reverse of the walking order.
    ListItem* leftList = nullptr;
    ListItem* rightList = nullptr;
    Box leftBox = Box::Empty(), rightBox = Box::Empty();
    for (ListItem* it = work.List; it;) {
      ListItem* next = it->Next;
      Box tb = TriangleBox(positions, indices, it->Triangle);
      if (tb.Centre(bestAxis) < bestPosition) {
        it->Next = leftList;
        leftList = it;
        leftBox.Grow(tb);
      } else {
        it->Next = rightList;
        rightList = it;
        rightBox.Grow(tb);
      }
      it = next;
    }

    if (!leftList || !rightList) {
      ListItem* list = leftList ? leftList : rightList;
      int32_t start = int32_t(leafs.size());
      for (ListItem* it = list; it; it = it->Next) leafs.push_back(3 * it->Triangle);
      leafs.back() |= kBVHLeafLastFlag;
      nodes[work.Target].Child = -start;
      continue;
    }
    uint32_t c = uint32_t(nodes.size());
    nodes.push_back(bvh_internal::MakeNode(leftBox));
    nodes.push_back(bvh_internal::MakeNode(rightBox));
    nodes[work.Target].Child = int32_t(c);
    // Left is popped first, so its whole subtree is built before the right one.
    stack.push_back({rightList, rightBox, c + 1});
    stack.push_back({leftList, leftBox, c});
  }
  bvh_internal::ComputeHeights(nodes);
}

}  // namespace oracles
