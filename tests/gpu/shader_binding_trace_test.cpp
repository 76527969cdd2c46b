/*
 * Checks which context calls a shader's parameter binding makes, on a device that records them.
 * The fixture registers three textures and a constant buffer by name; a test fills slot lists by
 * hand, binds, and compares the recorded text with the calls it expects. Gpu.BindMasks and
 * Gpu.RenderTargetState carry over from one binding to the next, so the order of bindings within a
 * test is part of what is checked. Take empties the recording, so an expectation covers just the
 * calls made since the previous Take.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu_buffer.h"
#include "gpu/render_target.h"
#include "gpu/shader.h"
#include "gpu/structured_buffer.h"
#include "gpu_test_support.h"
#include "trace_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// Slot lists are filled by hand here; reflection has its own tests with real compiles.
class ShaderBindingTest : public gputest::TraceTest {
 protected:
  ShaderBindingTest() {
    for (int i = 0; i < 3; ++i) {
      textures[i].Create(*Gpu.Device, 4, 4, gfx::DXGI_FORMAT_R32_UINT, kTargetUnorderedAccess);
      Gpu.ShaderResources.Register("g_texture" + std::to_string(i), textures[i].SRVEntry.get());
      Gpu.UnorderedAccess.Register("g_UAV" + std::to_string(i), textures[i].UAVEntry.get());
    }
    constants = CreateConstantBuffer(*Gpu.Device, 16);
    Gpu.ConstantBuffers.Register("SViewConstants", constants);
    // Creating the resources may record calls too; dropping them lets a test's first Take start
    // with its own.
    Take();
  }

  // A name that was never registered still gets an index, which is how the tests build a slot with
  // nothing behind it.
  SShaderSlot SRV(int slot, const char* name) {
    return {static_cast<uint16_t>(slot), Gpu.ShaderResources.GetIndex(name)};
  }
  SShaderSlot UAV(int slot, const char* name) {
    return {static_cast<uint16_t>(slot), Gpu.UnorderedAccess.GetIndex(name)};
  }
  enum class EStage { Vertex, Geometry, Pixel, Compute };
  // Binds a shader of the stage with the shader-resource slots, `times` times.
  void BindAs(EStage stage, std::vector<SShaderSlot> slots, int times) {
    // The shader passed in is a temporary that is gone once the call returns. What it bound stays
    // noted in Gpu, so a later BindAs meets the slots of an earlier one.
    const auto bind = [&](auto&& shader) {
      // Nothing is compiled from these two; the missing-parameter message quotes them.
      shader.SourceFile = L"Shaders\\Test.hlsl";
      shader.EntryPoint = "Entry";
      shader.SRVSlots = slots;
      for (int i = 0; i < times; ++i) shader.BindParameters();
    };
    switch (stage) {
      case EStage::Vertex:
        bind(CVertexShader(Gpu));
        break;
      case EStage::Geometry:
        bind(CGeometryShader(Gpu));
        break;
      case EStage::Pixel:
        bind(CPixelShader(Gpu));
        break;
      case EStage::Compute:
        bind(CComputeShader(Gpu));
        break;
    }
  }
  std::string Srv(int i) const { return Name(textures[i].SRVEntry->View); }
  std::string Uav(int i) const { return Name(textures[i].UAVEntry->View); }

  CRenderTarget textures[3];
  gfx::Ref<gfx::Buffer> constants;
};

// Shader a leaves slots 0, 1 and 4 in use, which is mask 1 + 2 + 16 = 19. Shader b uses slot 0
// only: its own slot is set first, then 1 and 4 are nulled in ascending order and the mask falls
// to 1.
TEST_F(ShaderBindingTest, StaleSlotsOfThePreviousShaderAreUnbound) {
  CPixelShader a(Gpu), b(Gpu);
  a.SRVSlots = {SRV(0, "g_texture0"), SRV(1, "g_texture1"), SRV(4, "g_texture2")};
  b.SRVSlots = {SRV(0, "g_texture2")};
  a.BindParameters();
  EXPECT_EQ(Take(), (Calls{"PSSetShaderResources(0, 1, [" + Srv(0) + "])",
                           "PSSetShaderResources(1, 1, [" + Srv(1) + "])",
                           "PSSetShaderResources(4, 1, [" + Srv(2) + "])"}));
  b.BindParameters();
  EXPECT_EQ(Take(), (Calls{"PSSetShaderResources(0, 1, [" + Srv(2) + "])",
                           "PSSetShaderResources(1, 1, [null])", "PSSetShaderResources(4, 1, [null])"}));
  EXPECT_EQ(Gpu.BindMasks.PixelSRV, 1u);
}

TEST_F(ShaderBindingTest, MissingShaderResourceRulesPerStage) {
  const std::string message =
      "\n######## Error: Parameter 'g_textureMissing' not bound (File='Shaders/Test.hlsl', "
      "Function='Entry'\n\n";
  // Vertex and geometry shaders skip a missing resource silently, pixel shaders report it but make
  // no call, and compute shaders report it and null the slot.
  const struct {
    EStage stage;
    const char* setCall;
    bool reported;
    bool unbound;  // the slot the previous shader used is cleared
  } cases[] = {
      {EStage::Vertex, "VSSetShaderResources", false, false},
      {EStage::Geometry, "GSSetShaderResources", false, false},
      {EStage::Pixel, "PSSetShaderResources", true, false},
      {EStage::Compute, "CSSetShaderResources", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setCall);
    // Fills slot 3 with a real texture first, since a slot that was never used would give no
    // clearing call to observe.
    BindAs(c.stage, {SRV(3, "g_texture0")}, 1);
    Take();
    debug.Clear();
    // Reported on every binding.
    BindAs(c.stage, {SRV(3, "g_textureMissing")}, 2);
    // Two bindings give one null call at most: the second finds the slot already cleared. The
    // message, in contrast, comes twice.
    EXPECT_EQ(Take(), c.unbound ? Calls{std::string(c.setCall) + "(3, 1, [null])"} : Calls{});
    EXPECT_EQ(debug.Text(), c.reported ? message + message : "");
  }
}

// Unlike a missing shader resource, an unregistered constant buffer sets its slot to null
// explicitly and writes no message.
TEST_F(ShaderBindingTest, ConstantBuffersBindTheRegisteredBufferOrNull) {
  CVertexShader vs(Gpu);
  vs.ConstantBufferSlots = {{0, Gpu.ConstantBuffers.GetIndex("SViewConstants")},
                            {1, Gpu.ConstantBuffers.GetIndex("SUnregistered")}};
  vs.BindParameters();
  EXPECT_EQ(Take(), (Calls{"VSSetConstantBuffers(0, 1, [" + Name(constants) + "])",
                           "VSSetConstantBuffers(1, 1, [null])"}));
  EXPECT_TRUE(debug.Text().empty());
}

// Shader b sets UAV 1 again although the same view is already there, because that call passes the
// initial count 0 once more. Its unregistered slot 2 is treated like the stale slot 0: both are
// nulled after the live slots are set, and only bit 1 stays in the mask.
TEST_F(ShaderBindingTest, ComputeUAVsBindWithCountersAndClearStaleSlots) {
  textures[1].UAVEntry->InitialCount = 0;  // a counter restarting at every binding
  CComputeShader a(Gpu), b(Gpu);
  a.UAVSlots = {UAV(0, "g_UAV0"), UAV(1, "g_UAV1"), UAV(2, "g_UAV2")};
  b.UAVSlots = {UAV(1, "g_UAV1"), UAV(2, "g_UAVUnregistered")};
  a.BindParameters();
  EXPECT_EQ(Take(), (Calls{"CSSetUnorderedAccessViews(0, 1, [" + Uav(0) + "], [-1])",
                           "CSSetUnorderedAccessViews(1, 1, [" + Uav(1) + "], [0])",
                           "CSSetUnorderedAccessViews(2, 1, [" + Uav(2) + "], [-1])"}));
  b.BindParameters();
  EXPECT_EQ(Take(), (Calls{"CSSetUnorderedAccessViews(1, 1, [" + Uav(1) + "], [0])",
                           "CSSetUnorderedAccessViews(0, 1, [null], [-1])",
                           "CSSetUnorderedAccessViews(2, 1, [null], [-1])"}));
  EXPECT_EQ(Gpu.BindMasks.ComputeUAV, 1u << 1);
}

// Pixel shader UAVs are not set by BindParameters directly; they wait in RenderTargetState until
// Flush issues one output-merger call. The three slots of the compute shader must not widen that
// call, which starts at slot 0 and covers one view.
TEST_F(ShaderBindingTest, PixelShaderAfterComputeShaderLeavesOneOutputMergerUAV) {
  CComputeShader cs(Gpu);
  CPixelShader ps(Gpu);
  cs.UAVSlots = {UAV(0, "g_UAV0"), UAV(1, "g_UAV1"), UAV(2, "g_UAV2")};
  ps.UAVSlots = {UAV(0, "g_UAV2")};
  cs.BindParameters();
  ps.BindParameters();
  // Drops the calls of both bindings so that the next Take shows Flush alone.
  Take();
  Gpu.RenderTargetState.Flush(*Gpu.Context);
  EXPECT_EQ(Take(),
            Calls{"OMSetRenderTargetsAndUnorderedAccessViews(0, [], null, 0, 1, [" + Uav(2) + "], [-1])"});
}

// The shaders are never compiled, so the SetShader calls show null for the real ones as well; the
// slots tell the two cases apart. The geometry shader's UAV appears in the pending render target
// state, not among the recorded calls, and is therefore checked there.
TEST_F(ShaderBindingTest, EmptyGeometryShaderSwitchesTheStageOffAndClearsItsSlots) {
  CVertexShader vs(Gpu);
  CGeometryShader gs(Gpu), noGeometry(Gpu, kShaderEmpty);
  vs.SRVSlots = {SRV(0, "g_texture0")};
  gs.SRVSlots = {SRV(2, "g_texture1")};
  gs.UAVSlots = {UAV(1, "g_UAV1")};
  SetVertexAndGeometryShader(vs, gs);
  EXPECT_EQ(Take(), (Calls{"VSSetShader(null, null, 0)", "VSSetShaderResources(0, 1, [" + Srv(0) + "])",
                           "GSSetShader(null, null, 0)", "GSSetShaderResources(2, 1, [" + Srv(1) + "])"}));
  EXPECT_EQ(Gpu.RenderTargetState.Pending.UAVSlots[1], textures[1].UAVEntry.get());
  SetVertexAndGeometryShader(vs, noGeometry);
  EXPECT_EQ(Take(), (Calls{"VSSetShader(null, null, 0)", "VSSetShaderResources(0, 1, [" + Srv(0) + "])",
                           "GSSetShader(null, null, 0)", "GSSetShaderResources(2, 1, [null])"}));
  EXPECT_EQ(Gpu.RenderTargetState.Pending.UAVSlots[1], nullptr);
}

// Registers above 31 are outside what shaders may use: debug builds stop at the check, release
// builds keep to the 32-bit masks (the bit wraps, nothing is shifted out of range).
#ifdef NDEBUG
TEST_F(ShaderBindingTest, RegisterAboveThirtyOneWrapsInReleaseBuilds) {
  // Register 33 maps to mask bit 33 - 32 = 1, while the call that sets it still names slot 33.
  // Shader b has no slots, so it clears what the mask shows, which is slot 1.
  CPixelShader a(Gpu), b(Gpu);
  a.SRVSlots = {SRV(33, "g_texture0")};
  a.BindParameters();
  EXPECT_EQ(Gpu.BindMasks.PixelSRV, 1u << 1);
  b.BindParameters();
  EXPECT_EQ(Take(),
            (Calls{"PSSetShaderResources(33, 1, [" + Srv(0) + "])", "PSSetShaderResources(1, 1, [null])"}));
}
#else
TEST_F(ShaderBindingTest, RegisterAboveThirtyOneFailsTheCheck) {
  CPixelShader a(Gpu);
  a.SRVSlots = {SRV(33, "g_texture0")};
  // EXPECT_DEATH runs the binding in a child process, so the failed check ends that process and
  // not the test run.
  EXPECT_DEATH(a.BindParameters(), "check failed: slot < 32");
}
#endif

}  // namespace
