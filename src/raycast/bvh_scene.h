// CBVHScene: the GPU-side scene the ray-cast and instance-grid shaders read.
//
// Six buffers, created once at full size:
//   g_dataBVHTree0      1,048,576 x uint4  node n: boundsMin.xyz (float bits), link
//   g_dataBVHTree1      1,048,576 x uint4  node n: boundsMax.xyz (float bits), 0
//   g_dataBVHLeafs      1,048,576 x uint   3 x global triangle index, bit 31 = last of its leaf
//   g_dataTriangles     3,145,728 x uint4  3g + k: vertex k of global triangle g (mesh space), 0
//   g_dataInstanceNodes    32,768 x uint2  (instance index, node index local to its mesh)
//   g_dataInstances         8,192 x uint4  per instance: 4 rows of World, 4 rows of its
//                                          inverse; the w of rows 0 and 4 hold the mesh's
//                                          global root node index
// Link of a global node: > 0 the global index of its left child (the right child follows),
// <= 0 minus the global index of its first leaf entry. Meshes are appended as they load; a
// scene change empties the counts, and later uploads overwrite from index 0.
//
// The scene also owns its instances, cuts their hierarchies into the instance-node list at
// the g_BVHStackSize height, loads pending meshes lazily (one per ten frames) and draws its
// instances.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/gfx.h"
#include "gpu/structured_buffer.h"
#include "math/math.h"
#include "mesh/render_mesh.h"

class CBVHScene;

// One placed mesh.
struct alignas(16) SSceneInstance {
  Mat4 World;
  CBVHScene* Scene = nullptr;
  RenderMesh* Mesh = nullptr;  // not owned
  int32_t Index = 0;           // position in the instance list and in g_dataInstances
  Mat4 InverseWorld;           // Mat4Inverse(World), kept by SetTransform for the draws
};

// (instance index, node index local to the instance's mesh), 8 bytes.
struct SInstanceNode {
  uint32_t Instance;
  uint32_t Node;
};

constexpr uint32_t kSceneNodeCapacity = 1048576;
constexpr uint32_t kSceneTriangleCapacity = 1048576;
constexpr uint32_t kSceneTriangleElements = 3145728;
constexpr uint32_t kSceneInstanceCapacity = 1024;
constexpr uint32_t kSceneInstanceElements = 8192;
constexpr uint32_t kSceneInstanceNodeCapacity = 32768;

class CBVHScene : public IMeshScene {
 public:
  CBVHScene() = default;
  ~CBVHScene();
  CBVHScene(const CBVHScene&) = delete;
  CBVHScene& operator=(const CBVHScene&) = delete;

  // Creates the six buffers; zeroes the counts. device and context are not owned and are
  // used by every later upload and by the meshes the lazy load loads.
  void Init(gfx::ID3D11Device* device, gfx::ID3D11DeviceContext* context);
  // Rebased nodes, leaf entries and expanded triangles of the mesh, uploaded by byte range;
  // returns the global index of the mesh's root node, or -1 (nothing written, one debug-output
  // line) when the mesh would not fit the buffers or its hierarchy links point outside its own
  // node, leaf and triangle lists (a damaged cache file). A mesh without triangles writes
  // nothing and returns the node count as it stands.
  int32_t AddMesh(const RenderMesh& mesh, const void* vertices, uint32_t vertexStride,
                  const std::vector<uint32_t>& indices) override;
  // Empties the counts and frees the instances (a new scene).
  void Clear();

  // A new instance of mesh with the identity transform (uploaded at once); its index. The
  // buffers hold the records of 1,024 instances: later ones are drawn but get no record and no
  // instance nodes (one debug-output line when the first of them is added).
  int32_t AddInstance(RenderMesh* mesh);
  // Stores the matrix and its inverse and uploads the instance's 128-byte record.
  void SetTransform(SSceneInstance* instance, const Mat4& world);
  // Null when index is not below the instance count.
  SSceneInstance* GetInstance(int32_t index) const;
  // Draws every instance with its mesh through draw (one draw each, also of a mesh without
  // triangles); the sum of the index counts drawn.
  uint32_t DrawInstances(const SMeshDrawContext& draw);
  // The instance-node list cut at the current g_BVHStackSize index; instances of meshes without
  // a BVH or without triangles contribute no entry.
  void RebuildInstanceNodes();
  // Every tenth call loads the first instance mesh without a BVH (with this scene's device,
  // into this scene), refreshes the records of its instances and rebuilds the instance-node
  // list. Meshes never tried come first; once there are none, a mesh whose load failed is
  // tried again (one per ten calls, in list order), so a missing file holds up no other mesh
  // and a restored one is picked up.
  void LazyLoadStep();
  // The first instance mesh without a BVH that has not failed to load, or null (the HUD's
  // mesh-building notice).
  RenderMesh* PendingMesh() const;
  // The first instance mesh whose load failed (RenderMesh::LoadFailed), or null.
  RenderMesh* FailedMesh() const;
  // Releases the buffers and frees the instances.
  void Release();

  CStructuredBuffer Tree0, Tree1, Leafs, Triangles, InstanceNodes, InstanceData;
  std::vector<SSceneInstance*> Instances;
  uint32_t NodeCount = 0;
  uint32_t TriangleCount = 0;
  uint32_t InstanceNodeCount = 0;
  uint32_t NodeCapacity = 0, TriangleCapacity = 0, InstanceCapacity = 0;
  bool BufferExceeded = false;
  int32_t BuiltStackSize = -1;
  uint32_t LazyLoadCounter = 0;

 private:
  gfx::ID3D11Device* device_ = nullptr;
  gfx::ID3D11DeviceContext* context_ = nullptr;
};
