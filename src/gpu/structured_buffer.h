// A GPU buffer with its element count and its typed, structured and unordered-access views.
// The renderer's compute buffers and the GPU scene buffers are of this kind.
#pragma once

#include <cstdint>
#include <memory>

#include "gfx/gfx.h"
#include "gpu/gpu_buffer.h"
#include "gpu/resource_entries.h"

class CStructuredBuffer {
 public:
  gfx::Ref<gfx::Buffer> Buffer;              // owned
  uint32_t ElementCount = 0;                 // set by the owner before a creator is called
  std::unique_ptr<SSRVEntry> TypedSRV;       // view with an explicit element format
  std::unique_ptr<SSRVEntry> StructuredSRV;  // DXGI_FORMAT_UNKNOWN view of a structured buffer
  std::unique_ptr<SUAVEntry> UAV;            // with kBufferUnorderedAccess

  CStructuredBuffer() = default;
  // Entries point back at their buffer object, so it stays where it was created.
  CStructuredBuffer(const CStructuredBuffer&) = delete;
  CStructuredBuffer& operator=(const CStructuredBuffer&) = delete;

  // Creators. Each makes a buffer of ElementCount elements (stride = element size) with the
  // flags (kBuffer... bits), replacing the previous buffer, then the views: unless staging, a
  // structured SRV (structured flag) or a typed SRV; with unordered access a UAV (hidden counter
  // when structured). Entries already held keep their addresses and take the new views.
  //
  // 16-byte elements, views in DXGI_FORMAT_R32G32B32A32_UINT.
  void CreateUInt4(gfx::Device& device, uint32_t flags);
  // 4-byte elements, views in DXGI_FORMAT_R32_UINT.
  void CreateUInt(gfx::Device& device, uint32_t flags);
  // 4-byte elements, always unordered access (flags kBufferUnorderedAccess), typed SRV and UAV in
  // DXGI_FORMAT_R32_SINT.
  void CreateInt(gfx::Device& device);

 private:
  void Create(gfx::Device& device, uint32_t elementBytes, uint32_t flags, gfx::Format format);
};
