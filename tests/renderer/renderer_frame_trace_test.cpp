// CRenderer::RenderFrame on the trace backend: which passes run for each shadow method in
// forward and deferred mode, the dispatch sizes, the define texts and their variants, the
// instance grid draw, the overlays and the scene catalogue's load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "geometry/indexed_mesh.h"
#include "platform/platform.h"
#include "raycast/scene_catalogue.h"
#include "renderer/renderer.h"
#include "renderer_test_support.h"
#include "ui/tweakable.h"

namespace {

using renderer_test::OptionIndex;
using renderer_test::RendererTraceTest;

// Counts the calls that begin with the prefix; rfind with position 0 can match only at the start.
// Callers include the opening bracket, so "DrawIndexed(" does not also count DrawIndexedInstanced
// calls.
size_t CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Gives each test an initialised renderer on the trace backend with a small known scene. Tests set
// the tweakables, call Frame or FrameCalls, and then look at the recorded calls, the scopes, the
// counters and the debug text.
class RendererFrame : public RendererTraceTest {
 protected:
  void SetUp() override {
    RendererTraceTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a renderer
    // that failed to initialise.
    ASSERT_TRUE(initResult);
    KeepSceneAsItIs();
    // Two instances of a mesh in the GPU scene, so the instance grid has nodes to draw.
    MakeSceneMesh(mesh, 8);
    // The same mesh goes in twice, which is why the expected index counts below use 2 *
    // mesh.IndexCount() per pass.
    renderer->GetScene().AddInstance(&mesh);
    renderer->GetScene().AddInstance(&mesh);
    // Has to follow the AddInstance calls, as the instance nodes are cut from the instances
    // present at this moment.
    renderer->GetScene().RebuildInstanceNodes();
  }
  // One frame (not a whole tick), its context calls and the timing scopes it opened.
  std::vector<std::string> Frame() {
    // The slot's count is emptied before the frame so that RecordedScopes sees this frame's scopes
    // only, and again afterwards so that nothing carries over into the next one. The scopes must
    // be copied out before that second reset.
    g_GPUTimer.RecordingSlot().Used = 0;
    trace->ClearCalls();
    renderer->ResetFrameCounters();
    renderer->RenderFrame();
    scopes = RecordedScopes();
    g_GPUTimer.RecordingSlot().Used = 0;
    return Take();
  }
  // The same with the calls' bytes.
  std::vector<gfx::trace::Call> FrameCalls() {
    // Renders once to get one-time work such as shader variant compilation out of the way, then
    // records a second frame. The counters are reset in between, so they describe the returned
    // frame only, while `scopes` comes from the first.
    Frame();
    trace->ClearCalls();
    g_GPUTimer.RecordingSlot().Used = 0;
    renderer->ResetFrameCounters();
    renderer->RenderFrame();
    g_GPUTimer.RecordingSlot().Used = 0;
    return trace->Calls();
  }
  // Builds the exact text the trace records for binding this shader, for use with Has.
  std::string PS(const CPixelShader& shader) const {
    return "PSSetShader(" + Name(shader.Shader.Get()) + ", null, 0)";
  }
  std::string CS(const CComputeShader& shader) const {
    return "CSSetShader(" + Name(shader.Shader.Get()) + ", null, 0)";
  }
  // Counts calls equal to the whole text, arguments included; CountPrefix is the looser form for
  // calls whose arguments do not matter.
  size_t Has(const std::vector<std::string>& calls, const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }

  // The scene's instances point at this mesh rather than holding a copy, so its bounds and index
  // count can be read here for the expected values.
  RenderMesh mesh;
  // The scopes of the latest Frame call, in the order in which they were opened.
  std::vector<std::string> scopes;
};

// One shadow method in one mode, with the scopes expected in order. Methods 1 and 2 draw a shadow
// map, method 3 casts rays through the instance grid, and method 0 does neither.
struct SMethodCase {
  int32_t method;
  bool deferred;
  std::vector<std::string> scopes;
};

class RendererMethods : public RendererFrame, public ::testing::WithParamInterface<SMethodCase> {};

TEST_P(RendererMethods, RunTheirPassesInTheirScopes) {
  const SMethodCase& c = GetParam();
  g_ShadowMethod.Index = c.method;
  g_DeferredShadows.Index = c.deferred ? 1 : 0;
  // Mode 1 gives the early pass a pixel shader; EarlyPassOffBindsDepthOnly covers mode 0.
  g_EarlyPassMode.Index = 1;
  const std::vector<std::string> calls = Frame();
  // Compares whole lists, so a missing scope, an extra one or a changed order fails the case.
  EXPECT_EQ(scopes, c.scopes);

  const bool shadowmap = c.method == 1 || c.method == 2;
  const bool raycast = c.method == 3;
  // Shadow map: cleared and drawn into at 2048 x 2048.
  EXPECT_EQ(Has(calls, "ClearDepthStencilView(" + Name(renderer->GetTargets().ShadowMap.DepthView.Get()) +
                           ", 0x1, 1, 0)"),
            shadowmap ? 1u : 0u);
  EXPECT_EQ(Has(calls, "RSSetViewports(1, [{0, 0, 2048, 2048, 0, 1}])"), shadowmap ? 1u : 0u);
  // G-buffer A is cleared every frame.
  EXPECT_EQ(
      Has(calls, "ClearRenderTargetView(" + Name(renderer->GetTargets().GBufferA.RenderTargetView.Get()) +
                     ", [0.5, 0.5, 0.5, 1])"),
      1u);
  // Instance grid: cleared to all ones, one instanced quad per instance node.
  EXPECT_EQ(CountPrefix(calls, "ClearUnorderedAccessViewUint("), raycast ? 1u : 0u);
  // The instance count is taken from the scene, since the number of nodes depends on how the
  // instances were cut and not just on there being two of them.
  const std::string gridDraw =
      "DrawIndexedInstanced(6, " + std::to_string(renderer->GetScene().InstanceNodeCount) + ", 0, 0, 0)";
  EXPECT_EQ(Has(calls, gridDraw), raycast ? 1u : 0u);
  // Ray casting dispatches only in deferred mode; the shadow mask is cleared to white for
  // methods 0 and 3 in deferred mode only.
  EXPECT_EQ(CountPrefix(calls, "Dispatch("), raycast && c.deferred ? 1u : 0u);
  EXPECT_EQ(
      Has(calls, "ClearRenderTargetView(" + Name(renderer->GetTargets().ShadowMask.RenderTargetView.Get()) +
                     ", [1, 1, 1, 1])"),
      c.deferred && (c.method == 0 || raycast) ? 1u : 0u);
  // Base pass pixel shader by mode, depth test by mode.
  EXPECT_EQ(Has(calls, PS(renderer->GetShaders().MainShadowMaskPS)), c.deferred ? 1u : 0u);
  // Forward mode: the variant of the method (the pass is told the method, it does not guess).
  const std::string forwardDefines = "#define FORWARD_SHADOW_METHOD " + std::to_string(c.method) + "\n";
  // Variants are created when a frame first needs them. With one frame rendered, the forward
  // shader has no variant in deferred mode and exactly one in forward mode.
  if (c.deferred) {
    EXPECT_TRUE(renderer->GetShaders().MainForwardShadowsPS.Variants.empty());
  } else {
    // These two must be ASSERTs: the lines after them dereference begin(), which is not allowed on
    // an empty map.
    ASSERT_EQ(renderer->GetShaders().MainForwardShadowsPS.Variants.size(), 1u);
    ASSERT_EQ(renderer->GetShaders().MainForwardShadowsPS.Variants.begin()->first, forwardDefines);
    EXPECT_EQ(Has(calls, PS(renderer->GetShaders().MainForwardShadowsPS.Variants.begin()->second)), 1u);
  }
  EXPECT_EQ(Has(calls, "OMSetDepthStencilState(" + Name(renderer->GetStates().DepthEqual.Get()) + ", 0)"),
            c.deferred ? 1u : 0u);
  // Three view-constant uploads with a discarding map.
  EXPECT_EQ(Has(calls, "Map(" + Name(renderer->GetViewConstantBuffer()) + ", 0, 4, 0) -> 0"), 3u);
  // Scene passes: shadow map, early depth, base.
  const uint32_t passes = (shadowmap ? 1u : 0u) + (c.deferred ? 1u : 0u) + 1u;
  EXPECT_EQ(renderer->GetFrameCounters().FramePassCount, passes);
  EXPECT_EQ(renderer->GetFrameCounters().FrameInstanceCount, passes * 3u + 1u)
      << "two instances and the quad per pass, the sun marker";
  // The ground quad's index count is asked from the mesh, so the sum also holds when no quad file
  // was loaded and the count is 0.
  EXPECT_EQ(renderer->GetFrameCounters().FrameIndexCount,
            passes * (2u * mesh.IndexCount() + renderer->GetQuadMesh().IndexCount()) +
                renderer->GetProceduralBox().IndexCount());
  EXPECT_TRUE(trace->Hazards().empty()) << ::testing::PrintToString(trace->Hazards());
  EXPECT_FALSE(renderer->HasShaderErrors()) << debug.Text();
  EXPECT_EQ(debug.Text().find("not bound"), std::string::npos)
      << "every parameter a pass reads is registered";
}

const std::string kShadowmaps = "Shadowmaps(ms)", kEarlyZ = "EarlyZPass(ms)",
                  kGrid = "BuildInstancesGrid(ms)", kClearGrid = "ClearReceiverGrid(ms)",
                  kClearMask = "ClearShadowMask(ms)", kRaycast = "RaycastShadowCS(ms)",
                  kMask = "ShadowMaskPS(ms)", kBase = "BasePass(ms)";

// Each list reads as the frame's timeline. Method 3 builds the grid in both modes, but only
// deferred mode goes on to clear the mask and cast rays. Shadow maps come before the early pass,
// whereas the grid is built after it.
INSTANTIATE_TEST_SUITE_P(
    MethodsAndModes, RendererMethods,
    ::testing::Values(SMethodCase{0, false, {kBase}}, SMethodCase{1, false, {kShadowmaps, kBase}},
                      SMethodCase{2, false, {kShadowmaps, kBase}},
                      SMethodCase{3, false, {kGrid, kClearGrid, kBase}},
                      SMethodCase{0, true, {kEarlyZ, kClearMask, kBase}},
                      SMethodCase{1, true, {kShadowmaps, kEarlyZ, kMask, kBase}},
                      SMethodCase{2, true, {kShadowmaps, kEarlyZ, kMask, kBase}},
                      SMethodCase{3, true, {kEarlyZ, kGrid, kClearGrid, kClearMask, kRaycast, kBase}}),
    [](const ::testing::TestParamInfo<SMethodCase>& info) {
      // GoogleTest needs unique case names made of letters, digits and underscores, hence names
      // such as "method3_deferred".
      return "method" + std::to_string(info.param.method) + (info.param.deferred ? "_deferred" : "_forward");
    });

// A frame follows the settings it is given, whatever the tweakables hold while it runs: the
// tick reads them once and passes them down, so no pass may read a tweakable itself. Each row
// is the frame's settings; the tweakables are set to `other` while it renders.
struct SSettingsCase {
  // Used as the test's name, so it may contain only letters, digits and underscores.
  const char* label;
  std::vector<std::pair<CTweakable*, int32_t>> frame, other;
};

class RendererSettings : public RendererFrame, public ::testing::WithParamInterface<SSettingsCase> {
 protected:
  // Writes the indices directly. Tweakables that are not in the list keep the value they had, so a
  // row has to name each one it depends on.
  static void Set(const std::vector<std::pair<CTweakable*, int32_t>>& values) {
    for (const auto& [tweakable, index] : values) tweakable->Index = index;
  }
};

TEST_P(RendererSettings, AFrameFollowsItsSettingsNotTheTweakables) {
  const SSettingsCase& c = GetParam();
  Set(c.frame);
  // Must be read while the tweakables still hold the frame's values, before Set(c.other) replaces
  // them.
  const SFrameSettings settings = ReadFrameSettings();
  Frame();  // compiles the variants the frame needs and cuts the instance nodes
  // The reference is the second frame, because the first also records the creation of shader
  // variants, which the frame under test does not repeat.
  const std::vector<std::string> expected = Frame();
  Set(c.other);
  // The same steps as in Frame, written out because this frame must go through the RenderFrame
  // overload that takes settings.
  g_GPUTimer.RecordingSlot().Used = 0;
  trace->ClearCalls();
  renderer->ResetFrameCounters();
  renderer->RenderFrame(settings);
  g_GPUTimer.RecordingSlot().Used = 0;
  // The complete call lists must match, so a pass that looked at a tweakable shows up as a
  // different shader, constant or dispatch size.
  EXPECT_EQ(Take(), expected);
}

// A tweakable is covered only where the two lists of a row differ. The first two rows change every
// value they name; the third keeps deferred shadows on in both lists, so that the early pass runs
// either way.
INSTANTIATE_TEST_SUITE_P(
    Cases, RendererSettings,
    ::testing::Values(
        SSettingsCase{"raycast_persistent",
                      {{&g_ShadowMethod, 3},
                       {&g_DeferredShadows, 1},
                       {&g_ThreadMode, 1},
                       {&g_TileExtent, 3},
                       {&g_ComputeExtentX, 3},
                       {&g_ComputeExtentY, 1},
                       {&g_StackMode, 0},
                       {&g_BVHStackSize, 12},
                       {&g_Bias, 2},
                       {&g_ShadowScale, 4}},
                      {{&g_ShadowMethod, 1},
                       {&g_DeferredShadows, 0},
                       {&g_ThreadMode, 0},
                       {&g_TileExtent, 1},
                       {&g_ComputeExtentX, 1},
                       {&g_ComputeExtentY, 2},
                       {&g_StackMode, 1},
                       {&g_BVHStackSize, 5},
                       {&g_Bias, 0},
                       {&g_ShadowScale, 20}}},
        SSettingsCase{
            "shadowmap_forward_pause_pass",
            {{&g_ShadowMethod, 2}, {&g_DeferredShadows, 0}, {&g_PauseMode, 2}, {&g_VisualizePass, 1}},
            {{&g_ShadowMethod, 3}, {&g_DeferredShadows, 1}, {&g_PauseMode, 1}, {&g_VisualizePass, 0}}},
        SSettingsCase{"early_normals_bounds_animate",
                      {{&g_ShadowMethod, 1},
                       {&g_DeferredShadows, 1},
                       {&g_EarlyPassMode, 1},
                       {&g_SmoothNormals, 1},
                       {&g_VisualizeBounds, 1},
                       {&g_Animate, 1}},
                      {{&g_ShadowMethod, 0},
                       {&g_DeferredShadows, 1},
                       {&g_EarlyPassMode, 0},
                       {&g_SmoothNormals, 0},
                       {&g_VisualizeBounds, 0},
                       {&g_Animate, 0}}}),
    [](const ::testing::TestParamInfo<SSettingsCase>& info) { return std::string(info.param.label); });

// The grid pass binds its unordered-access views through the output merger: the node counter
// with initial count 0 (its hidden counter restarts every frame), the others with -1.
TEST_F(RendererFrame, TheGridPassRestartsOnlyTheNodeCounter) {
  g_ShadowMethod.Index = 3;
  const std::vector<std::string> calls = Frame();
  const std::string counter = Name(renderer->GetBuffers().NodeCounter.UAV->View.Get());
  size_t bindings = 0;
  for (const std::string& call : calls) {
    // Only the binding calls that carry unordered-access views matter here; plain render target
    // bindings have no counts to read.
    if (call.rfind("OMSetRenderTargetsAndUnorderedAccessViews(", 0) != 0) continue;
    // "...(c, [rtvs], dsv, first, n, [views], [counts])"
    const size_t countsOpen = call.rfind('[');
    const size_t viewsClose = call.rfind(']', countsOpen);
    const size_t viewsOpen = call.rfind('[', viewsClose);
    // Splits at ", " and adds the remainder after the last comma, so "a, b" gives two items. An
    // empty list gives one empty item.
    auto split = [](const std::string& list) {
      std::vector<std::string> items;
      size_t start = 0;
      for (size_t comma; (comma = list.find(", ", start)) != std::string::npos; start = comma + 2)
        items.push_back(list.substr(start, comma - start));
      items.push_back(list.substr(start));
      return items;
    };
    const auto views = split(call.substr(viewsOpen + 1, viewsClose - viewsOpen - 1));
    // The call ends in "])", so the length leaves out the opening bracket and those two
    // characters. For "[0, -1])" that is 8 - 3 = 5 characters, "0, -1".
    const auto counts = split(call.substr(countsOpen + 1, call.size() - countsOpen - 3));
    // Stops here on a mismatch, as the loop below indexes counts with positions from views.
    ASSERT_EQ(views.size(), counts.size()) << call;
    for (size_t i = 0; i < views.size(); ++i) EXPECT_EQ(counts[i], views[i] == counter ? "0" : "-1") << call;
    // Added up over all binding calls, so binding the counter again in a later call, which would
    // restart it, is noticed as well.
    bindings += std::count(views.begin(), views.end(), counter);
  }
  EXPECT_EQ(bindings, 1u) << "the grid pass binds the node counter once";
}

// Each upload is the whole 928-byte CPU copy, as UpdateViewConstants left it.
TEST_F(RendererFrame, ViewConstantUploadsAreTheCpuCopy) {
  // 12.25 has an exact binary form, so its fraction can be compared with 0.25f for equality
  // further down.
  TickAt(12.25);  // the tick keeps its time stamp for the view constants
  const std::vector<gfx::trace::Call> frame = FrameCalls();
  const std::string buffer = Name(renderer->GetViewConstantBuffer());
  size_t uploads = 0;
  for (const gfx::trace::Call& call : frame) {
    // The trace attaches the written bytes to the Unmap call. The comma after the buffer name
    // keeps a name that is merely a prefix of another one from matching.
    if (call.name != "Unmap" || call.args.rfind(buffer + ",", 0) != 0) continue;
    ++uploads;
    // The size is asserted first because memcmp reads sizeof(SViewConstants) bytes from the
    // recorded data.
    ASSERT_EQ(call.data.size(), sizeof(SViewConstants));
    // The CPU copy is read after the frame has ended, so this holds only if its contents stay the
    // same from the first upload to the last.
    EXPECT_EQ(std::memcmp(call.data.data(), &renderer->GetViewConstants(), sizeof(SViewConstants)), 0);
  }
  EXPECT_EQ(uploads, 3u);
  EXPECT_EQ(renderer->GetViewConstants().TimeFraction, 0.25f);
  EXPECT_EQ(renderer->GetViewConstants().ScreenSizeInt[0], 320u);
  EXPECT_EQ(renderer->GetViewConstants().ScreenSize.y, 200.0f);
}

TEST_F(RendererFrame, DefineTextsSelectTheirVariants) {
  // The variants pile up over the three frames. Methods 1 and 2 each add a shadow mask variant,
  // while method 3 adds a ray-cast variant and no mask variant.
  g_DeferredShadows.Index = 1;
  for (int32_t method : {1, 2, 3}) {
    g_ShadowMethod.Index = method;
    Frame();
  }
  std::vector<std::string> mask, raycast;
  for (const auto& [text, variant] : renderer->GetShaders().ShadowMaskPS.Variants) mask.push_back(text);
  for (const auto& [text, variant] : renderer->GetShaders().RaycastShadowCS.Variants) raycast.push_back(text);
  EXPECT_EQ(mask,
            (std::vector<std::string>{"#define SHADOW_MASK_METHOD 1\n", "#define SHADOW_MASK_METHOD 2\n"}));
  // The define text is the key under which a variant is stored, so its spelling, order and line
  // ends all count. The last define has no newline after it.
  EXPECT_EQ(raycast, (std::vector<std::string>{"#define COMPUTE_EXTENTX 8\n#define COMPUTE_EXTENTY 16\n"
                                               "#define TILE_EXTENT 32\n#define STACK_MODE 0\n"
                                               "#define THREAD_MODE 0\n#define BVH_STACK_SIZE 16"}));
}

TEST_F(RendererFrame, ChangingSmoothNormalsCreatesTheSecondEarlyZVariantOnce) {
  g_EarlyPassMode.Index = 1;
  g_DeferredShadows.Index = 1;
  g_SmoothNormals.Index = 0;
  Frame();
  ASSERT_EQ(renderer->GetShaders().EarlyZPassPS.Variants.size(), 1u);
  EXPECT_EQ(renderer->GetShaders().EarlyZPassPS.Variants.begin()->first,
            "#define VERTEX_INTERPOLATED_NORMAL 0\n");
  // Taken after the first variant exists, so the later "+ 1" stands for the second variant alone.
  const size_t shaders = renderer->GetGpu().Shaders.size();
  g_SmoothNormals.Index = 1;
  // Clears the text of the first compilation, so that the search for EarlyZPassPS below can match
  // only output from the next frame.
  debug.Clear();
  std::vector<std::string> calls = Frame();
  ASSERT_EQ(renderer->GetShaders().EarlyZPassPS.Variants.size(), 2u);
  // Uses at rather than [], which would quietly insert an empty variant when the key is missing
  // and so change the very map under test.
  const CPixelShader& second =
      renderer->GetShaders().EarlyZPassPS.Variants.at("#define VERTEX_INTERPOLATED_NORMAL 1\n");
  EXPECT_EQ(Has(calls, PS(second)), 1u);
  EXPECT_NE(debug.Text().find("EarlyZPassPS"), std::string::npos);
  EXPECT_EQ(renderer->GetGpu().Shaders.size(), shaders + 1);
  g_SmoothNormals.Index = 0;
  debug.Clear();
  calls = Frame();
  // Going back to the first setting must find the existing entry, so the map still has two
  // variants and the debug text has no compile message.
  EXPECT_EQ(renderer->GetShaders().EarlyZPassPS.Variants.size(), 2u);
  EXPECT_EQ(debug.Text().find("Compiling Shader"), std::string::npos) << "the first variant is reused";
  EXPECT_EQ(
      Has(calls,
          PS(renderer->GetShaders().EarlyZPassPS.Variants.at("#define VERTEX_INTERPOLATED_NORMAL 0\n"))),
      1u);
}

TEST_F(RendererFrame, EarlyPassOffBindsDepthOnly) {
  g_EarlyPassMode.Index = 0;
  g_DeferredShadows.Index = 1;
  // With method 0 no shadow map is drawn, which makes the early pass the first to issue a
  // DrawIndexed.
  g_ShadowMethod.Index = 0;
  const std::vector<std::string> calls = Frame();
  EXPECT_TRUE(renderer->GetShaders().EarlyZPassPS.Variants.empty());
  // The early pass is the first scene draw: depth target only, no pixel shader.
  const std::string depthOnly =
      "OMSetRenderTargets(0, [], " + Name(renderer->GetTargets().SceneDepth.DepthView.Get()) + ")";
  const auto firstDraw = std::find_if(calls.begin(), calls.end(),
                                      [](const std::string& c) { return c.rfind("DrawIndexed(", 0) == 0; });
  ASSERT_NE(firstDraw, calls.end());
  // The search ends at the first draw, so a depth-only binding that comes later does not count;
  // firstDraw itself means "not found".
  const auto binding = std::find(calls.begin(), firstDraw, depthOnly);
  EXPECT_NE(binding, firstDraw) << depthOnly;
  // A reverse iterator made from firstDraw starts at the call just before it. The first match
  // going backwards is therefore the pixel shader in force when the draw is issued.
  const auto pixelShader = std::find_if(std::make_reverse_iterator(firstDraw), calls.rend(),
                                        [](const std::string& c) { return c.rfind("PSSetShader(", 0) == 0; });
  ASSERT_NE(pixelShader, calls.rend());
  EXPECT_EQ(*pixelShader, "PSSetShader(null, null, 0)");
}

// NormalDispatch covers the screen with COMPUTE_EXTENTX x COMPUTE_EXTENTY tiles, rounded up;
// PersistentThread launches TILE_EXTENT x TILE_EXTENT groups whatever the screen.
struct SDispatchCase {
  const char* label;
  uint32_t width, height;
  const char* extentX;
  const char* extentY;
  const char* tile;
  int32_t threadMode;
  const char* dispatch;
};

class RendererDispatch : public RendererFrame, public ::testing::WithParamInterface<SDispatchCase> {
 protected:
  // Overrides of the fixture's back buffer size, so each case renders at the size in its row
  // instead of the default 320 x 200.
  uint32_t BackBufferWidth() const override { return GetParam().width; }
  uint32_t BackBufferHeight() const override { return GetParam().height; }
};

TEST_P(RendererDispatch, GroupCountsFollowThreadModeAndExtents) {
  const SDispatchCase& c = GetParam();
  g_ShadowMethod.Index = 3;
  g_DeferredShadows.Index = 1;
  g_ComputeExtentX.Index = OptionIndex(g_ComputeExtentX, c.extentX);
  g_ComputeExtentY.Index = OptionIndex(g_ComputeExtentY, c.extentY);
  g_TileExtent.Index = OptionIndex(g_TileExtent, c.tile);
  g_ThreadMode.Index = c.threadMode;
  const std::vector<std::string> calls = Frame();
  std::vector<std::string> dispatches;
  for (const std::string& call : calls)
    if (call.rfind("Dispatch(", 0) == 0) dispatches.push_back(call);
  // Comparing the list rather than searching it also proves that the frame has just this one
  // dispatch.
  EXPECT_EQ(dispatches, std::vector<std::string>{c.dispatch});
}

// 1904 / 16 is exactly 119 and 1000 / 32 = 31.25 rounds up to 32; 320 / 8 is 40 and 200 / 16 =
// 12.5 rounds up to 13. The persistent rows take 32 x 32 and 4 x 4 from the tile, and the screen
// size plays no part.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RendererDispatch,
    ::testing::Values(SDispatchCase{"x1904_16_by_1000_32", 1904, 1000, "16", "32", "32", 0,
                                    "Dispatch(119, 32, 1)"},
                      SDispatchCase{"x320_8_by_200_16", 320, 200, "8", "16", "32", 0, "Dispatch(40, 13, 1)"},
                      SDispatchCase{"persistent_32", 1904, 1000, "16", "32", "32", 1, "Dispatch(32, 32, 1)"},
                      SDispatchCase{"persistent_4", 320, 200, "8", "16", "4", 1, "Dispatch(4, 4, 1)"}),
    [](const ::testing::TestParamInfo<SDispatchCase>& info) { return std::string(info.param.label); });

// For a box from (0, 0, 0) to (2, 4, 6) the half extents and the centre are both (1, 2, 3). The
// diagonal is therefore -1, -2, -3 and the last row is 1, 2, 3.
TEST(MakeBoxConstants, ScalesByTheNegatedHalfExtentsThenMovesToTheCentre) {
  const SInstanceDrawRecord r = MakeBoxConstants(Mat4Identity(), Float3{0, 0, 0}, Float3{2, 4, 6});
  const Mat4 expected{{{-1, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, -3, 0}, {1, 2, 3, 1}}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r.World.m[i][j], expected.m[i][j]) << i << "," << j;
  // Multiplying the two matrices checks the inverse without spelling it out; the tolerance allows
  // for rounding.
  const Mat4 product = Mat4Multiply(r.World, r.InvWorld);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-6f);
  EXPECT_EQ(r.Param, 0);
  EXPECT_EQ(r.InstanceCount, 1u);
  // The base matrix comes last: a translation moves the whole box.
  const SInstanceDrawRecord moved =
      MakeBoxConstants(Mat4Translation(10, 0, 0), Float3{0, 0, 0}, Float3{2, 4, 6});
  // The centre's 1 plus the translation's 10 gives 11, and the scale stays at -1.
  EXPECT_EQ(moved.World.m[3][0], 11.0f);
  EXPECT_EQ(moved.World.m[0][0], -1.0f);
}

TEST_F(RendererFrame, SunMarkerIsACubeOfEdge200TenThousandUnitsTowardsTheSun) {
  // With both angles at zero the direction to the sun is +z, which gives the expected position (0,
  // 0, 10000).
  renderer->GetSunCamera().Yaw = 0.0f;
  renderer->GetSunCamera().Pitch = 0.0f;
  g_ShadowMethod.Index = 0;
  g_DeferredShadows.Index = 0;
  const std::vector<gfx::trace::Call> frame = FrameCalls();
  const std::string box = "IASetIndexBuffer(" + Name(renderer->GetProceduralBox().IndexBuffer) + ", 42, 0)";
  // The list's size stands for "not found", which the ASSERT_LT after the loop turns into a
  // failure with a dump of the trace.
  size_t at = frame.size();
  for (size_t i = 0; i < frame.size(); ++i)
    if (frame[i].Text() == box) at = i;
  ASSERT_LT(at, frame.size()) << trace->Dump();
  const SInstanceConstants c =
      InstanceConstantsBefore(frame, at, Name(renderer->GetInstanceConstantBuffer()));
  // The diagonal holds negated half extents, as in MakeBoxConstants, so an edge of 200 appears as
  // -100.
  const Mat4 expected{{{-100, 0, 0, 0}, {0, -100, 0, 0}, {0, 0, -100, 0}, {0, 0, 10000, 1}}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(c.World.m[i][j], expected.m[i][j]) << i << "," << j;
  EXPECT_EQ(c.Param, 0);
}

TEST_F(RendererFrame, AnEmptyFirstEntryGetsNoBoundsBoxAndNoAnimation) {
  // Entry 0 empty, entry 1 the mesh placed at x = 500.
  renderer->GetScene().Clear();
  // Pushed straight into the list to get an entry without an instance. The mesh added next
  // therefore has index 1, and the frame has to step over the null at index 0.
  renderer->GetScene().Instances.push_back(nullptr);
  renderer->GetScene().AddInstance(&mesh);
  renderer->GetScene().RebuildInstanceNodes();
  g_VisualizeBounds.Index = 1;
  g_ShadowMethod.Index = 0;
  g_DeferredShadows.Index = 0;
  g_Animate.Index = 0;
  const std::vector<gfx::trace::Call> frame = FrameCalls();
  // Instance 1 received the second animation matrix (scale 0.9 at t = 0, moved to (-50, 0, 200)).
  const SSceneInstance* second = renderer->GetScene().GetInstance(1);
  ASSERT_NE(second, nullptr);
  EXPECT_NEAR(second->World.m[0][0], 0.9f, 1e-6f);
  EXPECT_EQ(second->World.m[3][0], -50.0f);
  EXPECT_EQ(second->World.m[3][2], 200.0f);
  // The box draws after the sun marker: one, with the instance's world and its mesh's bounds.
  const std::string box = "IASetIndexBuffer(" + Name(renderer->GetProceduralBox().IndexBuffer) + ", 42, 0)";
  std::vector<size_t> boxes;
  for (size_t i = 0; i < frame.size(); ++i)
    if (frame[i].Text() == box) boxes.push_back(i);
  // Both boxes share one index buffer, so they are told apart by order alone: boxes[0] is the sun
  // marker and boxes[1] the bounds box. The ASSERT keeps boxes[1] within range.
  ASSERT_EQ(boxes.size(), 2u) << "the sun marker and one bounds box";
  const SInstanceConstants c =
      InstanceConstantsBefore(frame, boxes[1], Name(renderer->GetInstanceConstantBuffer()));
  // The expected matrix comes from MakeBoxConstants itself, whose formula has its own test above.
  // What is tested here is that the pass hands it this instance's world and this mesh's bounds.
  const SInstanceDrawRecord expected = MakeBoxConstants(second->World, mesh.BoundsMin, mesh.BoundsMax);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(c.World.m[i][j], expected.World.m[i][j]) << i << "," << j;
  EXPECT_EQ(renderer->GetFrameCounters().FrameInstanceCount, 3u + 1u)
      << "the empty entry counts, the bounds boxes do not";
  EXPECT_EQ(
      renderer->GetFrameCounters().FrameIndexCount,
      mesh.IndexCount() + renderer->GetQuadMesh().IndexCount() + renderer->GetProceduralBox().IndexCount())
      << "the bounds boxes add no indices";
  EXPECT_EQ(renderer->GetFrameCounters().FrameDrawCount, 4u)
      << "instance, ground quad, sun marker and one bounds box";
}

// A mesh without triangles (an OBJ with no faces) costs the ray cast nothing: it puts
// nothing into the scene buffers and gets no GPU buffers, its instances give no instance
// nodes, and with no node the grid pass places no quad, so the ray cast finds an empty grid.
// Its instances are drawn and counted by every scene pass, as unloaded ones are.
TEST_F(RendererFrame, AMeshWithoutTrianglesCostsTheRayCastNothing) {
  renderer->GetScene().Clear();
  // Two kinds of mesh without triangles: `empty` goes through Build and Upload with no faces,
  // `unloaded` never does either.
  RenderMesh empty, unloaded;
  empty.VertexStride = 32;
  {
    // Lives only in this block, so it holds the output of Build and Upload and nothing from the
    // frame rendered later.
    platform::CDebugCapture capture;
    empty.Build(SimpleIndexedMesh{});
    empty.Upload(renderer->GetGpu().Device.Get(), &renderer->GetScene());
    EXPECT_EQ(capture.Text().find("CreateBuffer"), std::string::npos) << capture.Text();
  }
  EXPECT_EQ(empty.VertexBuffer, nullptr);
  EXPECT_EQ(empty.IndexBuffer, nullptr);
  EXPECT_EQ(renderer->GetScene().NodeCount, 0u) << "the empty mesh's leaf is not in the node buffers";
  EXPECT_EQ(renderer->GetScene().TriangleCount, 0u);
  for (int i = 0; i < 3; ++i) renderer->GetScene().AddInstance(&empty);
  renderer->GetScene().AddInstance(&unloaded);
  renderer->GetScene().RebuildInstanceNodes();
  EXPECT_EQ(renderer->GetScene().InstanceNodeCount, 0u);

  g_ShadowMethod.Index = 3;
  g_DeferredShadows.Index = 1;
  const std::vector<std::string> calls = Frame();
  const auto clear = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.rfind("ClearUnorderedAccessViewUint(", 0) == 0;
  });
  // Starts from the clear, so the range between the two iterators is the grid pass. If the clear
  // is missing, this search also returns end() and the asserts stop the test before the loop.
  const auto dispatch =
      std::find_if(clear, calls.end(), [](const std::string& c) { return c.rfind("Dispatch(", 0) == 0; });
  ASSERT_NE(clear, calls.end());
  ASSERT_NE(dispatch, calls.end());
  for (auto c = clear; c != dispatch; ++c) EXPECT_NE(c->rfind("Draw", 0), 0u) << "the grid pass draws " << *c;
  EXPECT_EQ(CountPrefix(calls, "DrawIndexedInstanced("), 0u);
  // Early and base pass: four instances and the ground quad each; the grid draw and the sun
  // marker count once.
  EXPECT_EQ(renderer->GetFrameCounters().FrameDrawCount, 2u * (4u + 1u) + 1u + 1u);
  // 2 * (4 + 1) + 1 = 11 instances against 12 draws: the grid draw is counted as a draw but brings
  // no instances, because there are no nodes.
  EXPECT_EQ(renderer->GetFrameCounters().FrameInstanceCount, 2u * (4u + 1u) + 1u);
  // The four instances add no indices, which leaves the ground quad in two passes and the sun
  // marker once.
  EXPECT_EQ(renderer->GetFrameCounters().FrameIndexCount,
            2u * renderer->GetQuadMesh().IndexCount() + renderer->GetProceduralBox().IndexCount());
  EXPECT_TRUE(trace->Hazards().empty()) << ::testing::PrintToString(trace->Hazards());
}

// Says which overlay shader a shadow method should get, and whether a benchmark is running, which
// suppresses the overlay.
struct SVisualizeCase {
  int32_t method;
  bool benchmark;
  const char* shader;  // "general", "raytrace" or "" for none
};

class RendererVisualizePass : public RendererFrame, public ::testing::WithParamInterface<SVisualizeCase> {};

TEST_P(RendererVisualizePass, DrawsOnlyWithoutABenchmark) {
  const SVisualizeCase& c = GetParam();
  g_VisualizePass.Index = 1;
  g_ShadowMethod.Index = c.method;
  g_Benchmark.Running = c.benchmark;
  const std::vector<std::string> calls = Frame();
  // g_Benchmark is a global that outlives the test, so it is put back right after the frame.
  g_Benchmark.Running = false;
  // A std::string, so that the comparisons below look at the text and not at pointers.
  const std::string shader(c.shader);
  EXPECT_EQ(Has(calls, PS(renderer->GetShaders().VisualizeGeneralPS)), shader == "general" ? 1u : 0u);
  EXPECT_EQ(Has(calls, PS(renderer->GetShaders().VisualizeRaytracePS)), shader == "raytrace" ? 1u : 0u);
  // Alpha blending is set once when an overlay is drawn and not at all otherwise, so it also
  // confirms that a benchmark frame skips the whole pass.
  EXPECT_EQ(
      Has(calls, "OMSetBlendState(" + Name(renderer->GetStates().BlendAlpha.Get()) + ", null, 0xFFFFFFFF)"),
      shader.empty() ? 0u : 1u);
  EXPECT_EQ(debug.Text().find("not bound"), std::string::npos);
  EXPECT_TRUE(trace->Hazards().empty()) << ::testing::PrintToString(trace->Hazards());
}

INSTANTIATE_TEST_SUITE_P(Cases, RendererVisualizePass,
                         ::testing::Values(SVisualizeCase{3, false, "raytrace"},
                                           SVisualizeCase{1, false, "general"},
                                           SVisualizeCase{0, false, "general"}, SVisualizeCase{3, true, ""},
                                           SVisualizeCase{1, true, ""}));

TEST_F(RendererFrame, PauseWorkloadsDispatchDrawOrSpin) {
  // Method 0 in forward mode dispatches nothing itself, so a Dispatch seen below belongs to the
  // pause workload.
  g_ShadowMethod.Index = 0;
  g_DeferredShadows.Index = 0;
  g_PauseMode.Index = 1;
  std::vector<std::string> calls = Frame();
  EXPECT_EQ(Has(calls, CS(renderer->GetShaders().PauseCS)), 1u);
  EXPECT_EQ(Has(calls, "Dispatch(32, 32, 1)"), 1u);
  EXPECT_EQ(std::count(scopes.begin(), scopes.end(), "PauseCS(ms)"), 1);

  g_PauseMode.Index = 2;
  calls = Frame();
  EXPECT_EQ(Has(calls, PS(renderer->GetShaders().PausePS)), 1u);
  EXPECT_EQ(std::count(scopes.begin(), scopes.end(), "PausePS(ms)"), 1);
  EXPECT_EQ(debug.Text().find("not bound"), std::string::npos);
  EXPECT_TRUE(trace->Hazards().empty()) << ::testing::PrintToString(trace->Hazards());

  // The CPU pause records its duration for the step being rendered.
  g_PauseMode.Index = 3;
  // Running and Step are set by hand in place of a real benchmark run, so that the sample is
  // recorded and can be recognised by its step, 30.
  g_Benchmark.Running = true;
  g_Benchmark.Step = 30;
  // The CPU workload leaves its result in this global, so a changed value shows that the work was
  // done.
  const float before = g_PauseCpuSum;
  Frame();
  g_Benchmark.Running = false;
  EXPECT_NE(g_PauseCpuSum, before);
  // Must stop the test on an empty list, since back() may not be called on one.
  ASSERT_FALSE(g_Benchmark.Samples.empty());
  // Name is a C string, so its characters are compared and not its address.
  EXPECT_STREQ(g_Benchmark.Samples.back().Name, "PauseCPU(ms)");
  EXPECT_EQ(g_Benchmark.Samples.back().Step, 30u);
  EXPECT_GE(g_Benchmark.Samples.back().Value, 0.0f);
}

// A scene of the runner's OBJ files: one instance per file at the identity, the sun at its
// preset, the catalogue no longer consulted, no animation, and the ground quad drawn with
// QuadWorld. (The files do not exist here; the lazy load is not run in these frames.)
TEST_F(RendererFrame, AMeshSceneKeepsItsInstancesWhereTheyAreAndMovesTheQuad) {
  // Angles other than the preset, so that the checks on Yaw and Pitch below can pass only if
  // LoadMeshScene sets them.
  renderer->GetSunCamera().SetAngles(1.0f, 1.0f);
  // Each entry gives a path, import flags and an import scale. The two entries differ in all
  // three, so a mix-up between them would show.
  renderer->LoadMeshScene({{L"\\tmp\\a.obj", 1, 2.5f}, {L"models\\b.obj", 0, 1.0f}});
  ASSERT_EQ(renderer->GetScene().Instances.size(), 2u);
  ASSERT_EQ(renderer->GetMeshSceneMeshes().size(), 2u);
  EXPECT_EQ(renderer->GetMeshSceneMeshes()[0]->SourcePath, L"\\tmp\\a.obj");
  EXPECT_EQ(renderer->GetMeshSceneMeshes()[0]->ImportFlags, 1);
  EXPECT_EQ(renderer->GetMeshSceneMeshes()[0]->ImportScale, 2.5f);
  // Instances and meshes are in the same order as the files: instance 1 points at mesh 1, which
  // the renderer owns.
  EXPECT_EQ(renderer->GetScene().GetInstance(1)->Mesh, renderer->GetMeshSceneMeshes()[1].get());
  EXPECT_EQ(renderer->GetSunCamera().Yaw, 6.23f);
  EXPECT_EQ(renderer->GetSunCamera().Pitch, 0.31f);

  // A quad to draw (the fixture's folder has no Data/OBJ), moved by QuadWorld.
  MakeSceneMesh(renderer->GetQuadMesh(), 2);
  // The scaling comes first in the product, so it does not stretch the translation: m[3][0] stays
  // 5 and does not become 10.
  renderer->SetQuadWorld(Mat4Multiply(Mat4Scaling(2.0f, 1.0f, 2.0f), Mat4Translation(5.0f, -7.0f, 3.0f)));
  g_RenderScene.Index = 1;  // would load ManyHouses
  // Switched on deliberately: the instances have to stay at the identity even with animation
  // enabled.
  g_Animate.Index = 1;
  g_ShadowMethod.Index = 0;
  g_DeferredShadows.Index = 0;
  const std::vector<gfx::trace::Call> frame = FrameCalls();
  EXPECT_EQ(renderer->GetScene().Instances.size(), 2u) << "the catalogue is not consulted";
  const Mat4 identity = Mat4Identity();
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_EQ(std::memcmp(&renderer->GetScene().GetInstance(i)->World, &identity, sizeof(Mat4)), 0)
        << "instance " << i << " is not animated";
  const std::string quad = "IASetIndexBuffer(" + Name(renderer->GetQuadMesh().IndexBuffer) + ", 42, 0)";
  size_t draws = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    // Every draw of the quad is checked, whichever pass issues it, so no pass can place it with
    // another matrix.
    if (frame[i].Text() != quad) continue;
    ++draws;
    const SInstanceConstants c =
        InstanceConstantsBefore(frame, i, Name(renderer->GetInstanceConstantBuffer()));
    EXPECT_EQ(c.World.m[0][0], 2.0f);
    EXPECT_EQ(c.World.m[3][0], 5.0f);
    EXPECT_EQ(c.World.m[3][1], -7.0f);
    EXPECT_EQ(c.World.m[3][2], 3.0f);
  }
  // Without this the loop could match nothing and the test would still pass.
  EXPECT_GT(draws, 0u) << "the quad is drawn";
}

TEST_F(RendererFrame, ManyHousesLoadsTwoHundredInstancesWithCameraBAndNoNodesYet) {
  // Removes the fixture's two instances, so that the 200 counted below all come from the
  // catalogue.
  renderer->GetScene().Clear();
  g_RenderScene.Index = 1;
  // Calls the scene update directly, without rendering a frame, so the house mesh has not been
  // loaded yet and there is nothing to cut instance nodes from.
  renderer->UpdateScene();
  EXPECT_EQ(renderer->GetLoadedScene(), 1);
  EXPECT_EQ(renderer->GetScene().Instances.size(), 200u);
  EXPECT_EQ(renderer->GetScene().InstanceNodeCount, 0u) << "the house is loaded lazily";
  EXPECT_EQ(renderer->GetCamera().Position.x, 179.137283f);
  EXPECT_EQ(renderer->GetCamera().Yaw, 3.9754951f);
  EXPECT_EQ(renderer->GetSunCamera().Yaw, 6.23f);
  EXPECT_EQ(renderer->GetSceneMesh().SourcePath, L"Data\\OBJ\\House\\HouseRemodel2.obj");
  // Instance 0: scale 0.892581, x 1723.35, z 50.914, angle 0.
  const SSceneInstance* first = renderer->GetScene().GetInstance(0);
  ASSERT_NE(first, nullptr);
  EXPECT_NEAR(first->World.m[3][0], 1723.35f, 0.01f);
  EXPECT_NEAR(first->World.m[3][2], 50.914f, 0.001f);
  // Reselecting the loaded scene changes nothing.
  renderer->GetScene().GetInstance(5)->World.m[3][1] = 7.0f;
  // The 7 written into instance 5 serves as a marker. Loading the scene again would rebuild the
  // instances and lose it, or append to them and change the count of 200.
  renderer->UpdateScene();
  EXPECT_EQ(renderer->GetScene().GetInstance(5)->World.m[3][1], 7.0f);
  EXPECT_EQ(renderer->GetScene().Instances.size(), 200u);
}

}  // namespace
