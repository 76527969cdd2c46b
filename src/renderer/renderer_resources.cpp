#include "renderer/renderer_resources.h"

#include "renderer/view_constants.h"

namespace {

const wchar_t kShadersFile[] = L"Shaders\\Shaders.hlsl";
const wchar_t kRaytraceFile[] = L"Shaders\\Raytrace.hlsl";
const wchar_t kComputeFile[] = L"Shaders\\ComputeShaders.hlsl";

}  // namespace

const char* SRenderTargets::Create(gfx::Device& device, gfx::SwapChain& swapChain) {
  gfx::Texture2D* backBuffer = nullptr;
  swapChain.GetBuffer(0, &backBuffer);
  if (!backBuffer) return "the back buffer";
  gfx::Texture2DDesc backDesc{};
  backBuffer->GetDesc(&backDesc);
  BackBufferWidth = backDesc.Width;
  BackBufferHeight = backDesc.Height;
  device.CreateRenderTargetView(backBuffer, nullptr, BackBuffer.RenderTargetView.Put());
  backBuffer->Release();
  if (!BackBuffer.RenderTargetView) return "the back-buffer render target view";

  SceneDepth.Create(device, BackBufferWidth, BackBufferHeight, gfx::DXGI_FORMAT_D32_FLOAT, kTargetDepth);
  GBufferA.Create(device, BackBufferWidth, BackBufferHeight, gfx::DXGI_FORMAT_R10G10B10A2_UNORM,
                  kTargetColour);
  ShadowMap.Create(device, kShadowmapSize, kShadowmapSize, gfx::DXGI_FORMAT_D32_FLOAT, kTargetDepth);
  ShadowMask.Create(device, BackBufferWidth, BackBufferHeight, gfx::DXGI_FORMAT_R8G8B8A8_UNORM,
                    kTargetColour | kTargetUnorderedAccess);
  ReceiverGrid.Create(device, kReceiverGridSize, kReceiverGridSize, gfx::DXGI_FORMAT_R32_UINT,
                      kTargetUnorderedAccess);
  if (!SceneDepth.DepthView) return "the scene depth target";
  if (!GBufferA.RenderTargetView) return "G-buffer A";
  if (!ShadowMap.DepthView) return "the shadow map";
  if (!ShadowMask.RenderTargetView || !ShadowMask.UAVEntry || !ShadowMask.UAVEntry->View)
    return "the shadow mask";
  if (!ReceiverGrid.UAVEntry || !ReceiverGrid.UAVEntry->View) return "the receiver grid";
  return nullptr;
}

void SComputeBuffers::CreateNodeBufferAndStack(gfx::Device& device) {
  NodeBuffer.ElementCount = kNodeBufferElements;
  NodeBuffer.CreateUInt4(device, kBufferUnorderedAccess);
  MainMemoryStack.ElementCount = kMainMemoryStackElements;
  MainMemoryStack.CreateInt(device);
}

void SComputeBuffers::CreateCounterAndDebugBuffer(gfx::Device& device) {
  NodeCounter.ElementCount = 1;
  NodeCounter.CreateUInt(device, kBufferStructured | kBufferUnorderedAccess);
  if (NodeCounter.UAV) NodeCounter.UAV->InitialCount = 0;
  DebugBuffer.ElementCount = kDebugBufferElements;
  DebugBuffer.CreateUInt(device, kBufferUnorderedAccess);
}

void SRendererShaders::SetSources() {
  WorldViewVS.SetSource(kShadersFile, "WorldViewVS");
  EarlyZPassPS.SetSource(kShadersFile, "EarlyZPassPS");
  ShadowVS.SetSource(kShadersFile, "ShadowVS");
  PassThroughVS.SetSource(kShadersFile, "PassThroughVS");
  MainShadowMaskPS.SetSource(kShadersFile, "MainShadowMaskPS");
  MainForwardShadowsPS.SetSource(kShadersFile, "MainForwardShadowsPS");
  ShadowMaskPS.SetSource(kShadersFile, "ShadowMaskPS");
  BBoxColorPS.SetSource(kShadersFile, "BBoxColorPS");
  SingleColorPS.SetSource(kShadersFile, "SingleColorPS");
  VisualizeGeneralPS.SetSource(kShadersFile, "VisualizeGeneralPS");
  VisualizeRaytracePS.SetSource(kRaytraceFile, "VisualizeRaytracePS");
  PopulateInstanceGridPS.SetSource(kRaytraceFile, "PopulateInstanceGridPS");
  ConservativeRasterAABBVS.SetSource(kRaytraceFile, "ConservativeRasterAABBVS");
  PauseCS.SetSource(kComputeFile, "PauseCS");
  PausePS.SetSource(kShadersFile, "PausePS");
  RaycastShadowCS.SetSource(kComputeFile, "RaycastShadowCS");
}
