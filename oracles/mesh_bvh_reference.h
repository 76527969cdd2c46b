// The mesh BVH built the slow, obvious way, kept to check CMeshBVH::Build against: one linked
// list of triangles, every candidate plane a separate walk over a node's list, one more walk
// for the partition. Single-threaded.
#pragma once

#include <cstdint>

#include "bvh/mesh_bvh.h"

namespace oracles {

// Replaces what bvh held with the hierarchy CMeshBVH::Build gives for the same input (same
// arguments and preconditions, positions three float32 per vertex).
void BuildMeshBVHReference(CMeshBVH& bvh, uint32_t triangleCount, const float* positions,
                           const uint32_t* indices);

}  // namespace oracles
