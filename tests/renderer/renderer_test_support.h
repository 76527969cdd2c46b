// Fixture of the renderer's trace tests: a CRenderer initialised on the recording backend with
// an injected clock, the tweakables and the benchmark put back after every test, and helpers
// that read the recorded calls back: the HUD text from the text renderer's vertex upload, the
// bytes of the instance constants of a draw, the timing scopes a frame opened.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../ui/text_test_support.h"
#include "gfx/trace/trace.h"
#include "measure/benchmark.h"
#include "measure/gpu_timer.h"
#include "mesh/render_mesh.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "ui/tweakable.h"

namespace renderer_test {

// The injected performance counter, in nanoseconds (the counter frequency is 1e9).
inline int64_t g_clockTicks = 0;
inline int64_t TestClock() { return g_clockTicks; }
inline void SetClockSeconds(double seconds) { g_clockTicks = std::llround(seconds * 1e9); }

// The index of a tweakable's option text; -1 when it has none such.
inline int32_t OptionIndex(const CTweakable& tweakable, const std::string& text) {
  for (size_t i = 0; i < tweakable.Options.size(); ++i)
    if (tweakable.Options[i] == text) return static_cast<int32_t>(i);
  return -1;
}

class RendererTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (CTweakable* t = CTweakable::Head(); t; t = t->Next) savedIndices_.emplace_back(t, t->Index);
    g_Benchmark.Reset();
    platform::SetPerformanceCounterSource(&TestClock);
    SetClockSeconds(1000.0);
    gfx::trace::Options options;
    options.backBufferWidth = BackBufferWidth();
    options.backBufferHeight = BackBufferHeight();
    options.maxBufferBytes = MaxBufferBytes();
    gfx::trace::SetOptions(options);
    renderer = std::make_unique<CRenderer>();
    initResult = renderer->Init(nullptr);
    trace = gfx::trace::Current();
    if (trace) {
      initCalls_ = trace->Calls();
      trace->ClearCalls();
    }
  }

  void TearDown() override {
    renderer.reset();
    gfx::trace::ResetOptions();
    platform::SetPerformanceCounterSource(nullptr);
    g_Benchmark.Reset();
    for (auto& [t, index] : savedIndices_) t->Index = index;
  }

  // Runs after the derived fixtures' members (test meshes) are gone: nothing the renderer or
  // the test created may still be alive.
  ~RendererTraceTest() override {
    EXPECT_EQ(gfx::trace::LiveObjectCount(), 0u) << ::testing::PrintToString(gfx::trace::LiveObjectNames());
  }

  virtual uint32_t BackBufferWidth() const { return 320; }
  virtual uint32_t BackBufferHeight() const { return 200; }
  // The device's largest buffer in bytes (0: no limit), for Init against a smaller device.
  virtual uint32_t MaxBufferBytes() const { return 0; }

  // Keeps the catalogue out of the frame: the scene the tweakable selects counts as loaded,
  // so a test fills the GPU scene itself.
  void KeepSceneAsItIs() { renderer->MarkSceneLoaded(g_RenderScene.Index); }

  // One tick at the given time (seconds).
  void TickAt(double seconds) {
    SetClockSeconds(seconds);
    renderer->Tick();
  }

  // Context and swap-chain calls since the last Take, as text; the list is emptied.
  std::vector<std::string> Take() {
    std::vector<std::string> calls;
    for (const gfx::trace::Call& call : trace->Calls())
      if (call.source != gfx::trace::Source::Device) calls.push_back(call.Text());
    trace->ClearCalls();
    return calls;
  }

  static std::string Name(const gfx::Object* object) { return gfx::trace::Name(object); }

  // The HUD of the calls recorded since the last ClearCalls: the glyphs of the text renderer's
  // last vertex upload, as lines by line position (the renderer's CursorY).
  std::map<int, std::string> HudLines() const {
    const std::string buffer = TextVertexBufferName();
    const std::vector<gfx::trace::Call>& calls = trace->Calls();
    for (size_t i = calls.size(); i-- > 0;) {
      if (calls[i].name != "Unmap" || calls[i].args.rfind(buffer + ",", 0) != 0) continue;
      uint32_t vertexCount = 0;
      for (size_t j = i + 1; j < calls.size(); ++j) {
        if (calls[j].name == "Draw") {
          vertexCount = static_cast<uint32_t>(std::stoul(calls[j].args));
          break;
        }
      }
      std::vector<STextVertex> vertices(vertexCount);
      if (vertexCount * sizeof(STextVertex) > calls[i].data.size()) return {};
      std::memcpy(vertices.data(), calls[i].data.data(), vertexCount * sizeof(STextVertex));
      return text_test::Lines(text_test::DecodeGlyphs(vertices.data(), vertices.size(),
                                                      renderer->GetTargets().BackBufferWidth,
                                                      renderer->GetTargets().BackBufferHeight));
    }
    return {};
  }
  // All HUD lines joined by newlines, for failure messages and searches.
  std::string HudText() const {
    std::string text;
    for (const auto& [y, line] : HudLines()) text += std::to_string(y) + ": " + line + "\n";
    return text;
  }

  // The name of the text renderer's vertex buffer (the one dynamic buffer of its size).
  std::string TextVertexBufferName() const {
    const std::string size = "ByteWidth=" + std::to_string(CTextRenderer::kVertexBufferBytes) + ",";
    for (const gfx::trace::Call& call : initCalls_)
      if (call.name == "CreateBuffer" && call.args.find(size) != std::string::npos) return call.result;
    return "?";
  }

  // Every call Init made, in order.
  const std::vector<gfx::trace::Call>& InitCalls() const { return initCalls_; }

  // A mesh of `count` separate small triangles along x at height y, built with its BVH and
  // uploaded into the renderer's GPU scene.
  void MakeSceneMesh(RenderMesh& mesh, uint32_t count, float y = 0.0f) {
    mesh.Reset();
    mesh.VertexStride = 32;
    for (uint32_t t = 0; t < count; ++t) {
      const float x = static_cast<float>(t) * 10.0f;
      for (uint32_t k = 0; k < 3; ++k) {
        SRenderVertex v{};
        v.Position = Float3{x + (k == 1 ? 1.0f : 0.0f), y + (k == 2 ? 1.0f : 0.0f), 0.0f};
        mesh.Vertices.push_back(v);
        mesh.Indices.push_back(3 * t + k);
        mesh.BoundsMin =
            Float3{std::fmin(mesh.BoundsMin.x, v.Position.x), std::fmin(mesh.BoundsMin.y, v.Position.y),
                   std::fmin(mesh.BoundsMin.z, v.Position.z)};
        mesh.BoundsMax =
            Float3{std::fmax(mesh.BoundsMax.x, v.Position.x), std::fmax(mesh.BoundsMax.y, v.Position.y),
                   std::fmax(mesh.BoundsMax.z, v.Position.z)};
      }
    }
    std::vector<Float3> positions;
    for (const SRenderVertex& v : mesh.Vertices) positions.push_back(v.Position);
    mesh.BVH.Build(count, positions.data(), mesh.Indices.data(), 1);
    mesh.Upload(renderer->GetGpu().Device.Get(), &renderer->GetScene());
  }

  // The 144 bytes of instance constants uploaded last before call `index` of `calls`.
  static SInstanceConstants InstanceConstantsBefore(const std::vector<gfx::trace::Call>& calls, size_t index,
                                                    const std::string& bufferName) {
    SInstanceConstants constants{};
    for (size_t i = index; i-- > 0;) {
      if (calls[i].name == "Unmap" && calls[i].args.rfind(bufferName + ",", 0) == 0 &&
          calls[i].data.size() >= sizeof(constants)) {
        std::memcpy(&constants, calls[i].data.data(), sizeof(constants));
        break;
      }
    }
    return constants;
  }

  // The names of the timing scopes opened in the recording slot, in order.
  static std::vector<std::string> RecordedScopes() {
    std::vector<std::string> names;
    const SGPUTimerFrame& slot = g_GPUTimer.RecordingSlot();
    for (uint32_t i = 0; i < slot.Used; ++i)
      names.push_back(slot.Pairs[i].Series ? slot.Pairs[i].Series->Name : "(free)");
    return names;
  }

  std::unique_ptr<CRenderer> renderer;
  bool initResult = false;
  gfx::trace::Trace* trace = nullptr;
  platform::CDebugCapture debug;

 private:
  std::vector<std::pair<CTweakable*, int32_t>> savedIndices_;
  std::vector<gfx::trace::Call> initCalls_;
};

}  // namespace renderer_test
