// The output-merger bindings the next draw needs: two colour targets, a depth target and the
// pixel-stage unordered-access views, applied to the device lazily.
//
// SetRenderTargets and SetShaderUAVs only record what is wanted and mark the state dirty; Flush
// makes one device call when something changed. Unordered-access slot i is bound at output slot
// c + i, c being the number of colour targets bound (0, 1 or 2).
#pragma once

#include <cstdint>
#include <span>

#include "gfx/gfx.h"
#include "gpu/render_target.h"
#include "gpu/resource_entries.h"
#include "gpu/shader_param_registry.h"

class CRenderTargetState {
 public:
  // Unordered-access registers 0 to 7 of the pixel stage; higher ones are not supported.
  static constexpr uint32_t kUAVSlotCount = 8;

  // One set of output-merger bindings; views and entries are not owned.
  struct SBindings {
    gfx::RenderTargetView* ColourViews[2] = {};
    gfx::DepthStencilView* DepthView = nullptr;
    SUAVEntry* UAVSlots[kUAVSlotCount] = {};  // index = unordered-access register
    // Pending: 1 + the highest slot entered or cleared since the last flush; trimmed by Flush to
    // 1 + the highest slot holding an entry.
    uint32_t UAVCount = 0;
  };

  bool Dirty = false;            // Pending differs from what the device was last given
  SBindings Pending;             // what the next Flush applies
  SBindings Applied;             // what the device was last given
  uint32_t PreviousUAVMask = 0;  // bit s: slot s was entered by the last SetShaderUAVs

  // Colour targets 0 and 1 and the depth target of the next draw; an empty CRenderTarget gives
  // no view in its position. Leaves the unordered-access slots as they are.
  void SetRenderTargets(const CRenderTarget& depth, const CRenderTarget& colour0,
                        const CRenderTarget& colour1);

  // Unbinds the device's targets (one null colour view, no depth view) and returns to the clean
  // state (all null, count 0, not dirty). The previous UAV mask is kept.
  void Reset(gfx::Context& context);

  // Enters a shader's unordered-access inputs: slot = register, value = the registry's entry
  // for the parameter (possibly null). Slots the previous call entered and this one does not are
  // cleared. Called by the geometry, pixel and compute binders. Registers from kUAVSlotCount on
  // are skipped with a debug-output line.
  void SetShaderUAVs(std::span<const SShaderSlot> slots, const CShaderParamRegistry<SUAVEntry>& registry);

  // Applies the pending bindings when dirty: OMSetRenderTargets without unordered-access views,
  // or OMSetRenderTargetsAndUnorderedAccessViews with the trimmed count, the views and their
  // initial counter values (null and -1 for an empty slot).
  void Flush(gfx::Context& context);
};
