// The plain build: one linked list of triangles, one walk over it per candidate plane and
// one for the partition, an explicit stack instead of recursion.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bvh/mesh_bvh.h"
#include "bvh/mesh_bvh_internal.h"

namespace {

using bvh_internal::Box;
using bvh_internal::TriangleBox;

struct ListItem {
  uint32_t triangle;
  ListItem* next;
};

struct Pending {
  ListItem* list;
  Box box;
  uint32_t target;  // node whose child value this list's build sets
};

struct SideCost {
  Box box = Box::Empty();
  uint32_t count = 0;
};

}  // namespace

void CMeshBVH::BuildReference(uint32_t triangleCount, const float* positions, const uint32_t* indices) {
  Clear();
  if (triangleCount == 0) {
    bvh_internal::BuildEmpty(*this);
    return;
  }

  // Every triangle once, the last one at the head.
  std::vector<ListItem> items(triangleCount);
  ListItem* head = nullptr;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    items[t].triangle = t;
    items[t].next = head;
    head = &items[t];
  }

  Box root = Box::Empty();
  for (uint32_t k = 0; k < 3 * triangleCount; ++k) root.GrowPoint(positions + 3 * size_t(indices[k]));

  Nodes.push_back(bvh_internal::MakeNode(root));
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
        float position = bvh_internal::CandidatePosition(work.box, axis, j);
        SideCost left, right;
        for (ListItem* it = work.list; it; it = it->next) {
          Box tb = TriangleBox(positions, indices, it->triangle);
          SideCost& side = tb.Centre(axis) < position ? left : right;
          side.box.Grow(tb);
          ++side.count;
        }
        float cost = FLT_MAX;
        if (left.count != 0 && right.count != 0)
          cost = right.box.Area() * float(right.count) + left.box.Area() * float(left.count);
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
    for (ListItem* it = work.list; it;) {
      ListItem* next = it->next;
      Box tb = TriangleBox(positions, indices, it->triangle);
      if (tb.Centre(bestAxis) < bestPosition) {
        it->next = leftList;
        leftList = it;
        leftBox.Grow(tb);
      } else {
        it->next = rightList;
        rightList = it;
        rightBox.Grow(tb);
      }
      it = next;
    }

    if (!leftList || !rightList) {
      ListItem* list = leftList ? leftList : rightList;
      int32_t start = int32_t(Leafs.size());
      for (ListItem* it = list; it; it = it->next) Leafs.push_back(3 * it->triangle);
      Leafs.back() |= kBVHLeafLastFlag;
      Nodes[work.target].Child = -start;
      continue;
    }
    uint32_t c = uint32_t(Nodes.size());
    Nodes.push_back(bvh_internal::MakeNode(leftBox));
    Nodes.push_back(bvh_internal::MakeNode(rightBox));
    Nodes[work.target].Child = int32_t(c);
    // Left is popped first, so its whole subtree is built before the right one.
    stack.push_back({rightList, rightBox, c + 1});
    stack.push_back({leftList, leftBox, c});
  }
  bvh_internal::ComputeHeights(Nodes);
}
