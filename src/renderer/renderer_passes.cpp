/*
 * Renders one frame as a fixed sequence: frame setup, shadow map, early depth, instance grid,
 * shadow mask, base pass and overlays. The shadow method and the deferred flag decide which of the
 * middle passes run. The passes share one device context and one render-target state, and some
 * rely on states set earlier, so moving a pass means checking what it inherits and what it leaves
 * bound. The geometry passes bind their shaders and targets and then call DrawScene, which also
 * keeps the frame's counters.
 */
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

namespace {

// These values are also formatted into shader defines, so changing one changes what the shaders
// are told as well as which passes run.
constexpr int32_t kMethodOff = 0;
constexpr int32_t kMethodShadowmapPCF = 1;
constexpr int32_t kMethodShadowmapArea = 2;
constexpr int32_t kMethodRaycast = 3;

bool IsShadowmapMethod(int32_t method) {
  return method == kMethodShadowmapPCF || method == kMethodShadowmapArea;
}

// The define text of a shader permutation (its key), formatted in the C locale.
[[gnu::format(printf, 1, 2)]] std::string DefineText(const char* format, ...) {
  // vsnprintf cuts the result at 511 characters plus the terminator, so a define text has to stay
  // below that to reach the shader whole. Equal arguments give equal text, which lets the text
  // serve as the key of a permutation.
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace

void CRenderer::UpdateViewConstants(const SFrameSettings& settings) {
  ::UpdateViewConstants(Constants.ViewConstants, Camera, SunCamera, Targets.BackBufferWidth,
                        Targets.BackBufferHeight, LastTimeStamp, settings.ShadowMethod, settings.ShadowScale,
                        settings.Bias);
}

void CRenderer::BuildLightProjection(const SFrameSettings& settings, Mat4& result) const {
  result = ::BuildLightProjection(settings.ShadowMethod, settings.ShadowScale);
}

// Refreshes the CPU copy first, then copies it whole. WRITE_DISCARD hands back memory with
// undefined contents, so a partial copy would leave garbage in the remaining constants. If Map
// fails, only the CPU copy is new.
void CRenderer::UploadViewConstants(const SFrameSettings& settings) {
  UpdateViewConstants(settings);
  gfx::MappedSubresource mapped{};
  if (gfx::Succeeded(Gpu.Context->Map(Constants.ViewConstantBuffer.Get(), 0, gfx::D3D11_MAP_WRITE_DISCARD, 0,
                                      &mapped))) {
    std::memcpy(mapped.pData, &Constants.ViewConstants, sizeof(Constants.ViewConstants));
    Gpu.Context->Unmap(Constants.ViewConstantBuffer.Get(), 0);
  }
}

// Draws the instances and the ground with whatever shaders, targets and states the caller has
// bound. The instance counter grows by the length of the instance list plus one for the ground, so
// a list of 5 adds 6.
void CRenderer::DrawScene() {
  FramePassCount += 1;
  FrameIndexCount += Scene.DrawInstances(MeshDrawContext());
  FrameInstanceCount += static_cast<uint32_t>(Scene.Instances.size());
  FrameIndexCount += DrawGroundQuad();
  FrameInstanceCount += 1;
}

// Places the first two instances as a pure function of t, with no state carried over between
// frames. At t = 0 the first has no rotation and the second has scale (0 + 3) * 0.3 = 0.9.
void CRenderer::AnimateInstances(float t) {
  // The sine lies between -1 and 1, so the scale stays between 0.6 and 1.2 and never reaches zero
  // or flips sign.
  const float s = (std::sin(t) + 3.0f) * 0.3f;
  // Rotation comes before translation, so the instance spins about its own origin instead of
  // circling the world's.
  const Mat4 a = Mat4Multiply(Mat4RotationY(t), Mat4Translation(10.0f, 20.0f, 30.0f));
  const Mat4 b = Mat4Multiply(Mat4Scaling(s, s, s), Mat4Translation(-50.0f, 0.0f, 200.0f));
  if (SSceneInstance* first = Scene.GetInstance(0)) Scene.SetTransform(first, a);
  if (SSceneInstance* second = Scene.GetInstance(1)) Scene.SetTransform(second, b);
}

void CRenderer::RenderFrame() { RenderFrame(ReadFrameSettings()); }

void CRenderer::RenderFrame(const SFrameSettings& settings) {
  BeginFramePasses(settings);
  const int32_t method = settings.ShadowMethod;
  const bool deferred = settings.DeferredShadows;
  // Has to run before the other geometry passes: it relies on the depth state and the empty pixel
  // stage that BeginFramePasses leaves behind.
  if (IsShadowmapMethod(method)) RenderShadowMap();

  // G-buffer A, every frame.
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  Gpu.Context->ClearRenderTargetView(Targets.GBufferA.RenderTargetView.Get(), grey);

  if (deferred) RenderEarlyDepth(settings);
  // The grid is built for ray casting in both modes, not just in deferred mode.
  if (method == kMethodRaycast) BuildInstanceGrid();
  UploadViewConstants(settings);
  if (deferred) RenderShadowMask(settings);
  RenderBasePass(settings);
  RenderOverlays(settings);
}

// Scene, instance nodes, timer frame, lazy load, animation, shared state and view constants.
void CRenderer::BeginFramePasses(const SFrameSettings& settings) {
  gfx::Context& context = *Gpu.Context;
  UpdateScene(settings);
  // The nodes depend on the stack size they were built for, so they are rebuilt only when the
  // setting differs from it.
  if (Scene.BuiltStackSize != settings.BVHStackSize) Scene.RebuildInstanceNodes();
  // Opens the timer frame before the first CGPUTimerScope of the passes.
  g_GPUTimer.BeginFrame();
  Scene.LazyLoadStep();
  // With animation off the time is 0, which returns the two animated instances to a fixed pose
  // instead of freezing them where they are.
  const float seconds = settings.Animate
                            ? static_cast<float>(static_cast<double>(platform::QueryPerformanceCounter()) /
                                                 static_cast<double>(platform::QueryPerformanceFrequency()))
                            : 0.0f;
  // A mesh scene's instances stay where the caller put them.
  if (!MeshSceneActive) AnimateInstances(seconds);

  context.OMSetBlendState(States.BlendOpaque.Get(), nullptr, gfx::kFullSampleMask);
  // The array order fixes the shader registers: point in slot 0, linear in slot 1 and shadow
  // comparison in slot 2, the same for the pixel, geometry and compute stages.
  gfx::SamplerState* samplers[3] = {States.SamplerPoint.Get(), States.SamplerLinear.Get(),
                                    States.SamplerShadowCompare.Get()};
  context.PSSetSamplers(0, 3, samplers);
  context.GSSetSamplers(0, 3, samplers);
  context.CSSetSamplers(0, 3, samplers);
  context.IASetInputLayout(Shaders.WorldViewVS.InputLayout.Get());
  SwitchOffPixel();
  context.OMSetDepthStencilState(States.DepthLessWrite.Get(), 0);
  UploadViewConstants(settings);
}

// Writes depth only, since no colour target or pixel shader is bound. The viewport is left at the
// shadow-map size, so the passes that follow set their own.
void CRenderer::RenderShadowMap() {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  CGPUTimerScope scope(Timings.Shadowmaps);
  SetVertexShader(Shaders.ShadowVS);
  // Culling front faces stores the depth of the back faces, which keeps lit front faces from being
  // compared with their own depth.
  context.RSSetState(States.RasterizerCullFront.Get());
  om.SetRenderTargets(Targets.ShadowMap, none, none);
  SetViewport(kShadowmapSize, kShadowmapSize);
  // 1.0 is the far end of the depth range, so under the LESS test the first surface drawn at a
  // pixel passes.
  context.ClearDepthStencilView(Targets.ShadowMap.DepthView.Get(), gfx::D3D11_CLEAR_DEPTH, 1.0f, 0);
  om.Flush(context);
  DrawScene();
}

// Deferred mode: the scene depth, and with the early pass mode on the G-buffer normals too.
void CRenderer::RenderEarlyDepth(const SFrameSettings& settings) {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  CGPUTimerScope scope(Timings.EarlyZ);
  SetVertexShader(Shaders.WorldViewVS);
  if (settings.EarlyPassMode) {
    // The bool is printed as 0 or 1, so this setting yields at most two variants, such as "#define
    // VERTEX_INTERPOLATED_NORMAL 1".
    SetPixelShader(Shaders.EarlyZPassPS.Get(
        DefineText("#define VERTEX_INTERPOLATED_NORMAL %d\n", static_cast<int>(settings.SmoothNormals))));
    om.SetRenderTargets(Targets.SceneDepth, Targets.GBufferA, none);
  } else {
    SwitchOffPixel();
    om.SetRenderTargets(Targets.SceneDepth, none, none);
  }
  context.OMSetBlendState(States.BlendOpaque.Get(), nullptr, gfx::kFullSampleMask);
  SetViewport(Targets.BackBufferWidth, Targets.BackBufferHeight);
  context.RSSetState(States.RasterizerCullBack.Get());
  om.Flush(context);
  DrawScene();
}

// One quad per instance node into the light-space receiver grid.
void CRenderer::BuildInstanceGrid() {
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  CGPUTimerScope scope(Timings.Grid);
  om.SetRenderTargets(none, none, none);
  // The viewport matches the grid's size, so one rasterized pixel corresponds to one grid cell.
  SetViewport(kReceiverGridSize, kReceiverGridSize);
  {
    CGPUTimerScope clearScope(Timings.ClearGrid);
    // Every cell starts the frame as 0xFFFFFFFF, so nothing from the previous frame's grid
    // survives.
    const uint32_t allBits[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    context.ClearUnorderedAccessViewUint(Targets.ReceiverGrid.UAVEntry->View.Get(), allBits);
  }
  om.Reset(context);
  SetVertexShader(Shaders.ConservativeRasterAABBVS);
  SetPixelShader(Shaders.PopulateInstanceGridPS);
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
void CRenderer::RenderShadowMask(const SFrameSettings& settings) {
  const int32_t method = settings.ShadowMethod;
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (method == kMethodRaycast) {
    {
      CGPUTimerScope scope(Timings.ClearMaskRaycast);
      context.ClearRenderTargetView(Targets.ShadowMask.RenderTargetView.Get(), white);
    }
    CGPUTimerScope scope(Timings.Raycast);
    SwitchOffVertexAndGeometry();
    SwitchOffPixel();
    om.Reset(context);
    // The shader gets its sizes from the text settings, while the dispatch below uses the numeric
    // ones. The two forms must describe the same sizes, or the group count will not match the
    // compiled group.
    const std::string defines = DefineText(
        "#define COMPUTE_EXTENTX %s\n#define COMPUTE_EXTENTY %s\n#define TILE_EXTENT %s\n"
        "#define STACK_MODE %d\n#define THREAD_MODE %d\n#define BVH_STACK_SIZE %s",
        settings.ComputeExtentXText.c_str(), settings.ComputeExtentYText.c_str(),
        settings.TileExtentText.c_str(), static_cast<int>(settings.StackMode),
        static_cast<int>(settings.ThreadMode), settings.BVHStackSizeText.c_str());
    // A group over a compute limit is neither compiled nor run; the mask stays lit.
    if (RaycastGroupCheck.Allows(RaycastGroupFor(2u << settings.ComputeExtentX, 2u << settings.ComputeExtentY,
                                                 settings.StackMode, settings.BVHStackSize),
                                 defines)) {
      SetComputeShader(Shaders.RaycastShadowCS.Get(defines));
      if (settings.ThreadMode == 0) {
        const uint32_t ex = 2u << settings.ComputeExtentX;
        const uint32_t ey = 2u << settings.ComputeExtentY;
        // Rounds up so that a partial group covers the right and bottom edges. ComputeExtentX = 2
        // gives ex = 2 << 2 = 8: a width of 1920 needs 240 groups and a width of 1921 needs 241.
        context.Dispatch((Targets.BackBufferWidth + ex - 1) / ex, (Targets.BackBufferHeight + ey - 1) / ey,
                         1);
      } else if (settings.ThreadMode == 1) {
        // This mode's group count ignores the resolution: TileExtent = 3 gives 2 << 3 = 16, hence
        // 16 by 16 groups.
        const uint32_t n = 2u << settings.TileExtent;
        context.Dispatch(n, n, 1);
      }
    }
    // Runs whether or not a dispatch took place, so the compute stage is always released before
    // the base pass.
    SwitchOffCompute();
  } else if (IsShadowmapMethod(method)) {
    CGPUTimerScope scope(Timings.ShadowMask);
    context.RSSetState(States.RasterizerCullNone.Get());
    context.OMSetDepthStencilState(States.DepthOff.Get(), 0);
    om.SetRenderTargets(none, Targets.ShadowMask, none);
    SetViewport(Targets.BackBufferWidth, Targets.BackBufferHeight);
    om.Flush(context);
    SetVertexShader(Shaders.PassThroughVS);
    SetPixelShader(
        Shaders.ShadowMaskPS.Get(DefineText("#define SHADOW_MASK_METHOD %d\n", static_cast<int>(method))));
    om.Flush(context);
    DrawWithIdentity(ProceduralQuad);
  } else if (method == kMethodOff) {
    CGPUTimerScope scope(Timings.ClearMaskOff);
    context.ClearRenderTargetView(Targets.ShadowMask.RenderTargetView.Get(), white);
  }
}

void CRenderer::RenderBasePass(const SFrameSettings& settings) {
  const bool deferred = settings.DeferredShadows;
  gfx::Context& context = *Gpu.Context;
  CRenderTargetState& om = Gpu.RenderTargetState;
  const CRenderTarget none;
  CGPUTimerScope scope(Timings.BasePass);
  // Earlier bindings are dropped first, because D3D11 does not allow a resource to be a shader
  // input and a writable output at the same time.
  SwitchOffPixel();
  om.Reset(context);
  om.SetRenderTargets(Targets.SceneDepth, Targets.BackBuffer, none);
  SetViewport(Targets.BackBufferWidth, Targets.BackBufferHeight);
  // In deferred mode the early pass has already stored the nearest depth, so EQUAL shades just the
  // visible surface. This needs identical depths from both passes, which is why both use
  // WorldViewVS; a different vertex shader could make surfaces vanish. Forward mode has no early
  // pass and must test and write depth itself.
  context.OMSetDepthStencilState(deferred ? States.DepthEqual.Get() : States.DepthLessWrite.Get(), 0);
  context.RSSetState(States.RasterizerCullBack.Get());
  SetVertexShader(Shaders.WorldViewVS);
  om.Flush(context);
  // The forward pass shadows by the method itself, so it is told which one.
  SetPixelShader(deferred
                     ? Shaders.MainShadowMaskPS
                     : Shaders.MainForwardShadowsPS.Get(DefineText("#define FORWARD_SHADOW_METHOD %d\n",
                                                                   static_cast<int>(settings.ShadowMethod))));
  DrawScene();
}

// View constants again, then the sun marker, the pause workload, the visualisations and the
// last flush.
void CRenderer::RenderOverlays(const SFrameSettings& settings) {
  UploadViewConstants(settings);
  DrawSunMarker();
  RunPauseWorkload(settings.PauseMode);
  if (settings.VisualizeBounds) DrawBoundsVisualisation();
  // Skipped during a benchmark, so the full-screen quad does not add to the measured frames.
  if (settings.VisualizePass && !g_Benchmark.Running) DrawPassVisualisation(settings.ShadowMethod);
  Gpu.RenderTargetState.Flush(*Gpu.Context);
}
