// Rules of the GPU interface that every backend applies the same way: which view descriptions fit
// their resource, the back buffer a swap chain is created with, and a swap chain's buffer 0 and
// description. The backends differ in what they do once a rule has said no (the trace backend
// records the reason with the call, the OpenGL backend writes it to the debug output), so the
// rules answer yes or no and leave the message to the caller.
#pragma once

#include <cstdint>

#include "gfx/gfx.h"

namespace gfx {

// --- views ---

// The binding flags of a buffer or 2D texture; 0 for no resource or any other kind.
uint32_t BindFlagsOf(Resource* resource);

// True when a view description of this dimension may be used on the buffer: buffers take only
// buffer views, and only with a description.
bool IsBufferViewDesc(const ShaderResourceViewDesc* desc);
bool IsBufferViewDesc(const UnorderedAccessViewDesc* desc);

// Size of one element of a buffer view: the format's size for a typed view of an unstructured
// buffer, the stride for an untyped view of a structured buffer, 0 for any other combination
// (a view that cannot be made).
uint32_t BufferViewElementSize(const BufferDesc& buffer, Format format);

// True when `count` elements of `elementSize` bytes from element `first` lie in `byteWidth`
// bytes; no elements never fit. Computed in 64 bits.
bool ElementRangeFits(uint32_t byteWidth, uint64_t elementSize, uint32_t first, uint32_t count);

// True unless the view asks for a hidden counter without being an untyped view of a structured
// buffer.
bool CounterFits(const BufferDesc& buffer, const UnorderedAccessViewDesc& desc);

// True when a view format fits the texture: its own format, or, for an R32_TYPELESS texture,
// D32_FLOAT as a depth view and R32_FLOAT as any other view. A D32_FLOAT texture serves only
// depth views in its own format.
bool TextureViewFormatFits(const Texture2DDesc& texture, Format view, bool depthView);

// True when the texture has the mip level.
inline bool MipSliceFits(const Texture2DDesc& texture, uint32_t mip) { return mip < texture.MipLevels; }

// True when a shader-resource view's mip range lies in the texture: MostDetailedMip exists and
// MipLevels is either all remaining levels (0xFFFFFFFF) or a count from 1 that stays inside.
bool SrvMipRangeFits(const Texture2DDesc& texture, uint32_t mostDetailedMip, uint32_t mipLevels);

// True when a texture view description fits the 2D texture: a 2D view, a format that fits
// (above), mip levels the texture has, and for depth views no flags.
bool TextureViewFits(const Texture2DDesc& texture, const ShaderResourceViewDesc& view);
bool TextureViewFits(const Texture2DDesc& texture, const RenderTargetViewDesc& view);
bool TextureViewFits(const Texture2DDesc& texture, const DepthStencilViewDesc& view);
bool TextureViewFits(const Texture2DDesc& texture, const UnorderedAccessViewDesc& view);

// --- swap chains ---

// The back buffer of a swap chain: one 2D texture of the size and format, one mip level, one
// sample, default usage, with the binding flags.
Texture2DDesc BackBufferDesc(uint32_t width, uint32_t height, Format format, uint32_t bindFlags);

// GetBuffer of a swap chain with one back buffer: E_INVALIDARG without an out pointer or for an
// index other than 0 (the out pointer is set to null first), otherwise the back buffer with a
// reference added for the caller.
HRESULT GetOnlyBackBuffer(Texture2D* backBuffer, uint32_t index, Texture2D** out);

// GetDesc of a swap chain that keeps its description: E_INVALIDARG without an out pointer.
HRESULT GetKeptDesc(const SwapChainDesc& desc, SwapChainDesc* out);

}  // namespace gfx
