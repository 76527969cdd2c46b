/*
 * Gathers output-merger bindings in Pending and hands them to the device in one call when Flush
 * finds Dirty set. Each setter replaces its own part, so targets and unordered-access slots can
 * change independently between flushes. Flush trims the slot count, copies Pending to Applied and
 * builds the device call from that copy.
 */
#include "gpu/render_target_state.h"

#include "platform/platform.h"

void CRenderTargetState::SetRenderTargets(const CRenderTarget& depth, const CRenderTarget& colour0,
                                          const CRenderTarget& colour1) {
  Pending.ColourViews[0] = colour0.RenderTargetView;
  Pending.ColourViews[1] = colour1.RenderTargetView;
  Pending.DepthView = depth.DepthView;
  Dirty = true;
}

void CRenderTargetState::Reset(gfx::Context& context) {
  gfx::RenderTargetView* const none = nullptr;
  context.OMSetRenderTargets(1, &none, nullptr);
  Dirty = false;
  Pending = SBindings{};
  Applied = SBindings{};
}

void CRenderTargetState::SetShaderUAVs(std::span<const SShaderSlot> slots,
                                       const CShaderParamRegistry<SUAVEntry>& registry) {
  uint32_t mask = 0;
  for (const SShaderSlot& s : slots) {
    if (s.Slot >= kUAVSlotCount) {
      platform::DebugPrint(
          "CRenderTargetState::SetShaderUAVs: unordered-access register u%u of '%s' is above u%u; not "
          "bound\n",
          static_cast<unsigned>(s.Slot), registry.GetName(s.ParameterIndex).c_str(), kUAVSlotCount - 1);
      continue;
    }
    if (Pending.UAVCount < s.Slot + 1u) Pending.UAVCount = s.Slot + 1u;
    Pending.UAVSlots[s.Slot] = registry.GetValue(s.ParameterIndex);
    Dirty = true;
    mask |= 1u << s.Slot;
  }
  // Slots the last call entered and this one did not: a previous mask of 0b0101 and a new one of
  // 0b0100 leave 0b0001, so slot 0 is cleared.
  const uint32_t stale = PreviousUAVMask & ~mask;
  for (uint32_t s = 0; s < kUAVSlotCount; ++s) {
    if (!(stale & (1u << s))) continue;
    if (Pending.UAVCount < s + 1) Pending.UAVCount = s + 1;
    Pending.UAVSlots[s] = nullptr;
    Dirty = true;
  }
  PreviousUAVMask = mask;
}

void CRenderTargetState::Flush(gfx::Context& context) {
  if (!Dirty) return;
  Dirty = false;

  uint32_t count = 0;
  // Searches down for the highest slot in use. With entries in slots 0 and 2 and slot 5 just
  // cleared, the count drops from 6 to 3.
  for (uint32_t i = Pending.UAVCount < kUAVSlotCount ? Pending.UAVCount : kUAVSlotCount; i > 0; --i) {
    if (Pending.UAVSlots[i - 1]) {
      count = i;
      break;
    }
  }
  Pending.UAVCount = count;
  Applied = Pending;

  // A view in position 1 alone still counts as two, with null passed for position 0.
  const uint32_t colourCount = Applied.ColourViews[1] ? 2 : (Applied.ColourViews[0] ? 1 : 0);
  if (count == 0) {
    context.OMSetRenderTargets(colourCount, Applied.ColourViews, Applied.DepthView);
    return;
  }
  gfx::UnorderedAccessView* views[kUAVSlotCount] = {};
  uint32_t initialCounts[kUAVSlotCount] = {};
  for (uint32_t i = 0; i < count; ++i) {
    // An entry whose View is null still occupies its slot and passes null with its own initial
    // count.
    const SUAVEntry* entry = Applied.UAVSlots[i];
    views[i] = entry ? entry->View.Get() : nullptr;
    initialCounts[i] = entry ? entry->InitialCount : gfx::kKeepUavCounter;
  }
  context.OMSetRenderTargetsAndUnorderedAccessViews(colourCount, Applied.ColourViews, Applied.DepthView,
                                                    colourCount, count, views, initialCounts);
}
