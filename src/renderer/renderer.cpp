/*
 * Builds the renderer's GPU objects in a fixed order, registers them by name for the shaders, and
 * offers the small binding and drawing helpers that the passes use. Init runs from the device to
 * the text renderer, and later steps use what earlier ones created. A missing device, swap chain
 * or target ends it early, while a missing large buffer is only recorded. The helpers share the
 * context in Gpu, the constant buffers and the frame's draw counter.
 */
#include "renderer/renderer.h"

#include <cstdio>
#include <cstring>

#include "measure/gpu_timer.h"
#include "mesh/vertex_cache.h"
#include "platform/platform.h"
#include "ui/tweakable.h"

CRenderer::CRenderer() {
  Camera.Reset();
  SunCamera.Reset();
  std::memset(&Constants.ViewConstants, 0, sizeof(Constants.ViewConstants));
}

CRenderer::~CRenderer() {
  // Process-wide users of this renderer's objects let go first; the members then go in
  // reverse declaration order, which is the reverse of Init's (text, scene, meshes, states,
  // constant buffers, shaders, compute buffers, targets, swap chain, context, device).
  g_GPUTimer.Release();
  Text.Release();
  Scene.Release();
  Gpu.Shaders.clear();
}

bool CRenderer::ReportInitFailure(const std::string& what) {
  // The line is kept as well as printed, because the HUD repeats it. The fixed false result lets
  // callers write "return ReportInitFailure(...)".
  InitFailureLines.push_back("could not create " + what);
  platform::DebugPrint("CRenderer::Init: %s\n", InitFailureLines.back().c_str());
  return false;
}

void CRenderer::ReportMissingBuffer(const CStructuredBuffer& buffer, const char* name,
                                    uint32_t elementBytes) {
  if (buffer.Buffer) return;
  // The count is widened before the multiplication, so a large buffer cannot wrap around in 32
  // bits. For the node buffer, 20971520 elements of 16 bytes give 335544320 bytes, and the shift
  // by 20 turns that into 320 MiB.
  const uint64_t bytes = uint64_t{buffer.ElementCount} * elementBytes;
  ReportInitFailure(platform::FormatText("%s (%llu bytes, %llu MiB)", name,
                                         static_cast<unsigned long long>(bytes),
                                         static_cast<unsigned long long>(bytes >> 20)));
}

bool CRenderer::CreateDevice(gfx::WindowHandle window, uint32_t width, uint32_t height) {
  gfx::SwapChainDesc desc{};
  desc.BufferDesc.Width = width;
  desc.BufferDesc.Height = height;
  desc.BufferDesc.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.BufferUsage = gfx::DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = window;
  desc.Windowed = true;
  desc.SwapEffect = gfx::DXGI_SWAP_EFFECT_DISCARD;
  gfx::SwapChain* swapChain = nullptr;
  gfx::Device* device = nullptr;
  gfx::Context* context = nullptr;
  // The null adapter with the hardware driver type selects the default adapter, and the null
  // feature level list leaves Direct3D to try its own default levels.
  const gfx::HRESULT created = gfx::D3D11CreateDeviceAndSwapChain(
      nullptr, gfx::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, gfx::D3D11_SDK_VERSION, &desc,
      &swapChain, &device, nullptr, &context);
  // The raw pointers go to their owners before the checks below, so whatever was created is still
  // held by the renderer when this returns false.
  SwapChain.Attach(swapChain);
  Gpu.Device.Attach(device);
  Gpu.Context.Attach(context);
  // Success is judged by the pointers; the result code only serves the message.
  if (!device || !context) {
    return ReportInitFailure(platform::FormatText("the GPU device (0x%08X)", static_cast<unsigned>(created)));
  }
  if (!swapChain) return ReportInitFailure("the swap chain");
  // The window has a fixed size: DXGI's Alt+Enter switch to full screen stays off.
  if (window) SwapChain->MakeWindowAssociation(window, gfx::DXGI_MWA_NO_ALT_ENTER);
  return true;
}

bool CRenderer::Init(gfx::WindowHandle window, uint32_t width, uint32_t height) {
  // 1. The thirty g_ShadowScale options (once per process: a second renderer shares them).
  if (g_ShadowScale.OptionCount() == 0) AddShadowScaleOptions();
  // 2. The vertex cache score tables.
  InitVertexCacheScoreTables();
  // 3. Window and the frame-time window.
  Window = window;
  FrameTime.WindowPeriod = 0.25f;
  FrameTime.WindowFrameLimit = 1000;

  // 4. Device, immediate context and swap chain.
  if (!CreateDevice(window, width, height)) return false;
  gfx::Device* device = Gpu.Device.Get();
  gfx::Context* context = Gpu.Context.Get();

  // 5. Back buffer, 6. scene depth, 7. the render targets.
  if (const char* missing = Targets.Create(*device, *SwapChain)) return ReportInitFailure(missing);

  // 8. The ray-cast compute buffers.
  Buffers.CreateNodeBufferAndStack(*device);
  ReportMissingBuffer(Buffers.NodeBuffer, "the node buffer", 16);
  ReportMissingBuffer(Buffers.MainMemoryStack, "the main memory stack", 4);

  // 9. Viewport.
  SetViewport(Targets.BackBufferWidth, Targets.BackBufferHeight);

  // 10. Shader sources; the order fixes the shader list.
  Shaders.SetSources();

  // 11. Compile every registered shader, as a reload does.
  RefreshShaders();

  // 12. Constant buffers.
  Constants.Create(*device);

  // 13.-16. Pipeline states; 17. topology.
  States.Create(*device, *context);
  context->IASetPrimitiveTopology(gfx::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);

  // 18. GPU timer queries, 19. the GPU scene buffers.
  g_GPUTimer.Init(device, context);
  Scene.Init(device, context);

  // 20. Procedural shapes.
  ProceduralTriangle.BuildTriangle(device);
  ProceduralQuad.BuildQuad(device, Float3{1.0f, 0.0f, 0.0f}, Float3{0.0f, 1.0f, 0.0f});
  ProceduralBox.BuildBox(device);

  // 21. The node counter and the debug output buffer, then every named resource; 22. the
  // text renderer.
  Buffers.CreateCounterAndDebugBuffer(*device);
  ReportMissingBuffer(Buffers.DebugBuffer, "the debug output buffer", 4);
  // Registration takes the views as they are at this moment, so the targets, compute buffers,
  // scene buffers and constant buffers must all exist by now. Moving it before step 21's buffer
  // creation would register the counter and debug buffers without their views.
  RegisterNamedResources();
  Text.Init(device, context);
  return true;
}

// The strings must match the parameter names in the shaders. Some resources appear twice, once for
// reading and once for writing: the node buffer is g_textureNodeBuffer4 as a shader resource and
// g_UAVNodeBuffer4 as an unordered access view. Anything that recreates one of these objects must
// register it again, or the registry keeps the old view.
void CRenderer::RegisterNamedResources() {
  auto& srv = Gpu.ShaderResources;
  auto& uav = Gpu.UnorderedAccess;
  srv.Register("g_textureShadowmap0", Targets.ShadowMap.SRVEntry.get());
  srv.Register("g_textureShadowMask", Targets.ShadowMask.SRVEntry.get());
  srv.Register("g_GBufferA", Targets.GBufferA.SRVEntry.get());
  srv.Register("g_textureSceneDepth", Targets.SceneDepth.SRVEntry.get());
  srv.Register("g_textureReceiverGrid", Targets.ReceiverGrid.SRVEntry.get());
  srv.Register("g_textureNodeBuffer4", Buffers.NodeBuffer.TypedSRV.get());
  srv.Register("g_dataBVHTree0", Scene.Tree0.TypedSRV.get());
  srv.Register("g_dataBVHTree1", Scene.Tree1.TypedSRV.get());
  srv.Register("g_dataBVHLeafs", Scene.Leafs.TypedSRV.get());
  srv.Register("g_dataTriangles", Scene.Triangles.TypedSRV.get());
  srv.Register("g_dataInstances", Scene.InstanceData.TypedSRV.get());
  srv.Register("g_dataInstanceNodes", Scene.InstanceNodes.TypedSRV.get());
  uav.Register("g_UAVReceiverGrid", Targets.ReceiverGrid.UAVEntry.get());
  uav.Register("g_UAVNodeBuffer4", Buffers.NodeBuffer.UAV.get());
  uav.Register("g_UAVShadowMask", Targets.ShadowMask.UAVEntry.get());
  uav.Register("g_UAVMainMemoryStack", Buffers.MainMemoryStack.UAV.get());
  uav.Register("g_nodeCountUAV", Buffers.NodeCounter.UAV.get());
  uav.Register("g_OutputDebugBufferUAV", Buffers.DebugBuffer.UAV.get());
  Gpu.ConstantBuffers.Register("SViewConstants", Constants.ViewConstantBuffer.Get());
  Gpu.ConstantBuffers.Register("SInstanceConstants", Constants.InstanceConstantBuffer.Get());
}

void CRenderer::RefreshShaders() {
  Gpu.RefreshShaders();
  platform::DebugOutputA("\n\nCRenderer::RefreshShaders() ----------------------- \n\n");
}

void CRenderer::SetVertexShader(CVertexShader& vertexShader) {
  // A geometry shader stays bound until it is replaced, so without this empty one the shader of an
  // earlier pass would go on running behind the new vertex shader.
  CGeometryShader emptyGeometry{Gpu, kShaderEmpty};
  SetVertexAndGeometryShader(vertexShader, emptyGeometry);
}

void CRenderer::SetPixelShader(CPixelShader& pixelShader) {
  Gpu.Context->PSSetShader(pixelShader.Shader.Get());
  pixelShader.BindParameters();
}

void CRenderer::SetComputeShader(CComputeShader& computeShader) {
  Gpu.Context->CSSetShader(computeShader.Shader.Get());
  computeShader.BindParameters();
}

void CRenderer::SwitchOffVertexAndGeometry() {
  CVertexShader emptyVertex{Gpu, kShaderEmpty};
  CGeometryShader emptyGeometry{Gpu, kShaderEmpty};
  SetVertexAndGeometryShader(emptyVertex, emptyGeometry);
}

void CRenderer::SwitchOffPixel() {
  CPixelShader empty{Gpu, kShaderEmpty};
  SetPixelShader(empty);
}

// Goes through the same path as a real shader, so the slots are handled along with the shader
// itself. Direct3D 11 does not keep a resource bound for reading while it is still bound for
// writing, so a later pass that reads a compute result needs the output slot released first.
void CRenderer::SwitchOffCompute() {
  CComputeShader empty{Gpu, kShaderEmpty};
  SetComputeShader(empty);
}

uint32_t CRenderer::DrawWithIdentity(RenderMesh& mesh, uint32_t instanceCount) {
  SInstanceDrawRecord record;
  record.World = Mat4Identity();
  // The identity is its own inverse, so nothing has to be computed here.
  record.InvWorld = Mat4Identity();
  record.Param = 0;
  record.InstanceCount = instanceCount;
  return mesh.Draw(MeshDrawContext(), record);
}

uint32_t CRenderer::DrawGroundQuad() {
  if (!MeshSceneActive) return DrawWithIdentity(QuadMesh);
  SInstanceDrawRecord record;
  record.World = QuadWorld;
  // The inverse is worked out anew for each draw, so a matrix given to SetQuadWorld takes effect
  // at the next one. That matrix must be invertible; a scale of 0 along an axis, for example, has
  // no inverse.
  record.InvWorld = Mat4Inverse(QuadWorld);
  record.Param = 0;
  record.InstanceCount = 1;
  return QuadMesh.Draw(MeshDrawContext(), record);
}

const RenderMesh* CRenderer::MeshBeingBuilt() const { return Scene.PendingMesh(); }

const RenderMesh* CRenderer::MeshLoadFailed() const { return Scene.FailedMesh(); }

SMeshDrawContext CRenderer::MeshDrawContext() {
  // The context carries the address of FrameDrawCount, so mesh draws add to this renderer's own
  // counter. It must therefore not be used after the renderer is gone.
  return SMeshDrawContext{Gpu.Context.Get(), Constants.InstanceConstantBuffer.Get(), &FrameDrawCount};
}
