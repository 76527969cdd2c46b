// The device, the swap chain and CreateDeviceAndSwapChain on Direct3D 11 and DXGI.
//
// With a window the swap chain is DXGI's, created together with the device exactly as described
// by the caller. Without one (headless runs and tests) the device is created alone and the
// "swap chain" is a render-target texture of the requested size that Present only flushes.
#include <cstdarg>
#include <vector>

#include "gfx/backend_rules.h"
#include "gfx/d3d11/d3d11_internal.h"
#include "platform/platform.h"

namespace gfx::d3d11 {

// The text is formatted in full first and then passed on as an argument to "%s", so a percent sign
// that ends up in it is printed as it stands rather than read as a second format.
void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatTextV(format, args);
  va_end(args);
  platform::DebugPrint("gfx_d3d11: %s\n", text.c_str());
}

// Works like Report but appends the result code. The cast to unsigned long matches %08lX, so a
// negative result shows its familiar hexadecimal form: E_INVALIDARG ends the line with
// (0x80070057).
void ReportResult(long hr, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatTextV(format, args);
  va_end(args);
  platform::DebugPrint("gfx_d3d11: %s (0x%08lX)\n", text.c_str(), static_cast<unsigned long>(hr));
}

namespace {

// Stores a new wrapper in *out when creation succeeded, or reports the failure. A null out
// (argument validation only) turns the real call's S_FALSE into S_OK.
template <class Base, class WrapperFactory>
HRESULT Finish(const std::string& what, long hr, Base** out, WrapperFactory make) {
  // All the Create methods end here with the native result. Their label is built before the call,
  // even when creation succeeds, and is used only in this branch. The caller gets the native code
  // unchanged, and *out is null after a failure.
  if (FAILED(hr)) {
    ReportResult(hr, "%s failed", what.c_str());
    if (out) *out = nullptr;
    return hr;
  }
  // make() runs only when creation succeeded and the caller passed an out pointer. Those are the
  // conditions under which the caller's created variable was filled in, so the lambda never wraps
  // a pointer that was not asked for.
  if (out) *out = make();
  return S_OK;
}

::D3D11_BUFFER_DESC ToNative(const BufferDesc& d) {
  ::D3D11_BUFFER_DESC n{};
  n.ByteWidth = d.ByteWidth;
  // Enumerations cross between gfx and Direct3D as plain casts, here and throughout the file. A
  // gfx value must therefore keep the native number; renumbering one would silently select another
  // native mode.
  n.Usage = static_cast<D3D11_USAGE>(d.Usage);
  n.BindFlags = d.BindFlags;
  n.CPUAccessFlags = d.CPUAccessFlags;
  n.MiscFlags = d.MiscFlags;
  n.StructureByteStride = d.StructureByteStride;
  return n;
}

D3D11_TEXTURE2D_DESC ToNative(const Texture2DDesc& d) {
  D3D11_TEXTURE2D_DESC n{};
  n.Width = d.Width;
  n.Height = d.Height;
  n.MipLevels = d.MipLevels;
  n.ArraySize = d.ArraySize;
  n.Format = static_cast<::DXGI_FORMAT>(d.Format);
  n.SampleDesc.Count = d.SampleDesc.Count;
  n.SampleDesc.Quality = d.SampleDesc.Quality;
  n.Usage = static_cast<D3D11_USAGE>(d.Usage);
  n.BindFlags = d.BindFlags;
  n.CPUAccessFlags = d.CPUAccessFlags;
  n.MiscFlags = d.MiscFlags;
  return n;
}

// Reinterprets the caller's data in place instead of copying it. The pointer may lead to an array
// with one entry per subresource, whose length is not known here: a texture with 4 mip levels and
// 2 array slices needs 4 * 2 = 8 entries. Null stays null, meaning no initial data.
const D3D11_SUBRESOURCE_DATA* ToNative(const SubresourceData* data) {
  // The two assertions guard the reinterpretation. A changed size would misplace every array entry
  // after the first, and a moved SysMemPitch would make the runtime read the wrong row pitch.
  static_assert(sizeof(SubresourceData) == sizeof(D3D11_SUBRESOURCE_DATA));
  static_assert(offsetof(SubresourceData, SysMemPitch) == offsetof(D3D11_SUBRESOURCE_DATA, SysMemPitch));
  return reinterpret_cast<const D3D11_SUBRESOURCE_DATA*>(data);
}

}  // namespace

// --- resources and views ---

void D3D11Buffer::GetDesc(BufferDesc* desc) {
  ::D3D11_BUFFER_DESC n{};
  // Descriptions of resources and views are read back from the native object rather than
  // remembered, so they show what the runtime really created.
  native->GetDesc(&n);
  *desc = BufferDesc{n.ByteWidth, static_cast<Usage>(n.Usage), n.BindFlags, n.CPUAccessFlags,
                     n.MiscFlags, n.StructureByteStride};
}

void D3D11Texture2D::GetDesc(Texture2DDesc* desc) {
  D3D11_TEXTURE2D_DESC n{};
  // The values can differ from those requested at creation: a 256x256 texture created with
  // MipLevels 0, which asks for the full chain, reports 9 levels here (256, 128, and so on down to
  // 1).
  native->GetDesc(&n);
  *desc = Texture2DDesc{};
  desc->Width = n.Width;
  desc->Height = n.Height;
  desc->MipLevels = n.MipLevels;
  desc->ArraySize = n.ArraySize;
  desc->Format = static_cast<Format>(n.Format);
  desc->SampleDesc = {n.SampleDesc.Count, n.SampleDesc.Quality};
  desc->Usage = static_cast<Usage>(n.Usage);
  desc->BindFlags = n.BindFlags;
  desc->CPUAccessFlags = n.CPUAccessFlags;
  desc->MiscFlags = n.MiscFlags;
}

::ID3D11Resource* NativeResource(Resource* resource) {
  // A null resource gives a null native pointer. No reference is added for the caller, so the
  // result is good only while the wrapper keeps its native object.
  if (!resource) return nullptr;
  ResourceDimension dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  resource->GetType(&dimension);
  // The static casts are unchecked, so the resource must be a wrapper of this backend. Everything
  // that does not report itself as a buffer is taken for a 2D texture; a new kind of resource
  // needs its own branch here.
  if (dimension == D3D11_RESOURCE_DIMENSION_BUFFER) return static_cast<D3D11Buffer*>(resource)->native;
  return static_cast<D3D11Texture2D*>(resource)->native;
}

void D3D11ShaderResourceView::GetDesc(ShaderResourceViewDesc* desc) {
  D3D11_SHADER_RESOURCE_VIEW_DESC n{};
  native->GetDesc(&n);
  *desc = ShaderResourceViewDesc{};
  desc->Format = static_cast<Format>(n.Format);
  desc->ViewDimension = static_cast<SrvDimension>(n.ViewDimension);
  // The native description keeps its per-dimension members in a union, so only the one named by
  // ViewDimension may be read. For other dimensions both members keep the values of the fresh
  // description assigned above. A view created without a description still reports a concrete
  // format and dimension, because the runtime fills them in.
  if (n.ViewDimension == ::D3D11_SRV_DIMENSION_BUFFER)
    desc->Buffer = {n.Buffer.FirstElement, n.Buffer.NumElements};
  if (n.ViewDimension == ::D3D11_SRV_DIMENSION_TEXTURE2D)
    desc->Texture2D = {n.Texture2D.MostDetailedMip, n.Texture2D.MipLevels};
}

void D3D11RenderTargetView::GetDesc(RenderTargetViewDesc* desc) {
  D3D11_RENDER_TARGET_VIEW_DESC n{};
  native->GetDesc(&n);
  *desc = RenderTargetViewDesc{};
  desc->Format = static_cast<Format>(n.Format);
  desc->ViewDimension = static_cast<RtvDimension>(n.ViewDimension);
  // As in the shader-resource view, the union member is read only when the dimension says it is
  // the live one; other dimensions report just format and dimension.
  if (n.ViewDimension == ::D3D11_RTV_DIMENSION_TEXTURE2D) desc->Texture2D.MipSlice = n.Texture2D.MipSlice;
}

void D3D11DepthStencilView::GetDesc(DepthStencilViewDesc* desc) {
  D3D11_DEPTH_STENCIL_VIEW_DESC n{};
  native->GetDesc(&n);
  *desc = DepthStencilViewDesc{};
  desc->Format = static_cast<Format>(n.Format);
  desc->ViewDimension = static_cast<DsvDimension>(n.ViewDimension);
  desc->Flags = n.Flags;
  if (n.ViewDimension == ::D3D11_DSV_DIMENSION_TEXTURE2D) desc->Texture2D.MipSlice = n.Texture2D.MipSlice;
}

void D3D11UnorderedAccessView::GetDesc(UnorderedAccessViewDesc* desc) {
  D3D11_UNORDERED_ACCESS_VIEW_DESC n{};
  native->GetDesc(&n);
  *desc = UnorderedAccessViewDesc{};
  desc->Format = static_cast<Format>(n.Format);
  desc->ViewDimension = static_cast<UavDimension>(n.ViewDimension);
  // Buffer views also report their flags, which tell append, counter and raw views from plain
  // ones.
  if (n.ViewDimension == ::D3D11_UAV_DIMENSION_BUFFER)
    desc->Buffer = {n.Buffer.FirstElement, n.Buffer.NumElements, n.Buffer.Flags};
  if (n.ViewDimension == ::D3D11_UAV_DIMENSION_TEXTURE2D) desc->Texture2D.MipSlice = n.Texture2D.MipSlice;
}

// --- device ---

HRESULT D3D11Device::CreateBuffer(const BufferDesc* desc, const SubresourceData* initialData,
                                  Buffer** buffer) {
  // Each Create method clears its output before any check, so a caller that ignores the result
  // finds null rather than a stale pointer on every early return.
  if (buffer) *buffer = nullptr;
  if (!desc) return E_INVALIDARG;
  const ::D3D11_BUFFER_DESC n = ToNative(*desc);
  ::ID3D11Buffer* created = nullptr;
  // Passing null in place of &created asks the runtime to validate the arguments without creating
  // anything. This way a null out pointer from the caller never leaves behind a native object that
  // nobody would release.
  const long hr = native->CreateBuffer(&n, ToNative(initialData), buffer ? &created : nullptr);
  return Finish("CreateBuffer of " + std::to_string(desc->ByteWidth) + " bytes", hr, buffer,
                [&] { return new D3D11Buffer(created); });
}

HRESULT D3D11Device::CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* initialData,
                                     Texture2D** texture) {
  if (texture) *texture = nullptr;
  if (!desc) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC n = ToNative(*desc);
  ::ID3D11Texture2D* created = nullptr;
  const long hr = native->CreateTexture2D(&n, ToNative(initialData), texture ? &created : nullptr);
  // Size and format go into the label because a bad description is hard to identify from the code
  // alone. A failure reads, for example, "CreateTexture2D 1280x720 format 28 failed (0x80070057)".
  return Finish("CreateTexture2D " + std::to_string(desc->Width) + "x" + std::to_string(desc->Height) +
                    " format " + std::to_string(desc->Format),
                hr, texture, [&] { return new D3D11Texture2D(created); });
}

namespace {

// The interface's own rules, applied before the platform sees the call: the platform's runtime
// refuses the same calls, Wine's does not always.
HRESULT Refused(const char* what, const char* why) {
  // Logs the call and the broken rule. The caller's output needs no handling here, as the view
  // methods have cleared it before they test anything.
  ReportResult(E_INVALIDARG, "%s: %s", what, why);
  return E_INVALIDARG;
}

}  // namespace

HRESULT D3D11Device::CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc,
                                              ShaderResourceView** view) {
  if (view) *view = nullptr;
  // A missing resource is turned down without a log line, while a wrong binding below is reported,
  // since that one depends on how the resource was created.
  if (!resource) return E_INVALIDARG;
  // Bind flags form a mask and a resource may carry several, so the test is for the single bit. A
  // texture bound as render target and shader resource has 0x20 | 0x8 = 0x28, and 0x28 & 0x8 is
  // not zero, so it passes.
  if (!(BindFlagsOf(resource) & D3D11_BIND_SHADER_RESOURCE))
    return Refused("CreateShaderResourceView", "the resource lacks the shader-resource binding");
  D3D11_SHADER_RESOURCE_VIEW_DESC n{};
  if (desc) {
    n.Format = static_cast<::DXGI_FORMAT>(desc->Format);
    n.ViewDimension = static_cast<D3D11_SRV_DIMENSION>(desc->ViewDimension);
    // Buffer and Texture2D overlap in the native union, so exactly one of them may be filled in.
    // Writing both would let MostDetailedMip overwrite FirstElement.
    if (desc->ViewDimension == D3D11_SRV_DIMENSION_BUFFER) {
      n.Buffer.FirstElement = desc->Buffer.FirstElement;
      n.Buffer.NumElements = desc->Buffer.NumElements;
    } else {
      n.Texture2D.MostDetailedMip = desc->Texture2D.MostDetailedMip;
      n.Texture2D.MipLevels = desc->Texture2D.MipLevels;
    }
  }
  ::ID3D11ShaderResourceView* created = nullptr;
  // Without a description the native call gets null, not the zeroed n. Null asks for a default
  // view of the whole resource in its own format, whereas a zeroed description would name an
  // unknown view dimension.
  const long hr = native->CreateShaderResourceView(NativeResource(resource), desc ? &n : nullptr,
                                                   view ? &created : nullptr);
  // The wrapper is given the gfx resource next to the native view; NativeResource was needed only
  // for the runtime's side of the call.
  return Finish("CreateShaderResourceView", hr, view,
                [&] { return new D3D11ShaderResourceView(created, resource); });
}

HRESULT D3D11Device::CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* desc,
                                            RenderTargetView** view) {
  if (view) *view = nullptr;
  if (!resource) return E_INVALIDARG;
  if (!(BindFlagsOf(resource) & D3D11_BIND_RENDER_TARGET))
    return Refused("CreateRenderTargetView", "the resource lacks the render-target binding");
  D3D11_RENDER_TARGET_VIEW_DESC n{};
  if (desc) {
    n.Format = static_cast<::DXGI_FORMAT>(desc->Format);
    n.ViewDimension = static_cast<D3D11_RTV_DIMENSION>(desc->ViewDimension);
    n.Texture2D.MipSlice = desc->Texture2D.MipSlice;
  }
  ::ID3D11RenderTargetView* created = nullptr;
  // Follows the same path as the shader-resource view: null selects the default view, which for a
  // render target is mip level 0.
  const long hr = native->CreateRenderTargetView(NativeResource(resource), desc ? &n : nullptr,
                                                 view ? &created : nullptr);
  return Finish("CreateRenderTargetView", hr, view,
                [&] { return new D3D11RenderTargetView(created, resource); });
}

HRESULT D3D11Device::CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* desc,
                                            DepthStencilView** view) {
  if (view) *view = nullptr;
  if (!resource) return E_INVALIDARG;
  if (!(BindFlagsOf(resource) & D3D11_BIND_DEPTH_STENCIL))
    return Refused("CreateDepthStencilView", "the resource lacks the depth-stencil binding");
  D3D11_DEPTH_STENCIL_VIEW_DESC n{};
  if (desc) {
    n.Format = static_cast<::DXGI_FORMAT>(desc->Format);
    n.ViewDimension = static_cast<D3D11_DSV_DIMENSION>(desc->ViewDimension);
    // The flags mark depth or stencil as read-only. Losing them would stop a depth texture from
    // being used for testing and sampled in the same draw.
    n.Flags = desc->Flags;
    n.Texture2D.MipSlice = desc->Texture2D.MipSlice;
  }
  ::ID3D11DepthStencilView* created = nullptr;
  const long hr = native->CreateDepthStencilView(NativeResource(resource), desc ? &n : nullptr,
                                                 view ? &created : nullptr);
  return Finish("CreateDepthStencilView", hr, view,
                [&] { return new D3D11DepthStencilView(created, resource); });
}

HRESULT D3D11Device::CreateUnorderedAccessView(Resource* resource, const UnorderedAccessViewDesc* desc,
                                               UnorderedAccessView** view) {
  if (view) *view = nullptr;
  if (!resource) return E_INVALIDARG;
  if (!(BindFlagsOf(resource) & D3D11_BIND_UNORDERED_ACCESS))
    return Refused("CreateUnorderedAccessView", "the resource lacks the unordered-access binding");
  // The cast gives null for textures, which limits the counter rule to buffers. The order of the
  // conditions matters too: *desc is dereferenced below, so IsBufferViewDesc must be false when
  // there is no description.
  if (auto* buffer = dynamic_cast<Buffer*>(resource); buffer && IsBufferViewDesc(desc)) {
    // The buffer's own description is needed because the rule depends on both sides, how the
    // buffer was created and what the view asks for.
    BufferDesc bufferDesc{};
    buffer->GetDesc(&bufferDesc);
    if (!CounterFits(bufferDesc, *desc))
      return Refused("CreateUnorderedAccessView", "a hidden counter needs a structured view");
  }
  D3D11_UNORDERED_ACCESS_VIEW_DESC n{};
  if (desc) {
    n.Format = static_cast<::DXGI_FORMAT>(desc->Format);
    n.ViewDimension = static_cast<D3D11_UAV_DIMENSION>(desc->ViewDimension);
    // As with shader-resource views, the union allows only one of the two members to be written,
    // and the buffer member here has flags as well.
    if (desc->ViewDimension == D3D11_UAV_DIMENSION_BUFFER) {
      n.Buffer.FirstElement = desc->Buffer.FirstElement;
      n.Buffer.NumElements = desc->Buffer.NumElements;
      n.Buffer.Flags = desc->Buffer.Flags;
    } else {
      n.Texture2D.MipSlice = desc->Texture2D.MipSlice;
    }
  }
  ::ID3D11UnorderedAccessView* created = nullptr;
  const long hr = native->CreateUnorderedAccessView(NativeResource(resource), desc ? &n : nullptr,
                                                    view ? &created : nullptr);
  return Finish("CreateUnorderedAccessView", hr, view,
                [&] { return new D3D11UnorderedAccessView(created, resource); });
}

// The class linkage argument is unnamed and ignored, and the runtime gets null in its place. The
// same holds for the other three shader stages, so shaders cannot use dynamic linkage through this
// device.
HRESULT D3D11Device::CreateVertexShader(const void* bytecode, size_t length, ClassLinkage*,
                                        VertexShader** shader) {
  if (shader) *shader = nullptr;
  ::ID3D11VertexShader* created = nullptr;
  // The runtime checks the bytecode itself, including that it was compiled for this stage; nothing
  // is inspected beforehand. Bytecode of another stage comes back as a failure that Finish
  // reports.
  const long hr = native->CreateVertexShader(bytecode, length, nullptr, shader ? &created : nullptr);
  return Finish("CreateVertexShader", hr, shader, [&] { return new D3D11VertexShader(created); });
}

HRESULT D3D11Device::CreatePixelShader(const void* bytecode, size_t length, ClassLinkage*,
                                       PixelShader** shader) {
  if (shader) *shader = nullptr;
  ::ID3D11PixelShader* created = nullptr;
  const long hr = native->CreatePixelShader(bytecode, length, nullptr, shader ? &created : nullptr);
  return Finish("CreatePixelShader", hr, shader, [&] { return new D3D11PixelShader(created); });
}

HRESULT D3D11Device::CreateGeometryShader(const void* bytecode, size_t length, ClassLinkage*,
                                          GeometryShader** shader) {
  if (shader) *shader = nullptr;
  ::ID3D11GeometryShader* created = nullptr;
  const long hr = native->CreateGeometryShader(bytecode, length, nullptr, shader ? &created : nullptr);
  return Finish("CreateGeometryShader", hr, shader, [&] { return new D3D11GeometryShader(created); });
}

HRESULT D3D11Device::CreateComputeShader(const void* bytecode, size_t length, ClassLinkage*,
                                         ComputeShader** shader) {
  if (shader) *shader = nullptr;
  ::ID3D11ComputeShader* created = nullptr;
  const long hr = native->CreateComputeShader(bytecode, length, nullptr, shader ? &created : nullptr);
  return Finish("CreateComputeShader", hr, shader, [&] { return new D3D11ComputeShader(created); });
}

HRESULT D3D11Device::CreateInputLayout(const InputElementDesc* elements, uint32_t numElements,
                                       const void* bytecode, size_t length, InputLayout** layout) {
  if (layout) *layout = nullptr;
  // A null array is accepted only together with a count of zero; otherwise the loop below would
  // read through it.
  if (!elements && numElements) return E_INVALIDARG;
  // The native array is a local that lasts until the call below returns.
  std::vector<::D3D11_INPUT_ELEMENT_DESC> n(numElements);
  for (uint32_t i = 0; i < numElements; ++i) {
    // Only the pointer to the name is carried over, so the caller's string has to stay valid until
    // the native call has returned.
    n[i].SemanticName = elements[i].SemanticName;
    n[i].SemanticIndex = elements[i].SemanticIndex;
    n[i].Format = static_cast<::DXGI_FORMAT>(elements[i].Format);
    n[i].InputSlot = elements[i].InputSlot;
    // Offsets are not computed here. The special value D3D11_APPEND_ALIGNED_ELEMENT passes through
    // unchanged and lets the runtime place the element right after the previous one in its slot.
    n[i].AlignedByteOffset = elements[i].AlignedByteOffset;
    n[i].InputSlotClass = static_cast<D3D11_INPUT_CLASSIFICATION>(elements[i].InputSlotClass);
    n[i].InstanceDataStepRate = elements[i].InstanceDataStepRate;
  }
  ::ID3D11InputLayout* created = nullptr;
  // The bytecode is that of a vertex shader. The runtime matches the elements against its input
  // signature, so a layout lacking a semantic that the shader reads fails here and not at draw
  // time.
  const long hr =
      native->CreateInputLayout(n.data(), numElements, bytecode, length, layout ? &created : nullptr);
  return Finish("CreateInputLayout", hr, layout, [&] { return new D3D11InputLayout(created); });
}

HRESULT D3D11Device::CreateRasterizerState(const RasterizerDesc* desc, RasterizerState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  D3D11_RASTERIZER_DESC n{};
  n.FillMode = static_cast<D3D11_FILL_MODE>(desc->FillMode);
  n.CullMode = static_cast<D3D11_CULL_MODE>(desc->CullMode);
  n.FrontCounterClockwise = desc->FrontCounterClockwise;
  n.DepthBias = desc->DepthBias;
  n.DepthBiasClamp = desc->DepthBiasClamp;
  n.SlopeScaledDepthBias = desc->SlopeScaledDepthBias;
  n.DepthClipEnable = desc->DepthClipEnable;
  n.ScissorEnable = desc->ScissorEnable;
  n.MultisampleEnable = desc->MultisampleEnable;
  n.AntialiasedLineEnable = desc->AntialiasedLineEnable;
  ::ID3D11RasterizerState* created = nullptr;
  // The runtime hands out the same native state object again for an identical description. Two
  // wrappers made from equal descriptions are thus different gfx objects that can share one native
  // pointer; this applies to all four kinds of state.
  const long hr = native->CreateRasterizerState(&n, state ? &created : nullptr);
  return Finish("CreateRasterizerState", hr, state, [&] { return new D3D11RasterizerState(created, *desc); });
}

HRESULT D3D11Device::CreateBlendState(const BlendDesc* desc, BlendState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  D3D11_BLEND_DESC n{};
  n.AlphaToCoverageEnable = desc->AlphaToCoverageEnable;
  n.IndependentBlendEnable = desc->IndependentBlendEnable;
  // All eight targets are translated even when IndependentBlendEnable is off and the runtime uses
  // only the first.
  for (int i = 0; i < 8; ++i) {
    const RenderTargetBlendDesc& s = desc->RenderTarget[i];
    D3D11_RENDER_TARGET_BLEND_DESC& d = n.RenderTarget[i];
    d.BlendEnable = s.BlendEnable;
    // An all-zero description (blending off) is valid in gfx; the real runtime wants valid
    // factors and operations even where blending is off.
    d.SrcBlend = static_cast<D3D11_BLEND>(s.SrcBlend ? s.SrcBlend : D3D11_BLEND_ONE);
    // With every default in place a target computes source * 1 + destination * 0, which is the
    // plain source colour, so the substitutes give the same result as blending turned off.
    d.DestBlend = static_cast<D3D11_BLEND>(s.DestBlend ? s.DestBlend : D3D11_BLEND_ZERO);
    d.BlendOp = static_cast<D3D11_BLEND_OP>(s.BlendOp ? s.BlendOp : D3D11_BLEND_OP_ADD);
    d.SrcBlendAlpha = static_cast<D3D11_BLEND>(s.SrcBlendAlpha ? s.SrcBlendAlpha : D3D11_BLEND_ONE);
    d.DestBlendAlpha = static_cast<D3D11_BLEND>(s.DestBlendAlpha ? s.DestBlendAlpha : D3D11_BLEND_ZERO);
    d.BlendOpAlpha = static_cast<D3D11_BLEND_OP>(s.BlendOpAlpha ? s.BlendOpAlpha : D3D11_BLEND_OP_ADD);
    // Zero is a meaningful mask, write no channel, so it gets no substitute. An all-zero
    // description therefore yields a state that leaves the colour targets untouched.
    d.RenderTargetWriteMask = s.RenderTargetWriteMask;
  }
  ::ID3D11BlendState* created = nullptr;
  const long hr = native->CreateBlendState(&n, state ? &created : nullptr);
  // The wrapper is constructed from the caller's description and not from n, so the factors and
  // operations substituted above appear only in the native state.
  return Finish("CreateBlendState", hr, state, [&] { return new D3D11BlendState(created, *desc); });
}

HRESULT D3D11Device::CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  // Translates one face; it is applied to front and back alike so that both get the same defaults.
  auto op = [](const DepthStencilOpDesc& s) {
    // As for blending: zero members of an unused stencil description become the defaults.
    D3D11_DEPTH_STENCILOP_DESC d{};
    d.StencilFailOp =
        static_cast<D3D11_STENCIL_OP>(s.StencilFailOp ? s.StencilFailOp : D3D11_STENCIL_OP_KEEP);
    d.StencilDepthFailOp =
        static_cast<D3D11_STENCIL_OP>(s.StencilDepthFailOp ? s.StencilDepthFailOp : D3D11_STENCIL_OP_KEEP);
    d.StencilPassOp =
        static_cast<D3D11_STENCIL_OP>(s.StencilPassOp ? s.StencilPassOp : D3D11_STENCIL_OP_KEEP);
    // Always passing, combined with the keep operations above, makes a defaulted face neither
    // reject a pixel nor change the stencil buffer.
    d.StencilFunc =
        static_cast<D3D11_COMPARISON_FUNC>(s.StencilFunc ? s.StencilFunc : D3D11_COMPARISON_ALWAYS);
    return d;
  };
  D3D11_DEPTH_STENCIL_DESC n{};
  n.DepthEnable = desc->DepthEnable;
  // Unlike the comparison function below, a zero write mask is a valid native value that turns
  // depth writes off, so it is passed on as it is.
  n.DepthWriteMask = static_cast<D3D11_DEPTH_WRITE_MASK>(desc->DepthWriteMask);
  // Zero is not a native comparison function, and LESS is the one Direct3D itself uses by default.
  n.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(desc->DepthFunc ? desc->DepthFunc : D3D11_COMPARISON_LESS);
  n.StencilEnable = desc->StencilEnable;
  n.StencilReadMask = desc->StencilReadMask;
  n.StencilWriteMask = desc->StencilWriteMask;
  n.FrontFace = op(desc->FrontFace);
  n.BackFace = op(desc->BackFace);
  ::ID3D11DepthStencilState* created = nullptr;
  const long hr = native->CreateDepthStencilState(&n, state ? &created : nullptr);
  return Finish("CreateDepthStencilState", hr, state,
                [&] { return new D3D11DepthStencilState(created, *desc); });
}

HRESULT D3D11Device::CreateSamplerState(const SamplerDesc* desc, SamplerState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  D3D11_SAMPLER_DESC n{};
  n.Filter = static_cast<D3D11_FILTER>(desc->Filter);
  // Address modes are passed on without a substitute. The native values begin at 1, so a
  // description must set all three.
  n.AddressU = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(desc->AddressU);
  n.AddressV = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(desc->AddressV);
  n.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(desc->AddressW);
  n.MipLODBias = desc->MipLODBias;
  n.MaxAnisotropy = desc->MaxAnisotropy;
  // Zero is no comparison function; the runtime wants one, and only comparison filters read it.
  n.ComparisonFunc = static_cast<D3D11_COMPARISON_FUNC>(desc->ComparisonFunc ? desc->ComparisonFunc
                                                                             : D3D11_COMPARISON_NEVER);
  for (int i = 0; i < 4; ++i) n.BorderColor[i] = desc->BorderColor[i];
  // The level range is taken literally as well. A MaxLOD left at zero confines sampling to the
  // most detailed level, so callers wanting the whole mip chain must set it.
  n.MinLOD = desc->MinLOD;
  n.MaxLOD = desc->MaxLOD;
  ::ID3D11SamplerState* created = nullptr;
  const long hr = native->CreateSamplerState(&n, state ? &created : nullptr);
  return Finish("CreateSamplerState", hr, state, [&] { return new D3D11SamplerState(created, *desc); });
}

HRESULT D3D11Device::CreateQuery(const QueryDesc* desc, Query** query) {
  if (query) *query = nullptr;
  if (!desc) return E_INVALIDARG;
  D3D11_QUERY_DESC n{};
  // The query kind is fixed at creation, and the wrapper receives the description along with the
  // native query.
  n.Query = static_cast<D3D11_QUERY>(desc->Query);
  n.MiscFlags = desc->MiscFlags;
  ::ID3D11Query* created = nullptr;
  const long hr = native->CreateQuery(&n, query ? &created : nullptr);
  return Finish("CreateQuery", hr, query, [&] { return new D3D11Query(created, *desc); });
}

// Walks from the device to its DXGI device, then to the adapter and its description. If any step
// fails the fallback text is returned, so callers get something printable without handling an
// error.
std::string D3D11Device::AdapterDescription() const {
  std::string text = "unknown adapter";
  ::IDXGIDevice* dxgiDevice = nullptr;
  if (FAILED(native->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice)))) return text;
  ::IDXGIAdapter* adapter = nullptr;
  DXGI_ADAPTER_DESC desc{};
  // The second call depends on the first having filled in adapter, which the short-circuit
  // guarantees.
  if (SUCCEEDED(dxgiDevice->GetAdapter(&adapter)) && SUCCEEDED(adapter->GetDesc(&desc))) {
    // A description has at most 128 UTF-16 units, and each takes at most 3 bytes in UTF-8, so 384
    // bytes is the longest possible result and the array holds it.
    char narrow[512];
    // The input length of -1 means up to and including the terminator, so the returned length
    // counts the terminator too. For "abc" it is 4, and 3 characters are assigned. A result of 0
    // is a failure and 1 an empty name; both keep the fallback text.
    const int length = WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, narrow, sizeof(narrow), nullptr, nullptr);
    if (length > 1) text.assign(narrow, static_cast<size_t>(length - 1));
  }
  // This release stands outside the branch because GetAdapter may have succeeded even though
  // GetDesc or the conversion failed.
  if (adapter) adapter->Release();
  dxgiDevice->Release();
  return text;
}

void D3D11Device::GetImmediateContext(Context** context) {
  if (!context) return;
  // Every call returns the same wrapper. Later calls add a reference for the caller, while the
  // first passes on the one that came with creation; context_ takes none of its own in this
  // method.
  if (context_) {
    context_->AddRef();
  } else {
    context_ = CreateContext(this);
  }
  *context = context_;
}

::ID3D11Device* NativeDevice(Device* device) { return Native<::ID3D11Device>(device); }

// --- swap chains ---

namespace {

// DXGI's swap chain; buffer 0 is wrapped once and handed out again.
class DxgiSwapChain final : public Wrapped<SwapChain, ::IDXGISwapChain> {
 public:
  using Wrapped::Wrapped;
  // The first successful call wraps the native buffer and later ones return the same wrapper, so
  // callers can compare the pointers they get. After a failure back_ stays empty and the next call
  // tries again.
  HRESULT GetBuffer(uint32_t index, Texture2D** buffer) override {
    if (!buffer) return E_INVALIDARG;
    *buffer = nullptr;
    if (index != 0) return E_INVALIDARG;
    if (!back_) {
      ::ID3D11Texture2D* texture = nullptr;
      // DXGI returns the texture with a reference added, and the wrapper created below takes it
      // over.
      const long hr = native->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture));
      if (FAILED(hr)) {
        ReportResult(hr, "IDXGISwapChain::GetBuffer failed");
        return hr;
      }
      back_.Attach(new D3D11Texture2D(texture));
    }
    // back_ keeps the reference from construction; this second one belongs to the caller, who
    // releases it without ending the cached wrapper.
    back_->AddRef();
    *buffer = back_.Get();
    return S_OK;
  }
  HRESULT Present(uint32_t syncInterval, uint32_t flags) override {
    // The result goes back unlogged and unchanged. That keeps success codes such as
    // DXGI_STATUS_OCCLUDED visible to the caller, who may want to stop drawing.
    return native->Present(syncInterval, flags);
  }
  HRESULT MakeWindowAssociation(WindowHandle window, uint32_t flags) override {
    ::IDXGIFactory* factory = nullptr;
    // The association has to be made on the factory that created this swap chain; a newly created
    // factory would have no effect on its window. GetParent adds a reference, which is released as
    // soon as the call is done.
    long hr = native->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) {
      ReportResult(hr, "IDXGISwapChain::GetParent (the factory) failed");
      // Should the query succeed but give no factory, hr would still signal success, so E_FAIL
      // takes its place.
      return FAILED(hr) ? hr : E_FAIL;
    }
    hr = factory->MakeWindowAssociation(static_cast<HWND>(window), flags);
    factory->Release();
    if (FAILED(hr)) ReportResult(hr, "IDXGIFactory::MakeWindowAssociation failed");
    return hr;
  }
  HRESULT GetDesc(SwapChainDesc* desc) override {
    if (!desc) return E_INVALIDARG;
    DXGI_SWAP_CHAIN_DESC n{};
    const long hr = native->GetDesc(&n);
    // The caller's description is left untouched on failure, as it is assigned only after this
    // check.
    if (FAILED(hr)) return hr;
    *desc = SwapChainDesc{};
    desc->BufferDesc.Width = n.BufferDesc.Width;
    desc->BufferDesc.Height = n.BufferDesc.Height;
    desc->BufferDesc.RefreshRate = {n.BufferDesc.RefreshRate.Numerator, n.BufferDesc.RefreshRate.Denominator};
    desc->BufferDesc.Format = static_cast<Format>(n.BufferDesc.Format);
    desc->BufferDesc.ScanlineOrdering = static_cast<ModeScanlineOrder>(n.BufferDesc.ScanlineOrdering);
    desc->BufferDesc.Scaling = static_cast<ModeScaling>(n.BufferDesc.Scaling);
    desc->SampleDesc = {n.SampleDesc.Count, n.SampleDesc.Quality};
    desc->BufferUsage = n.BufferUsage;
    desc->BufferCount = n.BufferCount;
    desc->OutputWindow = n.OutputWindow;
    desc->Windowed = n.Windowed;
    desc->SwapEffect = static_cast<SwapEffect>(n.SwapEffect);
    desc->Flags = n.Flags;
    return S_OK;
  }

 private:
  Ref<Texture2D> back_;
};

// Headless: the back buffer is an ordinary render-target texture; Present submits the work.
class OffscreenSwapChain final : public RefCounted<SwapChain> {
 public:
  OffscreenSwapChain(const SwapChainDesc& desc, Texture2D* back, ::ID3D11DeviceContext* context)
      : desc_(desc), back_(back), context_(context) {
    // The context arrives as a borrowed pointer. The extra reference keeps it alive for Present
    // for as long as this object exists, and the destructor gives it back.
    context_->AddRef();
  }
  ~OffscreenSwapChain() override { SafeRelease(context_); }
  HRESULT GetBuffer(uint32_t index, Texture2D** buffer) override {
    return GetOnlyBackBuffer(back_.Get(), index, buffer);
  }
  HRESULT Present(uint32_t, uint32_t) override {
    // Flush sends the queued commands to the GPU without waiting for them to finish. It returns
    // nothing, so Present reports success each time, and neither sync interval nor flags have a
    // meaning without a display.
    context_->Flush();
    return S_OK;
  }
  HRESULT GetDesc(SwapChainDesc* desc) override { return GetKeptDesc(desc_, desc); }

 private:
  SwapChainDesc desc_;
  Ref<Texture2D> back_;
  ::ID3D11DeviceContext* context_;
};

}  // namespace

HRESULT CreateDeviceAndSwapChainImpl(DriverType driverType, uint32_t flags, const FeatureLevel* featureLevels,
                                     uint32_t numFeatureLevels, uint32_t sdkVersion,
                                     const SwapChainDesc* desc, SwapChain** swapChain, Device** device,
                                     FeatureLevel* achievedLevel, Context** context) {
  // Each output is optional and is cleared up front. They are filled in again only at the very
  // end, so a failure anywhere in between leaves them all cleared.
  if (swapChain) *swapChain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (achievedLevel) *achievedLevel = FeatureLevel{};

  // The list of levels is reinterpreted in place, which needs elements of equal size. Its order is
  // the order of preference, and a null list leaves the choice to the runtime's default list.
  static_assert(sizeof(FeatureLevel) == sizeof(D3D_FEATURE_LEVEL));
  const auto* levels = reinterpret_cast<const D3D_FEATURE_LEVEL*>(featureLevels);
  const auto driver = static_cast<D3D_DRIVER_TYPE>(driverType);
  ::ID3D11Device* nativeDevice = nullptr;
  ::ID3D11DeviceContext* nativeContext = nullptr;
  ::IDXGISwapChain* nativeSwap = nullptr;
  D3D_FEATURE_LEVEL level{};
  long hr = S_OK;
  // This asks whether there is a window to present to. It is separate from desc->Windowed, which
  // chooses between windowed and full-screen mode and is just passed on below.
  const bool windowed = desc && desc->OutputWindow;
  if (windowed) {
    DXGI_SWAP_CHAIN_DESC n{};
    n.BufferDesc.Width = desc->BufferDesc.Width;
    n.BufferDesc.Height = desc->BufferDesc.Height;
    n.BufferDesc.RefreshRate = {desc->BufferDesc.RefreshRate.Numerator,
                                desc->BufferDesc.RefreshRate.Denominator};
    n.BufferDesc.Format = static_cast<::DXGI_FORMAT>(desc->BufferDesc.Format);
    n.BufferDesc.ScanlineOrdering = static_cast<DXGI_MODE_SCANLINE_ORDER>(desc->BufferDesc.ScanlineOrdering);
    n.BufferDesc.Scaling = static_cast<DXGI_MODE_SCALING>(desc->BufferDesc.Scaling);
    n.SampleDesc = {desc->SampleDesc.Count, desc->SampleDesc.Quality};
    n.BufferUsage = desc->BufferUsage;
    n.BufferCount = desc->BufferCount;
    n.OutputWindow = static_cast<HWND>(desc->OutputWindow);
    n.Windowed = desc->Windowed;
    n.SwapEffect = static_cast<DXGI_SWAP_EFFECT>(desc->SwapEffect);
    n.Flags = desc->Flags;
    // The null adapter selects the default one. With it the driver type must name a real kind of
    // driver, since the runtime rejects D3D_DRIVER_TYPE_UNKNOWN unless an adapter is given.
    hr = ::D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, flags, levels, numFeatureLevels,
                                         sdkVersion, &n, &nativeSwap, &nativeDevice, &level, &nativeContext);
  } else {
    hr = ::D3D11CreateDevice(nullptr, driver, nullptr, flags, levels, numFeatureLevels, sdkVersion,
                             &nativeDevice, &level, &nativeContext);
  }
  // The pointers are tested along with the result because everything below dereferences them. On
  // failure, whatever was created is released, and a success code with a missing object is turned
  // into E_FAIL.
  if (FAILED(hr) || !nativeDevice || !nativeContext) {
    ReportResult(hr, "%s", windowed ? "D3D11CreateDeviceAndSwapChain failed" : "D3D11CreateDevice failed");
    SafeRelease(nativeSwap);
    SafeRelease(nativeContext);
    SafeRelease(nativeDevice);
    return FAILED(hr) ? hr : E_FAIL;
  }

  // The context wrapper asks the real device for its context itself.
  SafeRelease(nativeContext);
  // The device wrapper takes over the native reference from creation. From here on the Ref locals
  // release everything on an early return.
  Ref<D3D11Device> wrappedDevice = Ref<D3D11Device>::Adopt(new D3D11Device(nativeDevice));
  Ref<Context> wrappedContext;
  // Going through GetImmediateContext stores the wrapper in the device, so later calls by the
  // application return this same context.
  wrappedDevice->GetImmediateContext(wrappedContext.Put());

  Ref<SwapChain> wrappedSwap;
  if (windowed) {
    wrappedSwap.Attach(new DxgiSwapChain(nativeSwap));
  } else {
    // Works on a copy, because the defaults below must not alter the caller's description. The
    // completed copy is also what the swap chain's GetDesc is based on.
    SwapChainDesc offscreen = desc ? *desc : SwapChainDesc{};
    // Each field is defaulted on its own: a request for 800 by 0 keeps its width of 800 and gets
    // only the default height.
    if (!offscreen.BufferDesc.Width) offscreen.BufferDesc.Width = kDefaultBackBufferWidth;
    if (!offscreen.BufferDesc.Height) offscreen.BufferDesc.Height = kDefaultBackBufferHeight;
    if (!offscreen.BufferDesc.Format) offscreen.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    // Just size and format are taken from the request; buffer count, sample count and swap effect
    // do not influence the texture. The shader-resource binding lets the finished frame be sampled
    // as well as drawn to.
    const Texture2DDesc td =
        BackBufferDesc(offscreen.BufferDesc.Width, offscreen.BufferDesc.Height, offscreen.BufferDesc.Format,
                       D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    Ref<Texture2D> back;
    // The caller sees a general E_FAIL, while the precise code has already been logged by
    // CreateTexture2D.
    if (FAILED(wrappedDevice->CreateTexture2D(&td, nullptr, back.Put()))) return E_FAIL;
    // The local back releases its reference at the end of this block, so the swap chain must hold
    // one of its own; hence Get and not Detach.
    wrappedSwap.Attach(new OffscreenSwapChain(offscreen, back.Get(), NativeContext(wrappedContext)));
  }

  if (achievedLevel) *achievedLevel = static_cast<FeatureLevel>(level);
  // Detach hands the reference over to the caller. An object whose output pointer is null stays in
  // its Ref and loses that reference on return.
  if (swapChain) *swapChain = wrappedSwap.Detach();
  if (device) *device = wrappedDevice.Detach();
  if (context) *context = wrappedContext.Detach();
  return S_OK;
}

}  // namespace gfx::d3d11

namespace gfx {

HRESULT CreateDeviceAndSwapChain(Adapter*, DriverType driverType, void*, uint32_t flags,
                                 const FeatureLevel* featureLevels, uint32_t numFeatureLevels,
                                 uint32_t sdkVersion, const SwapChainDesc* swapChainDesc,
                                 SwapChain** swapChain, Device** device, FeatureLevel* achievedLevel,
                                 Context** context) {
  // The adapter and the unnamed pointer parameter are not forwarded, so a caller's choice of
  // adapter has no effect and the default one is used.
  return d3d11::CreateDeviceAndSwapChainImpl(driverType, flags, featureLevels, numFeatureLevels, sdkVersion,
                                             swapChainDesc, swapChain, device, achievedLevel, context);
}

}  // namespace gfx
