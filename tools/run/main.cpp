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
#include "run/benchmark_summary.h"
#include "run/frame_time_windows.h"
#include "run/obj_scene.h"
#include "run/obj_scene_load.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/run_options.h"
#include "run/run_stats.h"
#include "run/run_version.h"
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

// The CPU frame times of the measured frames, one list per run.
struct SFrameTimes {
  std::vector<std::vector<double>> Runs;
  void Print(CProgress& out, const CRenderer& renderer) const {
    std::vector<double> all;
    std::vector<double> medians;
    for (const std::vector<double>& run : Runs) {
      all.insert(all.end(), run.begin(), run.end());
      if (!run.empty()) medians.push_back(Spread(run).Median);
    }
    if (all.empty()) return;
    const SSpread s = Spread(all);
    const SFrameCounters counters = renderer.GetFrameCounters();
    const uint32_t instances =
        counters.FramePassCount ? counters.FrameInstanceCount / counters.FramePassCount : 0;
    out.Print(
        "frames: %zu at %ux%u, frame time median %.2f ms (min %.2f ms, max %.2f ms), mean %.2f ms (%.2f fps)",
        s.Count, renderer.GetTargets().BackBufferWidth, renderer.GetTargets().BackBufferHeight, s.Median,
        s.min, s.max, s.mean, 1000.0 / s.mean);
    if (medians.size() > 1) {
      const SSpread r = Spread(medians);
      out.Print("runs: %zu, their median frame times from %.2f ms to %.2f ms (median %.2f ms)", r.Count,
                r.min, r.max, r.Median);
    }
    out.Print("last frame: %.1fK triangles, %u instances, %u draws",
              static_cast<double>(counters.FrameIndexCount / 3) * 0.001, instances, counters.FrameDrawCount);
  }
};

bool WriteImages(CRenderer& renderer, const SRunOptions& options, CProgress& out) {
  bool ok = true;
  gfx::Device& device = *renderer.GetGpu().Device;
  gfx::Context& context = *renderer.GetGpu().Context;
  if (!options.Screenshot.empty()) {
    readback::SImage image;
    const bool written = readback::ReadBackBuffer(device, context, *renderer.GetSwapChain(), image) &&
                         readback::WriteColourPng(image, options.Screenshot);
    if (written)
      out.Print("screenshot: %s", options.Screenshot.c_str());
    else
      out.Error("could not write the screenshot %s", options.Screenshot.c_str());
    ok = ok && written;
  }
  if (!options.Mask.empty()) {
    readback::SImage image;
    const bool written =
        readback::ReadTexture(device, context, renderer.GetTargets().ShadowMask.Texture.Get(), image) &&
        readback::WriteChannelPng(image, 0, options.Mask);
    if (written)
      out.Print("shadow mask: %s", options.Mask.c_str());
    else
      out.Error("could not write the shadow mask %s", options.Mask.c_str());
    ok = ok && written;
  }
  return ok;
}

bool RunBenchmark(CRenderer& renderer, const SRunOptions& options, CProgress& progress,
                  const std::string& runtimeFolder) {
  if (options.BenchmarkType >= 0) g_BenchmarkType.SetIndex(options.BenchmarkType);
  const std::string name = g_BenchmarkType.SelectedText();
  const uint32_t frameCount = g_BenchmarkType.Index == kBenchmarkGroupSizeConfig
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
  progress.Print("benchmark %s: %llu frames in %.1f s", name.c_str(), static_cast<unsigned long long>(ticks),
                 Seconds(start));
  // Exactly the files this run wrote: another program may be writing into the same Stats/.
  bool any = false;
  for (const std::wstring& file : g_Benchmark.WrittenFiles) {
    progress.Print("benchmark file: %s/%s", runtimeFolder.c_str(), platform::NativePath(file).c_str());
    any = true;
  }
  if (!any)
    fprintf(stderr, "penumbrix-run: the benchmark wrote no file under %s/Stats\n", runtimeFolder.c_str());
  // The summary beside them, from the Unfiltered file (which has every statistic).
  bool summaryWritten = true;
  for (const std::wstring& file : g_Benchmark.WrittenFiles) {
    const std::string path = runtimeFolder + "/" + platform::NativePath(file);
    const std::string summaryPath = SummaryPath(path);
    if (summaryPath.empty()) continue;
    std::string text, summary, error;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
      char buffer[65536];
      for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), in)) > 0;) text.append(buffer, n);
      std::fclose(in);
    }
    FILE* out = nullptr;
    bool written = SummariseBenchmark(text, g_BenchmarkType.Index, summary, error);
    if (written) {
      out = std::fopen(summaryPath.c_str(), "wb");
      written = out && std::fwrite(summary.data(), 1, summary.size(), out) == summary.size();
      if (out && std::fclose(out) != 0) written = false;
      if (!written) error = "it could not be written";
    }
    if (written) {
      progress.Print("benchmark summary: %s", summaryPath.c_str());
    } else {
      progress.Error("no benchmark summary %s: %s", summaryPath.c_str(), error.c_str());
      summaryWritten = false;
    }
  }
  if (g_Benchmark.WriteFailed)
    fprintf(stderr,
            "penumbrix-run: the benchmark could not write every statistics file (see the messages above)\n");
  return any && !g_Benchmark.WriteFailed && summaryWritten;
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
  if (options.Help) {
    fputs(RunUsage().c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    printf("penumbrix-run %s (commit %s)\n", kRunVersion, kRunCommit);
    return 0;
  }
  if (options.List) {
    fputs(TweakableList().c_str(), stdout);
    return 0;
  }

  // Output files are relative to where the runner was started; the run itself happens in the
  // folder that holds Shaders/ and Data/OBJ/.
  const std::string startFolder = CurrentDirectory();
  options.Screenshot = Absolute(startFolder, options.Screenshot);
  options.Mask = Absolute(startFolder, options.Mask);
  if (!CheckObjFiles(options, startFolder, error)) {
    fprintf(stderr, "penumbrix-run: %s\n", error.c_str());
    return 1;
  }
  if (!FindRuntimeFolders()) return 1;
  const std::string runtimeFolder = CurrentDirectory();
  gfx::StartCompiler();  // while the runner is small: see the function

  // Every debug line (shader compiles, mesh statistics) from here on goes through the progress
  // display, so it never lands in the middle of the bar or of a result line.
  const bool terminal = isatty(STDERR_FILENO) == 1;
  CProgress progress(stderr, terminal);
  progress.SetQuiet(options.Verbosity == ERunVerbosity::kQuiet ||
                    (options.Verbosity == ERunVerbosity::kDefault && !terminal));
  progress.Install();

  if (!options.Report.empty()) {
    // The report writes its own line per case when there is no terminal.
    SReportProgress reportProgress;
    reportProgress.show = [&](const std::string& label, double fraction) {
      if (terminal) progress.Show(label, fraction);
    };
    reportProgress.clear = [&] { progress.Clear(); };
    reportProgress.Lines = !terminal;
    reportProgress.print = [&](const std::string& line) { progress.Write(line + "\n"); };
    reportProgress.error = [&](const std::string& line) { progress.Error("%s", line.c_str()); };
    reportProgress.recentDebug = [&] { return progress.RecentDebugLines(); };
    reportProgress.RuntimeFolder = runtimeFolder;
    return RunReport(options, startFolder, reportProgress);
  }

  static CRenderer renderer;
  if (!renderer.Init(nullptr, options.Width, options.Height)) {
    progress.Error("the GPU device could not be set up (see the messages above)");
    return 1;
  }
  if (renderer.HasShaderErrors()) {
    progress.Error("shaders failed to compile (see the messages above)");
    return 1;
  }
  renderer.SetHudShown(!options.NoHud);
  for (const SRunSetting& setting : options.Settings) setting.Tweakable->SetIndex(setting.Index);
  const bool objScene = !options.Objs.empty();
  if (objScene) renderer.LoadMeshScene(ObjMeshSources(options, startFolder, runtimeFolder));
  const std::string sceneName = objScene ? ObjSceneName(options.Objs.front()) : g_RenderScene.SelectedText();

  CTimingCollector timings;
  CFrameTimeWindows frameTimeWindows;

  // The first frame loads the scene and its camera; the meshes then load one per ten frames.
  const auto loadStart = std::chrono::steady_clock::now();
  renderer.Tick();
  timings.Observe(g_GPUTimer);
  frameTimeWindows.AfterTick(renderer.GetFrameTime().WindowCount);
  uint32_t loadTicks = 1;
  const RenderMesh* previous = nullptr;
  uint32_t ticksOnMesh = 0;
  while (const RenderMesh* building = renderer.MeshBeingBuilt()) {
    if (renderer.HasShaderErrors()) {
      progress.Clear();
      progress.Error("shaders failed to compile (see the messages above)");
      return 1;
    }
    // A mesh is tried once every ten frames; one still waiting after two tries did not load.
    ticksOnMesh = building == previous ? ticksOnMesh + 1 : 0;
    previous = building;
    if (ticksOnMesh > kLoadTryFrames) {
      progress.Clear();
      progress.Error("could not load %s (see the messages above)",
                     platform::NativePath(building->SourcePath).c_str());
      return 1;
    }
    if (loadTicks >= options.LoadFrames) {
      progress.Clear();
      progress.Error("still building %s after %u frames", platform::NativePath(building->SourcePath).c_str(),
                     loadTicks);
      return 1;
    }
    progress.Show("building " + platform::NativePath(building->SourcePath),
                  static_cast<double>(loadTicks) / static_cast<double>(options.LoadFrames));
    renderer.Tick();
    timings.Observe(g_GPUTimer);
    frameTimeWindows.AfterTick(renderer.GetFrameTime().WindowCount);
    ++loadTicks;
  }
  progress.Clear();
  if (objScene && !CheckObjMeshes(renderer, progress.RecentDebugLines(), error)) {
    progress.Error("could not load %s", error.c_str());
    return 1;
  }
  if (const RenderMesh* failed = renderer.MeshLoadFailed()) {
    progress.Error("could not load %s (see the messages above)",
                   platform::NativePath(failed->SourcePath).c_str());
    return 1;
  }
  if (objScene)
    for (const std::string& note : PlaceObjScene(renderer, !options.HasCamera))
      progress.Error("note: %s", note.c_str());
  // Until the HUD's frame time is a real one (a window at most 0.25 s or 1000 frames long).
  for (uint32_t i = 0; !frameTimeWindows.Settled() && i < kSettleFrameLimit; ++i) {
    renderer.Tick();
    timings.Observe(g_GPUTimer);
    frameTimeWindows.AfterTick(renderer.GetFrameTime().WindowCount);
  }
  progress.Clear();
  progress.Print("scene %s: loaded in %u frames, %.1f s (%s)", sceneName.c_str(), loadTicks,
                 Seconds(loadStart), runtimeFolder.c_str());

  if (options.HasCamera) {
    renderer.GetCamera().SetPos(options.Camera[0], options.Camera[1], options.Camera[2]);
    renderer.GetCamera().SetAngles(options.Camera[3], options.Camera[4]);
  }
  if (options.HasSun) renderer.GetSunCamera().SetAngles(options.Sun[0], options.Sun[1]);
  if (options.PrintCamera)
    progress.Print("camera: %s", CameraArguments(renderer.GetCamera(), renderer.GetSunCamera()).c_str());
  if (!options.Mask.empty() && g_DeferredShadows.Index == 0)
    progress.Error(
        "note: g_DeferredShadows is \"on\", the forward mode, where no pass writes the shadow mask: the mask "
        "file will be black (--set g_DeferredShadows=off is the deferred mode)");

  // The measured frames, --repeat times. GPU timings arrive two frames late: in each run the
  // values read back during the first two frames belong to earlier frames and are dropped,
  // and two more frames after the run bring in the values of its last two.
  SFrameTimes frameTimes;
  std::vector<std::vector<CTimingCollector::SSeriesValues>> timingRuns;
  const uint32_t runs = options.Frames > 0 ? options.Repeat : 0;
  for (uint32_t run = 0; run < runs; ++run) {
    frameTimes.Runs.emplace_back();
    timings.ClearValues();
    const std::string label = runs > 1
                                  ? "rendering, run " + std::to_string(run + 1) + "/" + std::to_string(runs)
                                  : std::string("rendering");
    const uint32_t drain = options.Timings || run + 1 < runs ? 2 : 0;
    for (uint32_t i = 0; i < options.Frames + drain; ++i) {
      const auto start = std::chrono::steady_clock::now();
      renderer.Tick();
      if (i < options.Frames) frameTimes.Runs.back().push_back(Seconds(start) * 1000.0);
      timings.Observe(g_GPUTimer);
      if (i < 2) timings.ClearValues();
      progress.Show(label, static_cast<double>(i + 1) / static_cast<double>(options.Frames + drain));
    }
    timingRuns.push_back(timings.Series());
  }
  progress.Clear();
  frameTimes.Print(progress, renderer);

  int status = 0;
  if (renderer.HasShaderErrors()) {
    progress.Error("shaders failed to compile (see the messages above)");
    status = 1;
  }
  if (!WriteImages(renderer, options, progress)) status = 1;

  if (options.Timings && options.Frames > 0) {
    const std::string table = CTimingCollector::FormatRunsTable(timingRuns);
    progress.Write(table.empty() ? "no GPU timings were measured\n" : table);
  }

  if (options.Benchmark && !RunBenchmark(renderer, options, progress, runtimeFolder)) status = 1;
  fflush(stdout);
  return status;
}
