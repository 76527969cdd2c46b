// The render mesh build's weld and first-use renumbering, written plainly: one walk over the
// corners, one over the ordered index list. RenderMesh::Build computes the same on several
// threads; tests compare the two.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/render_mesh.h"

struct SimpleIndexedMesh;
class CTangentFrames;

namespace oracles {

// Welds the corners of mesh on (position, frame, texture coordinate) in corner order,
// appending to vertices and indices: a key seen for the first time appends a vertex
// (position, the corner's valid normal or else its frame's normal, texture coordinate), and
// every corner appends the index of its key's vertex. frames: CTangentFrames::Compute of mesh.
void WeldSerial(const SimpleIndexedMesh& mesh, const CTangentFrames& frames,
                std::vector<SRenderVertex>& vertices, std::vector<uint32_t>& indices);

// Numbers the vertices in order of first use in `order` (indices.size() entries, each below
// vertices.size()), drops unused ones, and writes the renumbered order into indices.
void RenumberSerial(const uint32_t* order, std::vector<SRenderVertex>& vertices,
                    std::vector<uint32_t>& indices);

}  // namespace oracles
