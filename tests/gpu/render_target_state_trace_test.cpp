/*
 * Checks how render targets and shader UAVs are gathered into a pending state and sent to the
 * context as one output-merger call. Setters change only the pending side; Flush compares it with
 * what was applied and issues a call if something differs. The tests compare the recorded call
 * text, so argument counts, null holes and initial counts are all pinned down. Taking the recorded
 * calls also empties the record, which lets each step be checked on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/render_target_state.h"
#include "gpu/structured_buffer.h"
#include "trace_fixture.h"

namespace {

using Calls = std::vector<std::string>;

class RenderTargetStateTest : public gputest::TraceTest {
 protected:
  // Registers three small UAV buffers as u0 to u2, the names the tests use in their slot lists.
  RenderTargetStateTest() {
    colourA.Create(*Gpu.Device, 64, 32, gfx::DXGI_FORMAT_R8G8B8A8_UNORM, kTargetColour);
    colourB.Create(*Gpu.Device, 64, 32, gfx::DXGI_FORMAT_R10G10B10A2_UNORM, kTargetColour);
    depth.Create(*Gpu.Device, 64, 32, gfx::DXGI_FORMAT_D32_FLOAT, kTargetDepth);
    for (int i = 0; i < 3; ++i) {
      uavs[i].ElementCount = 16;
      uavs[i].CreateUInt(*Gpu.Device, kBufferUnorderedAccess);
      Gpu.UnorderedAccess.Register("u" + std::to_string(i), uavs[i].UAV.get());
    }
    // Drops the creation calls recorded above, so that a test sees only the calls it causes
    // itself.
    Take();
  }

  // Slot list of (register, registered name).
  std::vector<SShaderSlot> Slots(std::initializer_list<std::pair<int, const char*>> list) {
    std::vector<SShaderSlot> slots;
    for (const auto& [slot, name] : list)
      slots.push_back({static_cast<uint16_t>(slot), Gpu.UnorderedAccess.GetIndex(name)});
    // Registers and names are paired only here; a name that was never registered still yields a
    // slot entry, which some tests rely on.
    return slots;
  }
  std::string Uav(int i) const { return Name(uavs[i].UAV->View); }

  CRenderTargetState state;
  CRenderTarget colourA, colourB, depth, none;
  CStructuredBuffer uavs[3];
};

TEST_F(RenderTargetStateTest, SecondFlushWithoutChangesMakesNoCall) {
  state.SetRenderTargets(depth, colourA, none);
  state.Flush(*Gpu.Context);
  state.Flush(*Gpu.Context);
  EXPECT_EQ(Take(), (Calls{"OMSetRenderTargets(1, [" + Name(colourA.RenderTargetView) + "], " +
                           Name(depth.DepthView) + ")"}));
}

// The count passed is the index of the highest bound colour target plus one, not the number of
// bound targets. With only colour 1 set it is 2, and slot 0 goes along as null.
TEST_F(RenderTargetStateTest, ColourCountFollowsTheHighestColourTarget) {
  const std::string a = Name(colourA.RenderTargetView), b = Name(colourB.RenderTargetView);
  const struct {
    const CRenderTarget* colour0;
    const CRenderTarget* colour1;
    std::string call;
  } cases[] = {
      {&none, &none, "OMSetRenderTargets(0, [], null)"},
      {&colourA, &none, "OMSetRenderTargets(1, [" + a + "], null)"},
      {&none, &colourB, "OMSetRenderTargets(2, [null, " + b + "], null)"},
      {&colourA, &colourB, "OMSetRenderTargets(2, [" + a + ", " + b + "], null)"},
  };
  // One state object runs through all rows, so each row also has to replace what the row before it
  // left bound.
  for (const auto& c : cases) {
    state.SetRenderTargets(none, *c.colour0, *c.colour1);
    state.Flush(*Gpu.Context);
    EXPECT_EQ(Take(), Calls{c.call});
  }
}

TEST_F(RenderTargetStateTest, UAVCountIsTrimmedToTheHighestEntry) {
  // The rows depend on their order, since each starts from the slots the previous one filled. The
  // last row clears slot 1 and binds nothing new, so no UAV remains and the call falls back to
  // plain OMSetRenderTargets.
  const struct {
    std::vector<SShaderSlot> slots;
    std::string call;
  } cases[] = {
      // An empty middle slot is passed as null with counter -1.
      {Slots({{0, "u0"}, {2, "u2"}}), "OMSetRenderTargetsAndUnorderedAccessViews(0, [], null, 0, 3, [" +
                                          Uav(0) + ", null, " + Uav(2) + "], [-1, -1, -1])"},
      // Slots 0 and 2 of the previous shader are cleared; the unregistered slot 3 is trimmed away.
      {Slots({{1, "u1"}, {3, "g_NotRegistered"}}),
       "OMSetRenderTargetsAndUnorderedAccessViews(0, [], null, 0, 2, [null, " + Uav(1) + "], [-1, -1])"},
      {Slots({{3, "g_NotRegistered"}}), "OMSetRenderTargets(0, [], null)"},
  };
  for (const auto& c : cases) {
    state.SetShaderUAVs(c.slots, Gpu.UnorderedAccess);
    state.Flush(*Gpu.Context);
    EXPECT_EQ(Take(), Calls{c.call});
  }
  EXPECT_EQ(state.Applied.UAVCount, 0u);
}

TEST_F(RenderTargetStateTest, PixelShaderAfterComputeShaderClearsItsExtraSlots) {
  state.SetShaderUAVs(Slots({{0, "u0"}, {1, "u1"}, {2, "u2"}}), Gpu.UnorderedAccess);
  state.SetShaderUAVs(Slots({{0, "u0"}}), Gpu.UnorderedAccess);
  EXPECT_EQ(state.Pending.UAVSlots[1], nullptr);
  EXPECT_EQ(state.Pending.UAVSlots[2], nullptr);
  // The pending count still covers the two cleared slots; trimming to the highest non-null entry
  // happens in Flush, which therefore sends 1 rather than 3.
  EXPECT_EQ(state.Pending.UAVCount, 3u);
  state.Flush(*Gpu.Context);
  EXPECT_EQ(Take(),
            Calls{"OMSetRenderTargetsAndUnorderedAccessViews(0, [], null, 0, 1, [" + Uav(0) + "], [-1])"});
}

// Colour targets and UAVs share one range of output slots, so the UAV start slot equals the colour
// count, here 1. The initial counts come from the entries: -1 for the untouched u0 and 0 for u1.
TEST_F(RenderTargetStateTest, UAVsFollowTheColourTargetsWithTheirInitialCounts) {
  uavs[1].UAV->InitialCount = 0;  // restarts the hidden counter at every binding
  state.SetRenderTargets(depth, colourA, none);
  state.SetShaderUAVs(Slots({{0, "u0"}, {1, "u1"}}), Gpu.UnorderedAccess);
  state.Flush(*Gpu.Context);
  EXPECT_EQ(Take(),
            Calls{"OMSetRenderTargetsAndUnorderedAccessViews(1, [" + Name(colourA.RenderTargetView) + "], " +
                  Name(depth.DepthView) + ", 1, 2, [" + Uav(0) + ", " + Uav(1) + "], [-1, 0])"});
}

TEST_F(RenderTargetStateTest, ResetUnbindsAndCleansButKeepsThePreviousMask) {
  state.SetRenderTargets(depth, colourA, colourB);
  state.SetShaderUAVs(Slots({{2, "u2"}}), Gpu.UnorderedAccess);
  state.Flush(*Gpu.Context);
  // Empties the record so that the next check sees only what Reset sends.
  Take();
  state.Reset(*Gpu.Context);
  EXPECT_EQ(Take(), Calls{"OMSetRenderTargets(1, [null], null)"});
  EXPECT_FALSE(state.Dirty);
  EXPECT_EQ(state.Pending.ColourViews[0], nullptr);
  EXPECT_EQ(state.Applied.UAVSlots[2], nullptr);
  // Slot 2 was the last one set by a shader, so the mask stays 4 although the slot itself is now
  // null.
  EXPECT_EQ(state.PreviousUAVMask, 1u << 2);
  // Reset leaves pending and applied in agreement, so this flush has nothing to send.
  state.Flush(*Gpu.Context);
  EXPECT_TRUE(Take().empty());
}

TEST_F(RenderTargetStateTest, RegistersAboveTheEighthAreReportedAndSkipped) {
  // Valid registers are 0 to 7. Register 8 is reported and left out of the mask, and the rest of
  // the list is still processed, so u1 gives mask 2.
  state.SetShaderUAVs(Slots({{8, "u0"}, {1, "u1"}}), Gpu.UnorderedAccess);
  EXPECT_NE(debug.Text().find("u8 of 'u0'"), std::string::npos) << debug.Text();
  EXPECT_EQ(state.PreviousUAVMask, 1u << 1);
  state.Flush(*Gpu.Context);
  EXPECT_EQ(Take(), Calls{"OMSetRenderTargetsAndUnorderedAccessViews(0, [], null, 0, 2, [null, " + Uav(1) +
                          "], [-1, -1])"});
}

}  // namespace
