// CRenderer::Tick on the trace backend with an injected clock: the frame-time window, the
// statistics samples, the sun animation, the shader-error frame, the HUD lines and the present.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measure/benchmark.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "renderer_test_support.h"
#include "ui/tweakable.h"

namespace {

using renderer_test::RendererTraceTest;

class RendererTick : public RendererTraceTest {
 protected:
  void SetUp() override {
    RendererTraceTest::SetUp();
    ASSERT_TRUE(initResult);
    KeepSceneAsItIs();
  }
  // Instance 0 of a built scene mesh, so the HUD shows the normal lines.
  void AddBuiltInstance() {
    MakeSceneMesh(mesh, 2);
    renderer->GetScene().AddInstance(&mesh);
    renderer->GetScene().RebuildInstanceNodes();
  }
  RenderMesh mesh, pendingA, pendingB;
};

TEST_F(RendererTick, SteadyTenMillisecondFramesShowAHundredFramesPerSecond) {
  AddBuiltInstance();
  double t = 1000.0;
  for (int i = 0; i < 60; ++i) TickAt(t += 0.01);
  EXPECT_NEAR(renderer->GetFrameTime().AverageFrameTime, 0.01f, 1e-6f);
  EXPECT_NEAR(renderer->GetFrameTime().LastFrameTime, 0.01f, 1e-6f);
  trace->ClearCalls();
  TickAt(t += 0.01);
  const auto lines = HudLines();
  ASSERT_EQ(lines.count(11), 1u) << HudText();
  EXPECT_EQ(lines.at(11).rfind("Fps:100.0   FrameTime:10.00ms   Tri:", 0), 0u) << lines.at(11);
}

TEST_F(RendererTick, AtTenThousandFramesPerSecondAWindowClosesAfterAThousandFrames) {
  // The first tick measures from time 0: its window closes at once.
  TickAt(1000.0);
  ASSERT_EQ(renderer->GetFrameTime().WindowCount, 0u);
  const int64_t start = renderer_test::g_clockTicks;
  for (int i = 1; i <= 999; ++i) {
    renderer_test::g_clockTicks = start + 100000 * i;
    renderer->Tick();
  }
  EXPECT_EQ(renderer->GetFrameTime().WindowCount, 999u) << "0.0999 s is below the 0.25 s period";
  EXPECT_EQ(renderer->GetFrameTime().AverageFrameTime, 1000.0f);
  renderer_test::g_clockTicks = start + 100000 * 1000;
  renderer->Tick();
  EXPECT_EQ(renderer->GetFrameTime().WindowCount, 0u);
  EXPECT_NEAR(renderer->GetFrameTime().AverageFrameTime, 0.0001f, 1e-8f);
}

// The counters of the previous frame become samples of the current step; the frame time
// belongs to the step three frames back.
TEST_F(RendererTick, BenchmarkSamplesCarryThePreviousFramesCounters) {
  // One instance of 2,999,964 indices, forward mode without shadows: the base pass draws it and
  // the (empty) ground quad, the sun marker adds its 36: 3,000,000 indices in one frame.
  mesh.VertexStride = 32;
  mesh.Vertices.assign(3, SRenderVertex{});
  mesh.Indices.assign(2999964, 0u);
  mesh.BVH.Nodes.push_back(SBVHNode{0, Float3{0, 0, 0}, Float3{0, 0, 0}, 0});  // counts as built
  mesh.Upload(renderer->GetGpu().Device.Get(), nullptr);
  renderer->GetScene().AddInstance(&mesh);
  g_DeferredShadows.Index = 0;
  g_ShadowMethod.Index = 0;
  TickAt(1000.0);
  ASSERT_EQ(renderer->GetFrameCounters().FrameIndexCount, 3000000u);
  const auto lines = HudLines();
  ASSERT_EQ(lines.count(11), 1u) << HudText();
  EXPECT_NE(lines.at(11).find("   Tri:1000.0K   "), std::string::npos) << lines.at(11);
  EXPECT_NE(lines.at(11).find("   Instances:3   Draws:3"), std::string::npos) << lines.at(11);

  g_Benchmark.Running = true;
  g_Benchmark.FrameCount = 300;
  g_Benchmark.Step = 5;
  g_BenchmarkType.Index = kBenchmarkAlignmentSpike;
  TickAt(1000.02);
  struct Expected {
    const char* name;
    uint32_t step;
    float value;
  };
  const Expected expected[] = {
      {"FrameTime(ms)", 2, 20.0f}, {"PauseMode", 5, 0.0f},           {"Triangles(M)", 5, 1.0f},
      {"Instances(K)", 5, 0.003f}, {"DrawPrimitives(K)", 5, 0.003f}, {"ShadowScale", 5, 10.0f},
      {"Progress", 5, 5.0f},       {"ComputeExtentX", 5, 2.0f},      {"ComputeExtentY", 5, 3.0f},
      {"BVHStackSize", 5, 16.0f},  {"BufferExceeded", 5, 0.0f},      {"StackMode", 5, 0.0f},
      {"ThreadMode", 5, 0.0f},
  };
  ASSERT_GE(g_Benchmark.Samples.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const SStatSample& s = g_Benchmark.Samples[i];
    EXPECT_STREQ(s.Name, expected[i].name) << i;
    EXPECT_EQ(s.Step, expected[i].step) << expected[i].name;
    EXPECT_NEAR(s.Value, expected[i].value, 1e-4f) << expected[i].name;
  }
  EXPECT_EQ(g_Benchmark.Step, 6u);
}

TEST_F(RendererTick, NoFrameTimeSampleBeforeStepThree) {
  g_Benchmark.Running = true;
  g_Benchmark.FrameCount = 300;
  g_BenchmarkType.Index = kBenchmarkAlignmentSpike;
  for (uint32_t step : {0u, 2u, 3u}) {
    g_Benchmark.Samples.clear();
    g_Benchmark.Step = step;
    TickAt(1000.0 + step);
    size_t frameTimes = 0, others = 0;
    for (const SStatSample& s : g_Benchmark.Samples) {
      if (std::string(s.Name) == "FrameTime(ms)") ++frameTimes;
      if (s.Step == step && std::string(s.Name) == "Progress") ++others;
    }
    EXPECT_EQ(frameTimes, step >= 3 ? 1u : 0u) << "step " << step;
    EXPECT_EQ(others, 1u) << "step " << step;
  }
}

TEST_F(RendererTick, AShaderErrorFrameIsOnlyClearedAndShowsTheTwoLines) {
  AddBuiltInstance();
  TickAt(1000.0);
  renderer->GetShaders().PausePS.Release();
  ASSERT_TRUE(renderer->HasShaderErrors());
  trace->ClearCalls();
  TickAt(1000.01);
  const std::vector<std::string> calls = Take();
  size_t sceneDraws = 0, dispatches = 0, clears = 0, presents = 0;
  for (const std::string& call : calls) {
    if (call.rfind("DrawIndexed", 0) == 0) ++sceneDraws;
    if (call.rfind("Dispatch(", 0) == 0) ++dispatches;
    if (call == "ClearRenderTargetView(rtv#1, [0, 0.2, 0.4, 1])") ++clears;
    if (call.rfind("Present(0, 0)", 0) == 0) ++presents;
  }
  EXPECT_EQ(sceneDraws, 0u);
  EXPECT_EQ(dispatches, 0u);
  EXPECT_EQ(clears, 1u);
  EXPECT_EQ(presents, 1u);
  EXPECT_EQ(renderer->GetFrameCounters().FramePassCount, 0u);

  trace->ClearCalls();
  g_Benchmark.Running = true;
  g_Benchmark.FrameCount = 300;
  g_Benchmark.Step = 4;
  g_BenchmarkType.Index = kBenchmarkAlignmentSpike;
  TickAt(1000.02);
  bool sawInstances = false;
  for (const SStatSample& s : g_Benchmark.Samples) {
    if (std::string(s.Name) != "Instances(K)") continue;
    sawInstances = true;
    EXPECT_EQ(s.Value, 0.0f);
  }
  EXPECT_TRUE(sawInstances);
  g_Benchmark.Running = false;

  trace->ClearCalls();
  TickAt(1000.03);
  const auto lines = HudLines();
  const std::map<int, std::string> expected = {{11, "Shader errors, see output on standard error!"},
                                               {33, "               F5: Recompile shaders"}};
  EXPECT_EQ(lines, expected) << HudText();
  {
    // The reload's compile lines, then the renderer's banner once, at the very end.
    platform::CDebugCapture debug;
    renderer->RefreshShaders();
    const std::string banner = "\n\nCRenderer::RefreshShaders() ----------------------- \n\n";
    const std::string& text = debug.Text();
    EXPECT_LT(text.find("Compiling Shader "), text.find(banner)) << text;
    ASSERT_GE(text.size(), banner.size());
    EXPECT_EQ(text.substr(text.size() - banner.size()), banner);
    EXPECT_EQ(text.find(banner), text.size() - banner.size()) << text;
  }
  EXPECT_FALSE(renderer->HasShaderErrors());
}

TEST_F(RendererTick, NormalHudLinesSitAtTheirCursorPositions) {
  AddBuiltInstance();
  TickAt(1000.0);
  const auto lines = HudLines();
  ASSERT_EQ(lines.count(11), 1u) << HudText();
  EXPECT_EQ(lines.at(11).rfind("Fps:", 0), 0u);
  const std::pair<int, const char*> help[] = {{44, "Mouse+right mouse: Rotate camera"},
                                              {55, "             WASD: Move camera"},
                                              {66, "       Mouse+Ctrl: Control light"},
                                              {77, "               F5: Recompile shaders"}};
  for (const auto& [y, text] : help) {
    ASSERT_EQ(lines.count(y), 1u) << y << "\n" << HudText();
    EXPECT_EQ(lines.at(y), text);
  }
  // The listing starts at 99 and steps by 20, with 11 more after the sixth line.
  ASSERT_EQ(lines.count(99), 1u) << HudText();
  EXPECT_EQ(lines.at(99), "'e' g_RenderScene = City");
  ASSERT_EQ(lines.count(99 + 6 * 20 + 11), 1u) << HudText();
  EXPECT_EQ(lines.at(99 + 6 * 20 + 11), "'M' g_ShadowMethod = " + g_ShadowMethod.SelectedText());
}

TEST_F(RendererTick, BenchmarkFramesHideHelpAndTweakablesAndShowProgress) {
  AddBuiltInstance();
  g_Benchmark.Running = true;
  g_Benchmark.FrameCount = 300;
  g_Benchmark.Step = 5;
  g_BenchmarkType.Index = kBenchmarkAlignmentSpike;
  const int32_t method = g_ShadowMethod.Index;
  renderer->GetText().PressedKey = 'M';
  TickAt(1000.0);
  EXPECT_EQ(g_ShadowMethod.Index, method) << "tweakable keys do nothing during a benchmark";
  const auto lines = HudLines();
  ASSERT_EQ(lines.size(), 2u) << HudText();
  EXPECT_EQ(lines.begin()->first, 11);
  EXPECT_EQ(lines.begin()->second.rfind("Fps:", 0), 0u);
  ASSERT_EQ(lines.count(44), 1u) << HudText();
  EXPECT_EQ(
      lines.at(44),
      "Benchmark(0):'Alignment Spike to test Stats'  Pass 1/2 Progress:1.7% (find the output in the Stats "
      "folder)");
}

TEST_F(RendererTick, BufferMaxLineFollowsTheOtherLines) {
  AddBuiltInstance();
  renderer->GetScene().BufferExceeded = true;
  g_Benchmark.Running = true;
  g_Benchmark.FrameCount = 300;
  g_Benchmark.Step = 5;
  g_BenchmarkType.Index = kBenchmarkAlignmentSpike;
  TickAt(1000.0);
  const auto lines = HudLines();
  ASSERT_EQ(lines.count(66), 1u) << HudText();
  EXPECT_EQ(lines.at(66), "Error: BufferMax was reached !");
}

// F3 whose statistics files could not all be written says so on the HUD once it is done.
TEST_F(RendererTick, ABenchmarkThatCouldNotWriteItsFilesSaysSo) {
  AddBuiltInstance();
  g_Benchmark.Running = false;
  g_Benchmark.WriteFailed = true;
  TickAt(1000.0);
  const std::string text = HudText();
  EXPECT_NE(text.find("Error: the benchmark could not write its statistics files"), std::string::npos) << text;
  g_Benchmark.WriteFailed = false;
  TickAt(1000.1);
  EXPECT_EQ(HudText().find("could not write its statistics"), std::string::npos) << HudText();
}

TEST_F(RendererTick, OnlyTheFirstUnbuiltMeshIsReported) {
  AddBuiltInstance();
  pendingA.SetSource(L"Data\\OBJ\\Missing\\First\u0416.obj", 0, 1.0f);
  pendingB.SetSource(L"Data\\OBJ\\Missing\\Second.obj", 0, 1.0f);
  renderer->GetScene().AddInstance(&pendingA);
  renderer->GetScene().AddInstance(&pendingB);
  renderer->GetText().PressedKey = 'M';
  const int32_t method = g_ShadowMethod.Index;
  TickAt(1000.0);
  const auto lines = HudLines();
  const std::map<int, std::string> expected = {{11, "building Data/OBJ/Missing/First?.obj ..."},
                                               {44, "             Please be patient!"}};
  EXPECT_EQ(lines, expected) << HudText();
  EXPECT_EQ(g_ShadowMethod.Index, method) << "no listing while a mesh is being built";
}

// A mesh whose load failed is not being built: the normal HUD and the tweakable keys come
// back, a line names the file, and the lazy load goes on trying it.
TEST_F(RendererTick, AMeshThatFailedToLoadIsNamedAndKeysWork) {
  AddBuiltInstance();
  pendingA.SetSource(L"Data\\OBJ\\Missing\\Gone.obj", 0, 1.0f);
  renderer->GetScene().AddInstance(&pendingA);
  double t = 1000.0;
  {
    platform::CDebugCapture quiet;
    for (int frame = 0; frame < 10; ++frame) TickAt(t += 0.01);
  }
  ASSERT_TRUE(pendingA.LoadFailed) << "the lazy load tried the mesh";
  EXPECT_EQ(renderer->MeshBeingBuilt(), nullptr);
  const int32_t method = g_ShadowMethod.Index;
  renderer->GetText().PressedKey = 'M';
  TickAt(t += 0.01);
  EXPECT_NE(g_ShadowMethod.Index, method) << "the tweakable keys work again";
  const auto lines = HudLines();
  ASSERT_EQ(lines.count(11), 1u) << HudText();
  EXPECT_EQ(lines.at(11).rfind("Fps:", 0), 0u);
  bool named = false;
  for (const auto& [y, text] : lines)
    named = named || text == "Error: could not load Data/OBJ/Missing/Gone.obj";
  EXPECT_TRUE(named) << HudText();
  g_ShadowMethod.SetIndex(method);
}

// The GPU timings are printed only with the normal HUD: not in a frame whose first use of a
// variant failed to compile, which shows the shader-error lines.
TEST_F(RendererTick, AVariantFailingInItsFrameHidesTheTimings) {
  AddBuiltInstance();
  g_ShadowMethod.Index = 3;
  g_DeferredShadows.Index = 1;
  // Every draw, dispatch and clear takes 0.3 s of GPU time: each window closes at once.
  trace->SetClockStep(300000000);
  double t = 1000.0;
  for (int i = 0; i < 4; ++i) TickAt(t += 0.01);
  trace->ClearCalls();
  TickAt(t += 0.01);
  EXPECT_NE(HudText().find("ms BasePass(ms)"), std::string::npos) << HudText();

  renderer->GetShaders().RaycastShadowCS.SourceFile = L"Shaders\\Missing.hlsl";
  g_BVHStackSize.Index = 15;  // a define text not seen before
  trace->ClearCalls();
  TickAt(t += 0.01);
  ASSERT_TRUE(renderer->HasShaderErrors());
  const std::map<int, std::string> expected = {{11, "Shader errors, see output on standard error!"},
                                               {33, "               F5: Recompile shaders"}};
  EXPECT_EQ(HudLines(), expected) << HudText();
}

// Stepping g_BVHStackSize from its last option with z shows option 0 in that frame's listing,
// but the frame after renders with stack size 1: "0" never reaches the ray-cast define text.
TEST_F(RendererTick, StackSizeZeroNeverReachesTheDefineText) {
  AddBuiltInstance();
  g_ShadowMethod.Index = 3;
  g_DeferredShadows.Index = 1;
  g_BVHStackSize.Index = 23;
  TickAt(1000.0);
  renderer->GetText().PressedKey = 'Z';  // the virtual key of Z without Shift: 'z', one step forward
  TickAt(1000.01);
  EXPECT_NE(HudText().find("'Z' g_BVHStackSize = 0"), std::string::npos) << HudText();
  EXPECT_EQ(g_BVHStackSize.Index, 1);
  TickAt(1000.02);
  std::vector<std::string> sizes;
  for (const auto& [text, variant] : renderer->GetShaders().RaycastShadowCS.Variants)
    sizes.push_back(text.substr(text.rfind(' ') + 1));
  EXPECT_EQ(sizes, (std::vector<std::string>{"1", "23"}));
  EXPECT_EQ(renderer->GetScene().BuiltStackSize, 1);
}

// A whole BVHStackSize benchmark through the frame tick: warm-up and recorded pass of 303
// frames each, the stack-size sweep reaching the instance-node list, the CSV file with one
// row per step and every tweakable restored.
TEST_F(RendererTick, ABenchmarkRunsThroughTheTickAndWritesItsFile) {
  AddBuiltInstance();
  g_BenchmarkType.Index = kBenchmarkBVHStackSize;
  g_Benchmark.Start(g_BenchmarkType.SelectedText().c_str(), 300);
  double t = 1000.0;
  int frames = 0;
  bool nodesFollowed = true;
  while (g_Benchmark.Running && frames < 700) {
    // Each frame rebuilds the instance-node list for the stack size the sweep set before it.
    const int32_t used = g_BVHStackSize.Index;
    TickAt(t += 0.01);
    ++frames;
    trace->ClearCalls();
    if (renderer->GetScene().BuiltStackSize != used) nodesFollowed = false;
  }
  EXPECT_FALSE(g_Benchmark.Running);
  EXPECT_EQ(frames, 2 * 303);
  EXPECT_TRUE(nodesFollowed);
  EXPECT_EQ(g_BVHStackSize.Index, 16) << "restored";

  // The file of the highest number for this benchmark name is the one just written.
  std::string name;
  for (int a = 1; a <= 999; ++a) {
    char candidate[128];
    snprintf(candidate, sizeof(candidate), "Stats/Benchmark%3d BVHStackSize.csv", a);
    if (std::filesystem::exists(candidate)) name = candidate;
  }
  ASSERT_FALSE(name.empty());
  std::ifstream file(name, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  file.close();
  ASSERT_EQ(lines.size(), 301u) << "the header and steps 0 to 299";
  EXPECT_EQ(
      lines[0],
      "Progress,FrameTime(ms),BuildInstancesGrid(ms),RaycastShadowCS(ms),BufferExceeded,BVHStackSize,\r");
  // Step 150: progress 150, frame time 10 ms, stack size 150 x 22 / 300 + 1 = 12.
  EXPECT_EQ(lines[151], "150.00,10.00,0.00,0.00,0.00,12.00,\r");
  EXPECT_EQ(lines[300].rfind("299.00,10.00,", 0), 0u) << lines[300];
  EXPECT_NE(lines[300].find(",22.00,\r"), std::string::npos) << lines[300];
  std::string unfiltered = name;
  unfiltered.replace(unfiltered.size() - 4, 4, " Unfiltered.csv");
  EXPECT_TRUE(std::filesystem::exists(unfiltered));
  std::error_code error;
  std::filesystem::remove(name, error);
  std::filesystem::remove(unfiltered, error);
}

// With g_AnimateSun on, the pitch runs from 0 to pi in 100 seconds and starts again.
class SunAnimation : public RendererTick, public ::testing::WithParamInterface<double> {};

TEST_P(SunAnimation, PitchIsTheFractionOfAHundredSecondsTimesPi) {
  g_AnimateSun.Index = 1;
  const double t = GetParam();
  TickAt(t);
  const double x = t * static_cast<double>(0.01f);
  const float expected = static_cast<float>(x - std::floor(x)) * 3.14159274f;
  EXPECT_EQ(renderer->GetSunCamera().Yaw, -0.39771199226379395f);
  EXPECT_EQ(renderer->GetSunCamera().Pitch, expected);
  if (std::fmod(t, 100.0) > 99.0) {
    EXPECT_GT(renderer->GetSunCamera().Pitch, 3.1f);
  }
  if (std::fmod(t, 100.0) < 1.0) {
    EXPECT_LT(renderer->GetSunCamera().Pitch, 0.04f);
  }
}

INSTANTIATE_TEST_SUITE_P(Times, SunAnimation,
                         ::testing::Values(0.5, 25.0, 99.9, 100.1, 150.0, 199.99, 200.01));

TEST_F(RendererTick, PresentsOnceWithoutVsyncAfterTheText) {
  AddBuiltInstance();
  TickAt(1000.0);
  const std::vector<std::string> calls = Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "Present(0, 0) -> 0");
  EXPECT_EQ(trace->PresentCount(), 1u);
  EXPECT_EQ(g_Benchmark.Step, 1u) << "the step counts frames also without a benchmark";
  EXPECT_TRUE(trace->Hazards().empty()) << ::testing::PrintToString(trace->Hazards());
  // The tick's own scopes come first, around the clears and around the frame.
  const SGPUTimerFrame& recorded = g_GPUTimer.Frames[(g_GPUTimer.FrameIndex + 1) % CGPUTimer::kSlots];
  ASSERT_GE(recorded.Used, 2u);
  EXPECT_STREQ(recorded.Pairs[0].Series->Name, "ClearSceneColorAndDepth(ms)");
  EXPECT_STREQ(recorded.Pairs[1].Series->Name, "FrameTimeGPU(ms)");
}

// The first frame loads the scene g_RenderScene selects (City by default): one instance at the
// identity, camera A, the sun, and the ground quad first in the scene buffers.
TEST_F(RendererTraceTest, TheFirstFrameLoadsTheSelectedScene) {
  ASSERT_TRUE(initResult);
  ASSERT_EQ(renderer->GetLoadedScene(), -1);
  g_RenderScene.Index = 0;
  renderer->Tick();
  EXPECT_EQ(renderer->GetLoadedScene(), 0);
  ASSERT_EQ(renderer->GetScene().Instances.size(), 1u);
  EXPECT_EQ(renderer->GetScene().Instances[0]->Mesh, &renderer->GetSceneMesh());
  EXPECT_EQ(renderer->GetSceneMesh().SourcePath, L"Data\\OBJ\\VeltmoorCity\\VeltmoorReexport.obj");
  EXPECT_EQ(renderer->GetSceneMesh().ImportFlags, 2);
  EXPECT_EQ(renderer->GetSceneMesh().ImportScale, 10.0f);
  EXPECT_EQ(renderer->GetCamera().Position.y, 619.009827f);
  EXPECT_EQ(renderer->GetCamera().Pitch, -0.492650002f);
  EXPECT_EQ(renderer->GetCamera().Fov, 1.256f);
  EXPECT_EQ(renderer->GetSunCamera().Pitch, 0.31f);
  EXPECT_EQ(renderer->GetQuadMesh().SourcePath, L"Data\\OBJ\\Quad\\Quad.obj");
  if (platform::PathExists(L"Data\\OBJ\\Quad\\Quad.obj")) {
    EXPECT_EQ(renderer->GetQuadMesh().SceneNodeBase, 0);
  }
  EXPECT_EQ(renderer->MeshBeingBuilt(), &renderer->GetSceneMesh()) << "the city waits for the lazy load";
}

// g_Animate on: the first two instances turn and scale with the time in seconds.
TEST_F(RendererTick, AnimationMovesTheFirstTwoInstances) {
  AddBuiltInstance();
  renderer->GetScene().AddInstance(&mesh);
  renderer->GetScene().AddInstance(&mesh);
  const Mat4 third = Mat4Translation(1, 2, 3);
  renderer->GetScene().SetTransform(renderer->GetScene().GetInstance(2), third);
  g_Animate.Index = 1;
  TickAt(2.0);
  const Mat4 a = Mat4Multiply(Mat4RotationY(2.0f), Mat4Translation(10.0f, 20.0f, 30.0f));
  const float s = (std::sin(2.0f) + 3.0f) * 0.3f;
  const Mat4 b = Mat4Multiply(Mat4Scaling(s, s, s), Mat4Translation(-50.0f, 0.0f, 200.0f));
  EXPECT_EQ(std::memcmp(&renderer->GetScene().GetInstance(0)->World, &a, sizeof(Mat4)), 0);
  EXPECT_EQ(std::memcmp(&renderer->GetScene().GetInstance(1)->World, &b, sizeof(Mat4)), 0);
  EXPECT_EQ(std::memcmp(&renderer->GetScene().GetInstance(2)->World, &third, sizeof(Mat4)), 0);
  EXPECT_NEAR(renderer->GetScene().GetInstance(1)->World.m[0][0], 0.3f * (std::sin(2.0f) + 3.0f), 1e-6f);
}

}  // namespace
