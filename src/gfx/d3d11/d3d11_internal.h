// The Direct3D 11 backend's objects. Private to src/gfx/d3d11/.
//
// Every gfx object here is a thin wrapper that owns one reference to the real Direct3D 11 (or
// DXGI) object and forwards to it; descriptions are copied field by field, since gfx's enum
// values are the platform's numbers. Views keep their gfx resource alive (GetResource hands it
// out); the context keeps the gfx objects its getters return (see D3D11Context).
//
// Include order matters: the gfx headers declare names (S_OK, D3DCOMPILE_DEBUG, ...) that the
// Windows headers define as macros, so they come first. Below, real Windows types are always
// written with a leading "::" (inside namespace gfx, plain ID3D11Device means gfx's alias).
#pragma once

#include <cstdint>
#include <string>

#include "gfx/d3d11/d3d11_native.h"
#include "gfx/gfx.h"
#include "gfx/hlsl.h"
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the DXGI and D3D11 headers rely on its types.
#include <d3d11.h>
#include <dxgi.h>

namespace gfx::d3d11 {

// Writes "gfx_d3d11: <text>\n" to the debug output, the text formatted with the C rules, whole.
void Report(const char* format, ...) PENUMBRIX_PRINTF_FORMAT(1, 2);
// Writes "gfx_d3d11: <text> (0x<hr>)\n": a call that returned the failure code hr.
void ReportResult(long hr, const char* format, ...) PENUMBRIX_PRINTF_FORMAT(2, 3);

// Releases a COM object and nulls the pointer.
template <class T>
void SafeRelease(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// A gfx object of interface Base wrapping one real object of type N (one reference owned).
template <class Base, class N>
class Wrapped : public RefCounted<Base> {
 public:
  explicit Wrapped(N* object) : native(object) {}
  N* native;

 protected:
  ~Wrapped() override { SafeRelease(native); }
};

// --- resources ---

class D3D11Buffer final : public Wrapped<Buffer, ::ID3D11Buffer> {
 public:
  using Wrapped::Wrapped;
  void GetType(ResourceDimension* d) override { *d = D3D11_RESOURCE_DIMENSION_BUFFER; }
  void GetDesc(BufferDesc* desc) override;
};

class D3D11Texture2D final : public Wrapped<Texture2D, ::ID3D11Texture2D> {
 public:
  using Wrapped::Wrapped;
  void GetType(ResourceDimension* d) override { *d = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
  void GetDesc(Texture2DDesc* desc) override;
};

// The real resource behind a gfx resource of this backend; null for null.
::ID3D11Resource* NativeResource(Resource* resource);

// --- views ---

template <class Base, class N>
class WrappedView : public Wrapped<Base, N> {
 public:
  WrappedView(N* object, Resource* viewed) : Wrapped<Base, N>(object), resource(viewed) {}
  void GetResource(Resource** out) override {
    if (out) {
      resource.Get()->AddRef();
      *out = resource.Get();
    }
  }
  Ref<Resource> resource;
};

class D3D11ShaderResourceView final : public WrappedView<ShaderResourceView, ::ID3D11ShaderResourceView> {
 public:
  using WrappedView::WrappedView;
  void GetDesc(ShaderResourceViewDesc* desc) override;
};
class D3D11RenderTargetView final : public WrappedView<RenderTargetView, ::ID3D11RenderTargetView> {
 public:
  using WrappedView::WrappedView;
  void GetDesc(RenderTargetViewDesc* desc) override;
};
class D3D11DepthStencilView final : public WrappedView<DepthStencilView, ::ID3D11DepthStencilView> {
 public:
  using WrappedView::WrappedView;
  void GetDesc(DepthStencilViewDesc* desc) override;
};
class D3D11UnorderedAccessView final : public WrappedView<UnorderedAccessView, ::ID3D11UnorderedAccessView> {
 public:
  using WrappedView::WrappedView;
  void GetDesc(UnorderedAccessViewDesc* desc) override;
};

// --- shaders, layouts, states, queries ---

using D3D11VertexShader = Wrapped<VertexShader, ::ID3D11VertexShader>;
using D3D11PixelShader = Wrapped<PixelShader, ::ID3D11PixelShader>;
using D3D11GeometryShader = Wrapped<GeometryShader, ::ID3D11GeometryShader>;
using D3D11ComputeShader = Wrapped<ComputeShader, ::ID3D11ComputeShader>;
using D3D11InputLayout = Wrapped<InputLayout, ::ID3D11InputLayout>;

// States keep the gfx description they were created from (GetDesc returns it unchanged).
template <class Base, class N, class Desc>
class WrappedState final : public Wrapped<Base, N> {
 public:
  WrappedState(N* object, const Desc& d) : Wrapped<Base, N>(object), desc(d) {}
  void GetDesc(Desc* out) override { *out = desc; }
  Desc desc;
};
using D3D11RasterizerState = WrappedState<RasterizerState, ::ID3D11RasterizerState, RasterizerDesc>;
using D3D11BlendState = WrappedState<BlendState, ::ID3D11BlendState, BlendDesc>;
using D3D11DepthStencilState = WrappedState<DepthStencilState, ::ID3D11DepthStencilState, DepthStencilDesc>;
using D3D11SamplerState = WrappedState<SamplerState, ::ID3D11SamplerState, SamplerDesc>;
using D3D11Query = WrappedState<Query, ::ID3D11Query, QueryDesc>;

// The real object of a gfx object of this backend (null for null). The casts are safe because
// a device only ever sees objects it created.
template <class N, class Base>
N* Native(Base* object) {
  if (!object) return nullptr;
  return static_cast<Wrapped<Base, N>*>(object)->native;
}

// --- device, context, swap chain ---

class D3D11Device final : public Wrapped<Device, ::ID3D11Device> {
 public:
  using Wrapped::Wrapped;

  HRESULT CreateBuffer(const BufferDesc* desc, const SubresourceData* initialData, Buffer** buffer) override;
  HRESULT CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* initialData,
                          Texture2D** texture) override;
  HRESULT CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc,
                                   ShaderResourceView** view) override;
  HRESULT CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* desc,
                                 RenderTargetView** view) override;
  HRESULT CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* desc,
                                 DepthStencilView** view) override;
  HRESULT CreateUnorderedAccessView(Resource* resource, const UnorderedAccessViewDesc* desc,
                                    UnorderedAccessView** view) override;
  HRESULT CreateVertexShader(const void* bytecode, size_t bytecodeLength, ClassLinkage* classLinkage,
                             VertexShader** shader) override;
  HRESULT CreatePixelShader(const void* bytecode, size_t bytecodeLength, ClassLinkage* classLinkage,
                            PixelShader** shader) override;
  HRESULT CreateGeometryShader(const void* bytecode, size_t bytecodeLength, ClassLinkage* classLinkage,
                               GeometryShader** shader) override;
  HRESULT CreateComputeShader(const void* bytecode, size_t bytecodeLength, ClassLinkage* classLinkage,
                              ComputeShader** shader) override;
  HRESULT CreateInputLayout(const InputElementDesc* elements, uint32_t numElements, const void* bytecode,
                            size_t bytecodeLength, InputLayout** layout) override;
  HRESULT CreateRasterizerState(const RasterizerDesc* desc, RasterizerState** state) override;
  HRESULT CreateBlendState(const BlendDesc* desc, BlendState** state) override;
  HRESULT CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** state) override;
  HRESULT CreateSamplerState(const SamplerDesc* desc, SamplerState** state) override;
  HRESULT CreateQuery(const QueryDesc* desc, Query** query) override;
  std::string AdapterDescription() const override;
  // Adds a reference to the context wrapper, creating it when none lives.
  void GetImmediateContext(Context** context) override;

  // Called by the context wrapper's destructor.
  void ContextGone() { context_ = nullptr; }

 private:
  // Not a reference: the context holds one to the device instead (a cycle would keep both
  // alive forever). The wrapper is made again when a caller asks after the last one died.
  Context* context_ = nullptr;
};

// A new context wrapper (one reference) over the device's immediate context; it holds a
// reference to the device wrapper and tells it when it dies.
Context* CreateContext(D3D11Device* device);

}  // namespace gfx::d3d11
