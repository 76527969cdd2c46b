// CPU time of one CRenderer::Tick on the trace backend: the CPU side of a frame (scene update,
// view constants, the passes with their 600 instance draws and constants, overlays, HUD text,
// GPU timer collection, present) for ManyHouses at its camera preset with default tweakables
// and every mesh loaded: 200 house instances and the ground quad.
//
// An argument gives the number of timed ticks (default 400).
// Run from the repository root (Shaders/ and Data/OBJ/ are read from the working directory).
// When the house OBJ file is missing, a generated mesh of about the house's size stands in.
// Prints
//   renderer_tick_cpu_ms: ours=<median ms per tick> peer=1.000 ratio=<peer / ours>
// where the peer is the 1 ms CPU budget of a frame (ratio above 1: within budget), and the
// spread of the samples on stderr.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gfx/trace/trace.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "ui/tweakable.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A stand-in for the house: a grid of quads on a 20 x 20 x 12 box's faces, its BVH built,
// uploaded with device into scene.
void GenerateMesh(gfx::ID3D11Device* device, RenderMesh& mesh, CBVHScene& scene, uint32_t cells) {
  mesh.Reset();
  mesh.VertexStride = 32;
  for (uint32_t face = 0; face < 6; ++face) {
    for (uint32_t j = 0; j <= cells; ++j) {
      for (uint32_t i = 0; i <= cells; ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(cells) * 2.0f - 1.0f;
        const float v = static_cast<float>(j) / static_cast<float>(cells) * 2.0f - 1.0f;
        const float w = (face & 1) ? 1.0f : -1.0f;
        Float3 p = face < 2 ? Float3{w, u, v} : face < 4 ? Float3{u, w, v} : Float3{u, v, w};
        p = Float3{p.x * 10.0f, (p.y + 1.0f) * 6.0f, p.z * 10.0f};
        mesh.Vertices.push_back(SRenderVertex{p, Float3{0, 1, 0}, Float2{u, v}});
        mesh.BoundsMin = Float3{std::min(mesh.BoundsMin.x, p.x), std::min(mesh.BoundsMin.y, p.y),
                                std::min(mesh.BoundsMin.z, p.z)};
        mesh.BoundsMax = Float3{std::max(mesh.BoundsMax.x, p.x), std::max(mesh.BoundsMax.y, p.y),
                                std::max(mesh.BoundsMax.z, p.z)};
      }
    }
    const uint32_t base = face * (cells + 1) * (cells + 1);
    for (uint32_t j = 0; j < cells; ++j) {
      for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t a = base + j * (cells + 1) + i;
        const uint32_t b = a + 1, c = a + cells + 1, d = c + 1;
        for (uint32_t index : {a, c, b, b, c, d}) mesh.Indices.push_back(index);
      }
    }
  }
  std::vector<Float3> positions;
  for (const SRenderVertex& v : mesh.Vertices) positions.push_back(v.Position);
  mesh.BVH.Build(mesh.IndexCount() / 3, positions.data(), mesh.Indices.data());
  mesh.Upload(device, &scene);
}

}  // namespace

int main(int argc, char** argv) {
  gfx::trace::Options options;
  options.backBufferWidth = 1920;
  options.backBufferHeight = 1080;
  gfx::trace::SetOptions(options);
  auto renderer = std::make_unique<CRenderer>();
  if (!renderer->Init(nullptr)) {
    std::fprintf(stderr, "bench_renderer: CRenderer::Init failed\n");
    return 1;
  }
  gfx::trace::Trace* trace = gfx::trace::Current();

  // ManyHouses; the lazy load brings in the house within ten frames.
  g_RenderScene.SetIndex(1);
  const bool haveHouse = platform::PathExists(L"Data\\OBJ\\House\\HouseRemodel2.obj");
  if (!haveHouse) {
    renderer->UpdateScene();
    GenerateMesh(renderer->GetGpu().Device.Get(), renderer->GetSceneMesh(), renderer->GetScene(), 60);
    for (SSceneInstance* instance : renderer->GetScene().Instances)
      if (instance) renderer->GetScene().SetTransform(instance, instance->World);
    renderer->GetScene().RebuildInstanceNodes();
  }
  for (int i = 0; i < 20 && renderer->MeshBeingBuilt(); ++i) {
    renderer->Tick();
    trace->ClearCalls();
  }
  if (renderer->MeshBeingBuilt() || renderer->HasShaderErrors()) {
    std::fprintf(stderr, "bench_renderer: the scene did not load or a shader failed\n");
    return 1;
  }
  // Warm up: every variant of the default frame compiled, every series created.
  for (int i = 0; i < 20; ++i) {
    renderer->Tick();
    trace->ClearCalls();
  }

  const int kTicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  std::vector<double> milliseconds;
  milliseconds.reserve(kTicks);
  size_t calls = 0;
  for (int i = 0; i < kTicks; ++i) {
    const double start = Now();
    renderer->Tick();
    milliseconds.push_back((Now() - start) * 1000.0);
    calls = trace->Calls().size();
    trace->ClearCalls();
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  const double median = milliseconds[milliseconds.size() / 2];
  std::printf("renderer_tick_cpu_ms: ours=%.3f peer=1.000 ratio=%.2f\n", median, 1.0 / median);
  std::fprintf(
      stderr,
      "renderer: %s mesh, %u instances, %u draws, %zu recorded calls per tick; min %.3f ms, p90 %.3f ms\n",
      haveHouse ? "house" : "generated", static_cast<unsigned>(renderer->GetScene().Instances.size()),
      renderer->GetFrameCounters().FrameDrawCount, calls, milliseconds.front(),
      milliseconds[milliseconds.size() * 9 / 10]);
  renderer.reset();
  gfx::trace::ResetOptions();
  return 0;
}
