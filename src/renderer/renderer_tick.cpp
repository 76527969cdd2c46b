#include <cmath>
#include <cstdio>
#include <string>

#include "geometry/line_reader.h"
#include "measure/benchmark.h"
#include "measure/gpu_timer.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "ui/tweakable_listing.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr int32_t kLine = 11;

void AddStep(StatName name, float value) {
  const int32_t step = static_cast<int32_t>(g_Benchmark.Step);
  if (step >= 0) g_Benchmark.AddSample({name, static_cast<uint32_t>(step), value});
}

}  // namespace

void CRenderer::Tick() {
  gfx::Context& context = *Gpu.Context;
  const SFrameSettings settings = ReadFrameSettings();

  // 1. Frame time and its averaging window.
  const double t = static_cast<double>(platform::QueryPerformanceCounter()) /
                   static_cast<double>(platform::QueryPerformanceFrequency());
  const float dt = MeasureFrameTime(t);

  // 2. The frame time belongs to the step three frames back.
  if (g_Benchmark.Running) {
    const int32_t step = static_cast<int32_t>(g_Benchmark.Step) - 3;
    if (step >= 0)
      g_Benchmark.AddSample({InternName("FrameTime(ms)"), static_cast<uint32_t>(step), dt * 1000.0f});
  }

  // 3. Sun animation: from the horizon over the zenith to the other horizon in 100 s.
  if (settings.AnimateSun) {
    const double x = t * static_cast<double>(0.01f);
    const double f = x - std::floor(x);
    SunCamera.Yaw = -0.39771199226379395f;
    SunCamera.Pitch = static_cast<float>(f) * 3.14159274f;
  }

  // 4. Statistics of the previous frame.
  if (g_Benchmark.Running) AddFrameSamples(settings);

  // 5. New counters.
  ResetFrameCounters();
  Gpu.RenderTargetState.Flush(context);

  // 6. Clears.
  {
    CGPUTimerScope scope(Timings.ClearSceneColorAndDepth);
    Gpu.RenderTargetState.SetRenderTargets(Targets.SceneDepth, Targets.BackBuffer, CRenderTarget{});
    SetViewport(Targets.BackBufferWidth, Targets.BackBufferHeight);
    const float background[4] = {0.0f, 0.2f, 0.4f, 1.0f};
    context.ClearRenderTargetView(Targets.BackBuffer.RenderTargetView.Get(), background);
    context.ClearDepthStencilView(Targets.SceneDepth.DepthView.Get(), gfx::D3D11_CLEAR_DEPTH, 1.0f, 0);
  }

  // 7. The frame, unless a shader is broken.
  const bool shaderErrors = HasShaderErrors();
  if (!shaderErrors) {
    CGPUTimerScope scope(Timings.Frame);
    RenderFrame(settings);
  }

  // 8. Back to the screen targets with every stage off.
  Gpu.RenderTargetState.SetRenderTargets(Targets.SceneDepth, Targets.BackBuffer, CRenderTarget{});
  Gpu.RenderTargetState.Flush(context);
  SetViewport(Targets.BackBufferWidth, Targets.BackBufferHeight);
  SwitchOffVertexAndGeometry();
  SwitchOffPixel();
  SwitchOffCompute();

  // 9. HUD; 10. GPU timings, printed only with the normal HUD (asked again: a variant used for
  // the first time in this frame may have failed to compile); 11. text.
  // Without the HUD (HudShown false) no text is queued at all; the timings are still read back.
  if (HudShown) DrawHud(settings);
  const bool print = MeshBeingBuilt() == nullptr && !g_Benchmark.Running && !HasShaderErrors();
  g_GPUTimer.EndFrame(print && HudShown, HudShown ? &Text : nullptr);
  Text.Flush();

  // 12. Unbind; 13. present without waiting; 14. the benchmark step.
  Gpu.RenderTargetState.SetRenderTargets(CRenderTarget{}, CRenderTarget{}, CRenderTarget{});
  SwitchOffVertexAndGeometry();
  SwitchOffPixel();
  SwapChain->Present(0, 0);
  g_Benchmark.EndFrame();
}

float CRenderer::MeasureFrameTime(double t) {
  const float dt = static_cast<float>(t - LastTimeStamp);
  FrameTime.LastFrameTime = dt;
  FrameTime.WindowSum += dt;
  FrameTime.WindowCount += 1;
  if (FrameTime.WindowCount >= FrameTime.WindowFrameLimit ||
      (FrameTime.WindowSum >= FrameTime.WindowPeriod && FrameTime.WindowCount != 0)) {
    FrameTime.AverageFrameTime = FrameTime.WindowSum / static_cast<float>(FrameTime.WindowCount);
    FrameTime.WindowSum = 0.0f;
    FrameTime.WindowCount = 0;
  }
  LastTimeStamp = t;
  return dt;
}

void CRenderer::AddFrameSamples(const SFrameSettings& settings) {
  static const StatName names[] = {
      InternName("PauseMode"),         InternName("Triangles(M)"),   InternName("Instances(K)"),
      InternName("DrawPrimitives(K)"), InternName("ShadowScale"),    InternName("Progress"),
      InternName("ComputeExtentX"),    InternName("ComputeExtentY"), InternName("BVHStackSize"),
      InternName("BufferExceeded"),    InternName("StackMode"),      InternName("ThreadMode"),
  };
  const uint32_t instancesPerPass = FramePassCount ? FrameInstanceCount / FramePassCount : 0;
  AddStep(names[0], static_cast<float>(settings.PauseMode));
  AddStep(names[1], static_cast<float>(FrameIndexCount / 3) * 0.000001f);
  AddStep(names[2], static_cast<float>(instancesPerPass) * 0.001f);
  AddStep(names[3], static_cast<float>(FrameDrawCount) * 0.001f);
  AddStep(names[4], static_cast<float>(settings.ShadowScale));
  AddStep(names[5], static_cast<float>(g_Benchmark.Step));
  AddStep(names[6], static_cast<float>(settings.ComputeExtentX));
  AddStep(names[7], static_cast<float>(settings.ComputeExtentY));
  AddStep(names[8], static_cast<float>(settings.BVHStackSize));
  AddStep(names[9], Scene.BufferExceeded ? 1.0f : 0.0f);
  AddStep(names[10], static_cast<float>(settings.StackMode));
  AddStep(names[11], static_cast<float>(settings.ThreadMode));
}

void CRenderer::DrawHud(const SFrameSettings& settings) {
  Text.Width = Targets.BackBufferWidth;
  Text.Height = Targets.BackBufferHeight;
  Text.CursorY = 0;
  const bool shaderErrors = HasShaderErrors();

  // 1. Mesh building notice.
  const RenderMesh* building = MeshBeingBuilt();
  if (building) {
    char line[1024];
    snprintf(line, sizeof(line), "building %s ...",
             NarrowText(platform::DisplayPath(building->SourcePath)).c_str());
    Text.CursorY += kLine;
    Text.DrawText(5, Text.CursorY, line, kWhite);
    Text.CursorY += 33;
    Text.DrawText(20, Text.CursorY, "             Please be patient!", kWhite);
    Text.CursorY += 22;
  } else {
    // 2. Statistics line.
    if (!shaderErrors) {
      const float average = FrameTime.AverageFrameTime;
      const float triangles = static_cast<float>(FrameIndexCount / 3);
      const uint32_t instances = FramePassCount ? FrameInstanceCount / FramePassCount : 0;
      char line[1024];
      snprintf(line, sizeof(line),
               "Fps:%.1f   FrameTime:%.2fms   Tri:%.1fK   MTri/s:%.1f   Instances:%d   Draws:%d",
               static_cast<double>(1.0f / average), static_cast<double>(average * 1000.0f),
               static_cast<double>(triangles * 0.001f),
               static_cast<double>((1.0f / average) * triangles * 0.000001f), static_cast<int>(instances),
               static_cast<int>(FrameDrawCount));
      Text.CursorY += kLine;
      Text.DrawText(5, Text.CursorY, line, kWhite);
      Text.CursorY += 22;
    }
    // 3. Help and tweakables, or the shader-error lines.
    if (!g_Benchmark.Running) {
      if (shaderErrors) {
        Text.CursorY += kLine;
        static const std::string warning =
            std::string("Shader errors, see output ") + platform::DebugOutputPlace() + "!";
        Text.DrawText(20, Text.CursorY, warning.c_str(), kWhite);
        Text.CursorY += 22;
        Text.DrawText(20, Text.CursorY, "               F5: Recompile shaders", kWhite);
      } else {
        static const char* const help[] = {
            "Mouse+right mouse: Rotate camera",
            "             WASD: Move camera",
            "       Mouse+Ctrl: Control light",
            "               F5: Recompile shaders",
        };
        for (const char* line : help) {
          Text.CursorY += kLine;
          Text.DrawText(20, Text.CursorY, line, kWhite);
        }
        Text.CursorY += 22;
        DrawTweakableListing(Text);
      }
    }
    // 4. Benchmark progress.
    if (g_Benchmark.Running && !shaderErrors) {
      char line[256];
      const float progress =
          static_cast<float>(g_Benchmark.Step) * 100.0f / static_cast<float>(g_Benchmark.FrameCount);
      snprintf(line, sizeof(line),
               "Benchmark(%d):'%s'  Pass %d/2 Progress:%.1f%% (find the output in the Stats folder)",
               static_cast<int>(settings.BenchmarkType), settings.BenchmarkTypeText.c_str(),
               static_cast<int>(g_Benchmark.Pass + 1), static_cast<double>(progress));
      Text.CursorY += kLine;
      Text.DrawText(20, Text.CursorY, line, kWhite);
      Text.CursorY += kLine;
    }
  }
  DrawHudErrors();
}

// The error lines under the HUD, shown whatever else it shows.
void CRenderer::DrawHudErrors() {
  // 5. Instance-node overflow.
  if (Scene.BufferExceeded) {
    Text.CursorY += kLine;
    Text.DrawText(20, Text.CursorY, "Error: BufferMax was reached !", kWhite);
    Text.CursorY += kLine;
  }
  // 6. A mesh that could not be loaded (the lazy load keeps trying it).
  if (const RenderMesh* failed = MeshLoadFailed()) {
    char line[1024];
    snprintf(line, sizeof(line), "Error: could not load %s",
             NarrowText(platform::DisplayPath(failed->SourcePath)).c_str());
    Text.CursorY += kLine;
    Text.DrawText(20, Text.CursorY, line, kWhite);
    Text.CursorY += kLine;
  }
  // 7. Compute buffers the device could not create (the passes run with empty slots for them).
  for (const std::string& failure : InitFailures()) {
    const std::string line = "Error: " + failure;
    Text.CursorY += kLine;
    Text.DrawText(20, Text.CursorY, line.c_str(), kWhite);
    Text.CursorY += kLine;
  }
  // 8. A finished benchmark that could not write all its statistics files (the debug output
  // names each and why), until the next benchmark starts.
  if (!g_Benchmark.Running && g_Benchmark.WriteFailed) {
    Text.CursorY += kLine;
    Text.DrawText(20, Text.CursorY, "Error: the benchmark could not write its statistics files", kWhite);
    Text.CursorY += kLine;
  }
}
