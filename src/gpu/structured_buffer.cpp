/*
 * Creates a GPU buffer and the shader views its flags ask for: the public creators fix the element
 * size and view format, and Create checks the byte size, replaces the buffer and then its views.
 */
#include "gpu/structured_buffer.h"

#include <cinttypes>

#include "platform/platform.h"

void CStructuredBuffer::CreateUInt4(gfx::Device& device, uint32_t flags) {
  Create(device, 16, flags, gfx::DXGI_FORMAT_R32G32B32A32_UINT);
}

void CStructuredBuffer::CreateUInt(gfx::Device& device, uint32_t flags) {
  Create(device, 4, flags, gfx::DXGI_FORMAT_R32_UINT);
}

void CStructuredBuffer::CreateInt(gfx::Device& device) {
  Create(device, 4, kBufferUnorderedAccess, gfx::DXGI_FORMAT_R32_SINT);
}

void CStructuredBuffer::Create(gfx::Device& device, uint32_t elementBytes, uint32_t flags,
                               gfx::Format format) {
  // Widening to 64 bits before the product keeps 268435456 elements of 16 bytes at 4294967296, one
  // above UINT32_MAX, where 32-bit arithmetic would give 0.
  const uint64_t byteWidth = uint64_t{ElementCount} * elementBytes;
  if (byteWidth > UINT32_MAX) {
    // The byte width would wrap to a smaller buffer than the element count says.
    platform::DebugPrint("CStructuredBuffer: %" PRIu32 " elements of %" PRIu32
                         " bytes exceed 4 GiB; buffer not created\n",
                         ElementCount, elementBytes);
    Buffer = nullptr;
  } else {
    Buffer = CreateGPUBuffer(device, static_cast<uint32_t>(byteWidth), flags, elementBytes);
  }

  if (!(flags & kBufferStaging)) {
    // Direct3D 11 wants an UNKNOWN format in a structured buffer's view, because the element size
    // comes from the buffer's stride.
    if (flags & kBufferStructured) {
      StoreEntry(StructuredSRV, CreateBufferSRV(device, *this, gfx::DXGI_FORMAT_UNKNOWN, ElementCount));
    } else {
      StoreEntry(TypedSRV, CreateBufferSRV(device, *this, format, ElementCount));
    }
  }
  if (flags & kBufferUnorderedAccess)
    StoreEntry(UAV, CreateBufferUAV(device, *this, flags, format, ElementCount));
}
