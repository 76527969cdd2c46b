// A 2D texture with the views a pass needs: depth, render target, shader resource and
// unordered access.
#pragma once

#include <cstdint>
#include <memory>

#include "gfx/gfx.h"
#include "gpu/resource_entries.h"

// Creation flags of CRenderTarget::Create (bits, combined with |).
inline constexpr uint32_t kTargetDepth = 1;            // depth-stencil binding and a depth view
inline constexpr uint32_t kTargetUnorderedAccess = 2;  // unordered-access binding and a UAV entry
inline constexpr uint32_t kTargetColour = 4;           // render-target binding and a render target view

// A default-constructed target is empty (all zero and null); passes use one to bind no target
// in a position. Destruction releases the UAV entry's view, the SRV entry's view, the render
// target view, the depth view and the texture, in this order.
class CRenderTarget {
 public:
  uint32_t Width = 0;                                // pixels
  uint32_t Height = 0;                               // pixels
  gfx::Format Format = gfx::DXGI_FORMAT_UNKNOWN;     // as requested; D32_FLOAT for a depth target
  gfx::Ref<gfx::Texture2D> Texture;                  // owned
  gfx::Ref<gfx::DepthStencilView> DepthView;         // depth targets only
  gfx::Ref<gfx::RenderTargetView> RenderTargetView;  // colour targets only
  std::unique_ptr<SSRVEntry> SRVEntry;               // always created
  std::unique_ptr<SUAVEntry> UAVEntry;               // unordered-access targets only

  CRenderTarget() = default;
  // Entries point back at their target, so it stays where it was created.
  CRenderTarget(const CRenderTarget&) = delete;
  CRenderTarget& operator=(const CRenderTarget&) = delete;

  // Creates the texture (one mip, one sample, default usage, shader-resource binding plus the
  // flags' bindings) and its views. DXGI_FORMAT_D32_FLOAT gives an R32_TYPELESS texture with a
  // D32_FLOAT depth view and an R32_FLOAT shader-resource view; other formats are used as
  // they are. Failures leave views null and write one debug-output line each.
  void Create(gfx::Device& device, uint32_t width, uint32_t height, gfx::Format format, uint32_t flags);
};
