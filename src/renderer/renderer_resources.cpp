/*
 * Creates the device objects the renderer draws with: targets, compute buffers, shader sources,
 * constant buffers and pipeline states. The target step comes first in its own right, because it
 * reads the back-buffer size that its screen-size targets are built from, and it is the one step
 * that reports a failure by name. The other steps return nothing, so a caller has to look at the
 * objects themselves to learn what is missing.
 */
#include "renderer/renderer_resources.h"

#include "gpu/gpu_buffer.h"
#include "renderer/view_constants.h"

namespace {

const wchar_t kShadersFile[] = L"Shaders\\Shaders.hlsl";
const wchar_t kRaytraceFile[] = L"Shaders\\Raytrace.hlsl";
const wchar_t kComputeFile[] = L"Shaders\\ComputeShaders.hlsl";

}  // namespace

const char* SRenderTargets::Create(gfx::Device& device, gfx::SwapChain& swapChain) {
  gfx::Texture2D* backBuffer = nullptr;
  // GetBuffer adds a reference that the caller must give back. The view keeps its own reference to
  // the texture, so releasing right after creating the view is correct, and it also covers the
  // path where the view failed.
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
  // The checks come after all the creation calls, so one failure does not stop the others from
  // being tried, and the first missing target in this order is the one reported.
  if (!SceneDepth.DepthView) return "the scene depth target";
  if (!GBufferA.RenderTargetView) return "G-buffer A";
  if (!ShadowMap.DepthView) return "the shadow map";
  // The mask needs both views: it is cleared and drawn to as a render target, and it is created
  // for unordered access as well.
  if (!ShadowMask.RenderTargetView || !ShadowMask.UAVEntry || !ShadowMask.UAVEntry->View)
    return "the shadow mask";
  if (!ReceiverGrid.UAVEntry || !ReceiverGrid.UAVEntry->View) return "the receiver grid";
  return nullptr;
}

void SComputeBuffers::CreateNodeBufferAndStack(gfx::Device& device) {
  // The create calls take no size, so the element count has to be set before them. At 16 bytes an
  // element this buffer takes 335,544,320 bytes (320 MiB); the stack, at 4 bytes, takes 80 MiB.
  NodeBuffer.ElementCount = kNodeBufferElements;
  NodeBuffer.CreateUInt4(device, kBufferUnorderedAccess);
  MainMemoryStack.ElementCount = kMainMemoryStackElements;
  MainMemoryStack.CreateInt(device);
}

void SComputeBuffers::CreateCounterAndDebugBuffer(gfx::Device& device) {
  NodeCounter.ElementCount = 1;
  NodeCounter.CreateUInt(device, kBufferStructured | kBufferUnorderedAccess);
  // A failed creation leaves no UAV entry to write to, hence the test.
  if (NodeCounter.UAV) NodeCounter.UAV->InitialCount = 0;
  DebugBuffer.ElementCount = kDebugBufferElements;
  DebugBuffer.CreateUInt(device, kBufferUnorderedAccess);
}

// Each string must match an entry point in the named HLSL file exactly, and a mismatch shows up
// only when the shader is compiled. A new shader member needs a line here to get a source.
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

void SConstantBuffers::Create(gfx::Device& device) {
  // D3D11 requires constant buffer sizes to be multiples of 16 bytes: 928 is 58 * 16 and 144 is 9
  // * 16.
  ViewConstantBuffer = CreateConstantBuffer(device, kViewConstantBytes);
  InstanceConstantBuffer = CreateConstantBuffer(device, kInstanceConstantBytes);
}

void SPipelineStates::Create(gfx::Device& device, gfx::Context& context) {
  auto rasterizer = [&](gfx::CullMode cull, gfx::Ref<gfx::RasterizerState>& out) {
    // Fields left at zero take effect too: clockwise triangles count as front-facing, and depth
    // clipping is off, so geometry beyond the near or far plane is not clipped there.
    gfx::RasterizerDesc desc{};
    desc.FillMode = gfx::D3D11_FILL_SOLID;
    desc.CullMode = cull;
    device.CreateRasterizerState(&desc, out.Put());
  };
  rasterizer(gfx::D3D11_CULL_NONE, RasterizerCullNone);
  rasterizer(gfx::D3D11_CULL_FRONT, RasterizerCullFront);
  rasterizer(gfx::D3D11_CULL_BACK, RasterizerCullBack);

  auto blend = [&](bool enable, gfx::Blend source, gfx::Blend destination, gfx::Ref<gfx::BlendState>& out) {
    gfx::BlendDesc desc{};
    gfx::RenderTargetBlendDesc& rt = desc.RenderTarget[0];
    rt.BlendEnable = enable;
    // The factors matter only when blending is on, so the opaque state passes empty ones. The same
    // factor serves colour and alpha, which rules out colour factors such as SRC_COLOR, since
    // D3D11 rejects them in the alpha fields.
    if (enable) {
      rt.SrcBlend = source;
      rt.DestBlend = destination;
      rt.BlendOp = gfx::D3D11_BLEND_OP_ADD;
      rt.SrcBlendAlpha = source;
      rt.DestBlendAlpha = destination;
      rt.BlendOpAlpha = gfx::D3D11_BLEND_OP_ADD;
    }
    rt.RenderTargetWriteMask = gfx::D3D11_COLOR_WRITE_ENABLE_ALL;
    device.CreateBlendState(&desc, out.Put());
  };
  blend(false, gfx::Blend{}, gfx::Blend{}, BlendOpaque);
  // Source alpha 0.25 with source 0.8 over destination 0.4 gives 0.25 * 0.8 + 0.75 * 0.4 = 0.5.
  blend(true, gfx::D3D11_BLEND_SRC_ALPHA, gfx::D3D11_BLEND_INV_SRC_ALPHA, BlendAlpha);
  blend(true, gfx::D3D11_BLEND_ONE, gfx::D3D11_BLEND_ONE, BlendAdditive);
  context.OMSetBlendState(BlendOpaque.Get(), nullptr, gfx::kFullSampleMask);

  auto depth = [&](bool enable, gfx::DepthWriteMask write, gfx::ComparisonFunc func,
                   gfx::Ref<gfx::DepthStencilState>& out) {
    gfx::DepthStencilDesc desc{};
    desc.DepthEnable = enable;
    desc.DepthWriteMask = write;
    desc.DepthFunc = func;
    device.CreateDepthStencilState(&desc, out.Put());
  };
  depth(false, gfx::D3D11_DEPTH_WRITE_MASK_ZERO, gfx::D3D11_COMPARISON_ALWAYS, DepthOff);
  depth(true, gfx::D3D11_DEPTH_WRITE_MASK_ALL, gfx::D3D11_COMPARISON_LESS, DepthLessWrite);
  // Does not write depth, because a fragment that passes EQUAL already has the stored value.
  depth(true, gfx::D3D11_DEPTH_WRITE_MASK_ZERO, gfx::D3D11_COMPARISON_EQUAL, DepthEqual);
  depth(true, gfx::D3D11_DEPTH_WRITE_MASK_ZERO, gfx::D3D11_COMPARISON_LESS_EQUAL, DepthLessEqual);

  auto sampler = [&](gfx::Filter filter, gfx::ComparisonFunc comparison, gfx::Ref<gfx::SamplerState>& out) {
    gfx::SamplerDesc desc{};
    desc.Filter = filter;
    desc.AddressU = desc.AddressV = desc.AddressW = gfx::D3D11_TEXTURE_ADDRESS_BORDER;
    desc.ComparisonFunc = comparison;
    device.CreateSamplerState(&desc, out.Put());
  };
  sampler(gfx::D3D11_FILTER_MIN_MAG_MIP_POINT, gfx::ComparisonFunc{}, SamplerPoint);
  sampler(gfx::D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, gfx::ComparisonFunc{}, SamplerLinear);
  // Each lookup tests whether the reference depth is less than the stored one, and linear
  // filtering blends the results. Reference 0.4 against stored 0.5 passes and yields 1. Outside
  // the map the border value 0 is compared, so 0.4 < 0 fails and yields 0.
  sampler(gfx::D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT, gfx::D3D11_COMPARISON_LESS,
          SamplerShadowCompare);
}
