/*
 * Builds a 2D texture with the views its flags ask for, then hands the shader-resource and
 * unordered-access views out through entry records. Views are attempted when the texture exists;
 * otherwise the entries are still stored, holding null views. The two views that registries can
 * reach stay in locals until the end and go through StoreEntry, so a repeated Create keeps the
 * entry addresses and swaps the views inside them.
 */
#include "gpu/render_target.h"

#include <cinttypes>

#include "platform/platform.h"

void CRenderTarget::Create(gfx::Device& device, uint32_t width, uint32_t height, gfx::Format format,
                           uint32_t flags) {
  Width = width;
  Height = height;
  Format = format;
  // Formats follow this test, while the depth binding and depth view follow kTargetDepth. A
  // D32_FLOAT target created without the flag still gets the typeless texture, but no depth view.
  const bool depth = Format == gfx::DXGI_FORMAT_D32_FLOAT;

  gfx::Texture2DDesc desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  // D3D11 does not allow shader-resource binding on a D32_FLOAT texture; a typeless one can be
  // read as R32_FLOAT and written as D32_FLOAT.
  desc.Format = depth ? gfx::DXGI_FORMAT_R32_TYPELESS : format;
  desc.SampleDesc = {1, 0};
  desc.Usage = gfx::D3D11_USAGE_DEFAULT;
  desc.BindFlags = gfx::D3D11_BIND_SHADER_RESOURCE;
  if (flags & kTargetDepth) desc.BindFlags |= gfx::D3D11_BIND_DEPTH_STENCIL;
  if (flags & kTargetColour) desc.BindFlags |= gfx::D3D11_BIND_RENDER_TARGET;
  if (flags & kTargetUnorderedAccess) desc.BindFlags |= gfx::D3D11_BIND_UNORDERED_ACCESS;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  device.CreateTexture2D(&desc, nullptr, Texture.Put());

  // Cleared before the texture check, so a repeated Create that fails or has fewer flags keeps no
  // view of the earlier texture here.
  DepthView = nullptr;
  RenderTargetView = nullptr;
  gfx::Ref<gfx::ShaderResourceView> srv;
  gfx::Ref<gfx::UnorderedAccessView> uav;
  if (!Texture) {
    platform::DebugPrint("CRenderTarget::Create: texture %" PRIu32 " x %" PRIu32
                         " in format %u (flags %" PRIu32 ") not created\n",
                         width, height, static_cast<unsigned>(format), flags);
  } else {
    const auto report = [&](const char* view) {
      platform::DebugPrint("CRenderTarget::Create: %s of the %" PRIu32 " x %" PRIu32
                           " texture in format %u not created\n",
                           view, width, height, static_cast<unsigned>(format));
    };
    if (flags & kTargetDepth) {
      gfx::DepthStencilViewDesc dsv{};
      dsv.Format = gfx::DXGI_FORMAT_D32_FLOAT;
      dsv.ViewDimension = gfx::D3D11_DSV_DIMENSION_TEXTURE2D;
      dsv.Flags = 0;
      dsv.Texture2D.MipSlice = 0;
      device.CreateDepthStencilView(Texture, &dsv, DepthView.Put());
      if (!DepthView) report("depth view");
    }
    if (flags & kTargetColour) {
      // A null description gives the view the texture's own format and its first mip.
      device.CreateRenderTargetView(Texture, nullptr, RenderTargetView.Put());
      if (!RenderTargetView) report("render target view");
    }
    gfx::ShaderResourceViewDesc srvDesc{};
    srvDesc.Format = depth ? gfx::DXGI_FORMAT_R32_FLOAT : Format;
    srvDesc.ViewDimension = gfx::D3D11_SRV_DIMENSION_TEXTURE2D;
    srvDesc.Texture2D.MostDetailedMip = 0;
    srvDesc.Texture2D.MipLevels = 1;
    device.CreateShaderResourceView(Texture, &srvDesc, srv.Put());
    if (!srv) report("shader resource view");
    if (flags & kTargetUnorderedAccess) {
      gfx::UnorderedAccessViewDesc uavDesc{};
      uavDesc.Format = Format;
      uavDesc.ViewDimension = gfx::D3D11_UAV_DIMENSION_TEXTURE2D;
      uavDesc.Texture2D.MipSlice = 0;
      device.CreateUnorderedAccessView(Texture, &uavDesc, uav.Put());
      if (!uav) report("unordered-access view");
    }
  }

  // The SRV entry always exists (possibly with a null view); the UAV entry with the flag only.
  auto srvEntry = std::make_unique<SSRVEntry>();
  srvEntry->View = std::move(srv);
  srvEntry->Owner = this;
  StoreEntry(SRVEntry, std::move(srvEntry));
  if (flags & kTargetUnorderedAccess) {
    auto uavEntry = std::make_unique<SUAVEntry>();
    uavEntry->View = std::move(uav);
    uavEntry->Owner = this;
    StoreEntry(UAVEntry, std::move(uavEntry));
  }
}
