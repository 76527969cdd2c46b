/*
 * Turns byte sizes and flag bits into D3D11 buffers, views on them and constant-buffer updates.
 * The creators drop the device call's own result and test the returned pointer instead, so a
 * failure reaches the caller as null. A buffer has to exist before its views, because the view
 * creators read owner.Buffer and return entries that store the owner's address. The owner must
 * therefore stay in place for as long as an entry's Owner is used.
 */
#include "gpu/gpu_buffer.h"

#include <cinttypes>
#include <cstring>

#include "gpu/structured_buffer.h"
#include "platform/platform.h"

gfx::BufferDesc GPUBufferDesc(uint32_t byteWidth, uint32_t flags, uint32_t structureStride) {
  gfx::BufferDesc desc{};
  desc.ByteWidth = byteWidth;
  desc.Usage = gfx::D3D11_USAGE_DEFAULT;
  desc.BindFlags = gfx::D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  desc.StructureByteStride = structureStride;
  if (flags & kBufferDynamic) {
    desc.Usage = gfx::D3D11_USAGE_DYNAMIC;
    desc.CPUAccessFlags = gfx::D3D11_CPU_ACCESS_WRITE;
  }
  // Runs after the dynamic step so that |= adds read access to the write access already set: flags
  // 48 (16 + 32) give staging usage with both read and write.
  if (flags & kBufferStaging) {
    desc.Usage = gfx::D3D11_USAGE_STAGING;
    desc.CPUAccessFlags |= gfx::D3D11_CPU_ACCESS_READ;
    desc.BindFlags = 0;
  }
  // Comes after the other usage steps because D3D11 allows unordered access only on default usage.
  // Flags 33 (1 + 32) thus end as default usage without CPU access, and the dynamic request is
  // dropped.
  if (flags & kBufferUnorderedAccess) {
    desc.BindFlags |= gfx::D3D11_BIND_UNORDERED_ACCESS;
    desc.Usage = gfx::D3D11_USAGE_DEFAULT;
    desc.CPUAccessFlags = 0;
  }
  if (flags & kBufferStructured) desc.MiscFlags = gfx::D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  return desc;
}

gfx::Ref<gfx::Buffer> CreateGPUBuffer(gfx::Device& device, uint32_t byteWidth, uint32_t flags,
                                      uint32_t structureStride) {
  const gfx::BufferDesc desc = GPUBufferDesc(byteWidth, flags, structureStride);
  gfx::Ref<gfx::Buffer> buffer;
  device.CreateBuffer(&desc, nullptr, buffer.Put());
  if (!buffer) {
    platform::DebugPrint("CreateGPUBuffer: buffer of %" PRIu32 " bytes (flags %" PRIu32 ", stride %" PRIu32
                         ") not created\n",
                         byteWidth, flags, structureStride);
  }
  return buffer;
}

std::unique_ptr<SSRVEntry> CreateBufferSRV(gfx::Device& device, const CStructuredBuffer& owner,
                                           gfx::Format format, uint32_t elementCount) {
  if (!owner.Buffer) return nullptr;  // the buffer's own failure was reported
  gfx::ShaderResourceViewDesc desc{};
  desc.Format = format;
  desc.ViewDimension = gfx::D3D11_SRV_DIMENSION_BUFFER;
  desc.Buffer.FirstElement = 0;
  // Counted in elements, not bytes: 256 bytes hold 64 elements of a 4-byte format, or 16
  // structures of stride 16.
  desc.Buffer.NumElements = elementCount;
  gfx::Ref<gfx::ShaderResourceView> view;
  device.CreateShaderResourceView(owner.Buffer, &desc, view.Put());
  if (!view) {
    platform::DebugPrint("CreateBufferSRV: view of %" PRIu32 " elements in format %u not created\n",
                         elementCount, static_cast<unsigned>(format));
    return nullptr;
  }
  auto entry = std::make_unique<SSRVEntry>();
  entry->View = std::move(view);
  entry->Owner = &owner;
  return entry;
}

std::unique_ptr<SUAVEntry> CreateBufferUAV(gfx::Device& device, const CStructuredBuffer& owner,
                                           uint32_t flags, gfx::Format format, uint32_t elementCount) {
  if (!owner.Buffer) return nullptr;
  gfx::UnorderedAccessViewDesc desc{};
  desc.Format = format;
  desc.ViewDimension = gfx::D3D11_UAV_DIMENSION_BUFFER;
  desc.Buffer.FirstElement = 0;
  desc.Buffer.NumElements = elementCount;
  desc.Buffer.Flags = 0;
  // D3D11 accepts the counter flag only on a structured buffer viewed with the unknown format, so
  // the caller's format is overridden here. CreateBufferSRV has no such override and uses the
  // format it is given.
  if (flags & kBufferStructured) {
    desc.Format = gfx::DXGI_FORMAT_UNKNOWN;
    desc.Buffer.Flags = gfx::D3D11_BUFFER_UAV_FLAG_COUNTER;
  }
  gfx::Ref<gfx::UnorderedAccessView> view;
  device.CreateUnorderedAccessView(owner.Buffer, &desc, view.Put());
  if (!view) {
    platform::DebugPrint("CreateBufferUAV: view of %" PRIu32 " elements in format %u not created\n",
                         elementCount, static_cast<unsigned>(desc.Format));
    return nullptr;
  }
  auto entry = std::make_unique<SUAVEntry>();
  entry->View = std::move(view);
  entry->Owner = &owner;
  entry->InitialCount = gfx::kKeepUavCounter;
  return entry;
}

// The width is passed on unrounded, and D3D11 requires a multiple of 16: 144 is 9 x 16.
gfx::BufferDesc ConstantBufferDesc(uint32_t byteWidth) {
  gfx::BufferDesc desc{};
  desc.ByteWidth = byteWidth;
  desc.Usage = gfx::D3D11_USAGE_DYNAMIC;
  desc.BindFlags = gfx::D3D11_BIND_CONSTANT_BUFFER;
  desc.CPUAccessFlags = gfx::D3D11_CPU_ACCESS_WRITE;
  desc.MiscFlags = 0;
  desc.StructureByteStride = 0;
  return desc;
}

gfx::Ref<gfx::Buffer> CreateConstantBuffer(gfx::Device& device, uint32_t byteWidth) {
  const gfx::BufferDesc desc = ConstantBufferDesc(byteWidth);
  gfx::Ref<gfx::Buffer> buffer;
  device.CreateBuffer(&desc, nullptr, buffer.Put());
  if (!buffer)
    platform::DebugPrint("CreateConstantBuffer: constant buffer of %" PRIu32 " bytes not created\n",
                         byteWidth);
  return buffer;
}

bool UpdateConstantBuffer(gfx::Context& context, gfx::Buffer* buffer, const void* data, size_t bytes) {
  if (!buffer) {
    platform::DebugOutputA("UpdateConstantBuffer: no constant buffer to update\n");
    return false;
  }
  gfx::MappedSubresource mapped{};
  // Discard hands out fresh memory, so draws already submitted keep the old contents. Bytes not
  // written below are undefined, not carried over.
  context.Map(buffer, 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &mapped);
  if (!mapped.pData) {
    platform::DebugOutputA("UpdateConstantBuffer: Map failed\n");
    return false;
  }
  gfx::BufferDesc desc{};
  buffer->GetDesc(&desc);
  // Clamped to the buffer: for a width of 144, 160 bytes copy 144, while 100 leave the last 44
  // unwritten.
  std::memcpy(mapped.pData, data, bytes < desc.ByteWidth ? bytes : desc.ByteWidth);
  context.Unmap(buffer, 0);
  return true;
}
