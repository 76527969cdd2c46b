// Penumbrix rendered offscreen for image tests and benchmarks: one renderer at a chosen
// back-buffer size (the screen-size targets follow it), scenes loaded by ticking until their
// meshes are built, and the frame's depth, shadow mask and back buffer read back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readback/readback.h"
#include "reference/shadow_comparison.h"
#include "renderer/renderer.h"

class CHeadlessScene {
 public:
  CHeadlessScene() = default;
  ~CHeadlessScene() = default;
  CHeadlessScene(const CHeadlessScene&) = delete;
  CHeadlessScene& operator=(const CHeadlessScene&) = delete;

  // Creates the renderer headless at width x height; false with error set when it cannot.
  bool Init(uint32_t width, uint32_t height, std::string& error);
  // Selects the scene (g_RenderScene index) and ticks until no mesh is waiting to be built,
  // at most frameLimit frames, then two frames more; false with error set when a mesh is
  // still missing or a shader does not compile.
  bool LoadScene(int32_t sceneIndex, uint32_t frameLimit, std::string& error);
  // The same for a scene of OBJ files (CRenderer::LoadMeshScene).
  bool LoadMeshScene(const std::vector<CRenderer::SMeshSource>& sources, uint32_t frameLimit,
                     std::string& error);
  // One frame tick with the current tweakables; false when a shader failed to compile (the
  // frame then drew no scene).
  bool Tick();
  // The frame just ticked: depth, the red channel of the shadow mask and the constants.
  bool Capture(SShadowFrame& frame, std::string& error);
  // The back buffer of the frame just ticked (RGBA8), and the same as a PNG.
  bool ReadBackBuffer(readback::SImage& image);
  bool WriteBackBuffer(const std::string& path);

  CRenderer& Renderer() { return *renderer_; }

 private:
  bool WaitForMeshes(uint32_t frameLimit, std::string& error);
  std::unique_ptr<CRenderer> renderer_;
};

// Creates the folders of path (everything before the last '/').
bool EnsureParentFolders(const std::string& path);
