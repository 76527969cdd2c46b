/*
 * Funnels the Build overloads of CMeshBVH into BuildReference and supplies the tree used for a
 * mesh without triangles. The overloads differ only in how positions and indices are typed; the
 * thread count is ignored.
 */
#include "raycast/mesh_bvh.h"

#include <cstdint>

#include "platform/platform.h"
#include "raycast/mesh_bvh_internal.h"

namespace bvh_internal {

// Pushes a single node with an empty box, so even this tree has a node 0.
void BuildEmpty(CMeshBVH& bvh) {
  platform::DebugOutputA("CMeshBVH::Build: mesh without triangles, built an empty root leaf\n");
  bvh.nodes.push_back(MakeNode(Box::Empty()));
}

}  // namespace bvh_internal

void CMeshBVH::Build(uint32_t triangleCount, const float* positions, const uint32_t* indices,
                     unsigned threadCount) {
  (void)threadCount;
  BuildReference(triangleCount, positions, indices);
}

void CMeshBVH::Build(uint32_t triangleCount, const Float3* positions, const uint32_t* indices,
                     unsigned threadCount) {
  // Passes the address of the first x, so the array is read as one run of floats.
  Build(triangleCount, &positions->x, indices, threadCount);
}

void CMeshBVH::Build(uint32_t triangleCount, const float* positions, const int32_t* indices,
                     unsigned threadCount) {
  // Signed and unsigned 32-bit integers may alias; every index is non-negative.
  Build(triangleCount, positions, reinterpret_cast<const uint32_t*>(indices), threadCount);
}
