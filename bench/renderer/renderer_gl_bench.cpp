// One CRenderer::Tick on the OpenGL backend (llvmpipe, headless 1920 x 1080): ManyHouses at its
// camera preset with default tweakables (ray-cast shadows, deferred) and every mesh loaded.
// llvmpipe renders on the CPU, so the wall time of a tick is the frame time a user sees.
//
// Run from the repository root. Prints
//   renderer_tick_llvmpipe_ms: ours=<median ms per tick> peer=33.333 ratio=<peer / ours>
// where the peer is the 30 frames-per-second budget, and on stderr the GPU timings of the
// passes (the centre of their last closed window).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "measure/gpu_timer.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "ui/tweakable.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!platform::PathExists(L"Data\\OBJ\\House\\HouseRemodel2.obj")) {
    std::fprintf(stderr, "bench_renderer_gl: Data/OBJ/House is missing (build the scene generator)\n");
    return 1;
  }
  auto renderer = std::make_unique<CRenderer>();
  if (!renderer->Init(nullptr, 1920, 1080)) {
    std::fprintf(stderr, "bench_renderer_gl: CRenderer::Init failed (no OpenGL device?)\n");
    return 1;
  }
  g_RenderScene.SetIndex(1);
  for (int i = 0; i < 40 && (i < 2 || renderer->MeshBeingBuilt()); ++i) renderer->Tick();
  if (renderer->MeshBeingBuilt() || renderer->HasShaderErrors()) {
    std::fprintf(stderr, "bench_renderer_gl: the scene did not load or a shader failed\n");
    return 1;
  }
  for (int i = 0; i < 5; ++i) renderer->Tick();

  // The series the frame measures, found through the timer's pairs while they are in flight.
  std::map<std::string, const STimingSeries*> series;
  std::vector<double> milliseconds;
  for (int i = 0; i < ticks; ++i) {
    const double start = Now();
    renderer->Tick();
    milliseconds.push_back((Now() - start) * 1000.0);
    for (const SGPUTimerFrame& slot : g_GPUTimer.Frames)
      for (uint32_t p = 0; p < slot.Used; ++p)
        if (slot.Pairs[p].Series) series[slot.Pairs[p].Series->Name] = slot.Pairs[p].Series;
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  const double median = milliseconds[milliseconds.size() / 2];
  std::printf("renderer_tick_llvmpipe_ms: ours=%.3f peer=33.333 ratio=%.2f\n", median, 33.333 / median);
  std::fprintf(stderr,
               "renderer: llvmpipe 1920x1080 ManyHouses, %u instance nodes, min %.1f ms, max %.1f ms\n",
               renderer->GetScene().InstanceNodeCount, milliseconds.front(), milliseconds.back());
  for (const auto& [name, s] : series) {
    if (s->Minimum > s->Maximum) continue;  // no window closed yet
    std::fprintf(stderr, "renderer:   %8.2f ms  %s\n", (s->Maximum + s->Minimum) * 0.5, name.c_str());
  }
  return 0;
}
