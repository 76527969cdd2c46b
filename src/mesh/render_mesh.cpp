#include "mesh/render_mesh.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "geometry/indexed_mesh.h"
#include "mesh/tangent_frames.h"
#include "mesh/vertex_cache.h"
#include "platform/check.h"
#include "platform/platform.h"

SRenderMeshGpu g_RenderMeshGpu;

namespace {

constexpr Float3 kBoundsMinStart{3.40282347e38f, 3.40282347e38f, 3.40282347e38f};
constexpr Float3 kBoundsMaxStart{-3.40282347e38f, -3.40282347e38f, -3.40282347e38f};
constexpr size_t kDebugLineBytes = 256;

void ReleaseBuffer(gfx::ID3D11Buffer*& buffer) {
  if (buffer) buffer->Release();
  buffer = nullptr;
}

// Creates a default-usage buffer holding byteWidth bytes of data; null when it fails.
gfx::ID3D11Buffer* CreateStaticBuffer(gfx::ID3D11Device* device, uint32_t byteWidth, uint32_t bindFlags,
                                      uint32_t stride, const void* data) {
  gfx::BufferDesc desc{};
  desc.ByteWidth = byteWidth;
  desc.Usage = gfx::D3D11_USAGE_DEFAULT;
  desc.BindFlags = bindFlags;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  desc.StructureByteStride = stride;
  gfx::SubresourceData initial{};
  initial.pSysMem = data;
  initial.SysMemPitch = 0;
  initial.SysMemSlicePitch = 0;
  gfx::ID3D11Buffer* buffer = nullptr;
  device->CreateBuffer(&desc, &initial, &buffer);  // a failure leaves the buffer null
  return buffer;
}

}  // namespace

RenderMesh::~RenderMesh() {
  ReleaseBuffer(IndexBuffer);
  ReleaseBuffer(VertexBuffer);
}

void RenderMesh::Reset() {
  BoundsMin = kBoundsMinStart;
  BoundsMax = kBoundsMaxStart;
  SceneNodeBase = -1;
  LoadFailed = false;
  ReleaseBuffer(VertexBuffer);
  ReleaseBuffer(IndexBuffer);
  VertexStride = 0;
  BVH.Clear();
  Vertices.clear();
  Indices.clear();
}

void RenderMesh::SetSource(const std::wstring& path, int32_t flags, float scale) {
  Reset();
  SourcePath = path;
  ImportFlags = flags;
  ImportScale = scale;
}

void RenderMesh::Build(const SimpleIndexedMesh& mesh) { Build(mesh, 0); }

void RenderMesh::Build(const SimpleIndexedMesh& mesh, unsigned threadCount) {
  char line[kDebugLineBytes];
  std::snprintf(line, sizeof(line), "   SimpleIndexedMesh: %d Triangles, %d Pos, %d Normal, %d UVs\n",
                static_cast<int>(mesh.Triangles.size()), static_cast<int>(mesh.Positions.size()),
                static_cast<int>(mesh.Normals.size()), static_cast<int>(mesh.TexCoords.size()));
  platform::DebugOutputA(line);

  CTangentFrames frames;
  frames.Compute(mesh, threadCount);

  const size_t triangleCount = mesh.Triangles.size();
  const size_t cornerCount = 3 * triangleCount;
  Vertices.reserve(cornerCount);
  Indices.reserve(cornerCount);

  // Weld on (position, frame, texture coordinate). A frame belongs to exactly one position,
  // so the frame index stands for the pair: each frame keeps a chain of the vertices made
  // from it, one per texture coordinate index, in order of first use.
  struct SWeldEntry {
    int32_t texCoord;
    uint32_t vertex;
    int32_t next;
  };
  std::vector<int32_t> weldHead(frames.Frames.size(), -1);
  std::vector<SWeldEntry> weld;
  weld.reserve(cornerCount);
  for (size_t t = 0; t < triangleCount; ++t) {
    const SIndexedTriangle& tri = mesh.Triangles[t];
    for (int k = 0; k < 3; ++k) {
      const SIndexedCorner& corner = tri.corner[k];
      const int32_t frame = frames.CornerFrames[t].corner[k];
      int32_t* link = &weldHead[static_cast<size_t>(frame)];
      int32_t found = -1;
      while (*link >= 0) {
        const SWeldEntry& entry = weld[static_cast<size_t>(*link)];
        if (entry.texCoord == corner.texCoord) {
          found = static_cast<int32_t>(entry.vertex);
          break;
        }
        link = &weld[static_cast<size_t>(*link)].next;
      }
      if (found < 0) {
        found = static_cast<int32_t>(Vertices.size());
        SRenderVertex vertex;
        vertex.position = mesh.PositionOf(corner);
        vertex.normal = mesh.HasValidNormal(corner) ? mesh.NormalOf(corner)
                                                    : frames.Frames[static_cast<size_t>(frame)].Normal;
        vertex.texCoord = mesh.TexCoordOf(corner);
        Vertices.push_back(vertex);
        // weld has room for every corner, so link stays valid across the push.
        *link = static_cast<int32_t>(weld.size());
        weld.push_back(SWeldEntry{corner.texCoord, static_cast<uint32_t>(found), -1});
      }
      Indices.push_back(static_cast<uint32_t>(found));
    }
  }
  weld = {};
  weldHead = {};
  frames = CTangentFrames{};

  BoundsMin = kBoundsMinStart;
  BoundsMax = kBoundsMaxStart;
  for (const SRenderVertex& v : Vertices) {
    BoundsMin.x = v.position.x < BoundsMin.x ? v.position.x : BoundsMin.x;
    BoundsMin.y = v.position.y < BoundsMin.y ? v.position.y : BoundsMin.y;
    BoundsMin.z = v.position.z < BoundsMin.z ? v.position.z : BoundsMin.z;
    BoundsMax.x = v.position.x > BoundsMax.x ? v.position.x : BoundsMax.x;
    BoundsMax.y = v.position.y > BoundsMax.y ? v.position.y : BoundsMax.y;
    BoundsMax.z = v.position.z > BoundsMax.z ? v.position.z : BoundsMax.z;
  }

  const uint32_t triangles = static_cast<uint32_t>(Indices.size() / 3);
  const uint32_t vertexCount = static_cast<uint32_t>(Vertices.size());
  std::snprintf(line, sizeof(line), "   RenderMesh: %d Triangles, %d Vertices, %.2f Vert/Tri\n",
                static_cast<int>(triangles), static_cast<int>(vertexCount),
                static_cast<double>(static_cast<float>(vertexCount) / static_cast<float>(triangles)));
  platform::DebugOutputA(line);

  if ((ImportFlags & kRenderMeshKeepOrderFlag) == 0) {
    // Without a result (a vertex used by too many corners) the weld order stays.
    std::unique_ptr<uint32_t[]> order = OptimizeVertexCache(Indices.data(), triangles, vertexCount);
    if (order) {
      std::vector<int32_t> remap(vertexCount, -1);
      std::vector<SRenderVertex> renumbered;
      renumbered.reserve(Vertices.size());
      for (size_t i = 0; i < Indices.size(); ++i) {
        int32_t& slot = remap[order[i]];
        if (slot < 0) {
          slot = static_cast<int32_t>(renumbered.size());
          renumbered.push_back(Vertices[order[i]]);
        }
        Indices[i] = static_cast<uint32_t>(slot);
      }
      Vertices.swap(renumbered);
    }
  }

  PENUMBRIX_DCHECK(
      std::all_of(Indices.begin(), Indices.end(), [&](uint32_t i) { return i < Vertices.size(); }),
      "BVH build: vertex index beyond the positions");
  // The positions are read in place, the first 12 bytes of every vertex; an empty mesh has no
  // first vertex to point at.
  const float* positions = Vertices.empty() ? nullptr : &Vertices[0].position.x;
  BVH.BuildStrided(triangles, positions, sizeof(SRenderVertex), Indices.data(), threadCount);
}

void RenderMesh::Upload(IMeshScene* scene) {
  gfx::ID3D11Device* device = g_RenderMeshGpu.device;
  if (device) {
    ReleaseBuffer(VertexBuffer);
    ReleaseBuffer(IndexBuffer);
    VertexBuffer = CreateStaticBuffer(device, VertexStride * static_cast<uint32_t>(Vertices.size()),
                                      gfx::D3D11_BIND_VERTEX_BUFFER, VertexStride, Vertices.data());
    IndexBuffer = CreateStaticBuffer(device, static_cast<uint32_t>(Indices.size() * sizeof(uint32_t)),
                                     gfx::D3D11_BIND_INDEX_BUFFER, sizeof(uint32_t), Indices.data());
  }
  if (scene) SceneNodeBase = scene->AddMesh(*this, Vertices.data(), VertexStride, Indices);
}

uint32_t RenderMesh::Draw(const SInstanceDrawRecord& record) {
  gfx::ID3D11DeviceContext* context = g_RenderMeshGpu.context;
  if (!context) return 0;

  SInstanceConstants& constants = g_RenderMeshGpu.constants;
  constants.World = record.World;
  constants.InvWorld = Mat4Inverse(record.World);
  constants.Param = record.Param;

  if (gfx::ID3D11Buffer* buffer = g_RenderMeshGpu.instanceConstants) {
    gfx::MappedSubresource mapped{};
    if (gfx::Succeeded(context->Map(buffer, 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &mapped)) && mapped.pData) {
      std::memcpy(mapped.pData, &constants, sizeof(constants));
      context->Unmap(buffer, 0);
    }
  }

  context->IASetIndexBuffer(IndexBuffer, gfx::DXGI_FORMAT_R32_UINT, 0);
  const uint32_t stride = VertexStride;
  const uint32_t offset = 0;
  context->IASetVertexBuffers(0, 1, &VertexBuffer, &stride, &offset);

  const uint32_t n = IndexCount();
  if (record.InstanceCount >= 2)
    context->DrawIndexedInstanced(n, record.InstanceCount, 0, 0, 0);
  else
    context->DrawIndexed(n, 0, 0);
  if (g_RenderMeshGpu.frameDrawCount) ++*g_RenderMeshGpu.frameDrawCount;
  return n;
}
