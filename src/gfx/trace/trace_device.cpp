// The trace backend's device, swap chain and CreateDeviceAndSwapChain.
#include <cstdio>
#include <cstring>

#include "gfx/backend_rules.h"
#include "gfx/trace/trace.h"
#include "gfx/trace/trace_internal.h"

namespace gfx {

namespace trace::detail {
namespace {

// The reference is weak, so this does not keep a trace alive; the objects created with the trace
// do. Creating another device makes its trace the current one.
std::weak_ptr<Trace>& CurrentTrace() {
  static std::weak_ptr<Trace> current;
  return current;
}

// Out-parameter helper: stores the object (or null) and returns the result.
template <class T, class Impl>
HRESULT Hand(T** out, Impl* object) {
  // The reference from construction passes to the caller. With no place to put it, the object is
  // released again, yet the call still counts as a success.
  if (out) {
    *out = object;
  } else if (object) {
    object->Release();
  }
  return S_OK;
}

template <class T>
HRESULT Refuse(T** out, HRESULT hr) {
  // Clearing the output keeps a caller that ignores the result from using a pointer left over from
  // before.
  if (out) *out = nullptr;
  return hr;
}

// Counts the levels down to 1x1, halving each side and rounding down but not below 1: 8x2, 4x1,
// 2x1, 1x1 makes 4. Callers refuse zero sizes beforehand.
uint32_t MipCount(uint32_t w, uint32_t h) {
  uint32_t n = 1;
  while (w > 1 || h > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    ++n;
  }
  return n;
}

// One shared bit is enough. Anything other than a buffer or a texture gives false, and CreateView
// relies on that when it casts later.
bool HasBind(Resource* r, uint32_t bind) {
  if (auto* b = dynamic_cast<TBuffer*>(r)) return (b->Desc().BindFlags & bind) != 0;
  if (auto* t = dynamic_cast<TTexture*>(r)) return (t->Desc().BindFlags & bind) != 0;
  return false;
}

// The creation methods share one course: record the call, check the arguments, ask whether the
// test wants a failure, build the object, then note its name as the result and hand it out through
// Hand. Failures go through Fail, which clears the output. The device owns the immediate context,
// and both use the same trace.
class TDevice final : public RefCounted<Device>, public Tracked {
 public:
  // Adopt takes over the reference NewContext returns, so the context is not counted twice. The
  // context receives the trace and no pointer to the device, so it can outlive the device if a
  // caller still holds it.
  explicit TDevice(TracePtr trace)
      : Tracked(trace, "dev#" + std::to_string(trace->NextId("dev"))),
        context_(Ref<Context>::Adopt(NewContext(trace))) {
    Track(this);
  }

  // Records a device call and, on failure, writes the debug line.
  Call& Rec(std::string name, std::string args) {
    return GetTrace()->Record(Source::Device, std::move(name), std::move(args));
  }
  template <class T>
  HRESULT Fail(Call& call, T** out, HRESULT hr, const std::string& why) {
    // The record just says that the call failed; the reason goes to the debug output and the code
    // to the caller.
    call.result = "failed";
    Complain("%s failed: %s", call.name.c_str(), why.c_str());
    return Refuse(out, hr);
  }
  template <class T>
  bool Injected(Call& call, T** out, HRESULT* hr) {
    // Failures are chosen by the recorded name of the call. On true, the output is cleared and *hr
    // is set for the caller to return; on false, *hr stays unset and must not be read.
    if (!GetTrace()->ShouldFail(call.name)) return false;
    *hr = Fail(call, out, E_FAIL, "failure injected by the test");
    return true;
  }

  HRESULT CreateBuffer(const BufferDesc* desc, const SubresourceData* init, Buffer** out) override {
    Call& c = Rec("CreateBuffer", (desc ? DescText(*desc) : "null") + ", " + (init ? "<data>" : "null"));
    HRESULT hr;
    if (!desc) return Fail(c, out, E_INVALIDARG, "null description");
    // In this method and in CreateTexture2D the injected failure is decided before the description
    // is examined, so it wins over any other error except a null description.
    if (Injected(c, out, &hr)) return hr;
    const BufferDesc& d = *desc;
    if (d.ByteWidth == 0) return Fail(c, out, E_INVALIDARG, "ByteWidth 0");
    // A limit of 0 means there is none. Going over it is reported as out of memory, not as a bad
    // argument, so callers can tell the two apart.
    if (GetOptions().maxBufferBytes != 0 && d.ByteWidth > GetOptions().maxBufferBytes)
      return Fail(c, out, E_OUTOFMEMORY, "larger than the device's limit for one resource");
    // For example, 32 bytes pass and 20 are refused.
    if ((d.BindFlags & D3D11_BIND_CONSTANT_BUFFER) && d.ByteWidth % 16 != 0)
      return Fail(c, out, E_INVALIDARG, "constant buffer size not a multiple of 16");
    // The stride is tested for 0 first, as the remainder would otherwise divide by zero. With a
    // stride of 12, 48 bytes pass and 50 do not.
    if ((d.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) &&
        (d.StructureByteStride == 0 || d.ByteWidth % d.StructureByteStride != 0))
      return Fail(c, out, E_INVALIDARG, "structured buffer with a bad stride");
    if (HRESULT u = CheckUsage(d.Usage, d.BindFlags, d.CPUAccessFlags, init != nullptr); Failed(u))
      return Fail(c, out, u, "usage, bind flags and CPU access do not fit together");
    if (init && !init->pSysMem) return Fail(c, out, E_INVALIDARG, "initial data without bytes");
    // Everything that can be refused has been refused by now, so no failure path has to release
    // the buffer.
    auto* b = new TBuffer(SharedTrace(), d);
    if (init) {
      auto& bytes = b->storage.Bytes(b->storage.subs[0]);
      // The length comes from the buffer's storage, so the caller's memory must hold at least that
      // many bytes. The record gets a copy of its own, which later writes to the buffer do not
      // alter.
      std::memcpy(bytes.data(), init->pSysMem, bytes.size());
      c.data = bytes;
    }
    c.result = b->TrackedName();
    return Hand(out, b);
  }

  HRESULT CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* init, Texture2D** out) override {
    Call& c = Rec("CreateTexture2D", (desc ? DescText(*desc) : "null") + ", " + (init ? "<data>" : "null"));
    HRESULT hr;
    if (!desc) return Fail(c, out, E_INVALIDARG, "null description");
    if (Injected(c, out, &hr)) return hr;
    Texture2DDesc d = *desc;
    if (d.Width == 0 || d.Height == 0 || d.Width > 16384 || d.Height > 16384)
      return Fail(c, out, E_INVALIDARG, "size out of range");
    if (d.ArraySize == 0 || d.ArraySize > 2048) return Fail(c, out, E_INVALIDARG, "bad ArraySize");
    if (FormatSize(d.Format) == 0) return Fail(c, out, E_INVALIDARG, "unsupported format");
    if (d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0)
      return Fail(c, out, E_INVALIDARG, "multisampling is not supported");
    // The longest possible chain for this size; 256x64 gives 9 levels. A request for 0 levels
    // passes the check and is replaced by the full chain below.
    const uint32_t mips = MipCount(d.Width, d.Height);
    if (d.MipLevels > mips) return Fail(c, out, E_INVALIDARG, "too many mip levels");
    if (HRESULT u = CheckUsage(d.Usage, d.BindFlags, d.CPUAccessFlags, init != nullptr); Failed(u))
      return Fail(c, out, u, "usage, bind flags and CPU access do not fit together");
    if (d.BindFlags & (D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER))
      return Fail(c, out, E_INVALIDARG, "buffer bind flags on a texture");
    const bool depth = d.Format == DXGI_FORMAT_D32_FLOAT || d.Format == DXGI_FORMAT_R32_TYPELESS;
    // A depth binding takes one of the two formats accepted above and excludes being a render
    // target or an unordered-access resource at the same time.
    if ((d.BindFlags & D3D11_BIND_DEPTH_STENCIL) && !depth)
      return Fail(c, out, E_INVALIDARG, "depth binding needs a depth format");
    if ((d.BindFlags & D3D11_BIND_DEPTH_STENCIL) &&
        (d.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS)))
      return Fail(c, out, E_INVALIDARG, "depth binding with render-target or unordered-access binding");
    // The texture keeps the resolved number of levels, so views made from its description see the
    // real count, while the recorded arguments still show the 0 the caller passed.
    Texture2DDesc stored = d;
    if (stored.MipLevels == 0) stored.MipLevels = mips;
    auto* t = new TTexture(SharedTrace(), stored, GetOptions().textureRowPadding);
    if (init) {
      // The caller's array needs one entry per subresource, in the order of the storage; its
      // length is not passed, so it cannot be checked.
      for (size_t i = 0; i < t->storage.subs.size(); ++i) {
        Storage::Sub& sub = t->storage.subs[i];
        if (!init[i].pSysMem) {
          // The texture exists already at this point, so its only reference must be dropped before
          // the failure is returned, or it would leak.
          t->Release();
          return Fail(c, out, E_INVALIDARG, "initial data without bytes");
        }
        auto& bytes = t->storage.Bytes(sub);
        const uint32_t rowBytes = sub.width * FormatSize(stored.Format);
        // Copying goes row by row because the two pitches are independent: the source steps by
        // SysMemPitch and the storage by its own rowPitch, which the row padding option can
        // affect. The pixel bytes of a row are copied and the padding is not.
        for (uint32_t y = 0; y < sub.height; ++y)
          std::memcpy(bytes.data() + size_t(y) * sub.rowPitch,
                      static_cast<const uint8_t*>(init[i].pSysMem) + size_t(y) * init[i].SysMemPitch,
                      rowBytes);
        // Just the first subresource goes into the record, in its stored layout with any row
        // padding.
        if (i == 0) c.data = bytes;
      }
    }
    c.result = t->TrackedName();
    return Hand(out, t);
  }

  // Checks a resource's usage against its bindings and CPU access.
  static HRESULT CheckUsage(Usage usage, uint32_t bind, uint32_t cpu, bool hasInit) {
    // Default resources allow no CPU access; immutable ones need initial data as well, because
    // nothing can fill them later. Dynamic ones allow exactly write access and no binding through
    // which the GPU would write.
    switch (usage) {
      case D3D11_USAGE_DEFAULT:
        return cpu == 0 ? S_OK : E_INVALIDARG;
      case D3D11_USAGE_IMMUTABLE:
        return cpu == 0 && hasInit && !(bind & D3D11_BIND_UNORDERED_ACCESS) ? S_OK : E_INVALIDARG;
      case D3D11_USAGE_DYNAMIC:
        return cpu == D3D11_CPU_ACCESS_WRITE &&
                       !(bind &
                         (D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL))
                   ? S_OK
                   : E_INVALIDARG;
      case D3D11_USAGE_STAGING:
        // Staging resources cannot be bound and need CPU access. The mask removes the read and
        // write bits, so either or both pass and any other bit is refused.
        return bind == 0 && cpu != 0 && (cpu & ~uint32_t(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) == 0
                   ? S_OK
                   : E_INVALIDARG;
    }
    // Reached for a usage value outside the four cases, which a caller can produce by a cast.
    return E_INVALIDARG;
  }

  static bool BufferRangeOk(TBuffer* b, Format format, uint32_t first, uint32_t count) {
    const uint32_t e = BufferViewElementSize(b->Desc(), format);
    // An element size of 0 marks a format that does not suit the buffer, and it is ruled out
    // before the range is measured in elements.
    return e != 0 && ElementRangeFits(b->Desc().ByteWidth, e, first, count);
  }

  // The description a view gets when none is given: the texture's own format, 2D, every mip
  // level for shader-resource views and level 0 for the others.
  static ShaderResourceViewDesc DefaultDesc(const Texture2DDesc& t, const ShaderResourceViewDesc*) {
    ShaderResourceViewDesc d{};
    d.Format = t.Format;
    d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    d.Texture2D.MipLevels = t.MipLevels;
    return d;
  }
  static RenderTargetViewDesc DefaultDesc(const Texture2DDesc& t, const RenderTargetViewDesc*) {
    // Value initialisation leaves the mip slice at 0, which is how level 0 is chosen here and in
    // the two overloads below.
    RenderTargetViewDesc d{};
    d.Format = t.Format;
    d.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    return d;
  }
  static DepthStencilViewDesc DefaultDesc(const Texture2DDesc& t, const DepthStencilViewDesc*) {
    DepthStencilViewDesc d{};
    d.Format = t.Format;
    d.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    return d;
  }
  static UnorderedAccessViewDesc DefaultDesc(const Texture2DDesc& t, const UnorderedAccessViewDesc*) {
    UnorderedAccessViewDesc d{};
    d.Format = t.Format;
    d.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
    return d;
  }

  // Every view: a resource with the binding; for shader-resource and unordered-access views a
  // buffer with a buffer description that fits it, otherwise a texture and a description (or
  // the default one) that fits it. Render-target and depth-stencil views take only textures.
  template <class TImpl, class TDesc, class TOut>
  HRESULT CreateView(const char* name, const char* kind, Resource* resource, const TDesc* desc, uint32_t bind,
                     const char* unbound, TOut** out) {
    // Whether buffers are accepted follows from the description type having a Buffer member.
    // Adding such a member to the render-target or depth description would open those views to
    // buffers too.
    constexpr bool kBufferViews = requires { desc->Buffer; };
    Call& c = Rec(name, ObjText(resource) + ", " + (desc ? DescText(*desc) : "null"));
    HRESULT hr;
    if constexpr (kBufferViews) {
      if (!StorageOf(resource)) return Fail(c, out, E_INVALIDARG, "no resource");
    } else {
      // StorageOf is asked first, so the cast runs on a resource the backend knows and gets null
      // otherwise.
      if (!dynamic_cast<TTexture*>(StorageOf(resource) ? resource : nullptr))
        return Fail(c, out, E_INVALIDARG, "no texture");
    }
    if (Injected(c, out, &hr)) return hr;
    if (!HasBind(resource, bind)) return Fail(c, out, E_INVALIDARG, unbound);
    TDesc d{};
    TBuffer* b = nullptr;
    if constexpr (kBufferViews) b = dynamic_cast<TBuffer*>(resource);
    // A buffer has no default description, so one must be given; a texture may do without.
    if (b) {
      if constexpr (kBufferViews) {
        if (!IsBufferViewDesc(desc))
          return Fail(c, out, E_INVALIDARG, "a buffer view needs a buffer description");
        if (!BufferRangeOk(b, desc->Format, desc->Buffer.FirstElement, desc->Buffer.NumElements))
          return Fail(c, out, E_INVALIDARG, "element range or format does not fit the buffer");
        // Decided at compile time: of the descriptions with a Buffer member, those without Flags
        // have no counter to check, and this block is dropped for them.
        if constexpr (requires { desc->Buffer.Flags; }) {
          if (!CounterFits(b->Desc(), *desc))
            return Fail(c, out, E_INVALIDARG, "a hidden counter needs a structured view");
        }
        d = *desc;
      }
    } else {
      // The cast cannot give null: HasBind has let through buffers and textures alone, and buffers
      // took the other branch.
      auto* t = dynamic_cast<TTexture*>(resource);
      d = desc ? *desc : DefaultDesc(t->Desc(), desc);
      if (!TextureViewFits(t->Desc(), d))
        return Fail(c, out, E_INVALIDARG, "view description does not fit the texture");
    }
    // The view stores the resolved description, so one created from a null description still
    // reports concrete values.
    auto* v = new TImpl(SharedTrace(), kind, resource, d);
    c.result = v->TrackedName();
    return Hand(out, v);
  }

  HRESULT CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc,
                                   ShaderResourceView** out) override {
    return CreateView<TSrv>("CreateShaderResourceView", "srv", resource, desc, D3D11_BIND_SHADER_RESOURCE,
                            "resource not bound as shader resource", out);
  }
  HRESULT CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* desc,
                                 RenderTargetView** out) override {
    return CreateView<TRtv>("CreateRenderTargetView", "rtv", resource, desc, D3D11_BIND_RENDER_TARGET,
                            "texture not bound as render target", out);
  }
  HRESULT CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* desc,
                                 DepthStencilView** out) override {
    return CreateView<TDsv>("CreateDepthStencilView", "dsv", resource, desc, D3D11_BIND_DEPTH_STENCIL,
                            "texture not bound as depth stencil", out);
  }
  HRESULT CreateUnorderedAccessView(Resource* resource, const UnorderedAccessViewDesc* desc,
                                    UnorderedAccessView** out) override {
    return CreateView<TUav>("CreateUnorderedAccessView", "uav", resource, desc, D3D11_BIND_UNORDERED_ACCESS,
                            "resource not bound for unordered access", out);
  }

  template <class Base>
  HRESULT CreateCode(const char* name, const char* kind, const void* code, size_t size, ClassLinkage* linkage,
                     Base** out) {
    Call& c = Rec(name, "<" + std::to_string(size) + " bytes>, " + (linkage ? "linkage" : "null"));
    HRESULT hr;
    // The bytes are not examined, so any non-empty block counts as a shader. Here the injected
    // failure is asked for after the argument checks.
    if (!code || size == 0) return Fail(c, out, E_INVALIDARG, "no code");
    if (linkage) return Fail(c, out, E_INVALIDARG, "class linkage is not supported");
    if (Injected(c, out, &hr)) return hr;
    auto* s = new TCode<Base>(SharedTrace(), kind, code, size);
    c.result = s->TrackedName();
    return Hand(out, s);
  }
  HRESULT CreateVertexShader(const void* code, size_t size, ClassLinkage* linkage,
                             VertexShader** out) override {
    return CreateCode("CreateVertexShader", "vs", code, size, linkage, out);
  }
  HRESULT CreatePixelShader(const void* code, size_t size, ClassLinkage* linkage,
                            PixelShader** out) override {
    return CreateCode("CreatePixelShader", "ps", code, size, linkage, out);
  }
  HRESULT CreateGeometryShader(const void* code, size_t size, ClassLinkage* linkage,
                               GeometryShader** out) override {
    return CreateCode("CreateGeometryShader", "gs", code, size, linkage, out);
  }
  HRESULT CreateComputeShader(const void* code, size_t size, ClassLinkage* linkage,
                              ComputeShader** out) override {
    return CreateCode("CreateComputeShader", "cs", code, size, linkage, out);
  }

  HRESULT CreateInputLayout(const InputElementDesc* elements, uint32_t n, const void* code, size_t size,
                            InputLayout** out) override {
    Call& c = Rec("CreateInputLayout",
                  ArrayText(elements, n, [](const InputElementDesc& e) { return DescText(e); }) + ", " +
                      std::to_string(n) + ", <" + std::to_string(size) + " bytes>");
    HRESULT hr;
    if (!elements || n == 0 || n > 32) return Fail(c, out, E_INVALIDARG, "no elements or too many");
    for (uint32_t i = 0; i < n; ++i) {
      // The slot limit of 16 equals the number of vertex-buffer slots in the context. The
      // complaint names the first bad element by its index.
      if (!elements[i].SemanticName || FormatSize(elements[i].Format) == 0 || elements[i].InputSlot >= 16)
        return Fail(c, out, E_INVALIDARG, "element " + std::to_string(i) + " is not valid");
    }
    if (!code || size == 0) return Fail(c, out, E_INVALIDARG, "no vertex shader code");
    if (Injected(c, out, &hr)) return hr;
    // The layout object keeps the shader code it was made for; the elements survive in the
    // recorded arguments only, and they are not compared with the shader's inputs.
    auto* l = new TCode<InputLayout>(SharedTrace(), "il", code, size);
    c.result = l->TrackedName();
    return Hand(out, l);
  }

  template <class Base, class Desc>
  HRESULT CreateState(const char* name, const char* kind, const Desc* desc, Base** out) {
    Call& c = Rec(name, desc ? DescText(*desc) : "null");
    HRESULT hr;
    if (!desc) return Fail(c, out, E_INVALIDARG, "null description");
    if (Injected(c, out, &hr)) return hr;
    // Every call builds a new object, even for a description used before, so equal states can be
    // told apart by their names in the trace.
    auto* s = new TState<Base, Desc>(SharedTrace(), kind, *desc);
    c.result = s->TrackedName();
    return Hand(out, s);
  }
  HRESULT CreateRasterizerState(const RasterizerDesc* desc, RasterizerState** out) override {
    // A null description skips this test and is refused in CreateState. The failing branch records
    // the call itself because it does not get there, so either way there is exactly one record.
    if (desc && (desc->FillMode < D3D11_FILL_WIREFRAME || desc->FillMode > D3D11_FILL_SOLID ||
                 desc->CullMode < D3D11_CULL_NONE || desc->CullMode > D3D11_CULL_BACK)) {
      Call& c = Rec("CreateRasterizerState", DescText(*desc));
      return Fail(c, out, E_INVALIDARG, "fill or cull mode out of range");
    }
    return CreateState("CreateRasterizerState", "rs", desc, out);
  }
  HRESULT CreateBlendState(const BlendDesc* desc, BlendState** out) override {
    return CreateState("CreateBlendState", "bs", desc, out);
  }
  HRESULT CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** out) override {
    return CreateState("CreateDepthStencilState", "dss", desc, out);
  }
  HRESULT CreateSamplerState(const SamplerDesc* desc, SamplerState** out) override {
    return CreateState("CreateSamplerState", "ss", desc, out);
  }
  HRESULT CreateQuery(const QueryDesc* desc, Query** out) override {
    // The same division as for rasterizer states: the record is written here for a refused type
    // and in CreateState otherwise.
    if (desc && desc->Query != D3D11_QUERY_TIMESTAMP && desc->Query != D3D11_QUERY_TIMESTAMP_DISJOINT) {
      Call& c = Rec("CreateQuery", DescText(*desc));
      return Fail(c, out, E_INVALIDARG, "unsupported query type");
    }
    return CreateState("CreateQuery", "q", desc, out);
  }

  void GetImmediateContext(Context** context) override {
    // The call is not recorded. Each caller gets its own reference to the one context, so state
    // set through one pointer is visible through the others.
    if (!context) return;
    *context = context_.Get();
    (*context)->AddRef();
  }

  std::string AdapterDescription() const override { return "trace backend (no GPU)"; }

 private:
  Ref<Context> context_;
};

// Holds the single back buffer and the resolved description. Presenting shows nothing; it records
// the call and counts the successful ones. The object has its own share in the trace and no link
// to the device.
class TSwapChain final : public RefCounted<SwapChain>, public Tracked {
 public:
  TSwapChain(TracePtr trace, const SwapChainDesc& desc, TTexture* backBuffer)
      : Tracked(trace, "sc#" + std::to_string(trace->NextId("sc"))), desc_(desc), backBuffer_(backBuffer) {
    Track(this);
  }
  HRESULT GetBuffer(uint32_t index, Texture2D** buffer) override {
    if (buffer && index != 0) Complain("GetBuffer: only buffer 0 exists");
    // The failure is asked for when the request is otherwise valid, so a wrong index does not
    // reach it. This call writes to the debug output but is not recorded.
    if (buffer && index == 0 && GetTrace()->ShouldFail("GetBuffer")) {
      *buffer = nullptr;
      Complain("GetBuffer failed: failure injected by the test");
      return E_FAIL;
    }
    return GetOnlyBackBuffer(backBuffer_.Get(), index, buffer);
  }
  HRESULT Present(uint32_t syncInterval, uint32_t flags) override {
    Call& c = GetTrace()->Record(Source::SwapChain, "Present",
                                 std::to_string(syncInterval) + ", " + std::to_string(flags));
    HRESULT hr = GetTrace()->ShouldFail("Present") ? E_FAIL : S_OK;
    // Failed presents are recorded but not counted, so the count can be lower than the number of
    // Present records.
    if (Succeeded(hr)) GetTrace()->CountPresent();
    c.result = std::to_string(hr);
    return hr;
  }
  HRESULT GetDesc(SwapChainDesc* desc) override { return GetKeptDesc(desc_, desc); }
  HRESULT MakeWindowAssociation(WindowHandle window, uint32_t flags) override {
    char text[64];
    // The handle's value is left out of the text, which keeps traces comparable between runs. The
    // longest text, a window with eight hex digits, fits the array easily.
    std::snprintf(text, sizeof(text), "%s, 0x%x", window ? "window" : "null", static_cast<unsigned>(flags));
    Call& c = GetTrace()->Record(Source::SwapChain, "MakeWindowAssociation", text);
    c.result = std::to_string(S_OK);
    return S_OK;
  }

 private:
  // Kept with the final size, that is, after a width or height of 0 has been replaced by the
  // configured one.
  SwapChainDesc desc_;
  // The swap chain's own reference; textures handed out by GetBuffer are this same object.
  Ref<Texture2D> backBuffer_;
};

}  // namespace
}  // namespace trace::detail

// The result is null once the last object holding the trace is gone. The temporary lock ends with
// this statement, so the pointer does not extend the trace's life.
trace::Trace* trace::Current() { return detail::CurrentTrace().lock().get(); }

HRESULT CreateDeviceAndSwapChain(Adapter* adapter, DriverType driverType, void* software, uint32_t flags,
                                 const FeatureLevel* featureLevels, uint32_t numFeatureLevels,
                                 uint32_t sdkVersion, const SwapChainDesc* swapChainDesc,
                                 SwapChain** swapChain, Device** device, FeatureLevel* achievedLevel,
                                 Context** context) {
  using namespace trace::detail;
  // The outputs are cleared before the first check, so every early return leaves them null.
  if (swapChain) *swapChain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  const trace::Options& options = trace::GetOptions();
  if (options.failDeviceCreation) {
    Complain("CreateDeviceAndSwapChain failed: failure injected by the test");
    return E_FAIL;
  }
  if (adapter || software || flags != 0 || sdkVersion != D3D11_SDK_VERSION ||
      (driverType != D3D_DRIVER_TYPE_HARDWARE && driverType != D3D_DRIVER_TYPE_UNKNOWN)) {
    Complain("CreateDeviceAndSwapChain: unsupported adapter, driver type, flags or SDK version");
    return E_INVALIDARG;
  }
  // A null list accepts the default level. A list that is given must contain 11.0, so one with a
  // count of 0 is refused.
  if (featureLevels) {
    bool found = false;
    for (uint32_t i = 0; i < numFeatureLevels; ++i) found |= featureLevels[i] == D3D_FEATURE_LEVEL_11_0;
    if (!found) {
      Complain("CreateDeviceAndSwapChain: no supported feature level requested");
      return E_INVALIDARG;
    }
  }
  SwapChainDesc desc{};
  // The description is checked whenever it is given, even if no swap chain is asked for. A width
  // or height of 0 is replaced separately, so 0x600 keeps its height of 600 and takes the
  // configured width.
  if (swapChainDesc) {
    desc = *swapChainDesc;
    if (desc.BufferDesc.Format != DXGI_FORMAT_R8G8B8A8_UNORM || desc.BufferCount == 0 ||
        desc.SampleDesc.Count != 1) {
      Complain("CreateDeviceAndSwapChain: unsupported swap chain description");
      return E_INVALIDARG;
    }
    if (desc.BufferDesc.Width == 0) desc.BufferDesc.Width = options.backBufferWidth;
    if (desc.BufferDesc.Height == 0) desc.BufferDesc.Height = options.backBufferHeight;
  } else if (swapChain) {
    Complain("CreateDeviceAndSwapChain: a swap chain needs a description");
    return E_INVALIDARG;
  }

  auto trace = std::make_shared<trace::Trace>();
  // The current trace changes after all the checks, so a refused call leaves the previous one in
  // place. The local pointer keeps the new trace alive until the objects hold it.
  CurrentTrace() = trace;
  auto* dev = new TDevice(trace);
  if (swapChainDesc && swapChain) {
    const Texture2DDesc bb = BackBufferDesc(desc.BufferDesc.Width, desc.BufferDesc.Height,
                                            DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    auto* backBuffer = new TTexture(trace, bb, options.textureRowPadding);
    *swapChain = new TSwapChain(trace, desc, backBuffer);
    // The swap chain has taken its own reference, so the one from construction is dropped here and
    // the back buffer goes away with its last user.
    backBuffer->Release();
  }
  // This has to come before the device may be released below, since it is the device that holds
  // the context. A caller that asks for the context alone keeps it alive by this reference.
  if (context) dev->GetImmediateContext(context);
  if (achievedLevel) *achievedLevel = D3D_FEATURE_LEVEL_11_0;
  if (device) {
    *device = dev;
  } else {
    // Nobody asked for the device, so its only reference is dropped. The swap chain and context
    // stay usable, as neither depends on it.
    dev->Release();
  }
  return S_OK;
}

}  // namespace gfx
