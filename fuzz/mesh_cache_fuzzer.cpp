// Fuzzes the mesh cache reader: the input is a cache file. It goes through the checks loading
// applies (RenderMesh::ReadCacheFile); a file that is accepted is then walked the way the
// scene upload and the instance-node cut walk it, and every link, leaf entry and index that
// walk follows must stay inside its list.
#include "bvh/mesh_bvh.h"
#include "fuzz_support.h"
#include "mesh/render_mesh.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Every node's children and leaf entries, as CBVHScene::AddMesh rebases them and the ray-cast
// shader follows them.
void WalkLinks(const CMeshBVH& bvh, uint32_t triangleCount) {
  for (const SBVHNode& node : bvh.Nodes) {
    if (node.Child > 0) {
      Require(static_cast<size_t>(node.Child) + 1 < bvh.Nodes.size());
      continue;
    }
    size_t entry = static_cast<size_t>(-static_cast<int64_t>(node.Child));
    if (bvh.Leafs.empty()) continue;  // a mesh without triangles: one empty leaf
    for (;; ++entry) {
      Require(entry < bvh.Leafs.size());
      const uint32_t value = bvh.Leafs[entry];
      Require((value & kBVHLeafIndexMask) / 3 < triangleCount);
      if (value & kBVHLeafLastFlag) break;
    }
  }
}

// The cut of CBVHScene::RebuildInstanceNodes at height h; a walk down must end.
void Cut(const CMeshBVH& bvh, int32_t h) {
  const BVHNodeList& nodes = bvh.Nodes;
  std::vector<int32_t> pending;
  if (nodes[0].Height >= h && nodes[0].Child > 0) pending = {nodes[0].Child + 1, nodes[0].Child};
  size_t steps = 0;
  while (!pending.empty()) {
    int32_t node = pending.back();
    pending.pop_back();
    Require(node > 0 && static_cast<size_t>(node) < nodes.size());
    while (nodes[static_cast<size_t>(node)].Height >= h) {
      const int32_t child = nodes[static_cast<size_t>(node)].Child;
      if (child <= 0) break;
      Require(static_cast<size_t>(child) + 1 < nodes.size());
      Require(++steps <= 4 * nodes.size());
      pending.push_back(child + 1);
      node = child;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring path = fuzz::WriteScratch("fuzz.mesh", data, size);
  fuzz::CapturedOutput().clear();
  RenderMesh mesh;
  if (mesh.ReadCacheFile(path) != RenderMesh::ECacheRead::Read) {
    Require(mesh.Vertices.empty() && mesh.Indices.empty() && !mesh.HasBVH());  // reset again
    return 0;
  }
  Require(mesh.Indices.size() % 3 == 0);
  const uint32_t triangles = static_cast<uint32_t>(mesh.Indices.size() / 3);
  for (uint32_t index : mesh.Indices) Require(index < mesh.Vertices.size());
  if (mesh.HasBVH()) {
    Require(mesh.BVH.Leafs.size() == triangles);
    WalkLinks(mesh.BVH, triangles);
    for (int32_t h : {0, 1, 2, 5, 16, 23}) Cut(mesh.BVH, h);
  }
  return 0;
}
