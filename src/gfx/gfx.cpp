// Backend-independent parts of the GPU interface: format sizes and the byte blob.
#include "gfx/gfx.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace gfx {

// Maps formats to element sizes and supplies a reference-counted byte buffer on the heap.
// CreateBlob allocates zeroed bytes and passes them to a CBlob, which the caller fills through
// GetBufferPointer and gives back with Release. BlobText works on any IBlob, so it trusts only the
// reported size, not a terminator.
uint32_t FormatSize(Format format) {
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_UINT:
      return 16;
    case DXGI_FORMAT_R32G32B32_FLOAT:
      return 12;
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT:
      return 8;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R16G16_UINT:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
      return 4;
    case DXGI_FORMAT_A8_UNORM:
      return 1;
    case DXGI_FORMAT_UNKNOWN:
      break;
  }
  // With no default label, values outside the enum also end up here.
  return 0;
}

namespace {

class CBlob final : public RefCounted<IBlob> {
 public:
  // Takes ownership of bytes, which must come from new[] to match the destructor's delete[].
  CBlob(unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  ~CBlob() override { delete[] bytes_; }
  void* GetBufferPointer() override { return bytes_; }
  // Leaves out the extra zero byte that CreateBlob allocates.
  size_t GetBufferSize() override { return size_; }

 private:
  unsigned char* bytes_;
  size_t size_;
};

}  // namespace

HRESULT CreateBlob(size_t size, IBlob** blob) {
  if (!blob) return E_INVALIDARG;
  *blob = nullptr;
  // One extra zero byte, so message blobs read as zero-terminated text even when the
  // writer filled every byte.
  unsigned char* bytes = new (std::nothrow) unsigned char[size + 1]();
  if (!bytes) {
    platform::DebugOutputA("gfx: CreateBlob: out of memory\n");
    return E_OUTOFMEMORY;
  }
  *blob = new CBlob(bytes, size);
  // The count starts at 1, and that reference is the caller's.
  return S_OK;
}

std::string BlobText(IBlob* blob) {
  if (!blob) return {};
  const auto* bytes = static_cast<const char*>(blob->GetBufferPointer());
  const size_t size = blob->GetBufferSize();
  if (!bytes || size == 0) return {};
  // The search stops at size: "ab", zero, "c" with size 4 gives "ab", while "abc" with size 3
  // gives all three.
  const void* zero = std::memchr(bytes, 0, size);
  return std::string(bytes, zero ? static_cast<const char*>(zero) - bytes : size);
}

}  // namespace gfx
