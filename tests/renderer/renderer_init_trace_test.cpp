// CRenderer::Init on the trace backend: the device objects with their descriptions, in order,
// the context state it leaves, the shader list, the named resources, the g_ShadowScale options
// and the failures it reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "renderer/renderer.h"
#include "renderer_test_support.h"

namespace {

using renderer_test::RendererTraceTest;

// The device calls that create targets, compute buffers, constant buffers, states and the GPU
// scene buffers: everything but queries, shaders, input layouts and buffers created with initial
// data (the procedural meshes), up to the debug output buffer's view.
std::vector<std::string> ResourceCreation(const std::vector<gfx::trace::Call>& calls) {
  // The texts keep the order of the recorded calls, so a comparison with the result checks
  // creation order as well as descriptions.
  std::vector<std::string> texts;
  for (const gfx::trace::Call& call : calls) {
    // Swap chain and context calls share the trace with the device calls; the tests for window
    // association and context state look at those.
    if (call.source != gfx::trace::Source::Device) continue;
    const std::string& n = call.name;
    // Skipped calls still use up object numbers. The meshes' buffers take buf#11 to buf#16, for
    // example, so the filtered list goes from buf#10 straight to buf#17.
    if (n == "CreateQuery" || n == "CreateVertexShader" || n == "CreatePixelShader" ||
        n == "CreateComputeShader" || n == "CreateGeometryShader" || n == "CreateInputLayout" ||
        call.args.find("<data>") != std::string::npos)
      continue;
    // Added before the stop test below, so the debug output buffer's view is itself the last
    // entry.
    texts.push_back(call.Text());
    // The match needs both the element count and the flags. The node buffer's view has 20971520
    // elements and the node counter's is {0, 1, 0x4}, so neither of them ends the list early.
    if (call.name == "CreateUnorderedAccessView" &&
        call.args.find("Buffer={0, 1048576, 0x0}") != std::string::npos)
      break;
  }
  return texts;
}

// Gives the call without its result, so the caller appends " -> tex#N". The bind flags are passed
// as text because the trace prints them in hexadecimal.
std::string Texture(uint32_t w, uint32_t h, int format, const char* bind) {
  // snprintf cuts off text that does not fit, so a field added to the format must still leave the
  // whole line under 256 characters, or the comparison fails on a shortened string.
  char text[256];
  snprintf(text, sizeof(text),
           "CreateTexture2D({Width=%u, Height=%u, MipLevels=1, ArraySize=1, Format=%d, SampleDesc={1, 0}, "
           "Usage=0, BindFlags=%s, CPUAccessFlags=0x0, MiscFlags=0x0}, null)",
           w, h, format, bind);
  return text;
}

// For buffers created without initial data, hence the closing null. ByteWidth is the element count
// in the matching view times the element size: the node buffer has 20971520 elements of 16 bytes,
// which makes 335544320.
std::string Buffer(uint32_t bytes, int usage, const char* bind, const char* cpu, const char* misc,
                   uint32_t stride) {
  char text[256];
  snprintf(text, sizeof(text),
           "CreateBuffer({ByteWidth=%u, Usage=%d, BindFlags=%s, CPUAccessFlags=%s, MiscFlags=%s, "
           "StructureByteStride=%u}, null)",
           bytes, usage, bind, cpu, misc, stride);
  return text;
}

// Only the cull mode differs between the renderer's three rasterizer states. The fixed fields are
// part of the expectation, so a change to any of them in the renderer fails for all three.
std::string Rasterizer(int cull) {
  return "CreateRasterizerState({FillMode=3, CullMode=" + std::to_string(cull) +
         ", FrontCounterClockwise=0, DepthBias=0, DepthBiasClamp=0, SlopeScaledDepthBias=0, "
         "DepthClipEnable=0, "
         "ScissorEnable=0, MultisampleEnable=0, AntialiasedLineEnable=0})";
}

// The arguments are the three fields that differ between the four expected states. Stencil is
// disabled in each, and its masks and face operations are expected as zeros.
std::string DepthState(int enable, int write, int func) {
  char text[256];
  snprintf(text, sizeof(text),
           "CreateDepthStencilState({DepthEnable=%d, DepthWriteMask=%d, DepthFunc=%d, StencilEnable=0, "
           "StencilReadMask=0x0, StencilWriteMask=0x0, FrontFace={0, 0, 0, 0}, BackFace={0, 0, 0, 0}})",
           enable, write, func);
  return text;
}

// The filter is text because the trace prints it in hexadecimal. The comparison function is 0 for
// the two plain samplers and 2 for the third one.
std::string Sampler(const char* filter, int comparison) {
  char text[256];
  snprintf(
      text, sizeof(text),
      "CreateSamplerState({Filter=%s, AddressU=4, AddressV=4, AddressW=4, MipLODBias=0, MaxAnisotropy=0, "
      "ComparisonFunc=%d, BorderColor=[0, 0, 0, 0], MinLOD=0, MaxLOD=0})",
      filter, comparison);
  return text;
}

// The body never calls Init: the fixture has already done so and left its result in initResult and
// the recorded calls in InitCalls().
TEST_F(RendererTraceTest, InitCreatesEveryObjectWithItsDescriptionInOrder) {
  // Stops here when Init failed, since a comparison with a partial list of calls would only bury
  // the real cause.
  ASSERT_TRUE(initResult);
  // Screen-size objects follow the swap chain's buffer (320 x 200 here), not a constant.
  const std::vector<std::string> expected = {
      "CreateRenderTargetView(tex#1, null) -> rtv#1",
      // Scene depth: typeless texture, depth view 40, shader resource view 41.
      Texture(320, 200, 39, "0x48") + " -> tex#2",
      "CreateDepthStencilView(tex#2, {Format=40, ViewDimension=3, Flags=0x0, Texture2D={0}}) -> dsv#1",
      "CreateShaderResourceView(tex#2, {Format=41, ViewDimension=4, Texture2D={0, 1}}) -> srv#1",
      // G-buffer A.
      Texture(320, 200, 24, "0x28") + " -> tex#3",
      "CreateRenderTargetView(tex#3, null) -> rtv#2",
      "CreateShaderResourceView(tex#3, {Format=24, ViewDimension=4, Texture2D={0, 1}}) -> srv#2",
      // Shadow map.
      Texture(2048, 2048, 39, "0x48") + " -> tex#4",
      "CreateDepthStencilView(tex#4, {Format=40, ViewDimension=3, Flags=0x0, Texture2D={0}}) -> dsv#2",
      "CreateShaderResourceView(tex#4, {Format=41, ViewDimension=4, Texture2D={0, 1}}) -> srv#3",
      // Shadow mask.
      Texture(320, 200, 28, "0xA8") + " -> tex#5",
      "CreateRenderTargetView(tex#5, null) -> rtv#3",
      "CreateShaderResourceView(tex#5, {Format=28, ViewDimension=4, Texture2D={0, 1}}) -> srv#4",
      "CreateUnorderedAccessView(tex#5, {Format=28, ViewDimension=4, Texture2D={0}}) -> uav#1",
      // Receiver grid.
      Texture(1024, 1024, 42, "0x88") + " -> tex#6",
      "CreateShaderResourceView(tex#6, {Format=42, ViewDimension=4, Texture2D={0, 1}}) -> srv#5",
      "CreateUnorderedAccessView(tex#6, {Format=42, ViewDimension=4, Texture2D={0}}) -> uav#2",
      // Node buffer and main memory stack, 20,971,520 elements each.
      Buffer(335544320, 0, "0x88", "0x0", "0x0", 16) + " -> buf#1",
      "CreateShaderResourceView(buf#1, {Format=3, ViewDimension=1, Buffer={0, 20971520}}) -> srv#6",
      "CreateUnorderedAccessView(buf#1, {Format=3, ViewDimension=1, Buffer={0, 20971520, 0x0}}) -> uav#3",
      Buffer(83886080, 0, "0x88", "0x0", "0x0", 4) + " -> buf#2",
      "CreateShaderResourceView(buf#2, {Format=43, ViewDimension=1, Buffer={0, 20971520}}) -> srv#7",
      "CreateUnorderedAccessView(buf#2, {Format=43, ViewDimension=1, Buffer={0, 20971520, 0x0}}) -> uav#4",
      // Constant buffers, after the shaders.
      Buffer(928, 2, "0x4", "0x10000", "0x0", 0) + " -> buf#3",
      Buffer(144, 2, "0x4", "0x10000", "0x0", 0) + " -> buf#4",
      Rasterizer(1) + " -> rs#1",
      Rasterizer(2) + " -> rs#2",
      Rasterizer(3) + " -> rs#3",
      "CreateBlendState({AlphaToCoverageEnable=0, IndependentBlendEnable=0, RenderTarget=[{0, 0, 0, 0, 0, 0, "
      "0, "
      "0xF}]}) -> bs#1",
      "CreateBlendState({AlphaToCoverageEnable=0, IndependentBlendEnable=0, RenderTarget=[{1, 5, 6, 1, 5, 6, "
      "1, "
      "0xF}]}) -> bs#2",
      "CreateBlendState({AlphaToCoverageEnable=0, IndependentBlendEnable=0, RenderTarget=[{1, 2, 2, 1, 2, 2, "
      "1, "
      "0xF}]}) -> bs#3",
      DepthState(0, 0, 8) + " -> dss#1",
      DepthState(1, 1, 2) + " -> dss#2",
      DepthState(1, 0, 3) + " -> dss#3",
      DepthState(1, 0, 4) + " -> dss#4",
      Sampler("0x0", 0) + " -> ss#1",
      Sampler("0x14", 0) + " -> ss#2",
      Sampler("0x94", 2) + " -> ss#3",
      // The GPU scene's six buffers.
      Buffer(16777216, 0, "0x8", "0x0", "0x0", 16) + " -> buf#5",
      "CreateShaderResourceView(buf#5, {Format=3, ViewDimension=1, Buffer={0, 1048576}}) -> srv#8",
      Buffer(16777216, 0, "0x8", "0x0", "0x0", 16) + " -> buf#6",
      "CreateShaderResourceView(buf#6, {Format=3, ViewDimension=1, Buffer={0, 1048576}}) -> srv#9",
      Buffer(4194304, 0, "0x8", "0x0", "0x0", 4) + " -> buf#7",
      "CreateShaderResourceView(buf#7, {Format=42, ViewDimension=1, Buffer={0, 1048576}}) -> srv#10",
      Buffer(50331648, 0, "0x8", "0x0", "0x0", 16) + " -> buf#8",
      "CreateShaderResourceView(buf#8, {Format=3, ViewDimension=1, Buffer={0, 3145728}}) -> srv#11",
      Buffer(262144, 0, "0x8", "0x0", "0x0", 8) + " -> buf#9",
      "CreateShaderResourceView(buf#9, {Format=17, ViewDimension=1, Buffer={0, 32768}}) -> srv#12",
      Buffer(131072, 0, "0x8", "0x0", "0x0", 16) + " -> buf#10",
      "CreateShaderResourceView(buf#10, {Format=3, ViewDimension=1, Buffer={0, 8192}}) -> srv#13",
      // After the three procedural meshes (two buffers each): the node counter, structured with
      // a hidden counter, then the debug output buffer.
      Buffer(4, 0, "0x88", "0x0", "0x40", 4) + " -> buf#17",
      "CreateShaderResourceView(buf#17, {Format=0, ViewDimension=1, Buffer={0, 1}}) -> srv#14",
      "CreateUnorderedAccessView(buf#17, {Format=0, ViewDimension=1, Buffer={0, 1, 0x4}}) -> uav#5",
      Buffer(4194304, 0, "0x88", "0x0", "0x0", 4) + " -> buf#18",
      "CreateShaderResourceView(buf#18, {Format=42, ViewDimension=1, Buffer={0, 1048576}}) -> srv#15",
      "CreateUnorderedAccessView(buf#18, {Format=42, ViewDimension=1, Buffer={0, 1048576, 0x0}}) -> uav#6",
  };
  // Objects are numbered per kind in creation order, so one extra texture early in Init shifts
  // every later tex# and shows up as many differences. Look at the first one. tex#1 is used
  // without a creation line because no device call in this list makes it.
  EXPECT_EQ(ResourceCreation(InitCalls()), expected);
  EXPECT_EQ(renderer->GetTargets().BackBufferWidth, 320u);
  EXPECT_EQ(renderer->GetTargets().BackBufferHeight, 200u);

  // Three slots of 100 timestamp pairs and one disjoint query each.
  size_t queries = 0, meshBuffers = 0;
  // These calls were left out of the list above, so they are checked by count instead of by
  // description.
  for (const gfx::trace::Call& call : InitCalls()) {
    if (call.name == "CreateQuery") ++queries;
    // Each procedural mesh has two buffers with initial data, and only one of the two has bind
    // flags 0x1, so this counts meshes and not buffers. The comma after 0x1 keeps longer values
    // such as 0x10 from matching.
    if (call.name == "CreateBuffer" && call.args.find("<data>") != std::string::npos &&
        call.args.find("BindFlags=0x1,") != std::string::npos)
      ++meshBuffers;
  }
  // A timestamp pair is two queries, so a slot holds 2 * 100 + 1 = 201 and the three slots hold
  // 603.
  EXPECT_EQ(queries, 3u * (2u * 100u + 1u));
  EXPECT_EQ(meshBuffers, 3u) << "the procedural triangle, quad and box";
  EXPECT_TRUE(renderer->GetText().IsInitialised()) << debug.Text();
}

// The viewport must cover the 320 x 200 back buffer, and the blend state must be bs#1, the first
// one in the creation list, whose blending is disabled.
TEST_F(RendererTraceTest, InitLeavesViewportBlendStateAndTopologyOnTheContext) {
  ASSERT_TRUE(initResult);
  std::vector<std::string> context;
  // Other context calls are dropped, so the renderer may add some between these three without
  // breaking the test. The order among the three still counts.
  for (const gfx::trace::Call& call : InitCalls())
    if (call.source == gfx::trace::Source::Context &&
        (call.name == "RSSetViewports" || call.name == "OMSetBlendState" ||
         call.name == "IASetPrimitiveTopology"))
      context.push_back(call.Text());
  // Checked before the resize, which would otherwise pad a short list with empty strings and hide
  // how many calls there were.
  ASSERT_GE(context.size(), 3u);
  // Only the first three matching calls are compared; any that Init makes after them are ignored.
  context.resize(3);
  EXPECT_EQ(context, (std::vector<std::string>{"RSSetViewports(1, [{0, 0, 320, 200, 0, 1}])",
                                               "OMSetBlendState(bs#1, null, 0xFFFFFFFF)",
                                               "IASetPrimitiveTopology(4)"}));
}

// The order is read from the debug output, not from the trace, so the wording of the compile
// messages is part of what this test fixes.
TEST_F(RendererTraceTest, EveryFixedShaderCompilesInListOrderBeforeTheBanner) {
  ASSERT_TRUE(initResult);
  const char* const order[] = {
      "Shaders/Shaders.hlsl WorldViewVS",
      "Shaders/Shaders.hlsl ShadowVS",
      "Shaders/Shaders.hlsl PassThroughVS",
      "Shaders/Shaders.hlsl MainShadowMaskPS",
      "Shaders/Shaders.hlsl BBoxColorPS",
      "Shaders/Shaders.hlsl SingleColorPS",
      "Shaders/Shaders.hlsl VisualizeGeneralPS",
      "Shaders/Raytrace.hlsl VisualizeRaytracePS",
      "Shaders/Raytrace.hlsl PopulateInstanceGridPS",
      "Shaders/Raytrace.hlsl ConservativeRasterAABBVS",
      "Shaders/ComputeShaders.hlsl PauseCS",
      "Shaders/Shaders.hlsl PausePS",
  };
  const std::string& text = debug.Text();
  size_t at = 0;
  for (const char* entry : order) {
    // The search starts at the previous match, so an entry that was compiled too early is not
    // found. The newline makes the entry point end its line, so a longer name with the same
    // beginning does not match.
    const size_t line = text.find(std::string(entry) + "\n", at);
    ASSERT_NE(line, std::string::npos) << entry << " missing or out of order in\n" << text;
    at = line;
  }
  // Searched from the last shader's line onwards, which proves that the whole list comes before
  // the banner.
  const size_t banner = text.find("\n\nCRenderer::RefreshShaders() ----------------------- \n\n", at);
  ASSERT_NE(banner, std::string::npos);
  size_t compiles = 0;
  // Counting up to the banner catches a shader that is compiled but not in the list, which the
  // ordered search would step over. When no further line exists, find returns npos, the largest
  // size_t, and the loop ends.
  for (size_t p = text.find("Compiling Shader "); p < banner; p = text.find("Compiling Shader ", p + 1))
    ++compiles;
  EXPECT_EQ(compiles, std::size(order));
  EXPECT_EQ(renderer->GetGpu().Shaders.size(), std::size(order))
      << "the permutation sets add variants on first use";
  EXPECT_FALSE(renderer->HasShaderErrors()) << text;
}

// Shaders reach their resources by these names. The creation test would still pass if two views
// were registered under each other's names; this one would not.
TEST_F(RendererTraceTest, NamedResourcesResolveToTheirObjects) {
  ASSERT_TRUE(initResult);
  struct Case {
    const char* name;
    const char* view;
  };
  const Case shaderResources[] = {
      {"g_textureShadowmap0", "srv#3"}, {"g_textureShadowMask", "srv#4"},   {"g_GBufferA", "srv#2"},
      {"g_textureSceneDepth", "srv#1"}, {"g_textureReceiverGrid", "srv#5"}, {"g_textureNodeBuffer4", "srv#6"},
      {"g_dataBVHTree0", "srv#8"},      {"g_dataBVHTree1", "srv#9"},        {"g_dataBVHLeafs", "srv#10"},
      {"g_dataTriangles", "srv#11"},    {"g_dataInstances", "srv#13"},      {"g_dataInstanceNodes", "srv#12"},
  };
  // The view numbers are those of the creation test. They need not follow the order of the names:
  // g_dataInstances is srv#13 and g_dataInstanceNodes is srv#12.
  for (const Case& c : shaderResources) {
    const SSRVEntry* entry = renderer->GetGpu().ShaderResources.FindValue(c.name);
    // Must be an ASSERT, as the entry is dereferenced on the next line.
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(Name(entry->View.Get()), c.view) << c.name;
  }
  // The node counter restarts its hidden counter at 0 on every binding; the others keep theirs.
  struct UavCase {
    const char* name;
    const char* view;
    uint32_t initialCount;
  };
  const UavCase uavs[] = {
      {"g_UAVReceiverGrid", "uav#2", gfx::kKeepUavCounter},
      {"g_UAVNodeBuffer4", "uav#3", gfx::kKeepUavCounter},
      {"g_UAVShadowMask", "uav#1", gfx::kKeepUavCounter},
      {"g_UAVMainMemoryStack", "uav#4", gfx::kKeepUavCounter},
      {"g_nodeCountUAV", "uav#5", 0},
      {"g_OutputDebugBufferUAV", "uav#6", gfx::kKeepUavCounter},
  };
  for (const UavCase& c : uavs) {
    const SUAVEntry* entry = renderer->GetGpu().UnorderedAccess.FindValue(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(Name(entry->View.Get()), c.view) << c.name;
    // The initial count is stored with the view because it has to be passed on each binding. A
    // wrong value for g_nodeCountUAV would let the count carry over from an earlier use.
    EXPECT_EQ(entry->InitialCount, c.initialCount) << c.name;
  }
  // buf#3 is the 928-byte constant buffer and buf#4 the 144-byte one.
  EXPECT_EQ(Name(renderer->GetGpu().ConstantBuffers.FindValue("SViewConstants")), "buf#3");
  EXPECT_EQ(Name(renderer->GetGpu().ConstantBuffers.FindValue("SInstanceConstants")), "buf#4");
}

TEST_F(RendererTraceTest, ShadowScaleOffersThirtyTextsInStepsOfATenth) {
  ASSERT_TRUE(initResult);
  // An ASSERT, because the loop below indexes Options up to 29.
  ASSERT_EQ(g_ShadowScale.OptionCount(), 30);
  for (int i = 1; i <= 30; ++i) {
    // Built from integers so that no float rounding gets into the text: i = 7 gives "0.70", i = 10
    // gives "1.00" and i = 30 gives "3.00". Option i is stored at index i - 1.
    const std::string expected = std::to_string(i / 10) + "." + std::to_string(i % 10) + "0";
    EXPECT_EQ(g_ShadowScale.Options[static_cast<size_t>(i - 1)], expected);
  }
}

TEST_F(RendererTraceTest, InitSetsTheFrameTimeWindow) {
  ASSERT_TRUE(initResult);
  // Init replaces the values the constructor sets, which RendererConstruction checks: a window of
  // 3.4028235e38 and a limit of 50 frames.
  EXPECT_EQ(renderer->GetFrameTime().WindowPeriod, 0.25f);
  EXPECT_EQ(renderer->GetFrameTime().WindowFrameLimit, 1000u);
  // The render meshes draw through this renderer's context, instance constants and counter.
  const SMeshDrawContext draw = renderer->MeshDrawContext();
  // Compared by pointer: the draw context has to refer to the renderer's own objects and not to
  // equivalent ones.
  EXPECT_EQ(draw.Context, renderer->GetGpu().Context.Get());
  EXPECT_EQ(draw.InstanceConstants, renderer->GetInstanceConstantBuffer());
  ASSERT_NE(draw.FrameDrawCount, nullptr);
  // A copy taken before the increment. The write through the pointer must then be visible in the
  // renderer's own counters, which proves that both are the same variable.
  const uint32_t draws = renderer->GetFrameCounters().FrameDrawCount;
  ++*draw.FrameDrawCount;
  EXPECT_EQ(renderer->GetFrameCounters().FrameDrawCount, draws + 1) << "mesh draws count into this renderer";
}

// Uses TEST and not the fixture, because the fixture has already run Init by the time a test body
// starts.
TEST(RendererConstruction, StartsWithTheDocumentedValues) {
  CRenderer renderer;
  // The largest finite float, so that no elapsed time reaches the end of the window before Init
  // sets a real period.
  EXPECT_EQ(renderer.GetFrameTime().WindowPeriod, 3.4028235e38f);
  EXPECT_EQ(renderer.GetFrameTime().WindowFrameLimit, 50u);
  EXPECT_EQ(renderer.GetLastTimeStamp(), 0.0);
  EXPECT_EQ(renderer.GetLoadedScene(), -1);
  EXPECT_EQ(renderer.GetCamera().Yaw, 3.14159274f);
  // Read byte by byte so that every member is covered, padding included, and a member added later
  // is checked without a change here.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&renderer.GetViewConstants());
  for (size_t i = 0; i < sizeof(SViewConstants); ++i) ASSERT_EQ(bytes[i], 0u) << "byte " << i;
  // Checked while the renderer is still alive: constructing it creates no device object, that is
  // left to Init.
  EXPECT_EQ(gfx::trace::LiveObjectCount(), 0u);
}

// Init against a device or a target that cannot be created: false, one line naming it, and
// nothing left alive once the renderer is gone.
struct SFailureCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  bool failDevice;
  // Width of the back buffer that the trace backend reports. The test calls Init without a size,
  // so this value decides how wide the screen-size targets are.
  uint32_t width;
  // The message without its "CRenderer::Init: " prefix. The debug output has the prefix and
  // InitFailures() does not, so the test adds it for the first check only.
  const char* line;
};

// Does not build on the trace fixture, since the backend's options have to be set before Init
// runs.
class RendererInitFailure : public ::testing::TestWithParam<SFailureCase> {};

TEST_P(RendererInitFailure, ReturnsFalseAndNamesWhatFailed) {
  const SFailureCase& c = GetParam();
  gfx::trace::Options options;
  options.failDeviceCreation = c.failDevice;
  options.backBufferWidth = c.width;
  // Takes effect for devices created from here on, so it has to come before Init.
  gfx::trace::SetOptions(options);
  platform::CDebugCapture debug;
  {
    // Lives in its own block so that it is destroyed before the live objects are counted below.
    CRenderer renderer;
    EXPECT_FALSE(renderer.Init(nullptr));
    EXPECT_NE(debug.Text().find(std::string("CRenderer::Init: ") + c.line + "\n"), std::string::npos)
        << debug.Text();
    // What stopped it is the last line kept, for the program's start-up error.
    ASSERT_FALSE(renderer.InitFailures().empty());
    // The last entry is the one compared because Init also records failures that do not stop it,
    // such as a missing node buffer.
    EXPECT_EQ(renderer.InitFailures().back(), c.line);
  }
  // The options are global to the trace backend and would otherwise carry over into the next test.
  gfx::trace::ResetOptions();
  // Init stopped halfway, so this checks that the objects made before the failure are released
  // too. On failure the message lists the names of those left.
  EXPECT_EQ(gfx::trace::LiveObjectCount(), 0u) << ::testing::PrintToString(gfx::trace::LiveObjectNames());
}

// 16385 is one more than 16384, the largest width of a 2D texture in Direct3D 11. The device case
// keeps an ordinary width so that only the device can fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, RendererInitFailure,
    ::testing::Values(SFailureCase{"device", true, 1920, "could not create the GPU device (0x80004005)"},
                      // A back buffer wider than a texture may be: the scene depth target fails.
                      SFailureCase{"scene_depth", false, 16385, "could not create the scene depth target"}),
    [](const ::testing::TestParamInfo<SFailureCase>& info) { return std::string(info.param.label); });

// The program's window keeps its fixed size: Init turns DXGI's Alt+Enter switch to full screen
// off for it, as the first call on the swap chain. Headless there is no window to do it for.
TEST(RendererWindow, AltEnterIsTurnedOffForTheWindowOnly) {
  // Only its address is used, as a window handle that is not null. The trace backend prints it as
  // "window".
  int windowStandIn = 0;
  for (gfx::WindowHandle window : {static_cast<gfx::WindowHandle>(&windowStandIn), gfx::WindowHandle{}}) {
    platform::CDebugCapture quiet;
    std::vector<std::string> swapChainCalls;
    {
      CRenderer renderer;
      ASSERT_TRUE(renderer.Init(window, 64, 64));
      // Copied while the renderer is still alive, into a vector declared outside the block, so the
      // checks can run after the renderer is gone.
      swapChainCalls = gfx::trace::Current()->Texts(gfx::trace::Source::SwapChain);
    }
    if (window) {
      // The exact count also shows that Init makes no other call recorded for the swap chain.
      ASSERT_EQ(swapChainCalls.size(), 1u) << ::testing::PrintToString(swapChainCalls);
      EXPECT_EQ(swapChainCalls[0], "MakeWindowAssociation(window, 0x2) -> 0");
    } else {
      EXPECT_EQ(swapChainCalls, std::vector<std::string>{});
    }
    // Inside the loop, so that objects left over from the run with a window are not blamed on the
    // headless one.
    EXPECT_EQ(gfx::trace::LiveObjectCount(), 0u) << ::testing::PrintToString(gfx::trace::LiveObjectNames());
  }
}

// Init on a device that makes smaller buffers than the large compute buffers need (Direct3D 11
// allows one resource max(128 MiB, min(a quarter of the video memory, 2 GiB))): Init goes on,
// each missing buffer is named with its size once on the debug output, and every frame's HUD
// ends with the same lines.
struct SMissingBufferCase {
  const char* label;
  // The largest buffer the trace device will create; 0 means no limit.
  uint32_t maxBufferBytes;
  // In the order Init creates the buffers, without the "CRenderer::Init: " prefix.
  std::vector<std::string> failures;
};

class RendererMissingBuffers : public RendererTraceTest,
                               public ::testing::WithParamInterface<SMissingBufferCase> {
 protected:
  // An override because the limit must be known when the fixture runs Init, before the test body
  // begins.
  uint32_t MaxBufferBytes() const override { return GetParam().maxBufferBytes; }
};

TEST_P(RendererMissingBuffers, AreNamedOnceAndShownOnTheHud) {
  const SMissingBufferCase& c = GetParam();
  ASSERT_TRUE(initResult) << debug.Text();
  // Compares the whole list, so a failure too many is caught as well as a missing one.
  EXPECT_EQ(renderer->InitFailures(), c.failures);
  for (const std::string& failure : c.failures) {
    const std::string line = "CRenderer::Init: " + failure + "\n";
    const size_t first = debug.Text().find(line);
    ASSERT_NE(first, std::string::npos) << debug.Text();
    // Starting one character after the first match finds a repeat without finding the same line
    // again.
    EXPECT_EQ(debug.Text().find(line, first + 1), std::string::npos) << "said once: " << line;
  }
  // With a limit of 256 MiB, 268435456 is less than 335544320, so the pointer must be null. The
  // case without a limit has to be named separately because its 0 would compare as too small.
  EXPECT_EQ(renderer->GetBuffers().NodeBuffer.Buffer != nullptr,
            c.maxBufferBytes == 0 || c.maxBufferBytes >= 335544320u);

  KeepSceneAsItIs();
  // Two frames, to show that the HUD lines are drawn again each time while the debug output,
  // cleared before each tick, stays free of them.
  for (double t : {1000.0, 1000.01}) {
    debug.Clear();
    TickAt(t);
    for (const std::string& failure : c.failures)
      EXPECT_EQ(debug.Text().find(failure), std::string::npos) << "not said again in a frame";
    // The last lines of the HUD, 22 pixels apart.
    const auto lines = HudLines();
    // Guards the std::prev below, which must not step back past the first line.
    ASSERT_GE(lines.size(), c.failures.size()) << HudText();
    // With no failures this is lines.end(). The loop then does not run, so the iterator is never
    // dereferenced.
    auto line = std::prev(lines.end(), static_cast<std::ptrdiff_t>(c.failures.size()));
    for (size_t i = 0; i < c.failures.size(); ++i, ++line) {
      EXPECT_EQ(line->second, "Error: " + c.failures[i]) << HudText();
      // The first failure line has no failure line above it, and its distance from the rest of the
      // HUD is not checked.
      if (i > 0) {
        EXPECT_EQ(line->first, std::prev(line)->first + 22) << HudText();
      }
    }
  }
}

// Each limit lies between two buffer sizes: 256 MiB is below the node buffer's 320 but above the
// stack's 80, 64 MiB is below both but above the debug output buffer's 4, and 2 MiB is below all
// three. A change to one of these sizes has to keep that order or adjust the cases.
INSTANTIATE_TEST_SUITE_P(
    Limits, RendererMissingBuffers,
    ::testing::Values(
        // 1 GiB of video memory: a 256 MiB limit leaves out the node buffer only.
        SMissingBufferCase{
            "limit_256_MiB", 256u << 20, {"could not create the node buffer (335544320 bytes, 320 MiB)"}},
        SMissingBufferCase{"limit_64_MiB",
                           64u << 20,
                           {"could not create the node buffer (335544320 bytes, 320 MiB)",
                            "could not create the main memory stack (83886080 bytes, 80 MiB)"}},
        // Below the debug output buffer (the GPU scene's buffers fail too; their own layer
        // reports them).
        SMissingBufferCase{"limit_2_MiB",
                           2u << 20,
                           {"could not create the node buffer (335544320 bytes, 320 MiB)",
                            "could not create the main memory stack (83886080 bytes, 80 MiB)",
                            "could not create the debug output buffer (4194304 bytes, 4 MiB)"}},
        // Everything fits: no line.
        SMissingBufferCase{"no_limit", 0, {}}),
    [](const ::testing::TestParamInfo<SMissingBufferCase>& info) { return std::string(info.param.label); });

}  // namespace
