// RenderMesh: the GPU-ready form of a mesh. One vertex array with a single index per corner,
// a 32-bit index list, bounds, the mesh's own BVH for ray casting and its vertex and index
// buffers.
//
//   Build   SimpleIndexedMesh -> tangent frames, weld, bounds, vertex cache order, BVH (CPU only)
//   Upload  vertex and index buffers, and (with a scene) the mesh's BVH in the GPU scene
//   Draw    one set of instance constants, DrawIndexed or DrawIndexedInstanced
//   Load    the mesh loader: the cache file under Cache\, or import + Build + write the cache
//
// The mesh owns its arrays, its BVH and its two GPU buffers. The device, the scene and the
// draw context it works with are the caller's, passed to each call (render_mesh_gpu.cpp holds
// the GPU side, render_mesh_cache.cpp the loader).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bvh/mesh_bvh.h"
#include "gfx/gfx.h"
#include "math/math.h"

class SimpleIndexedMesh;
class CMeshArchive;
class RenderMesh;

// The vertex of the GPU vertex buffer and of the mesh cache file, 32 bytes.
struct SRenderVertex {
  Float3 Position;
  Float3 Normal;
  Float2 TexCoord;
};
static_assert(sizeof(SRenderVertex) == 32, "vertex layout of the shaders and the cache file");

// "SInstanceConstants", the per-draw constant buffer, 144 bytes.
struct SInstanceConstants {
  Mat4 World;
  Mat4 InvWorld;  // Mat4Inverse(World)
  int32_t Param;
  uint32_t Reserved[3];  // always zero
};
static_assert(sizeof(SInstanceConstants) == 144, "constant buffer layout");

// What a caller of RenderMesh::Draw passes: the instance constants and an instance count.
struct SInstanceDrawRecord {
  Mat4 World;
  Mat4 InvWorld;  // filled by callers; Draw computes its own
  int32_t Param = 0;
  uint32_t InstanceCount = 1;
};

// The ray-casting scene a mesh joins on upload (implemented by CBVHScene).
class IMeshScene {
 public:
  // Appends the mesh's BVH, leaf entries and triangles; returns the global index of its root
  // node. vertices: the mesh's vertices (mesh.Vertices), vertexStride bytes each, the first 12 a
  // float32 position; indices: each below mesh.Vertices.size().
  virtual int32_t AddMesh(const RenderMesh& mesh, const void* vertices, uint32_t vertexStride,
                          const std::vector<uint32_t>& indices) = 0;

 protected:
  ~IMeshScene() = default;
};

// What RenderMesh::Draw draws with (the renderer's CRenderer::MeshDrawContext); none of it is
// owned here.
struct SMeshDrawContext {
  gfx::ID3D11DeviceContext* Context = nullptr;     // the immediate context; null: Draw draws nothing
  gfx::ID3D11Buffer* InstanceConstants = nullptr;  // the "SInstanceConstants" buffer, 144 bytes
  uint32_t* FrameDrawCount = nullptr;              // incremented once per Draw when set
};

// Import flag that keeps the weld order (no vertex cache reordering); see the OBJ importer
// for the other flags.
constexpr int32_t kRenderMeshKeepOrderFlag = 4;

class RenderMesh {
 public:
  RenderMesh() = default;
  ~RenderMesh() = default;
  RenderMesh(const RenderMesh&) = delete;
  RenderMesh& operator=(const RenderMesh&) = delete;

  // Bounds, SceneNodeBase, buffers, stride, BVH, vertices and indices back to their start
  // values (memory kept); the source stays.
  void Reset();
  // Reset, then store the OBJ path ("\" separators), import flags and import scale.
  void SetSource(const std::wstring& path, int32_t flags, float scale);
  // Builds from an indexed mesh: expects a new or reset mesh with VertexStride 32. Writes the
  // two statistics lines to the debug output.
  void Build(const SimpleIndexedMesh& mesh);
  // The same build with a given number of worker threads (0: one per CPU the process may run on); the
  // result is identical for every value.
  void Build(const SimpleIndexedMesh& mesh, unsigned threadCount);
  // Creates the GPU buffers with device (replacing the ones it has; none without a device, as in
  // the CPU-only tools and tests); with a scene, SceneNodeBase = scene->AddMesh(...).
  void Upload(gfx::ID3D11Device* device, IMeshScene* scene);
  // Fills the instance constants and uploads them into draw.InstanceConstants, binds the
  // buffers and draws with draw.Context; returns the number of indices drawn (0 without a
  // context).
  uint32_t Draw(const SMeshDrawContext& draw, const SInstanceDrawRecord& record);

  // The mesh loader: reads the cache file, or imports, builds and writes it; uploads with
  // device into scene either way (see Upload for null arguments). Afterwards the mesh is
  // complete or empty; LoadFailed tells which.
  void Load(gfx::ID3D11Device* device, IMeshScene* scene);
  // "Cache\<path with every "\" after the first as "#">_<flags>_<scale %f>.mesh"; a ":" (of a
  // drive letter) becomes "#" as well.
  std::wstring GetCacheFileName() const;
  // One routine for both directions of the cache file.
  void Serialize(CMeshArchive& archive);

  // --- the steps of Load, one by one (the cache tool runs them itself) ---
  enum class ECacheRead { Read, Missing, Damaged };
  // Reads the cache file into this (reset) mesh without uploading it; a file without the BVH
  // section gets its hierarchy built from its triangles. Missing: the file cannot be opened.
  // Damaged: CheckCacheRead finds a fault; one debug-output line naming the file says so and
  // the mesh is reset again.
  ECacheRead ReadCacheFile(const std::wstring& name);
  // Imports SourcePath; on success writes "SetOBJ('<path>')", "{", the build's two lines,
  // "}" and an empty line to the debug output around Build and Upload(device, scene). False
  // (the mesh untouched, nothing written here) when the import fails.
  bool ImportSource(gfx::ID3D11Device* device, IMeshScene* scene);
  // Writes this mesh as the cache file name (creating its folders), with the modification
  // time of SourcePath when it has one. False when the file could not be created, written
  // whole or renamed into place; *error (when given) then says what, and a file already at
  // the name keeps its bytes.
  bool WriteCacheFile(const std::wstring& name, std::wstring* error = nullptr);
  // True when the cache file has the modification time of SourcePath (as WriteCacheFile
  // gave it), and also when either file is missing: a cache file whose OBJ is gone is used.
  bool CacheFileBelongsToSource(const std::wstring& name) const;
  // Set by Load when a cache file could not be written, so the reason is written once per
  // run and not for every mesh.
  static bool CacheWriteFailureReported;
  // Null when the arrays read from a cache file are consistent, else what is wrong: a vertex
  // stride other than 32, an index beyond the vertices, an index count that is no multiple
  // of 3, a position that is NaN, or a BVH section whose hierarchy is empty, has another
  // number of leaf entries than triangles, links outside its own lists (CMeshBVH::CheckLinks;
  // the same check CBVHScene::AddMesh makes) or has boxes that do not enclose what is below
  // them (CMeshBVH::CheckBounds).
  const char* CheckCachedData() const;
  // Null when a cache file read into this mesh with archive is whole and consistent, else
  // what is wrong: shorter than its counts require, bytes left over after the index list
  // other than the 4 of the end tag (whose value is not checked), a length that is not the
  // one the counts give, or CheckCachedData.
  const char* CheckCacheRead(const CMeshArchive& archive) const;

  // The procedural shapes: built and uploaded with device, without a scene.
  void BuildTriangle(gfx::ID3D11Device* device);
  void BuildQuad(gfx::ID3D11Device* device, Float3 a, Float3 b);
  void BuildBox(gfx::ID3D11Device* device);

  uint32_t IndexCount() const { return static_cast<uint32_t>(Indices.size()); }
  bool HasBVH() const { return !BVH.Nodes.empty(); }

  std::wstring SourcePath;
  int32_t ImportFlags = 0;
  float ImportScale = 1.0f;
  gfx::Ref<gfx::ID3D11Buffer> IndexBuffer;
  gfx::Ref<gfx::ID3D11Buffer> VertexBuffer;
  uint32_t VertexStride = 0;
  Float3 BoundsMin{3.40282347e38f, 3.40282347e38f, 3.40282347e38f};
  Float3 BoundsMax{-3.40282347e38f, -3.40282347e38f, -3.40282347e38f};
  int32_t SceneNodeBase = -1;
  // Set by Load when the mesh came out without a BVH (its OBJ missing or unreadable, or a
  // cache file that holds such a mesh); cleared by Reset. Such a mesh is not "being built":
  // the lazy load retries it after the meshes that were never tried.
  bool LoadFailed = false;
  CMeshBVH BVH;
  std::vector<SRenderVertex> Vertices;
  std::vector<uint32_t> Indices;
};
