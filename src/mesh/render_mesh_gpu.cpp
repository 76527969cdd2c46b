// The GPU side of RenderMesh: its vertex and index buffers, the upload into a scene and the
// draw. Everything else of the mesh is CPU data (render_mesh.cpp, render_mesh_cache.cpp).
#include <cstdint>
#include <cstring>

#include "math/math.h"
#include "mesh/render_mesh.h"

namespace {

// Creates a default-usage buffer holding byteWidth bytes of data; null when it fails.
gfx::Ref<gfx::ID3D11Buffer> CreateStaticBuffer(gfx::ID3D11Device& device, uint32_t byteWidth,
                                               uint32_t bindFlags, uint32_t stride, const void* data) {
  gfx::Ref<gfx::ID3D11Buffer> buffer;
  if (byteWidth == 0) return buffer;  // an empty mesh has nothing to put in a buffer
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
  device.CreateBuffer(&desc, &initial, buffer.Put());  // a failure leaves the buffer null
  return buffer;
}

}  // namespace

void RenderMesh::Upload(gfx::ID3D11Device* device, IMeshScene* scene) {
  if (device) {
    VertexBuffer = nullptr;
    IndexBuffer = nullptr;
    VertexBuffer = CreateStaticBuffer(*device, VertexStride * static_cast<uint32_t>(Vertices.size()),
                                      gfx::D3D11_BIND_VERTEX_BUFFER, VertexStride, Vertices.data());
    IndexBuffer = CreateStaticBuffer(*device, static_cast<uint32_t>(Indices.size() * sizeof(uint32_t)),
                                     gfx::D3D11_BIND_INDEX_BUFFER, sizeof(uint32_t), Indices.data());
  }
  if (scene) SceneNodeBase = scene->AddMesh(*this, Vertices.data(), VertexStride, Indices);
}

uint32_t RenderMesh::Draw(const SMeshDrawContext& draw, const SInstanceDrawRecord& record) {
  gfx::ID3D11DeviceContext* context = draw.Context;
  if (!context) return 0;

  // Every draw writes the whole record; the reserved words stay zero.
  SInstanceConstants constants{};
  constants.World = record.World;
  constants.InvWorld = Mat4Inverse(record.World);
  constants.Param = record.Param;

  if (gfx::ID3D11Buffer* buffer = draw.InstanceConstants) {
    gfx::MappedSubresource mapped{};
    if (gfx::Succeeded(context->Map(buffer, 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &mapped)) && mapped.pData) {
      std::memcpy(mapped.pData, &constants, sizeof(constants));
      context->Unmap(buffer, 0);
    }
  }

  context->IASetIndexBuffer(IndexBuffer.Get(), gfx::DXGI_FORMAT_R32_UINT, 0);
  const uint32_t stride = VertexStride;
  const uint32_t offset = 0;
  context->IASetVertexBuffers(0, 1, VertexBuffer.GetAddressOf(), &stride, &offset);

  const uint32_t n = IndexCount();
  if (record.InstanceCount >= 2)
    context->DrawIndexedInstanced(n, record.InstanceCount, 0, 0, 0);
  else
    context->DrawIndexed(n, 0, 0);
  if (draw.FrameDrawCount) ++*draw.FrameDrawCount;
  return n;
}
