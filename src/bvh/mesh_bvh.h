// Bounding volume hierarchy over the triangles of one mesh, in the mesh's own coordinates.
//
// Binary tree, two children per inner node, split by a surface area heuristic over ten
// candidate planes per axis (at 1/12 ... 10/12 of the node box's extent). A node is split
// whenever some plane separates its triangles: there is no depth limit, no leaf size limit
// and no leaf cost test.
//
// Node order: the root is node 0; splitting a node appends its two children as a pair
// (left at c, right at c + 1) at the end of the node list, then builds the whole left
// subtree, then the right one. Leaf entries are appended in the order leaves are made.
//
// The tree depends only on the input: Build gives the same bytes with any thread count,
// and the same bytes as BuildReference, the plain one-candidate-at-a-time build kept to
// check it against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/math.h"
#include "platform/uninitialized_allocator.h"

// One node, 32 bytes, little-endian; the same record is stored per node in the mesh cache
// file and uploaded to the GPU scene buffers.
struct SBVHNode {
  // > 0: inner node with children nodes[child] (left) and nodes[child + 1] (right).
  // <= 0: leaf whose entries start at leafs[-child].
  int32_t Child;
  Float3 BoundsMin;  // union of the boxes of the triangles below this node
  Float3 BoundsMax;
  // 0 for a leaf, else 1 + the larger height of the two children.
  int32_t Height;
};
static_assert(sizeof(SBVHNode) == 32, "SBVHNode is a 32-byte file and GPU record");

// Leaf entry: bits 0..30 hold 3 x the triangle index (the offset of the triangle's first
// index in the mesh's index list); bit 31 marks the last entry of a leaf.
constexpr uint32_t kBVHLeafLastFlag = 0x80000000u;
constexpr uint32_t kBVHLeafIndexMask = 0x7FFFFFFFu;

// The node list. Its allocator leaves new nodes uninitialised: a build sizes the list first and
// its threads then write every node, touching the pages in parallel.
using BVHNodeList = std::vector<SBVHNode, SUninitializedAllocator<SBVHNode>>;

class CMeshBVH {
 public:
  // nodes[0] is the root. Empty while no hierarchy has been built or loaded.
  BVHNodeList Nodes;
  // One entry per triangle, grouped by leaf.
  std::vector<uint32_t> Leafs;

  // Builds the hierarchy, replacing what the object held.
  //   triangleCount: number of triangles; at least 1.
  //   positions:     three float32 (x, y, z) per vertex.
  //   indices:       three vertex indices per triangle, triangle t at 3t, 3t + 1, 3t + 2;
  //                  each must lie below the number of vertices in positions.
  //   threadCount:   worker threads to use; 0 means one per CPU the process may run on. The result is
  //                  the same for every value.
  // Coordinates that do not compare (NaN): a triangle's box is NaN on an axis where any of
  // its vertices is, so its centre there lies right of every plane; triangles that are NaN
  // on every axis end up together in one leaf. Node boxes never take a NaN (they grow only
  // by values that compare). With no triangles the object gets one root leaf with an empty
  // box (minimum 3.4028235e38, maximum -3.4028235e38) and no leaf entries, and a
  // debug-output line says so.
  void Build(uint32_t triangleCount, const float* positions, const uint32_t* indices,
             unsigned threadCount = 0);
  void Build(uint32_t triangleCount, const Float3* positions, const uint32_t* indices,
             unsigned threadCount = 0);
  // Same with signed indices (each must be >= 0).
  void Build(uint32_t triangleCount, const float* positions, const int32_t* indices,
             unsigned threadCount = 0);
  // Same with the positions inside larger vertex records: the x, y, z float32 of vertex v
  // start strideBytes x v bytes after positions (strideBytes at least 12, a multiple of 4).
  void BuildStrided(uint32_t triangleCount, const float* positions, size_t strideBytes,
                    const uint32_t* indices, unsigned threadCount = 0);

  // The same hierarchy built the slow, obvious way: every candidate plane is a separate
  // walk over the node's triangle list. Single-threaded; kept to check Build against.
  void BuildReference(uint32_t triangleCount, const float* positions, const uint32_t* indices);

  // What is wrong with the hierarchy's links, or null when they stay inside its own lists:
  // every inner node's two children inside the node list and lower than it (so every walk
  // down ends), every leaf start inside the leaf list (an empty leaf list allows only start
  // 0), every leaf entry 3 x a triangle below triangleCount and the last entry closing a
  // leaf. A hierarchy read from a damaged cache file may break any of these; the instance-node
  // cut and the shaders would then read outside the lists. Runs in one pass over both lists.
  const char* CheckLinks(uint32_t triangleCount) const;
  // What is wrong with the boxes and leaf runs of a hierarchy that passed CheckLinks, or null:
  // every inner node's box encloses its children's, every leaf's box the corners of its
  // triangles (positions and indices as for BuildStrided), and the leaves' runs of entries
  // follow each other without overlap, one leaf per entry that ends a leaf. A damaged file
  // that passes CheckLinks can still break these and make the ray cast miss or walk far.
  // One pass over each list.
  const char* CheckBounds(const float* positions, size_t strideBytes, const uint32_t* indices) const;

  // Empties both lists, keeping their memory.
  void Clear() {
    Nodes.clear();
    Leafs.clear();
  }
};
