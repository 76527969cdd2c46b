/*
 * Runs a CRenderer without a window and brings what it drew back to main memory. Init comes first,
 * since the other methods dereference the renderer it creates. The load methods request a scene
 * and WaitForMeshes ticks frames until its meshes are in; Capture and ReadBackBuffer then read
 * what the last tick left in the targets.
 */
#include "reference/headless_scene.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "geometry/line_reader.h"
#include "platform/platform.h"
#include "ui/tweakable.h"

bool CHeadlessScene::Init(uint32_t width, uint32_t height, std::string& error) {
  renderer_ = std::make_unique<CRenderer>();
  if (!renderer_->Init(nullptr, width, height)) {
    error = "the renderer could not be set up headless";
    return false;
  }
  // A successful Init does not settle the size, so the targets are asked for the one they really
  // have.
  if (renderer_->GetTargets().BackBufferWidth != width ||
      renderer_->GetTargets().BackBufferHeight != height) {
    error = "the back buffer is " + std::to_string(renderer_->GetTargets().BackBufferWidth) + "x" +
            std::to_string(renderer_->GetTargets().BackBufferHeight) + ", not the size asked for";
    return false;
  }
  return true;
}

bool CHeadlessScene::Tick() {
  renderer_->Tick();
  return !renderer_->HasShaderErrors();
}

bool CHeadlessScene::LoadScene(int32_t sceneIndex, uint32_t frameLimit, std::string& error) {
  // This only records the choice. The ticks do the loading, so the loaded index can be checked
  // only after the wait.
  g_RenderScene.SetIndex(sceneIndex);
  if (!WaitForMeshes(frameLimit, error)) return false;
  if (renderer_->GetLoadedScene() != sceneIndex) {
    error = "scene " + std::to_string(sceneIndex) + " was not loaded";
    return false;
  }
  return true;
}

bool CHeadlessScene::LoadMeshScene(const std::vector<CRenderer::SMeshSource>& sources, uint32_t frameLimit,
                                   std::string& error) {
  renderer_->LoadMeshScene(sources);
  return WaitForMeshes(frameLimit, error);
}

bool CHeadlessScene::WaitForMeshes(uint32_t frameLimit, std::string& error) {
  // The first tick loads a catalogue scene: the quad at once, the scene mesh lazily.
  if (!Tick()) {
    error = "a shader does not compile";
    return false;
  }
  // The count includes the tick above, and the limit is tested only while a mesh is still
  // building: with frameLimit 3 a slow mesh gets three ticks, and with 0 it still gets one.
  uint32_t frames = 1;
  while (const RenderMesh* building = renderer_->MeshBeingBuilt()) {
    if (frames >= frameLimit) {
      error = "still waiting for " + NarrowText(platform::DisplayPath(building->SourcePath)) + " after " +
              std::to_string(frames) + " frames";
      return false;
    }
    if (!Tick()) {
      error = "a shader does not compile";
      return false;
    }
    ++frames;
  }
  // Nothing left to build does not mean success: a mesh that failed to load has to be asked for
  // separately.
  if (const RenderMesh* failed = renderer_->MeshLoadFailed()) {
    error = "could not load " + NarrowText(platform::DisplayPath(failed->SourcePath));
    return false;
  }
  // The last mesh may have arrived partway through a tick, so two more frames are drawn with
  // everything present. They do not count toward frameLimit.
  for (int i = 0; i < 2; ++i)
    if (!Tick()) {
      error = "a shader does not compile";
      return false;
    }
  return true;
}

bool CHeadlessScene::Capture(SShadowFrame& frame, std::string& error) {
  gfx::Device& device = *renderer_->GetGpu().Device;
  gfx::Context& context = *renderer_->GetGpu().Context;
  readback::SImage depth, mask;
  if (!readback::ReadTexture(device, context, renderer_->GetTargets().SceneDepth.Texture.Get(), depth) ||
      depth.BytesPerTexel != 4) {
    error = "the scene depth could not be read back";
    return false;
  }
  if (!readback::ReadTexture(device, context, renderer_->GetTargets().ShadowMask.Texture.Get(), mask) ||
      mask.BytesPerTexel != 4) {
    error = "the shadow mask could not be read back";
    return false;
  }
  if (depth.Width != mask.Width || depth.Height != mask.Height) {
    error = "depth and shadow mask differ in size";
    return false;
  }
  frame.Width = depth.Width;
  frame.Height = depth.Height;
  frame.Depth.resize(frame.Pixels());
  for (uint32_t y = 0; y < frame.Height; ++y)
    for (uint32_t x = 0; x < frame.Width; ++x)
      frame.Depth[static_cast<size_t>(y) * frame.Width + x] = depth.Float(x, y);
  frame.Mask = readback::ExtractChannel(mask, 0);
  // G-buffer A (10-bit normal channels) where the renderer has one.
  frame.normals.clear();
  readback::SImage normals;
  // Normals are optional: a missing, unreadable or differently sized texture leaves the vector
  // empty and Capture still succeeds.
  if (renderer_->GetTargets().GBufferA.Texture &&
      readback::ReadTexture(device, context, renderer_->GetTargets().GBufferA.Texture.Get(), normals) &&
      normals.Width == frame.Width && normals.Height == frame.Height && normals.BytesPerTexel == 4) {
    frame.normals.resize(frame.Pixels());
    for (size_t i = 0; i < frame.Pixels(); ++i) {
      uint32_t packed;
      std::memcpy(&packed, normals.Texels.data() + 4 * i, sizeof(packed));
      auto channel = [&](int shift) {
        // Ten bits map linearly to [-1, 1]: 0 gives -1, 1023 gives 1 and 512 about 0.001. The top
        // two bits of the texel are not used.
        return static_cast<float>((packed >> shift) & 1023u) / 1023.0f * 2.0f - 1.0f;
      };
      frame.normals[i] = {channel(0), channel(10), channel(20)};
    }
  }
  // Every upload of the frame recomputes the constants from the same camera, sun and
  // tweakables; the copy left behind is the one the passes used.
  frame.Constants = renderer_->GetViewConstants();
  return true;
}

bool CHeadlessScene::ReadBackBuffer(readback::SImage& image) {
  return readback::ReadBackBuffer(*renderer_->GetGpu().Device, *renderer_->GetGpu().Context,
                                  *renderer_->GetSwapChain(), image);
}

bool CHeadlessScene::WriteBackBuffer(const std::string& path) {
  readback::SImage image;
  return EnsureParentFolders(path) && ReadBackBuffer(image) && readback::WriteColourPng(image, path);
}

bool EnsureParentFolders(const std::string& path) {
  // Starting at 1 skips a leading slash. For out/a/b.png this makes out, then out/a, and a path
  // without folders succeeds at once.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}
