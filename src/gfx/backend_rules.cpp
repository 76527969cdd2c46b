/*
 * Decides whether views fit the buffers and 2D textures they are made on, and fills in or hands
 * out what a swap chain keeps. The functions share no state. Each TextureViewFits overload tests
 * the dimension first and then uses the common format and mip rules, so a change to
 * TextureViewFormatFits reaches every view kind. For buffer views, the result of
 * BufferViewElementSize is meant as the element size for ElementRangeFits.
 */
#include "gfx/backend_rules.h"

namespace gfx {

uint32_t BindFlagsOf(Resource* resource) {
  // dynamic_cast of a null pointer gives null, so a null resource falls through both casts to the
  // final 0.
  if (auto* buffer = dynamic_cast<Buffer*>(resource)) {
    BufferDesc d{};
    buffer->GetDesc(&d);
    return d.BindFlags;
  }
  if (auto* texture = dynamic_cast<Texture2D*>(resource)) {
    Texture2DDesc d{};
    texture->GetDesc(&d);
    return d.BindFlags;
  }
  return 0;
}

bool IsBufferViewDesc(const ShaderResourceViewDesc* desc) {
  return desc && desc->ViewDimension == D3D11_SRV_DIMENSION_BUFFER;
}

bool IsBufferViewDesc(const UnorderedAccessViewDesc* desc) {
  return desc && desc->ViewDimension == D3D11_UAV_DIMENSION_BUFFER;
}

uint32_t BufferViewElementSize(const BufferDesc& buffer, Format format) {
  const bool structured = (buffer.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0;
  if (format == DXGI_FORMAT_UNKNOWN) return structured ? buffer.StructureByteStride : 0;
  return structured ? 0 : FormatSize(format);
}

bool ElementRangeFits(uint32_t byteWidth, uint64_t elementSize, uint32_t first, uint32_t count) {
  if (count == 0) return false;
  // Widening first before the addition keeps the sum from wrapping at 32 bits. With 64 bytes and
  // 16-byte elements, first 2 and count 2 end at 64 and fit, while count 3 ends at 80 and does
  // not. An elementSize of 0 passes here, so callers must rule it out beforehand.
  return (uint64_t(first) + count) * elementSize <= byteWidth;
}

bool CounterFits(const BufferDesc& buffer, const UnorderedAccessViewDesc& desc) {
  if (!(desc.Buffer.Flags & D3D11_BUFFER_UAV_FLAG_COUNTER)) return true;
  return desc.Format == DXGI_FORMAT_UNKNOWN && (buffer.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED);
}

bool TextureViewFormatFits(const Texture2DDesc& texture, Format view, bool depthView) {
  const Format f = texture.Format;
  // This branch returns before the own-format test, so a view that is itself R32_TYPELESS is
  // refused.
  if (f == DXGI_FORMAT_R32_TYPELESS)
    return depthView ? view == DXGI_FORMAT_D32_FLOAT : view == DXGI_FORMAT_R32_FLOAT;
  return view == f && (f != DXGI_FORMAT_D32_FLOAT || depthView);
}

bool SrvMipRangeFits(const Texture2DDesc& texture, uint32_t mostDetailedMip, uint32_t mipLevels) {
  // Must come first: for the all-remaining marker below it is the only check on the range.
  if (!MipSliceFits(texture, mostDetailedMip)) return false;
  if (mipLevels == 0xFFFFFFFFu) return true;
  // With 10 levels and a first mip of 8, a count of 2 ends at 10 and fits; 3 does not.
  return mipLevels != 0 && uint64_t(mostDetailedMip) + mipLevels <= texture.MipLevels;
}

bool TextureViewFits(const Texture2DDesc& texture, const ShaderResourceViewDesc& view) {
  return view.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2D &&
         TextureViewFormatFits(texture, view.Format, false) &&
         SrvMipRangeFits(texture, view.Texture2D.MostDetailedMip, view.Texture2D.MipLevels);
}

bool TextureViewFits(const Texture2DDesc& texture, const RenderTargetViewDesc& view) {
  return view.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D &&
         TextureViewFormatFits(texture, view.Format, false) && MipSliceFits(texture, view.Texture2D.MipSlice);
}

bool TextureViewFits(const Texture2DDesc& texture, const DepthStencilViewDesc& view) {
  return view.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D &&
         TextureViewFormatFits(texture, view.Format, true) &&
         MipSliceFits(texture, view.Texture2D.MipSlice) && view.Flags == 0;
}

bool TextureViewFits(const Texture2DDesc& texture, const UnorderedAccessViewDesc& view) {
  return view.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2D &&
         TextureViewFormatFits(texture, view.Format, false) && MipSliceFits(texture, view.Texture2D.MipSlice);
}

Texture2DDesc BackBufferDesc(uint32_t width, uint32_t height, Format format, uint32_t bindFlags) {
  Texture2DDesc desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bindFlags;
  return desc;
}

HRESULT GetOnlyBackBuffer(Texture2D* backBuffer, uint32_t index, Texture2D** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (index != 0 || !backBuffer) return E_INVALIDARG;
  // This reference belongs to the caller, who must release it.
  backBuffer->AddRef();
  *out = backBuffer;
  return S_OK;
}

HRESULT GetKeptDesc(const SwapChainDesc& desc, SwapChainDesc* out) {
  if (!out) return E_INVALIDARG;
  *out = desc;
  return S_OK;
}

}  // namespace gfx
