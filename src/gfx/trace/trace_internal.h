// Object classes of the trace backend and the text helpers of its call records.
// Private to src/gfx/trace/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/trace/trace.h"
#include "platform/platform.h"

namespace gfx::trace::detail {

using TracePtr = std::shared_ptr<Trace>;

// Registration of a live trace object: its name and its trace. Every trace object derives from
// Tracked and calls Track(this-as-Object) in its constructor.
class Tracked {
 public:
  Tracked(TracePtr trace, std::string name) : trace_(std::move(trace)), name_(std::move(name)) {}
  virtual ~Tracked();
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

  const std::string& TrackedName() const { return name_; }
  Trace* GetTrace() const { return trace_.get(); }
  const TracePtr& SharedTrace() const { return trace_; }

 protected:
  void Track(const Object* key);

 private:
  TracePtr trace_;
  std::string name_;
  const Object* key_ = nullptr;
};

// Looks up a live trace object by its Object pointer; null when it is none.
Tracked* Find(const Object* object);

// --- resources ---

// Contents and layout of a buffer or texture; subresources are allocated on first use.
struct Storage {
  struct Sub {
    uint32_t width = 0, height = 0;  // texels (buffers: bytes x 1)
    uint32_t rowPitch = 0;           // bytes
    uint32_t size = 0;               // bytes: rowPitch x height
    std::vector<uint8_t> bytes;      // empty until first use
    bool mapped = false;
    MapType mapType = D3D11_MAP_READ;
  };
  ResourceDimension dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  Usage usage = D3D11_USAGE_DEFAULT;
  uint32_t cpuAccess = 0;
  std::vector<Sub> subs;

  // The bytes of a subresource, allocated (zero) on first use; null when out of range.
  Sub* GetSub(uint32_t index);
  std::vector<uint8_t>& Bytes(Sub& sub);
};

class TBuffer final : public RefCounted<Buffer>, public Tracked {
 public:
  TBuffer(TracePtr trace, const BufferDesc& desc);
  void GetType(ResourceDimension* dimension) override {
    if (dimension) *dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
  }
  void GetDesc(BufferDesc* desc) override {
    if (desc) *desc = desc_;
  }
  const BufferDesc& Desc() const { return desc_; }
  Storage storage;

 private:
  BufferDesc desc_;
};

class TTexture final : public RefCounted<Texture2D>, public Tracked {
 public:
  TTexture(TracePtr trace, const Texture2DDesc& desc, uint32_t rowPadding);
  void GetType(ResourceDimension* dimension) override {
    if (dimension) *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  }
  void GetDesc(Texture2DDesc* desc) override {
    if (desc) *desc = desc_;
  }
  const Texture2DDesc& Desc() const { return desc_; }
  Storage storage;

 private:
  Texture2DDesc desc_;
};

// The storage behind a trace resource; null for anything else.
Storage* StorageOf(Resource* resource);

// --- views ---

template <class Base, class Desc>
class TView final : public RefCounted<Base>, public Tracked {
 public:
  TView(TracePtr trace, std::string kind, Resource* resource, const Desc& desc)
      : Tracked(trace, kind + "#" + std::to_string(trace->NextId(kind))), resource_(resource), desc_(desc) {
    Track(this);
  }
  void GetResource(Resource** resource) override {
    if (!resource) return;
    *resource = resource_.Get();
    if (*resource) (*resource)->AddRef();
  }
  void GetDesc(Desc* desc) override {
    if (desc) *desc = desc_;
  }
  Resource* ViewedResource() const { return resource_.Get(); }
  const Desc& ViewDesc() const { return desc_; }
  uint32_t counter = 0;  // hidden counter (unordered-access views with a counter)

 private:
  Ref<Resource> resource_;
  Desc desc_;
};
using TSrv = TView<ShaderResourceView, ShaderResourceViewDesc>;
using TRtv = TView<RenderTargetView, RenderTargetViewDesc>;
using TDsv = TView<DepthStencilView, DepthStencilViewDesc>;
using TUav = TView<UnorderedAccessView, UnorderedAccessViewDesc>;

// --- shaders and layouts ---

template <class Base>
class TCode final : public RefCounted<Base>, public Tracked {
 public:
  TCode(TracePtr trace, std::string kind, const void* bytes, size_t size)
      : Tracked(trace, kind + "#" + std::to_string(trace->NextId(kind))),
        bytes_(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size) {
    Track(this);
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// --- states and queries ---

template <class Base, class Desc>
class TState final : public RefCounted<Base>, public Tracked {
 public:
  TState(TracePtr trace, std::string kind, const Desc& desc)
      : Tracked(trace, kind + "#" + std::to_string(trace->NextId(kind))), desc_(desc) {
    Track(this);
  }
  void GetDesc(Desc* desc) override {
    if (desc) *desc = desc_;
  }
  const Desc& StateDesc() const { return desc_; }

  // Queries: whether End was called and the timestamp it took.
  bool ended = false;
  bool begun = false;
  uint64_t timestamp = 0;

 private:
  Desc desc_;
};
using TRasterizerState = TState<RasterizerState, RasterizerDesc>;
using TBlendState = TState<BlendState, BlendDesc>;
using TDepthStencilState = TState<DepthStencilState, DepthStencilDesc>;
using TSamplerState = TState<SamplerState, SamplerDesc>;
using TQuery = TState<Query, QueryDesc>;

// --- text helpers ---

std::string ObjText(const Object* object);  // "buf#3", "null", "?"
std::string FloatText(float value);         // shortest round-trip form
std::string HexText(uint32_t value);        // "0x48"
std::string CountText(uint32_t value);      // decimal, 0xFFFFFFFF as -1
std::string FloatsText(const float* values, uint32_t n);

template <class T, class F>
std::string ArrayText(const T* values, uint32_t n, F&& each) {
  if (!values) return "null";
  std::string s = "[";
  for (uint32_t i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += each(values[i]);
  }
  return s + "]";
}

std::string DescText(const BufferDesc& d);
std::string DescText(const Texture2DDesc& d);
std::string DescText(const ShaderResourceViewDesc& d);
std::string DescText(const RenderTargetViewDesc& d);
std::string DescText(const DepthStencilViewDesc& d);
std::string DescText(const UnorderedAccessViewDesc& d);
std::string DescText(const RasterizerDesc& d);
std::string DescText(const BlendDesc& d);
std::string DescText(const DepthStencilDesc& d);
std::string DescText(const SamplerDesc& d);
std::string DescText(const QueryDesc& d);
std::string DescText(const InputElementDesc& d);
std::string DescText(const Viewport& v);
std::string DescText(const Box& b);

// Writes "gfx trace: <text>\n" to the debug output, the text formatted with the C rules, whole.
void Complain(const char* format, ...) PENUMBRIX_PRINTF_FORMAT(1, 2);

// The context's implementation, created by the device (trace_context.cpp).
Context* NewContext(TracePtr trace);

}  // namespace gfx::trace::detail
