// CRenderer: the one object that owns the GPU device and everything drawn with it — the swap
// chain, the screen-size and fixed-size targets, the ray-cast compute buffers, the pipeline
// states, every shader with the parameter registries, the view constants, the procedural
// meshes, the GPU scene and the text renderer.
//
// --- files ---
//   renderer.cpp           construction, Init, destruction
//   renderer_resources.cpp the device objects in groups by their create step: targets, compute
//                          buffers, shaders, pipeline states
//   renderer_tick.cpp      Tick: frame time, statistics, sun animation, HUD, present
//   renderer_passes.cpp    RenderFrame and its passes (one method each), DrawScene, AnimateInstances
//   renderer_overlays.cpp  sun marker, pause workloads, bounds and pass visualisation
//   renderer_scene.cpp     UpdateScene: the scene catalogue
//
// The program has one renderer (the application's); tests create their own on the trace
// backend. Process-wide pieces it drives: the tweakables (read once per tick into an
// SFrameSettings record that the passes and the HUD get), g_Benchmark and g_GPUTimer. Its
// render meshes upload with its device into its GPU scene and draw through MeshDrawContext.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "gfx/gfx.h"
#include "gpu/gpu_environment.h"
#include "gpu/shader.h"
#include "gpu/structured_buffer.h"
#include "measure/gpu_timer.h"
#include "mesh/render_mesh.h"
#include "raycast/bvh_scene.h"
#include "renderer/frame_settings.h"
#include "renderer/raycast_group_limits.h"
#include "renderer/renderer_resources.h"
#include "renderer/view_constants.h"
#include "ui/text_renderer.h"

// Frame-time statistics of the tick.
struct FrameTimeStats {
  float LastFrameTime = 0.0f;     // seconds; also read by the camera control
  float AverageFrameTime = 0.0f;  // seconds, over the last completed window
  float WindowSum = 0.0f;
  uint32_t WindowCount = 0;
  float WindowPeriod = 3.4028235e38f;  // Init: 0.25 s
  uint32_t WindowFrameLimit = 50;      // Init: 1000
};

// The four frame counters, zeroed by the tick before each frame: indices and objects drawn by
// scene draws, scene draws, and draw calls (every mesh draw adds one). The HUD shows them and
// the statistics record those of the previous frame.
struct SFrameCounters {
  uint32_t FrameIndexCount = 0;
  uint32_t FrameInstanceCount = 0;
  uint32_t FramePassCount = 0;
  uint32_t FrameDrawCount = 0;
};

class CRenderer {
 public:
  CRenderer();
  ~CRenderer();
  CRenderer(const CRenderer&) = delete;
  CRenderer& operator=(const CRenderer&) = delete;

  // Builds everything, step by step. window: the native window, or null for a headless
  // offscreen back buffer of width x height (0 x 0: the backend's default, 1920 x 1080).
  // False, with a debug-output line naming what failed, when the device, the swap chain or a
  // target cannot be created; the renderer must not be ticked then. A large compute buffer
  // that cannot be created (the node buffer, the main memory stack, the debug output buffer;
  // a device may allow less for one resource) does not stop it: it is named with its size
  // once on the debug output, the HUD shows the same line in every frame, and the passes
  // bind an empty slot for it.
  bool Init(gfx::WindowHandle window, uint32_t width = 0, uint32_t height = 0);
  // What Init could not create, one line each in the order met ("could not create the node
  // buffer (335544320 bytes, 320 MiB)"); after a failed Init the last line names what stopped
  // it. Empty when everything was created.
  const std::vector<std::string>& InitFailures() const { return InitFailureLines; }

  // One frame: frame time, statistics, sun animation, clears, RenderFrame, HUD, GPU timings,
  // text, present and the benchmark step.
  void Tick();
  // The passes of one frame (the tick runs it unless a shader is broken).
  void RenderFrame();
  // Loads the scene g_RenderScene selects when it is not the one loaded last.
  void UpdateScene();
  // The same with the tweakables as the tick read them (the tick passes its settings down).
  void RenderFrame(const SFrameSettings& settings);
  void UpdateScene(const SFrameSettings& settings);
  // A scene of the caller's OBJ files instead of the catalogue's (the headless runner's --obj):
  // the GPU scene emptied, the quad loaded at once, one instance per file at the identity, the
  // sun at its preset; the meshes then load lazily like a catalogue scene's. From then on the
  // catalogue is not consulted (g_RenderScene is ignored), the instances are not animated and
  // the ground quad is drawn with the quad's world matrix (SetQuadWorld). The camera is left as
  // it is.
  struct SMeshSource {
    std::wstring Path;  // "\" separators
    int32_t Flags = 0;
    float Scale = 1.0f;
  };
  void LoadMeshScene(const std::vector<SMeshSource>& sources);
  // Recompiles every shader of the environment, then writes the banner
  // "\n\nCRenderer::RefreshShaders() ----------------------- \n\n".
  void RefreshShaders();
  bool HasShaderErrors() const { return Gpu.HasShaderErrors(); }

  // The mesh the lazy load is waiting for, or null.
  const RenderMesh* MeshBeingBuilt() const;
  // The first mesh of the scene whose load failed (the HUD names it), or null.
  const RenderMesh* MeshLoadFailed() const;
  // What every render mesh draws with: the immediate context, InstanceConstantBuffer and
  // FrameDrawCount.
  SMeshDrawContext MeshDrawContext();

  // --- what the application, the runner and the tests read or drive ---
  // The viewer and the light direction (the camera control moves them).
  CCamera& GetCamera() { return Camera; }
  const CCamera& GetCamera() const { return Camera; }
  CCamera& GetSunCamera() { return SunCamera; }
  const CCamera& GetSunCamera() const { return SunCamera; }
  // The frame-time statistics of the last tick (the camera control reads LastFrameTime).
  const FrameTimeStats& GetFrameTime() const { return FrameTime; }
  // The frame counters of the frame rendered last; ResetFrameCounters sets all four to 0, as
  // the tick does before each frame.
  SFrameCounters GetFrameCounters() const {
    return {FrameIndexCount, FrameInstanceCount, FramePassCount, FrameDrawCount};
  }
  void ResetFrameCounters() { FrameIndexCount = FrameInstanceCount = FramePassCount = FrameDrawCount = 0; }
  // The device, its context, the output-merger state, the registries and the shader list.
  const CGpuEnvironment& GetGpu() const { return Gpu; }
  gfx::SwapChain* GetSwapChain() const { return SwapChain.Get(); }
  // The render targets and the back-buffer size.
  const SRenderTargets& GetTargets() const { return Targets; }
  // The ray-cast compute buffers.
  const SComputeBuffers& GetBuffers() const { return Buffers; }
  // The shaders and their permutation sets (tests break one to see the shader-error frame).
  const SRendererShaders& GetShaders() const { return Shaders; }
  SRendererShaders& GetShaders() { return Shaders; }
  // The rasterizer, blend, depth-stencil and sampler states.
  const SPipelineStates& GetStates() const { return States; }
  // The CPU copy of the view constants as last uploaded, and the two constant buffers.
  const SViewConstants& GetViewConstants() const { return Constants.ViewConstants; }
  gfx::Buffer* GetViewConstantBuffer() const { return Constants.ViewConstantBuffer.Get(); }
  gfx::Buffer* GetInstanceConstantBuffer() const { return Constants.InstanceConstantBuffer.Get(); }
  // The procedural quad and box, the catalogue scene's mesh and the ground quad.
  const RenderMesh& GetProceduralQuad() const { return ProceduralQuad; }
  const RenderMesh& GetProceduralBox() const { return ProceduralBox; }
  RenderMesh& GetSceneMesh() { return SceneMesh; }
  const RenderMesh& GetSceneMesh() const { return SceneMesh; }
  RenderMesh& GetQuadMesh() { return QuadMesh; }
  const RenderMesh& GetQuadMesh() const { return QuadMesh; }
  // The GPU scene: buffers, instances and instance nodes.
  CBVHScene& GetScene() { return Scene; }
  const CBVHScene& GetScene() const { return Scene; }
  // The text renderer (the window procedure writes its PressedKey and Modifiers).
  CTextRenderer& GetText() { return Text; }
  const CTextRenderer& GetText() const { return Text; }
  // Seconds of the latest tick (the performance counter divided by its frequency).
  double GetLastTimeStamp() const { return LastTimeStamp; }
  // The catalogue scene loaded last; -1 before the first frame. MarkSceneLoaded makes the
  // renderer take `index` as loaded, so UpdateScene leaves the GPU scene as it is until
  // g_RenderScene changes (tests that fill the scene themselves).
  int32_t GetLoadedScene() const { return LoadedScene; }
  void MarkSceneLoaded(int32_t index) { LoadedScene = index; }
  // False: the tick draws no HUD text (the headless runner's --no-hud); the program keeps it on.
  void SetHudShown(bool shown) { HudShown = shown; }
  // LoadMeshScene's meshes, one instance each, in the order given.
  const std::vector<std::unique_ptr<RenderMesh>>& GetMeshSceneMeshes() const { return MeshSceneMeshes; }
  // The ground quad's world matrix in a mesh scene (the identity until set).
  const Mat4& GetQuadWorld() const { return QuadWorld; }
  void SetQuadWorld(const Mat4& world) { QuadWorld = world; }

 private:
  // --- Init's create steps (the rest are the groups' own) ---
  // Step 4: the device, its immediate context and the swap chain; false with the failure kept.
  bool CreateDevice(gfx::WindowHandle window, uint32_t width, uint32_t height);
  // Step 21: every named resource under its shader parameter name, in the registries' order.
  void RegisterNamedResources();
  // Says on the debug output that `what` could not be created and keeps the line; false.
  bool ReportInitFailure(const std::string& what);
  // Reports a large compute buffer of elementBytes-byte elements that could not be created.
  void ReportMissingBuffer(const CStructuredBuffer& buffer, const char* name, uint32_t elementBytes);

  // --- the frame ---
  // Tick step 1: the frame time dt = t - LastTimeStamp (seconds) into the averaging window; dt.
  float MeasureFrameTime(double t);
  // Tick step 4: the statistics samples of the previous frame (a benchmark runs).
  void AddFrameSamples(const SFrameSettings& settings);
  // Tick step 9: the HUD text; its error lines, shown whatever else the HUD shows.
  void DrawHud(const SFrameSettings& settings);
  void DrawHudErrors();
  // The frame's passes, in the order RenderFrame runs them.
  void BeginFramePasses(const SFrameSettings& settings);
  void RenderShadowMap();
  void RenderEarlyDepth(const SFrameSettings& settings);
  void BuildInstanceGrid();
  void RenderShadowMask(const SFrameSettings& settings);
  void RenderBasePass(const SFrameSettings& settings);
  void RenderOverlays(const SFrameSettings& settings);
  // Overlay passes.
  void DrawSunMarker();
  void RunPauseWorkload(int32_t pauseMode);
  void DrawBoundsVisualisation();
  void DrawPassVisualisation(int32_t shadowMethod);
  void DrawInstanceBounds(int32_t index, const Mat4& world);
  // Draws everything that casts or receives shadows with the bound shaders: the GPU scene's
  // instances and the ground quad, counted in the frame counters.
  void DrawScene();
  // Moves the first two instances of the scene (seconds: 0 without g_Animate).
  void AnimateInstances(float seconds);
  // Refills the CPU copy of the view constants; UploadViewConstants then copies it into the
  // view constant buffer with a discarding map.
  void UpdateViewConstants(const SFrameSettings& settings);
  void UploadViewConstants(const SFrameSettings& settings);
  void BuildLightProjection(const SFrameSettings& settings, Mat4& result) const;
  // Draws a mesh with identity instance constants (instance count 1 unless given).
  uint32_t DrawWithIdentity(RenderMesh& mesh, uint32_t instanceCount = 1);
  // Draws the ground quad: with the identity, or with QuadWorld in a mesh scene.
  uint32_t DrawGroundQuad();

  // --- shader binding ---
  void SetViewport(uint32_t width, uint32_t height) { Gpu.SetViewport(width, height); }
  void SetVertexAndGeometryShader(CVertexShader& vertexShader, CGeometryShader& geometryShader) {
    ::SetVertexAndGeometryShader(vertexShader, geometryShader);
  }
  // Sets a vertex shader with an empty geometry shader.
  void SetVertexShader(CVertexShader& vertexShader);
  void SetPixelShader(CPixelShader& pixelShader);
  void SetComputeShader(CComputeShader& computeShader);
  // Switches stages off with empty shader objects: null shaders, stale slots unbound.
  void SwitchOffVertexAndGeometry();
  void SwitchOffPixel();
  void SwitchOffCompute();

  // --- members, in the order of the Init steps that create them (the meshes before the GPU
  // scene, which points at them); destroyed in reverse ---
  CCamera Camera;
  CCamera SunCamera;
  FrameTimeStats FrameTime;
  uint32_t FrameIndexCount = 0;
  uint32_t FrameInstanceCount = 0;
  uint32_t FramePassCount = 0;
  uint32_t FrameDrawCount = 0;
  CGpuEnvironment Gpu;  // step 4: device, context, output-merger state, registries, shader list
  gfx::WindowHandle Window = nullptr;
  gfx::Ref<gfx::SwapChain> SwapChain;            // step 4
  SRenderTargets Targets;                        // steps 5 to 7
  SComputeBuffers Buffers;                       // steps 8 and 21
  SRendererShaders Shaders{Gpu};                 // steps 10 and 11
  SConstantBuffers Constants;                    // step 12
  SPipelineStates States;                        // steps 13 to 16
  // The procedural shapes (step 20), then the scene's mesh and the ground quad (scene loads).
  RenderMesh ProceduralTriangle, ProceduralQuad, ProceduralBox, SceneMesh, QuadMesh;
  CBVHScene Scene;     // step 19
  CTextRenderer Text;  // step 22
  // The GPU time of each pass, by its statistics name.
  struct SPassTimings {
    STimingSeries ClearSceneColorAndDepth{"ClearSceneColorAndDepth(ms)"};
    STimingSeries Frame{"FrameTimeGPU(ms)"};
    STimingSeries Shadowmaps{"Shadowmaps(ms)"};
    STimingSeries EarlyZ{"EarlyZPass(ms)"};
    STimingSeries Grid{"BuildInstancesGrid(ms)"};
    STimingSeries ClearGrid{"ClearReceiverGrid(ms)"};
    STimingSeries ClearMaskRaycast{"ClearShadowMask(ms)"};
    STimingSeries Raycast{"RaycastShadowCS(ms)"};
    STimingSeries ShadowMask{"ShadowMaskPS(ms)"};
    STimingSeries ClearMaskOff{"ClearShadowMask(ms)"};
    STimingSeries BasePass{"BasePass(ms)"};
    STimingSeries PauseCs{"PauseCS(ms)"};
    STimingSeries PausePs{"PausePS(ms)"};
  } Timings;
  double LastTimeStamp = 0.0;
  int32_t LoadedScene = -1;  // the scene index last loaded; -1 before the first frame
  bool HudShown = true;
  // LoadMeshScene's meshes, one instance each, and the ground quad's world matrix there.
  bool MeshSceneActive = false;
  std::vector<std::unique_ptr<RenderMesh>> MeshSceneMeshes;
  Mat4 QuadWorld = Mat4Identity();
  std::vector<std::string> InitFailureLines;
  CRaycastGroupCheck RaycastGroupCheck;  // refuses ray-cast permutations over a compute limit
};

// Instance constants for the procedural box (corners at +-1) covering the box between a and b
// in the space of m: scaling by the negated half extents, then the centre, then m.
SInstanceDrawRecord MakeBoxConstants(const Mat4& m, Float3 a, Float3 b);

// The process-wide sum the CPU pause loop adds into, so the loop cannot be optimised away.
extern float g_PauseCpuSum;
