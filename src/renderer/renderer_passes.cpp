#include <cmath>
#include <cstdio>
#include <cstring>

#include "measure/benchmark.h"
#include "measure/gpu_timer.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "ui/tweakable.h"

namespace {

constexpr int32_t kMethodOff = 0;
constexpr int32_t kMethodShadowmapPCF = 1;
constexpr int32_t kMethodShadowmapArea = 2;
constexpr int32_t kMethodRaycast = 3;

bool IsShadowmapMethod(int32_t method) {
  return method == kMethodShadowmapPCF || method == kMethodShadowmapArea;
}

}  // namespace

void CRenderer::UpdateViewConstants() {
  ::UpdateViewConstants(ViewConstants, Camera, SunCamera, BackBufferWidth, BackBufferHeight, LastTimeStamp,
                        g_ShadowMethod.index, g_ShadowScale.index, g_Bias.index);
}

void CRenderer::BuildLightProjection(Mat4& result) const {
  result = ::BuildLightProjection(g_ShadowMethod.index, g_ShadowScale.index);
}

void CRenderer::UploadViewConstants() {
  UpdateViewConstants();
  gfx::MappedSubresource mapped{};
  if (gfx::Succeeded(
          Gpu.Context->Map(ViewConstantBuffer.Get(), 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
    std::memcpy(mapped.pData, &ViewConstants, sizeof(ViewConstants));
    Gpu.Context->Unmap(ViewConstantBuffer.Get(), 0);
  }
}

void CRenderer::DrawScene() {
  FramePassCount += 1;
  FrameIndexCount += Scene.DrawInstances();
  FrameInstanceCount += static_cast<uint32_t>(Scene.instances.size());
  FrameIndexCount += DrawWithIdentity(QuadMesh);
  FrameInstanceCount += 1;
}

void CRenderer::AnimateInstances(float t) {
  const float s = (std::sin(t) + 3.0f) * 0.3f;
  const Mat4 a = Mat4Multiply(Mat4RotationY(t), Mat4Translation(10.0f, 20.0f, 30.0f));
  const Mat4 b = Mat4Multiply(Mat4Scaling(s, s, s), Mat4Translation(-50.0f, 0.0f, 200.0f));
  if (SSceneInstance* first = Scene.GetInstance(0)) Scene.SetTransform(first, a);
  if (SSceneInstance* second = Scene.GetInstance(1)) Scene.SetTransform(second, b);
}

void CRenderer::RenderFrame() {
  static STimingSeries shadowmapsSeries("Shadowmaps(ms)");
  static STimingSeries earlyZSeries("EarlyZPass(ms)");
  static STimingSeries gridSeries("BuildInstancesGrid(ms)");
  static STimingSeries clearGridSeries("ClearReceiverGrid(ms)");
  static STimingSeries clearMaskRaycastSeries("ClearShadowMask(ms)");
  static STimingSeries raycastSeries("RaycastShadowCS(ms)");
  static STimingSeries shadowMaskSeries("ShadowMaskPS(ms)");
  static STimingSeries clearMaskOffSeries("ClearShadowMask(ms)");
  static STimingSeries basePassSeries("BasePass(ms)");

  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  const int32_t method = g_ShadowMethod.index;
  const bool deferred = g_DeferredShadows.index != 0;

  // 1.-5. Scene, instance nodes, timer frame, lazy load, animation.
  UpdateScene();
  if (Scene.builtStackSize != g_BVHStackSize.index) Scene.RebuildInstanceNodes();
  g_GPUTimer.BeginFrame();
  Scene.LazyLoadStep();
  const float seconds = g_Animate.index != 0
                            ? static_cast<float>(static_cast<double>(platform::QueryPerformanceCounter()) /
                                                 static_cast<double>(platform::QueryPerformanceFrequency()))
                            : 0.0f;
  AnimateInstances(seconds);

  // 6. Shared state.
  context.OMSetBlendState(BlendOpaque.Get(), nullptr, 0xFFFFFFFF);
  gfx::SamplerState* samplers[3] = {SamplerPoint.Get(), SamplerLinear.Get(), SamplerShadowCompare.Get()};
  context.PSSetSamplers(0, 3, samplers);
  context.GSSetSamplers(0, 3, samplers);
  context.CSSetSamplers(0, 3, samplers);
  context.IASetInputLayout(WorldViewVS.InputLayout.Get());
  SwitchOffPixel();
  context.OMSetDepthStencilState(DepthLessWrite.Get(), 0);

  // 7. View constants.
  UploadViewConstants();

  // 8. Shadow map.
  if (IsShadowmapMethod(method)) {
    CGPUTimerScope scope(shadowmapsSeries);
    SetVertexShader(ShadowVS);
    context.RSSetState(RasterizerCullFront.Get());
    om.SetRenderTargets(ShadowMap, none, none);
    SetViewport(kShadowmapSize, kShadowmapSize);
    context.ClearDepthStencilView(ShadowMap.DepthView.Get(), gfx::D3D11_CLEAR_DEPTH, 1.0f, 0);
    om.Flush(context);
    DrawScene();
  }

  // 9. G-buffer A, every frame.
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  context.ClearRenderTargetView(GBufferA.RenderTargetView.Get(), grey);

  // 10. Early depth pass (deferred mode).
  if (deferred) {
    CGPUTimerScope scope(earlyZSeries);
    SetVertexShader(WorldViewVS);
    if (g_EarlyPassMode.index != 0) {
      char defines[512];
      snprintf(defines, sizeof(defines), "#define VERTEX_INTERPOLATED_NORMAL %d\n",
               static_cast<int>(g_SmoothNormals.index));
      SetPixelShader(EarlyZPassPS.Get(defines));
      om.SetRenderTargets(SceneDepth, GBufferA, none);
    } else {
      SwitchOffPixel();
      om.SetRenderTargets(SceneDepth, none, none);
    }
    context.OMSetBlendState(BlendOpaque.Get(), nullptr, 0xFFFFFFFF);
    SetViewport(BackBufferWidth, BackBufferHeight);
    context.RSSetState(RasterizerCullBack.Get());
    om.Flush(context);
    DrawScene();
  }

  // 11. Instance grid: one quad per instance node into the light-space receiver grid.
  if (method == kMethodRaycast) {
    CGPUTimerScope scope(gridSeries);
    om.SetRenderTargets(none, none, none);
    SetViewport(kReceiverGridSize, kReceiverGridSize);
    {
      CGPUTimerScope clearScope(clearGridSeries);
      const uint32_t allBits[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
      context.ClearUnorderedAccessViewUint(ReceiverGrid.UAVEntry->View.Get(), allBits);
    }
    om.Reset(context);
    SetVertexShader(ConservativeRasterAABBVS);
    SetPixelShader(PopulateInstanceGridPS);
    om.Flush(context);
    DrawWithIdentity(ProceduralQuad, Scene.instanceNodeCount);
    SwitchOffVertexAndGeometry();
  }

  // 12. View constants again.
  UploadViewConstants();

  // 13. Shadow mask (deferred mode).
  if (deferred) {
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (method == kMethodRaycast) {
      {
        CGPUTimerScope scope(clearMaskRaycastSeries);
        context.ClearRenderTargetView(ShadowMask.RenderTargetView.Get(), white);
      }
      CGPUTimerScope scope(raycastSeries);
      SwitchOffVertexAndGeometry();
      SwitchOffPixel();
      om.Reset(context);
      char defines[512];
      snprintf(defines, sizeof(defines),
               "#define COMPUTE_EXTENTX %s\n#define COMPUTE_EXTENTY %s\n#define TILE_EXTENT %s\n"
               "#define STACK_MODE %d\n#define THREAD_MODE %d\n#define BVH_STACK_SIZE %s",
               g_ComputeExtentX.SelectedText().c_str(), g_ComputeExtentY.SelectedText().c_str(),
               g_TileExtent.SelectedText().c_str(), static_cast<int>(g_StackMode.index),
               static_cast<int>(g_ThreadMode.index), g_BVHStackSize.SelectedText().c_str());
      SetComputeShader(RaycastShadowCS.Get(defines));
      if (g_ThreadMode.index == 0) {
        const uint32_t ex = 2u << g_ComputeExtentX.index;
        const uint32_t ey = 2u << g_ComputeExtentY.index;
        context.Dispatch((BackBufferWidth + ex - 1) / ex, (BackBufferHeight + ey - 1) / ey, 1);
      } else if (g_ThreadMode.index == 1) {
        const uint32_t n = 2u << g_TileExtent.index;
        context.Dispatch(n, n, 1);
      }
      SwitchOffCompute();
    } else if (IsShadowmapMethod(method)) {
      CGPUTimerScope scope(shadowMaskSeries);
      context.RSSetState(RasterizerCullNone.Get());
      context.OMSetDepthStencilState(DepthOff.Get(), 0);
      om.SetRenderTargets(none, ShadowMask, none);
      SetViewport(BackBufferWidth, BackBufferHeight);
      om.Flush(context);
      SetVertexShader(PassThroughVS);
      char defines[512];
      snprintf(defines, sizeof(defines), "#define SHADOW_MASK_METHOD %d\n", static_cast<int>(method));
      SetPixelShader(ShadowMaskPS.Get(defines));
      om.Flush(context);
      DrawWithIdentity(ProceduralQuad);
    } else if (method == kMethodOff) {
      CGPUTimerScope scope(clearMaskOffSeries);
      context.ClearRenderTargetView(ShadowMask.RenderTargetView.Get(), white);
    }
  }

  // 14. Base pass.
  {
    CGPUTimerScope scope(basePassSeries);
    SwitchOffPixel();
    om.Reset(context);
    om.SetRenderTargets(SceneDepth, BackBuffer, none);
    SetViewport(BackBufferWidth, BackBufferHeight);
    context.OMSetDepthStencilState(deferred ? DepthEqual.Get() : DepthLessWrite.Get(), 0);
    context.RSSetState(RasterizerCullBack.Get());
    SetVertexShader(WorldViewVS);
    om.Flush(context);
    SetPixelShader(deferred ? MainShadowMaskPS : MainForwardShadowsPS);
    DrawScene();
  }

  // 15. View constants; 16. overlays; 17. flush.
  UploadViewConstants();
  DrawSunMarker();
  RunPauseWorkload();
  if (g_VisualizeBounds.index != 0) DrawBoundsVisualisation();
  if (g_VisualizePass.index != 0 && !g_Benchmark.Running) DrawPassVisualisation();
  om.Flush(context);
}
