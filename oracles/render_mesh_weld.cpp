/*
 * Gives each distinct corner key a vertex number through an ordered map, and separately compacts a
 * vertex list to follow a given index order. Both work in place on the caller's vertices and
 * indices, and the numbers depend only on walking order.
 */
#include "oracles/render_mesh_weld.h"

#include <map>
#include <tuple>

#include "geometry/indexed_mesh.h"
#include "mesh/tangent_frames.h"

namespace oracles {

void WeldSerial(const SimpleIndexedMesh& mesh, const CTangentFrames& frames,
                std::vector<SRenderVertex>& vertices, std::vector<uint32_t>& indices) {
  // Key: position index, frame index, texture coordinate index, compared in that order.
  std::map<std::tuple<int32_t, int32_t, int32_t>, uint32_t> weld;
  for (size_t t = 0; t < mesh.Triangles.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const SIndexedCorner& corner = mesh.Triangles[t].Corner[k];
      const int32_t frame = frames.CornerFrames[t].Corner[k];
      // The number offered is the size before push_back, which is where a new vertex lands. A
      // known key keeps its first number and ignores the offer.
      const auto [it, added] = weld.try_emplace(std::make_tuple(corner.Position, frame, corner.TexCoord),
                                                static_cast<uint32_t>(vertices.size()));
      if (added) {
        SRenderVertex vertex;
        vertex.Position = mesh.PositionOf(corner);
        vertex.Normal = mesh.HasValidNormal(corner) ? mesh.NormalOf(corner)
                                                    : frames.Frames[static_cast<size_t>(frame)].Normal;
        vertex.TexCoord = mesh.TexCoordOf(corner);
        vertices.push_back(vertex);
      }
      indices.push_back(it->second);
    }
  }
}

void RenumberSerial(const uint32_t* order, std::vector<SRenderVertex>& vertices,
                    std::vector<uint32_t>& indices) {
  std::vector<int64_t> remap(vertices.size(), -1);
  std::vector<SRenderVertex> renumbered;
  for (size_t i = 0; i < indices.size(); ++i) {
    // The reference lets a first use store its number for later ones: order 5, 2, 5 gives indices
    // 0, 1, 0 and keeps two vertices.
    int64_t& slot = remap[order[i]];
    if (slot < 0) {
      slot = static_cast<int64_t>(renumbered.size());
      renumbered.push_back(vertices[order[i]]);
    }
    indices[i] = static_cast<uint32_t>(slot);
  }
  vertices.swap(renumbered);
}

}  // namespace oracles
