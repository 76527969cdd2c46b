// Ray-cast shadows on llvmpipe at 1920 x 1080, City and ManyHouses at their camera presets with
// the default tweakables, next to two peers in the same run:
//   - Embree on all cores, casting the very rays of the ray-cast pass (the start each pixel's
//     depth and the pass's bias give, toward the sun) against the same instances, one ray at a
//     time (rtcOccluded1) and in coherent packets of 16 (rtcOccluded16); the rays go in 4 x 4
//     pixel tiles, and each Embree figure is the median of as many runs as ours has frames;
//     the packets' answers must equal the single rays' (a difference fails the run);
//   - the PCF shadow-map path (shadow map pass + shadow mask pass) of the same view.
// GPU times are the medians of the timing series over the measured frames (the GPU timer falls
// back to finishing the work and reading the clock where timer queries are unreliable).
//
// Run from the repository root (Shaders/, Data/OBJ/ and Cache/ are read from the working
// directory; a scene whose OBJ file is missing fails at once). An argument gives the number of
// measured frames per method (default 16). Prints, per scene (city, manyhouses):
//   raycast_<scene>_mrays: ours=<Mrays/s of "RaycastShadowCS(ms)">
//                          peer=<Mrays/s of rtcOccluded1> ratio=<ours / peer>
//   raycast_<scene>_mrays_packet16: ours=<the same> peer=<Mrays/s of rtcOccluded16>
//   raycast_<scene>_mrays_with_grid: ours=<Mrays/s of "BuildInstancesGrid(ms)" +
//                          "RaycastShadowCS(ms)", the grid being per-frame work of the method>
//                          peer=<Mrays/s of rtcOccluded1>
//   raycast_<scene>_mrays_best: ours=<Mrays/s of "RaycastShadowCS(ms)" with the fastest of a
//                          sweep of group extents, thread and stack modes> peer=<rtcOccluded1>
//                          ratio=<ours / peer> tweakables=<that setting, g_Name=option,...>
//                          (every setting's mask must equal the default's, else the run fails)
//   raycast_<scene>_shadow_ms: ours=<"BuildInstancesGrid(ms)" + "RaycastShadowCS(ms)">
//                          peer=<"Shadowmaps(ms)" + "ShadowMaskPS(ms)"> ratio=<peer / ours>
//                                                                            (target >= 1/3)
//   raycast_city_grid_ms: ours=<"BuildInstancesGrid(ms)" on City> peer=<5, the goal>
//                          ratio=<peer / ours>
// and the single series and ray counts on stderr.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "geometry/line_reader.h"
#include "measure/gpu_timer.h"
#include "platform/platform.h"
#include "raycast/scene_catalogue.h"
#include "reference/embree_reference.h"
#include "reference/headless_scene.h"
#include "reference/shadow_comparison.h"
#include "run/timing_collector.h"
#include "ui/tweakable.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kLoadFrameLimit = 2000;
constexpr uint32_t kWarmupFrames = 4;
constexpr int32_t kMethodPcf = 1;
constexpr int32_t kMethodRaycast = 3;
constexpr uint32_t kRayTile = 4;  // rays go to Embree in tiles of kRayTile x kRayTile pixels

struct SSceneCase {
  int32_t Index;
  const char* Name;
};

// Time the grid pass may take on City.
constexpr double kGridGoalMs = 5.0;

// One setting of the ray-cast pass's tweakables, as option indices.
struct SCastSetting {
  int32_t extentX, extentY;  // g_ComputeExtentX/Y: 2 << index pixels
  int32_t ThreadMode;        // g_ThreadMode: NormalDispatch, PersistentThread
  int32_t tileExtent;        // g_TileExtent (persistent threads): 2 << index groups a side
  int32_t StackMode;         // g_StackMode: Local, GroupSharedA, GroupSharedB, GlobalMemory
};

// The settings the best-tweakables sweep tries; the first is the default. The group-shared
// stacks cap a group at 16 x 16 threads, the global one is meant for persistent threads.
constexpr SCastSetting kCastSettings[] = {
    {2, 3, 0, 4, 0}, {3, 3, 0, 4, 0}, {4, 4, 0, 4, 0}, {5, 5, 0, 4, 0}, {6, 6, 0, 4, 0},
    {5, 5, 0, 4, 2}, {2, 3, 1, 3, 0}, {2, 3, 1, 4, 0}, {3, 3, 1, 5, 0}, {2, 3, 1, 4, 3},
};

void ApplySetting(const SCastSetting& setting) {
  g_ComputeExtentX.SetIndex(setting.extentX);
  g_ComputeExtentY.SetIndex(setting.extentY);
  g_ThreadMode.SetIndex(setting.ThreadMode);
  g_TileExtent.SetIndex(setting.tileExtent);
  g_StackMode.SetIndex(setting.StackMode);
}

// "g_Name=option" of the tweakables a setting selects, the stack mode by its first word.
std::string SettingText(const SCastSetting& setting) {
  ApplySetting(setting);
  auto option = [](const CTweakable& t) {
    const std::string& text = t.SelectedText();
    return text.substr(0, text.find('('));
  };
  std::string text = "g_ComputeExtentX=" + option(g_ComputeExtentX) +
                     ",g_ComputeExtentY=" + option(g_ComputeExtentY) +
                     ",g_ThreadMode=" + option(g_ThreadMode);
  if (setting.ThreadMode == 1) text += ",g_TileExtent=" + option(g_TileExtent);
  return text + ",g_StackMode=" + option(g_StackMode);
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<float> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (static_cast<double>(values[n / 2 - 1]) + values[n / 2]);
}

// Ticks warm-up frames, then measured frames, and returns the median of every series measured.
std::map<std::string, double> MeasureFrames(CHeadlessScene& scene, uint32_t frames) {
  for (uint32_t i = 0; i < kWarmupFrames; ++i) scene.Tick();
  CTimingCollector collector;
  // The values of the first two measured ticks belong to warm-up frames; two extra ticks at the
  // end bring in the values of the last measured ones.
  for (uint32_t i = 0; i < frames + 2; ++i) {
    scene.Tick();
    collector.Observe(g_GPUTimer);
    if (i == 1) collector.ClearValues();
  }
  std::map<std::string, double> medians;
  for (const auto& series : collector.Series())
    if (!series.Values.empty()) medians[series.Series->Name] = Median(series.Values);
  return medians;
}

double Series(const std::map<std::string, double>& medians, const char* name) {
  const auto found = medians.find(name);
  if (found == medians.end()) {
    std::fprintf(stderr, "bench_raycast: no values for %s\n", name);
    return 0.0;
  }
  return found->second;
}

void PrintFigure(const std::string& name, double ours, double peer, double ratio) {
  if (ours > 0.0 && peer > 0.0)
    std::printf("%s: ours=%.3f peer=%.3f ratio=%.3f\n", name.c_str(), ours, peer, ratio);
  else
    std::printf("%s: ours=%.3f peer=%.3f ratio=n/a\n", name.c_str(), ours, peer);
}

template <class F>
double MedianSeconds(uint32_t runs, const F& run) {
  std::vector<float> seconds;
  for (uint32_t r = 0; r < runs; ++r) {
    const double start = Now();
    run();
    seconds.push_back(static_cast<float>(Now() - start));
  }
  return Median(seconds);
}

// The files of the scenes that are not there, "/"-separated: the renderer would wait for them
// forever.
std::string MissingSceneData(const SSceneCase* scenes, size_t count) {
  std::string missing;
  std::vector<const wchar_t*> paths{kQuadMeshPath};
  for (size_t i = 0; i < count; ++i)
    if (const SSceneDesc* desc = FindScene(scenes[i].Index)) paths.push_back(desc->MeshPath);
  for (const wchar_t* path : paths) {
    if (platform::PathExists(path)) continue;
    std::string shown = NarrowText(path);
    std::replace(shown.begin(), shown.end(), '\\', '/');
    if (missing.find(shown) == std::string::npos) missing += (missing.empty() ? "" : ", ") + shown;
  }
  return missing;
}

bool RunScene(CHeadlessScene& scene, const SSceneCase& sceneCase, uint32_t frames) {
  std::string error;
  g_ShadowMethod.SetIndex(kMethodRaycast);
  const double loadStart = Now();
  if (!scene.LoadScene(sceneCase.Index, kLoadFrameLimit, error)) {
    std::fprintf(stderr, "bench_raycast: %s: %s\n", sceneCase.Name, error.c_str());
    return false;
  }
  std::fprintf(stderr, "%s: loaded in %.1f s\n", sceneCase.Name, Now() - loadStart);

  // Ray casting with the defaults.
  const std::map<std::string, double> raycast = MeasureFrames(scene, frames);
  SShadowFrame frame;
  if (!scene.Capture(frame, error)) {
    std::fprintf(stderr, "bench_raycast: %s\n", error.c_str());
    return false;
  }
  const double castMs = Series(raycast, "RaycastShadowCS(ms)");
  const double gridMs = Series(raycast, "BuildInstancesGrid(ms)");

  // The pass's rays: every pixel with geometry whose start lies in the receiver grid and whose
  // surface does not face away from the sun.
  std::vector<SReferenceRay> rays;
  rays.reserve(frame.Pixels());
  size_t facingAway = 0;
  for (uint32_t ty = 0; ty < frame.Height; ty += kRayTile)
    for (uint32_t tx = 0; tx < frame.Width; tx += kRayTile)
      for (uint32_t y = ty; y < std::min(frame.Height, ty + kRayTile); ++y)
        for (uint32_t x = tx; x < std::min(frame.Width, tx + kRayTile); ++x) {
          if (!(frame.Depth[static_cast<size_t>(y) * frame.Width + x] < 1.0f)) continue;
          SReferenceRay ray;
          const EPassRay pass = RaycastPassRay(frame, x, y, ray);
          if (pass == kPassRayCast) rays.push_back(ray);
          facingAway += pass == kPassRayFacingAway;
        }
  // The best tweakables: every setting of the sweep, its mask checked against the default's.
  double bestCastMs = castMs;
  size_t best = 0, masksDiffer = 0;
  for (size_t i = 1; i < std::size(kCastSettings); ++i) {
    ApplySetting(kCastSettings[i]);
    const double ms = Series(MeasureFrames(scene, frames), "RaycastShadowCS(ms)");
    SShadowFrame other;
    if (!scene.Capture(other, error)) {
      std::fprintf(stderr, "bench_raycast: %s\n", error.c_str());
      return false;
    }
    const bool same = other.Mask == frame.Mask;
    masksDiffer += !same;
    std::fprintf(stderr, "%s: RaycastShadowCS %.2f ms with %s%s\n", sceneCase.Name, ms,
                 SettingText(kCastSettings[i]).c_str(), same ? "" : " (mask differs from the default's!)");
    if (ms > 0.0 && ms < bestCastMs) {
      bestCastMs = ms;
      best = i;
    }
  }
  ApplySetting(kCastSettings[0]);

  CEmbreeShadowReference embree;
  const double buildStart = Now();
  if (!embree.Build(scene.Renderer().GetScene(), nullptr)) {
    std::fprintf(stderr, "bench_raycast: no Embree device\n");
    return false;
  }
  const double buildSeconds = Now() - buildStart;
  std::vector<uint8_t> single, packets;
  embree.OccludedMany(rays);  // warm-up
  const double embreeSeconds = MedianSeconds(frames, [&] { single = embree.OccludedMany(rays); });
  const double packetSeconds = MedianSeconds(frames, [&] { packets = embree.OccludedMany16(rays); });
  size_t occluded = 0, packetsDiffer = 0;
  for (size_t i = 0; i < single.size(); ++i) {
    occluded += single[i];
    packetsDiffer += single[i] != packets[i];
  }
  if (packetsDiffer)
    std::fprintf(stderr, "%s: rtcOccluded16 disagrees with rtcOccluded1 on %zu rays!\n", sceneCase.Name,
                 packetsDiffer);
  size_t gpuShadowed = 0;
  for (uint8_t m : frame.Mask) gpuShadowed += m < 128;

  // The PCF path of the same view.
  g_ShadowMethod.SetIndex(kMethodPcf);
  const std::map<std::string, double> pcf = MeasureFrames(scene, frames);
  const double shadowmapMs = Series(pcf, "Shadowmaps(ms)");
  const double maskMs = Series(pcf, "ShadowMaskPS(ms)");
  g_ShadowMethod.SetIndex(kMethodRaycast);

  std::fprintf(
      stderr,
      "%s: %zu rays of %zu pixels (%zu occluded in Embree; %zu facing away; %zu shadowed in the mask); "
      "Embree build %.1f ms, "
      "%.1f ms casting on all cores (%.1f ms in packets of 16); RaycastShadowCS %.2f ms, BuildInstancesGrid "
      "%.2f ms, Shadowmaps %.2f "
      "ms, ShadowMaskPS %.2f ms\n",
      sceneCase.Name, rays.size(), frame.Pixels(), occluded, facingAway, gpuShadowed, buildSeconds * 1e3,
      embreeSeconds * 1e3, packetSeconds * 1e3, castMs, gridMs, shadowmapMs, maskMs);
  for (const auto& [name, ms] : raycast)
    std::fprintf(stderr, "  raycast frame  %-28s %8.2f ms\n", name.c_str(), ms);
  for (const auto& [name, ms] : pcf)
    std::fprintf(stderr, "  pcf frame      %-28s %8.2f ms\n", name.c_str(), ms);

  std::string key = sceneCase.Name;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  const double ours = castMs > 0.0 ? static_cast<double>(rays.size()) / (castMs * 1e-3) * 1e-6 : 0.0;
  const double peer = embreeSeconds > 0.0 ? static_cast<double>(rays.size()) / embreeSeconds * 1e-6 : 0.0;
  const double packet = packetSeconds > 0.0 ? static_cast<double>(rays.size()) / packetSeconds * 1e-6 : 0.0;
  const double withGrid =
      castMs + gridMs > 0.0 ? static_cast<double>(rays.size()) / ((castMs + gridMs) * 1e-3) * 1e-6 : 0.0;
  PrintFigure("raycast_" + key + "_mrays", ours, peer, peer > 0.0 ? ours / peer : 0.0);
  PrintFigure("raycast_" + key + "_mrays_packet16", ours, packet, packet > 0.0 ? ours / packet : 0.0);
  PrintFigure("raycast_" + key + "_mrays_with_grid", withGrid, peer, peer > 0.0 ? withGrid / peer : 0.0);
  const double bestOurs =
      bestCastMs > 0.0 ? static_cast<double>(rays.size()) / (bestCastMs * 1e-3) * 1e-6 : 0.0;
  const std::string bestLine = "raycast_" + key + "_mrays_best";
  if (bestOurs > 0.0 && peer > 0.0)
    std::printf("%s: ours=%.3f peer=%.3f ratio=%.3f tweakables=%s\n", bestLine.c_str(), bestOurs, peer,
                bestOurs / peer, SettingText(kCastSettings[best]).c_str());
  else
    std::printf("%s: ours=%.3f peer=%.3f ratio=n/a tweakables=%s\n", bestLine.c_str(), bestOurs, peer,
                SettingText(kCastSettings[best]).c_str());
  ApplySetting(kCastSettings[0]);
  if (key == "city")
    PrintFigure("raycast_city_grid_ms", gridMs, kGridGoalMs, gridMs > 0.0 ? kGridGoalMs / gridMs : 0.0);
  const double ourWork = gridMs + castMs;
  const double peerWork = shadowmapMs + maskMs;
  PrintFigure("raycast_" + key + "_shadow_ms", ourWork, peerWork, ourWork > 0.0 ? peerWork / ourWork : 0.0);
  std::fflush(stdout);
  return castMs > 0.0 && peerWork > 0.0 && packetsDiffer == 0 && masksDiffer == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t frames = argc > 1 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[1]))) : 16;
  const SSceneCase scenes[] = {{0, "City"}, {1, "ManyHouses"}};
  const std::string missing = MissingSceneData(scenes, std::size(scenes));
  if (!missing.empty()) {
    std::fprintf(stderr,
                 "bench_raycast: missing %s (run from the repository root after building the scene_assets "
                 "target)\n",
                 missing.c_str());
    return 1;
  }
  CHeadlessScene scene;
  std::string error;
  if (!scene.Init(kWidth, kHeight, error)) {
    std::fprintf(stderr, "bench_raycast: %s\n", error.c_str());
    return 1;
  }
  bool ok = true;
  for (const SSceneCase& s : scenes) ok = RunScene(scene, s, frames) && ok;
  return ok ? 0 : 1;
}
