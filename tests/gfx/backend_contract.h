// What every backend of the GPU interface does the same way, written once and run by each
// backend's own test (trace, OpenGL, Direct3D 11) on its own device.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/gfx.h"

namespace gfxcontract {

// A windowed one-buffer swap chain of the size (0: the backend's default) in R8G8B8A8_UNORM.
inline gfx::SwapChainDesc SwapChainOf(uint32_t width, uint32_t height, gfx::WindowHandle window = nullptr) {
  // Value-initialising first leaves the fields not set below at zero, and a width or height of 0
  // goes through unchanged.
  gfx::SwapChainDesc desc{};
  desc.BufferDesc.Width = width;
  desc.BufferDesc.Height = height;
  desc.BufferDesc.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = gfx::DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = window;
  desc.Windowed = true;
  return desc;
}

// What a refused creation gave: whether what it needs first was made, the refused call's result
// and whether it handed out an object anyway.
struct SOutcome {
  // Stays false when a case returns early because its buffer or texture could not be made, so a
  // failed setup is not mistaken for the refusal under test.
  bool Ready = false;
  // Starts as success, so an outcome nobody filled in does not read as a refusal either.
  gfx::HRESULT Result = gfx::S_OK;
  bool HandedOut = false;
};

// A creation every backend refuses: it fails and hands out no object.
struct SRefusedCreation {
  const char* Name;
  // A plain function pointer, so a case must be a lambda without captures and can reach the device
  // only through its argument.
  SOutcome (*Create)(gfx::Device& device);
};

namespace detail {

inline gfx::Ref<gfx::Buffer> Buffer(gfx::Device& device, uint32_t bytes, uint32_t bind) {
  gfx::BufferDesc d{bytes, gfx::D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
  gfx::Ref<gfx::Buffer> b;
  // The result is dropped here; callers detect a failure by testing the returned reference for
  // empty.
  device.CreateBuffer(&d, nullptr, b.Put());
  return b;
}

inline gfx::Ref<gfx::Texture2D> Texture(gfx::Device& device, uint32_t bind) {
  // 8 by 8 texels with one mip level and one array slice; the mip level case below relies on there
  // being only level 0.
  gfx::Texture2DDesc d{8,    8, 1, 1, gfx::DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, gfx::D3D11_USAGE_DEFAULT,
                       bind, 0, 0};
  gfx::Ref<gfx::Texture2D> t;
  device.CreateTexture2D(&d, nullptr, t.Put());
  return t;
}

template <class T>
SOutcome Made(gfx::HRESULT hr, const gfx::Ref<T>& object) {
  // Ready is true because a case gets here only after its setup succeeded. The object is reported
  // apart from the result, so a call that fails yet still fills the pointer shows up.
  return {true, hr, object.Get() != nullptr};
}

}  // namespace detail

// The creations of resources and views that no backend makes.
inline const std::vector<SRefusedCreation>& RefusedCreations() {
  using namespace gfx;
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<SRefusedCreation> cases = {
      {"zero-size buffer",
       [](Device& device) {
         BufferDesc d{0, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0, 0};
         Ref<gfx::Buffer> b;
         const HRESULT hr = device.CreateBuffer(&d, nullptr, b.Put());
         return detail::Made(hr, b);
       }},
      {"structured buffer without stride",
       [](Device& device) {
         // The size is a valid 64 bytes; the fault is the structured flag combined with the final
         // 0, the stride.
         BufferDesc d{
             64, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED,
             0};
         Ref<gfx::Buffer> b;
         const HRESULT hr = device.CreateBuffer(&d, nullptr, b.Put());
         return detail::Made(hr, b);
       }},
      {"buffer view past the end",
       [](Device& device) {
         Ref<gfx::Buffer> typed = detail::Buffer(device, 64, D3D11_BIND_SHADER_RESOURCE);
         if (!typed) return SOutcome{};
         // 64 bytes hold 16 elements of 4 bytes. Starting at element 10 and taking 7 ends at 17,
         // one past the end, while the start itself is in range.
         ShaderResourceViewDesc d{DXGI_FORMAT_R32_UINT, D3D11_SRV_DIMENSION_BUFFER, {10, 7}, {}};
         Ref<ShaderResourceView> v;
         const HRESULT hr = device.CreateShaderResourceView(typed, &d, v.Put());
         return detail::Made(hr, v);
       }},
      {"buffer view without a description",
       [](Device& device) {
         Ref<gfx::Buffer> typed = detail::Buffer(device, 64, D3D11_BIND_SHADER_RESOURCE);
         if (!typed) return SOutcome{};
         Ref<ShaderResourceView> v;
         // A buffer that is not structured carries no element format, so a null description leaves
         // nothing to derive the view from.
         const HRESULT hr = device.CreateShaderResourceView(typed, nullptr, v.Put());
         return detail::Made(hr, v);
       }},
      {"hidden counter on a typed view",
       [](Device& device) {
         Ref<gfx::Buffer> typed = detail::Buffer(device, 64, D3D11_BIND_UNORDERED_ACCESS);
         if (!typed) return SOutcome{};
         // Elements 0 to 15 fit the 64 bytes exactly, so the range is fine and only the counter
         // flag is wrong: it needs a structured buffer, not a typed format.
         UnorderedAccessViewDesc d{
             DXGI_FORMAT_R32_UINT, D3D11_UAV_DIMENSION_BUFFER, {0, 16, D3D11_BUFFER_UAV_FLAG_COUNTER}, {}};
         Ref<UnorderedAccessView> v;
         const HRESULT hr = device.CreateUnorderedAccessView(typed, &d, v.Put());
         return detail::Made(hr, v);
       }},
      {"render-target view of a texture without that binding",
       [](Device& device) {
         Ref<Texture2D> t = detail::Texture(device, D3D11_BIND_SHADER_RESOURCE);
         if (!t) return SOutcome{};
         Ref<RenderTargetView> v;
         // A null description asks for the texture's own format and top level, which leaves the
         // missing render-target bind flag as the reason to refuse.
         const HRESULT hr = device.CreateRenderTargetView(t, nullptr, v.Put());
         return detail::Made(hr, v);
       }},
      {"shader-resource view below the last mip level",
       [](Device& device) {
         Ref<Texture2D> t = detail::Texture(device, D3D11_BIND_SHADER_RESOURCE);
         if (!t) return SOutcome{};
         ShaderResourceViewDesc d{};
         d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
         d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
         // The texture has only level 0, so starting at level 1 is already outside it, even for a
         // single level.
         d.Texture2D.MostDetailedMip = 1;
         d.Texture2D.MipLevels = 1;
         Ref<ShaderResourceView> v;
         const HRESULT hr = device.CreateShaderResourceView(t, &d, v.Put());
         return detail::Made(hr, v);
       }},
  };
  return cases;
}

}  // namespace gfxcontract
