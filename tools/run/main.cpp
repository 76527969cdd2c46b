// penumbrix-run: renders Penumbrix offscreen without a display, with tweakables, camera and
// sun given on the command line; writes the back buffer and the shadow mask as PNG files,
// runs a benchmark as F3 does and prints the GPU time of every pass, or measures every shadow
// method against the exact shadows (--report, report.h). See run_options.h.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/runtime_folders.h"
#include "geometry/line_reader.h"
#include "gfx/hlsl.h"
#include "measure/benchmark.h"
#include "measure/gpu_timer.h"
#include "platform/platform.h"
#include "readback/readback.h"
#include "renderer/renderer.h"
#include "run/frame_time_windows.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/run_options.h"
#include "run/timing_collector.h"
#include "ui/tweakable.h"

namespace {

// Frames a pending mesh may stay pending: the scene tries one load every ten frames, so this
// covers two tries.
constexpr uint32_t kLoadTryFrames = 25;
// Two averaging windows of at most 1000 frames each.
constexpr uint32_t kSettleFrameLimit = 2000;

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string(".");
}

std::string Absolute(const std::string& base, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return base + "/" + path;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct SFrameTimes {
  std::vector<double> milliseconds;
  void Print(const CRenderer& renderer) const {
    if (milliseconds.empty()) return;
    double total = 0.0;
    for (double ms : milliseconds) total += ms;
    const double mean = total / static_cast<double>(milliseconds.size());
    const auto [lo, hi] = std::minmax_element(milliseconds.begin(), milliseconds.end());
    const uint32_t instances =
        renderer.FramePassCount ? renderer.FrameInstanceCount / renderer.FramePassCount : 0;
    printf("frames: %zu at %ux%u, frame time mean %.2f ms (%.2f fps), min %.2f ms, max %.2f ms\n",
           milliseconds.size(), renderer.BackBufferWidth, renderer.BackBufferHeight, mean, 1000.0 / mean, *lo,
           *hi);
    printf("last frame: %.1fK triangles, %u instances, %u draws\n",
           static_cast<double>(renderer.FrameIndexCount / 3) * 0.001, instances, renderer.FrameDrawCount);
  }
};

bool WriteImages(CRenderer& renderer, const SRunOptions& options) {
  bool ok = true;
  gfx::Device& device = *renderer.Gpu.Device;
  gfx::Context& context = *renderer.Gpu.Context;
  if (!options.screenshot.empty()) {
    readback::SImage image;
    const bool written = readback::ReadBackBuffer(device, context, *renderer.SwapChain, image) &&
                         readback::WriteColourPng(image, options.screenshot);
    if (written)
      printf("screenshot: %s\n", options.screenshot.c_str());
    else
      fprintf(stderr, "penumbrix-run: could not write the screenshot %s\n", options.screenshot.c_str());
    ok = ok && written;
  }
  if (!options.mask.empty()) {
    readback::SImage image;
    const bool written = readback::ReadTexture(device, context, renderer.ShadowMask.Texture.Get(), image) &&
                         readback::WriteChannelPng(image, 0, options.mask);
    if (written)
      printf("shadow mask: %s\n", options.mask.c_str());
    else
      fprintf(stderr, "penumbrix-run: could not write the shadow mask %s\n", options.mask.c_str());
    ok = ok && written;
  }
  return ok;
}

bool RunBenchmark(CRenderer& renderer, const SRunOptions& options, CProgress& progress,
                  const std::string& runtimeFolder) {
  if (options.benchmarkType >= 0) g_BenchmarkType.SetIndex(options.benchmarkType);
  const std::string name = g_BenchmarkType.SelectedText();
  const uint32_t frameCount = g_BenchmarkType.index == kBenchmarkGroupSizeConfig
                                  ? kBenchmarkFramesGroupSizeConfig
                                  : kBenchmarkFramesDefault;
  const auto start = std::chrono::steady_clock::now();

  // As F3 does: the selected option text and its frame count; the camera stays put.
  g_Benchmark.Start(name.c_str(), frameCount);
  const uint64_t limit = 2ull * (frameCount + 3) + 16;
  uint64_t ticks = 0;
  while (g_Benchmark.Running && ticks < limit) {
    const double passFraction = static_cast<double>(g_Benchmark.Step) / static_cast<double>(frameCount + 3);
    progress.Show("benchmark " + name + " pass " + std::to_string(g_Benchmark.Pass + 1) + "/2",
                  (static_cast<double>(g_Benchmark.Pass) + std::min(passFraction, 1.0)) * 0.5);
    renderer.Tick();
    ++ticks;
  }
  progress.Clear();
  if (g_Benchmark.Running) {
    fprintf(stderr, "penumbrix-run: the benchmark %s did not finish in %llu frames\n", name.c_str(),
            static_cast<unsigned long long>(limit));
    return false;
  }
  printf("benchmark %s: %llu frames in %.1f s\n", name.c_str(), static_cast<unsigned long long>(ticks),
         Seconds(start));
  // Exactly the files this run wrote: another program may be writing into the same Stats/.
  bool any = false;
  for (const std::wstring& file : g_Benchmark.WrittenFiles) {
    printf("benchmark file: %s/%s\n", runtimeFolder.c_str(), platform::NativePath(file).c_str());
    any = true;
  }
  if (!any)
    fprintf(stderr, "penumbrix-run: the benchmark wrote no file under %s/Stats\n", runtimeFolder.c_str());
  if (g_Benchmark.WriteFailed)
    fprintf(stderr,
            "penumbrix-run: the benchmark could not write every statistics file (see the messages above)\n");
  return any && !g_Benchmark.WriteFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Results go line by line, so a caller reading a pipe sees each step when it is done.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // The thirty g_ShadowScale options exist before the renderer starts, so --set can name them;
  // the renderer's set-up then leaves them alone.
  if (g_ShadowScale.OptionCount() == 0) AddShadowScaleOptions();

  SRunOptions options;
  std::string error;
  if (!ParseRunOptions(argc, argv, options, error)) {
    fprintf(stderr, "penumbrix-run: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    fputs(RunUsage().c_str(), stdout);
    return 0;
  }
  if (options.list) {
    fputs(TweakableList().c_str(), stdout);
    return 0;
  }

  // Output files are relative to where the runner was started; the run itself happens in the
  // folder that holds Shaders/ and Data/OBJ/.
  const std::string startFolder = CurrentDirectory();
  options.screenshot = Absolute(startFolder, options.screenshot);
  options.mask = Absolute(startFolder, options.mask);
  if (!FindRuntimeFolders()) return 1;
  const std::string runtimeFolder = CurrentDirectory();
  gfx::StartCompiler();  // while the runner is small: see the function

  // Every debug line (shader compiles, mesh statistics) from here on goes through the progress
  // display, so it never lands in the middle of the bar.
  const bool terminal = isatty(STDERR_FILENO) == 1;
  CProgress progress(stderr, terminal);
  progress.Install();

  if (!options.report.empty()) {
    // The report writes its own line per case when there is no terminal.
    const SReportProgress reportProgress{[&](const std::string& label, double fraction) {
                                           if (terminal) progress.Show(label, fraction);
                                         },
                                         [&] { progress.Clear(); }, !terminal};
    return RunReport(options, startFolder, reportProgress);
  }

  static CRenderer renderer;
  if (!renderer.Init(nullptr, options.width, options.height)) {
    fprintf(stderr, "penumbrix-run: the GPU device could not be set up (see the messages above)\n");
    return 1;
  }
  if (renderer.HasShaderErrors()) {
    fprintf(stderr, "penumbrix-run: shaders failed to compile (see the messages above)\n");
    return 1;
  }
  for (const SRunSetting& setting : options.settings) setting.tweakable->SetIndex(setting.index);

  CTimingCollector timings;
  CFrameTimeWindows frameTimeWindows;

  // The first frame loads the scene and its camera; the meshes then load one per ten frames.
  const auto loadStart = std::chrono::steady_clock::now();
  renderer.Tick();
  timings.Observe(g_GPUTimer);
  frameTimeWindows.AfterTick(renderer.FrameTime.WindowCount);
  uint32_t loadTicks = 1;
  const RenderMesh* previous = nullptr;
  uint32_t ticksOnMesh = 0;
  while (const RenderMesh* building = renderer.MeshBeingBuilt()) {
    if (renderer.HasShaderErrors()) {
      progress.Clear();
      fprintf(stderr, "penumbrix-run: shaders failed to compile (see the messages above)\n");
      return 1;
    }
    // A mesh is tried once every ten frames; one still waiting after two tries did not load.
    ticksOnMesh = building == previous ? ticksOnMesh + 1 : 0;
    previous = building;
    if (ticksOnMesh > kLoadTryFrames) {
      progress.Clear();
      fprintf(stderr, "penumbrix-run: could not load %s (see the messages above)\n",
              platform::NativePath(building->SourcePath).c_str());
      return 1;
    }
    if (loadTicks >= options.loadFrames) {
      progress.Clear();
      fprintf(stderr, "penumbrix-run: still building %s after %u frames\n",
              platform::NativePath(building->SourcePath).c_str(), loadTicks);
      return 1;
    }
    progress.Show("building " + platform::NativePath(building->SourcePath),
                  static_cast<double>(loadTicks) / static_cast<double>(options.loadFrames));
    renderer.Tick();
    timings.Observe(g_GPUTimer);
    frameTimeWindows.AfterTick(renderer.FrameTime.WindowCount);
    ++loadTicks;
  }
  // Until the HUD's frame time is a real one (a window at most 0.25 s or 1000 frames long).
  for (uint32_t i = 0; !frameTimeWindows.Settled() && i < kSettleFrameLimit; ++i) {
    renderer.Tick();
    timings.Observe(g_GPUTimer);
    frameTimeWindows.AfterTick(renderer.FrameTime.WindowCount);
  }
  progress.Clear();
  if (const RenderMesh* failed = renderer.MeshLoadFailed()) {
    fprintf(stderr, "penumbrix-run: could not load %s (see the messages above)\n",
            platform::NativePath(failed->SourcePath).c_str());
    return 1;
  }
  printf("scene %s: loaded in %u frames, %.1f s (%s)\n", g_RenderScene.SelectedText().c_str(), loadTicks,
         Seconds(loadStart), runtimeFolder.c_str());

  if (options.hasCamera) {
    renderer.Camera.SetPos(options.camera[0], options.camera[1], options.camera[2]);
    renderer.Camera.SetAngles(options.camera[3], options.camera[4]);
  }
  if (options.hasSun) renderer.SunCamera.SetAngles(options.sun[0], options.sun[1]);

  // The measured frames. GPU timings arrive two frames late: the values read back during the
  // first two frames belong to loading frames and are dropped, and two more frames after the
  // images bring in the values of the last two.
  SFrameTimes frameTimes;
  for (uint32_t i = 0; i < options.frames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    renderer.Tick();
    frameTimes.milliseconds.push_back(Seconds(start) * 1000.0);
    timings.Observe(g_GPUTimer);
    if (i < 2) timings.ClearValues();
    progress.Show("rendering", static_cast<double>(i + 1) / static_cast<double>(options.frames));
  }
  progress.Clear();
  frameTimes.Print(renderer);

  int status = 0;
  if (renderer.HasShaderErrors()) {
    fprintf(stderr, "penumbrix-run: shaders failed to compile (see the messages above)\n");
    status = 1;
  }
  if (!WriteImages(renderer, options)) status = 1;

  if (options.timings && options.frames > 0) {
    // Tick e reads back frame frames - 2 + e; with fewer than two measured frames the first of
    // these is an earlier, unmeasured one.
    for (int e = 0; e < 2; ++e) {
      renderer.Tick();
      timings.Observe(g_GPUTimer);
      if (static_cast<int64_t>(options.frames) - 2 + e < 0) timings.ClearValues();
    }
    const std::string table = timings.FormatTable();
    fputs(table.empty() ? "no GPU timings were measured\n" : table.c_str(), stdout);
  }

  if (options.benchmark && !RunBenchmark(renderer, options, progress, runtimeFolder)) status = 1;
  fflush(stdout);
  return status;
}
