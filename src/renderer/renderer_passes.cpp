#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "measure/benchmark.h"
#include "measure/gpu_timer.h"
#include "platform/platform.h"
#include "renderer/raycast_group_limits.h"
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

// The define text of a shader permutation (its key), formatted in the C locale.
[[gnu::format(printf, 1, 2)]] std::string DefineText(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace

void CRenderer::UpdateViewConstants() {
  ::UpdateViewConstants(ViewConstants, Camera, SunCamera, BackBufferWidth, BackBufferHeight, LastTimeStamp,
                        g_ShadowMethod.Index, g_ShadowScale.Index, g_Bias.Index);
}

void CRenderer::BuildLightProjection(Mat4& result) const {
  result = ::BuildLightProjection(g_ShadowMethod.Index, g_ShadowScale.Index);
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
  FrameIndexCount += Scene.DrawInstances(MeshDrawContext());
  FrameInstanceCount += static_cast<uint32_t>(Scene.Instances.size());
  FrameIndexCount += DrawGroundQuad();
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
  BeginFramePasses();
  const int32_t method = g_ShadowMethod.Index;
  const bool deferred = g_DeferredShadows.Index != 0;
  if (IsShadowmapMethod(method)) RenderShadowMap();

  // G-buffer A, every frame.
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  Gpu.Context->ClearRenderTargetView(GBufferA.RenderTargetView.Get(), grey);

  if (deferred) RenderEarlyDepth();
  if (method == kMethodRaycast) BuildInstanceGrid();
  UploadViewConstants();
  if (deferred) RenderShadowMask(method);
  RenderBasePass(deferred);
  RenderOverlays();
}

// Scene, instance nodes, timer frame, lazy load, animation, shared state and view constants.
void CRenderer::BeginFramePasses() {
  gfx::Context& context = *Gpu.Context;
  UpdateScene();
  if (Scene.BuiltStackSize != g_BVHStackSize.Index) Scene.RebuildInstanceNodes();
  g_GPUTimer.BeginFrame();
  Scene.LazyLoadStep();
  const float seconds = g_Animate.Index != 0
                            ? static_cast<float>(static_cast<double>(platform::QueryPerformanceCounter()) /
                                                 static_cast<double>(platform::QueryPerformanceFrequency()))
                            : 0.0f;
  // A mesh scene's instances stay where the caller put them.
  if (!MeshSceneActive) AnimateInstances(seconds);

  context.OMSetBlendState(BlendOpaque.Get(), nullptr, gfx::kFullSampleMask);
  gfx::SamplerState* samplers[3] = {SamplerPoint.Get(), SamplerLinear.Get(), SamplerShadowCompare.Get()};
  context.PSSetSamplers(0, 3, samplers);
  context.GSSetSamplers(0, 3, samplers);
  context.CSSetSamplers(0, 3, samplers);
  context.IASetInputLayout(WorldViewVS.InputLayout.Get());
  SwitchOffPixel();
  context.OMSetDepthStencilState(DepthLessWrite.Get(), 0);
  UploadViewConstants();
}

void CRenderer::RenderShadowMap() {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  CGPUTimerScope scope(Timings.shadowmaps);
  SetVertexShader(ShadowVS);
  context.RSSetState(RasterizerCullFront.Get());
  om.SetRenderTargets(ShadowMap, none, none);
  SetViewport(kShadowmapSize, kShadowmapSize);
  context.ClearDepthStencilView(ShadowMap.DepthView.Get(), gfx::D3D11_CLEAR_DEPTH, 1.0f, 0);
  om.Flush(context);
  DrawScene();
}

// Deferred mode: the scene depth, and with the early pass mode on the G-buffer normals too.
void CRenderer::RenderEarlyDepth() {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  CGPUTimerScope scope(Timings.earlyZ);
  SetVertexShader(WorldViewVS);
  if (g_EarlyPassMode.Index != 0) {
    SetPixelShader(EarlyZPassPS.Get(
        DefineText("#define VERTEX_INTERPOLATED_NORMAL %d\n", static_cast<int>(g_SmoothNormals.Index))));
    om.SetRenderTargets(SceneDepth, GBufferA, none);
  } else {
    SwitchOffPixel();
    om.SetRenderTargets(SceneDepth, none, none);
  }
  context.OMSetBlendState(BlendOpaque.Get(), nullptr, gfx::kFullSampleMask);
  SetViewport(BackBufferWidth, BackBufferHeight);
  context.RSSetState(RasterizerCullBack.Get());
  om.Flush(context);
  DrawScene();
}

// One quad per instance node into the light-space receiver grid.
void CRenderer::BuildInstanceGrid() {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  CGPUTimerScope scope(Timings.grid);
  om.SetRenderTargets(none, none, none);
  SetViewport(kReceiverGridSize, kReceiverGridSize);
  {
    CGPUTimerScope clearScope(Timings.clearGrid);
    const uint32_t allBits[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    context.ClearUnorderedAccessViewUint(ReceiverGrid.UAVEntry->View.Get(), allBits);
  }
  om.Reset(context);
  SetVertexShader(ConservativeRasterAABBVS);
  SetPixelShader(PopulateInstanceGridPS);
  om.Flush(context);
  // One quad per instance node. With no node there is nothing to place: the quad's draw
  // would still place one instance, read from whatever entry 0 of the list holds. The draw
  // counts all the same.
  if (Scene.InstanceNodeCount > 0)
    DrawWithIdentity(ProceduralQuad, Scene.InstanceNodeCount);
  else
    ++FrameDrawCount;
  SwitchOffVertexAndGeometry();
}

// Deferred mode: the shadow mask of the method (ray cast, shadow map, or cleared to lit).
void CRenderer::RenderShadowMask(int32_t method) {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (method == kMethodRaycast) {
    {
      CGPUTimerScope scope(Timings.clearMaskRaycast);
      context.ClearRenderTargetView(ShadowMask.RenderTargetView.Get(), white);
    }
    CGPUTimerScope scope(Timings.raycast);
    SwitchOffVertexAndGeometry();
    SwitchOffPixel();
    om.Reset(context);
    const std::string defines = DefineText(
        "#define COMPUTE_EXTENTX %s\n#define COMPUTE_EXTENTY %s\n#define TILE_EXTENT %s\n"
        "#define STACK_MODE %d\n#define THREAD_MODE %d\n#define BVH_STACK_SIZE %s",
        g_ComputeExtentX.SelectedText().c_str(), g_ComputeExtentY.SelectedText().c_str(),
        g_TileExtent.SelectedText().c_str(), static_cast<int>(g_StackMode.Index),
        static_cast<int>(g_ThreadMode.Index), g_BVHStackSize.SelectedText().c_str());
    // A group over a compute limit is neither compiled nor run; the mask stays lit.
    if (RaycastGroupCheck.Allows(RaycastGroupFor(2u << g_ComputeExtentX.Index, 2u << g_ComputeExtentY.Index,
                                                 g_StackMode.Index, g_BVHStackSize.Index),
                                 defines)) {
      SetComputeShader(RaycastShadowCS.Get(defines));
      if (g_ThreadMode.Index == 0) {
        const uint32_t ex = 2u << g_ComputeExtentX.Index;
        const uint32_t ey = 2u << g_ComputeExtentY.Index;
        context.Dispatch((BackBufferWidth + ex - 1) / ex, (BackBufferHeight + ey - 1) / ey, 1);
      } else if (g_ThreadMode.Index == 1) {
        const uint32_t n = 2u << g_TileExtent.Index;
        context.Dispatch(n, n, 1);
      }
    }
    SwitchOffCompute();
  } else if (IsShadowmapMethod(method)) {
    CGPUTimerScope scope(Timings.shadowMask);
    context.RSSetState(RasterizerCullNone.Get());
    context.OMSetDepthStencilState(DepthOff.Get(), 0);
    om.SetRenderTargets(none, ShadowMask, none);
    SetViewport(BackBufferWidth, BackBufferHeight);
    om.Flush(context);
    SetVertexShader(PassThroughVS);
    SetPixelShader(ShadowMaskPS.Get(DefineText("#define SHADOW_MASK_METHOD %d\n", static_cast<int>(method))));
    om.Flush(context);
    DrawWithIdentity(ProceduralQuad);
  } else if (method == kMethodOff) {
    CGPUTimerScope scope(Timings.clearMaskOff);
    context.ClearRenderTargetView(ShadowMask.RenderTargetView.Get(), white);
  }
}

void CRenderer::RenderBasePass(bool deferred) {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  CGPUTimerScope scope(Timings.basePass);
  SwitchOffPixel();
  om.Reset(context);
  om.SetRenderTargets(SceneDepth, BackBuffer, none);
  SetViewport(BackBufferWidth, BackBufferHeight);
  context.OMSetDepthStencilState(deferred ? DepthEqual.Get() : DepthLessWrite.Get(), 0);
  context.RSSetState(RasterizerCullBack.Get());
  SetVertexShader(WorldViewVS);
  om.Flush(context);
  // The forward pass shadows by the method itself, so it is told which one.
  SetPixelShader(deferred ? MainShadowMaskPS
                          : MainForwardShadowsPS.Get(DefineText("#define FORWARD_SHADOW_METHOD %d\n",
                                                                static_cast<int>(g_ShadowMethod.Index))));
  DrawScene();
}

// View constants again, then the sun marker, the pause workload, the visualisations and the
// last flush.
void CRenderer::RenderOverlays() {
  UploadViewConstants();
  DrawSunMarker();
  RunPauseWorkload();
  if (g_VisualizeBounds.Index != 0) DrawBoundsVisualisation();
  if (g_VisualizePass.Index != 0 && !g_Benchmark.Running) DrawPassVisualisation();
  Gpu.RenderTargetState.Flush(*Gpu.Context);
}
