// GPU buffers: creation flags, the buffer creator, buffer views and constant buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gfx/gfx.h"
#include "gpu/resource_entries.h"

class CStructuredBuffer;

// Creation flags of CreateGPUBuffer and the CStructuredBuffer creators (bits, combined with |).
// Unordered access: adds unordered-access binding, forces default usage and no CPU access, and
// the CStructuredBuffer creators make a UAV.
inline constexpr uint32_t kBufferUnorderedAccess = 1;
// Structured: the structured-buffer misc flag; views use DXGI_FORMAT_UNKNOWN and the UAV gets a
// hidden counter.
inline constexpr uint32_t kBufferStructured = 8;
// Staging: CPU read (plus CPU write with kBufferDynamic), no bind flags, no SRV.
inline constexpr uint32_t kBufferStaging = 16;
// Dynamic: CPU write.
inline constexpr uint32_t kBufferDynamic = 32;

// The description CreateGPUBuffer passes: shader-resource binding, default usage and the
// structure stride (also for non-structured buffers), then, in this order, the dynamic,
// staging, unordered-access and structured bits applied.
gfx::BufferDesc GPUBufferDesc(uint32_t byteWidth, uint32_t flags, uint32_t structureStride);

// A new buffer of byteWidth bytes without initial contents, or null (with one debug-output line)
// when the device cannot create it.
gfx::Ref<gfx::Buffer> CreateGPUBuffer(gfx::Device& device, uint32_t byteWidth, uint32_t flags,
                                      uint32_t structureStride);

// A buffer shader-resource view of elements [0, elementCount) of owner.Buffer in the format
// (DXGI_FORMAT_UNKNOWN for a structured buffer). Null when the owner has no buffer or the view
// cannot be created (the latter with a debug-output line).
std::unique_ptr<SSRVEntry> CreateBufferSRV(gfx::Device& device, const CStructuredBuffer& owner,
                                           gfx::Format format, uint32_t elementCount);

// A buffer unordered-access view of elements [0, elementCount) of owner.Buffer, initial counter
// -1 (keep). With kBufferStructured in flags the format becomes DXGI_FORMAT_UNKNOWN and the view
// gets a hidden counter. Null as for CreateBufferSRV.
std::unique_ptr<SUAVEntry> CreateBufferUAV(gfx::Device& device, const CStructuredBuffer& owner,
                                           uint32_t flags, gfx::Format format, uint32_t elementCount);

// --- constant buffers ---

// Dynamic, constant-buffer binding, CPU write, misc 0, stride 0. The renderer's two constant
// buffers are of this kind (928 bytes for the view constants, 144 for the instance constants).
gfx::BufferDesc ConstantBufferDesc(uint32_t byteWidth);

// A new constant buffer, or null with one debug-output line.
gfx::Ref<gfx::Buffer> CreateConstantBuffer(gfx::Device& device, uint32_t byteWidth);

// Replaces the whole contents: Map with WRITE_DISCARD, copy, Unmap. At most the buffer's byte
// width is copied. False (with a debug-output line) when the buffer is null or cannot be mapped.
bool UpdateConstantBuffer(gfx::Context& context, gfx::Buffer* buffer, const void* data, size_t bytes);
