/*
 * Draws the extras that follow the main passes: a box marking the sun's direction, an artificial
 * GPU or CPU load, instance bounding boxes and a full-screen view of a pass result. Both kinds of
 * box start as a min/max corner pair, which one helper turns into the instance record for the
 * shared procedural box. The drawing code binds its own targets, states and shaders and flushes
 * the shared render-target state before it draws. The viewport is shared too, and the bounds
 * drawing uses the one left by the step before it.
 */
#include <cmath>

#include "measure/benchmark.h"
#include "measure/gpu_timer.h"
#include "platform/platform.h"
#include "renderer/renderer.h"

// Collects the sines of the CPU workload. Its external linkage means other code could read it, so
// the compiler cannot drop the loop as dead work.
float g_PauseCpuSum = 0.0f;

namespace {

constexpr int32_t kPauseOff = 0;
constexpr int32_t kPauseComputeShader = 1;
constexpr int32_t kPausePixelShader = 2;
constexpr int32_t kPauseCpu = 3;
constexpr int32_t kPauseCpuIterations = 10000000;
constexpr float kSunMarkerDistance = 10000.0f;
constexpr float kSunMarkerHalfEdge = 100.0f;

// Only the difference between two calls has a meaning. The division is done in double because a
// large counter value would lose its low digits in float.
double Seconds() {
  return static_cast<double>(platform::QueryPerformanceCounter()) /
         static_cast<double>(platform::QueryPerformanceFrequency());
}

}  // namespace

// Fits a box spanning -1 to 1 on each axis to the corners a and b, then applies m. With a.x = -2
// and b.x = 4, c.x is 1 and h.x is 3, so the box covers 1 - 3 = -2 to 1 + 3 = 4.
SInstanceDrawRecord MakeBoxConstants(const Mat4& m, Float3 a, Float3 b) {
  const Float3 c{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
  const Float3 h{(b.x - a.x) * 0.5f, (b.y - a.y) * 0.5f, (b.z - a.z) * 0.5f};
  SInstanceDrawRecord record;
  // The transform applied first stands leftmost. Negating all three axes mirrors the box and
  // reverses its triangle winding, so the sign decides which faces survive the back-face culling
  // in DrawSunMarker.
  record.World = Mat4Multiply(Mat4Multiply(Mat4Scaling(-h.x, -h.y, -h.z), Mat4Translation(c.x, c.y, c.z)), m);
  record.InvWorld = Mat4Inverse(record.World);
  record.Param = 0;
  record.InstanceCount = 1;
  return record;
}

// The bounds come from the mesh, so an empty slot or an instance without a mesh draws nothing.
// Unlike the sun marker, these boxes are not added to the frame's index and instance counts.
void CRenderer::DrawInstanceBounds(int32_t index, const Mat4& world) {
  const SSceneInstance* instance = Scene.GetInstance(index);
  if (!instance || !instance->Mesh) return;
  ProceduralBox.Draw(MeshDrawContext(),
                     MakeBoxConstants(world, instance->Mesh->BoundsMin, instance->Mesh->BoundsMax));
}

void CRenderer::DrawSunMarker() {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  om.SetRenderTargets(Targets.SceneDepth, Targets.BackBuffer, CRenderTarget{});
  context.OMSetBlendState(States.BlendOpaque.Get(), nullptr, gfx::kFullSampleMask);
  SetVertexShader(Shaders.WorldViewVS);
  SetPixelShader(Shaders.SingleColorPS);
  om.Flush(context);
  SetViewport(Targets.BackBufferWidth, Targets.BackBufferHeight);
  // Testing against the scene depth lets nearer geometry hide the marker.
  context.OMSetDepthStencilState(States.DepthLessWrite.Get(), 0);
  context.RSSetState(States.RasterizerCullBack.Get());
  om.Flush(context);

  const Vec4 d = SunCamera.Direction();
  // A direction of (0, 1, 0) puts the centre at (0, 10000, 0) and the corners at (-100, 9900,
  // -100) and (100, 10100, 100).
  const Float3 centre{kSunMarkerDistance * d.x, kSunMarkerDistance * d.y, kSunMarkerDistance * d.z};
  const Float3 a{centre.x - kSunMarkerHalfEdge, centre.y - kSunMarkerHalfEdge, centre.z - kSunMarkerHalfEdge};
  const Float3 b{centre.x + kSunMarkerHalfEdge, centre.y + kSunMarkerHalfEdge, centre.z + kSunMarkerHalfEdge};
  FrameIndexCount += ProceduralBox.Draw(MeshDrawContext(), MakeBoxConstants(Mat4Identity(), a, b));
  FrameInstanceCount += 1;
}

void CRenderer::RunPauseWorkload(int32_t pauseMode) {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;

  switch (pauseMode) {
    case kPauseOff:
      break;
    case kPauseComputeShader: {
      CGPUTimerScope scope(Timings.PauseCs);
      SwitchOffVertexAndGeometry();
      SwitchOffPixel();
      om.Reset(context);
      SetComputeShader(Shaders.PauseCS);
      context.Dispatch(32, 32, 1);
      SwitchOffCompute();
      break;
    }
    case kPausePixelShader: {
      CGPUTimerScope scope(Timings.PausePs);
      context.OMSetBlendState(States.BlendOpaque.Get(), nullptr, gfx::kFullSampleMask);
      context.RSSetState(States.RasterizerCullNone.Get());
      context.OMSetDepthStencilState(States.DepthOff.Get(), 0);
      om.SetRenderTargets(CRenderTarget{}, Targets.BackBuffer, CRenderTarget{});
      SetViewport(Targets.BackBufferWidth, Targets.BackBufferHeight);
      SetVertexShader(Shaders.PassThroughVS);
      SetPixelShader(Shaders.PausePS);
      om.Flush(context);
      DrawWithIdentity(ProceduralQuad);
      om.Flush(context);
      break;
    }
    case kPauseCpu: {
      static const StatName pauseCpuName = InternName("PauseCPU(ms)");
      const double start = Seconds();
      for (int32_t i = 0; i < kPauseCpuIterations; ++i)
        g_PauseCpuSum += std::sin(static_cast<float>(i) * 0.01f);
      // The subtraction happens in double, before the narrowing to float, so a short interval
      // keeps its precision even when the counter is large.
      const float milliseconds = static_cast<float>(Seconds() - start) * 1000.0f;
      if (g_Benchmark.Running) g_Benchmark.AddSample({pauseCpuName, g_Benchmark.Step, milliseconds});
      break;
    }
    default:
      break;
  }
}

void CRenderer::DrawBoundsVisualisation() {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  SwitchOffVertexAndGeometry();
  om.SetRenderTargets(Targets.SceneDepth, Targets.BackBuffer, CRenderTarget{});
  // Without a depth test, boxes behind geometry show as well, and additive blending makes
  // overlapping boxes brighter. No viewport is set here: the full back-buffer one from
  // DrawSunMarker must still be in place.
  context.OMSetDepthStencilState(States.DepthOff.Get(), 0);
  context.RSSetState(States.RasterizerCullNone.Get());
  context.OMSetBlendState(States.BlendAdditive.Get(), nullptr, gfx::kFullSampleMask);
  SetVertexShader(Shaders.WorldViewVS);
  SetPixelShader(Shaders.BBoxColorPS);
  om.Flush(context);
  for (size_t i = 0; i < Scene.Instances.size(); ++i) {
    const SSceneInstance* instance = Scene.Instances[i];
    if (!instance) continue;
    const Mat4 world = instance->World;
    DrawInstanceBounds(static_cast<int32_t>(i), world);
  }
}

void CRenderer::DrawPassVisualisation(int32_t shadowMethod) {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  context.OMSetBlendState(States.BlendAlpha.Get(), nullptr, gfx::kFullSampleMask);
  context.RSSetState(States.RasterizerCullNone.Get());
  context.OMSetDepthStencilState(States.DepthOff.Get(), 0);
  om.SetRenderTargets(CRenderTarget{}, Targets.BackBuffer, CRenderTarget{});
  SetViewport(Targets.BackBufferWidth, Targets.BackBufferHeight);
  SetVertexShader(Shaders.PassThroughVS);
  SetPixelShader(shadowMethod == 3 ? Shaders.VisualizeRaytracePS : Shaders.VisualizeGeneralPS);
  om.Flush(context);
  DrawWithIdentity(ProceduralQuad);
  // Puts opaque blending back so that later draws do not inherit the alpha blend.
  context.OMSetBlendState(States.BlendOpaque.Get(), nullptr, gfx::kFullSampleMask);
  om.Reset(context);
}
