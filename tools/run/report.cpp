/*
 * Runs the whole accuracy report: it loads each scene in turn, renders it under each sun with each
 * shadow method, compares the mask read back with rays cast by Embree, and writes images, a CSV, a
 * chart and an HTML page. The work sits in the measure lambda inside RunReport, which appends to
 * one list of cases and rewrites the CSV after each. It relies on state that the scene loop sets
 * first (scene name, Embree build, animation flag) and on the global tweakables, so load, build,
 * angles, ticks and capture must keep their order. A scene or case that fails is reported and
 * skipped, and the exit code remembers it.
 */
#include "run/report.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "measure/gpu_timer.h"
#include "platform/parallel_for.h"
#include "readback/readback.h"
#include "reference/embree_reference.h"
#include "reference/headless_scene.h"
#include "reference/shadow_comparison.h"
#include "run/obj_scene.h"
#include "run/obj_scene_load.h"
#include "run/report_errors.h"
#include "run/report_page.h"
#include "run/run_stats.h"
#include "run/run_version.h"
#include "run/timing_collector.h"
#include "ui/tweakable.h"

extern char** environ;

namespace {

// These apply when the options carry no size; a given size replaces both numbers together.
constexpr uint32_t kDefaultWidth = 960;
constexpr uint32_t kDefaultHeight = 540;
// The default suns besides the preset (yaw 6.23, pitch 0.31, about 18 degrees up): the same
// yaw, about 8 and 60 degrees above the horizon.
constexpr float kLowSunPitch = 0.14f;
constexpr float kHighSunPitch = 1.05f;

// One row per measured method. Name goes into labels and the table, Slug into file names, and
// ShadowMap decides whether a case may run a second time at another g_ShadowScale.
struct SMethod {
  int32_t Index;  // g_ShadowMethod
  const char* Name;
  const char* Slug;
  bool ShadowMap;  // its light box follows g_ShadowScale at a seventh of the ray cast's
};
// The row order is the order of measuring within a sun. The case count and the skipping of failed
// scenes use std::size of this table, so a new row needs no other count changed.
constexpr SMethod kMethods[] = {{1, "ShadowmapPCF", "pcf", true},
                                {2, "ShadowmapArea", "area", true},
                                {3, "BHV Raycast", "raycast", false}};

// Index 1 of g_DeferredShadows (its text reads "off") is the deferred mode.
constexpr int32_t kDeferredShadowsIndex = 1;

// An empty or absolute path comes back unchanged; otherwise "out" with base "/home/u" gives
// "/home/u/out".
std::string Absolute(const std::string& base, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return base + "/" + path;
}

// Creates the folder and its missing parents by calling mkdir on each prefix that ends at a slash:
// "/a/b" tries "/a", then "/a/b". Setting start past the end of the string after the last part
// ends the loop.
bool MakeFolders(const std::string& folder) {
  std::string path;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    path = folder.substr(0, slash);
    // The prefix before a leading slash is empty and skipped. EEXIST is the normal answer for
    // parents that are already there, so it does not stop the walk.
    if (!path.empty() && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    start = slash + 1;
  }
  // mkdir also reports EEXIST when a plain file has that name, so the final path is checked to be
  // a directory.
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Replaces the file's content. The file is closed even after a short write, since fclose stands
// first in the return expression, and its result counts because buffered bytes may fail to reach
// the disk only then.
bool WriteText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// The values of the named series in one run (series of the same name pooled).
std::vector<float> SeriesValues(const std::vector<CTimingCollector::SSeriesValues>& run, const char* name) {
  // Names are compared by content, not by pointer. A series that was not measured in this run
  // yields an empty vector, which SetCaseTimings takes as a pass that did not run.
  std::vector<float> values;
  for (const CTimingCollector::SSeriesValues& s : run)
    if (std::strcmp(s.Series->Name, name) == 0) values.insert(values.end(), s.Values.begin(), s.Values.end());
  return values;
}

// The case's medians and spreads from its runs: with one run the medians and spreads of its
// frames (the shadow cost per frame: the sum of the shadow passes measured in that frame), with
// several the median and spread of the runs' medians.
void SetCaseTimings(SReportCase& c, const std::vector<std::vector<CTimingCollector::SSeriesValues>>& runs) {
  c.Runs = static_cast<uint32_t>(runs.size());
  std::vector<double> costMedians, frameMedians;
  std::vector<std::vector<double>> seriesMedians(kReportTimingCount);
  std::vector<double> frameCosts;  // the single run's per-frame costs
  std::vector<float> frames;
  for (const auto& run : runs) {
    std::vector<std::vector<float>> values;
    // values[t] follows the order of kReportTimingSeries: the shadow passes first, the frame time
    // last. The indexing below depends on that order.
    for (int t = 0; t < kReportTimingCount; ++t) values.push_back(SeriesValues(run, kReportTimingSeries[t]));
    // Per frame: each shadow pass that ran measured once a frame, so the i-th values belong together.
    size_t framesMeasured = 0;
    // Adding the i-th values of several passes makes sense only if each pass has one value per
    // frame. When the counts differ, the per-frame costs stay empty instead of mixing frames.
    bool aligned = true;
    for (int t = 0; t < kReportShadowPassCount; ++t) {
      if (values[t].empty()) continue;
      if (framesMeasured && values[t].size() != framesMeasured) aligned = false;
      framesMeasured = std::max(framesMeasured, values[t].size());
    }
    // Sums across passes frame by frame: values {1.0, 1.2} and {0.5, 0.4} give costs {1.5, 1.6}.
    // The spread of these sums is the spread of the whole cost, which the passes' separate spreads
    // would not give.
    std::vector<double> costs;
    for (size_t i = 0; aligned && i < framesMeasured; ++i) {
      double sum = 0.0;
      for (int t = 0; t < kReportShadowPassCount; ++t)
        if (!values[t].empty()) sum += values[t][i];
      costs.push_back(sum);
    }
    // A scratch case, filled with this run's medians so that ShadowCost() can add up the passes by
    // the same rule the finished case uses.
    SReportCase single;
    for (int t = 0; t < kReportTimingCount; ++t) {
      single.Milliseconds[t] = Spread(values[t]).Median;
      seriesMedians[t].push_back(single.Milliseconds[t]);
    }
    costMedians.push_back(single.ShadowCost());
    frameMedians.push_back(single.Milliseconds[kReportTimingCount - 1]);
    // Each run overwrites these two, which is harmless because they are read below only when there
    // was a single run.
    frameCosts = costs;
    frames = values[kReportTimingCount - 1];
  }
  // With one run this is the median of a single number, so the run's own median passes through.
  // With three runs of medians 2.0, 2.4 and 2.1 the case gets 2.1.
  for (int t = 0; t < kReportTimingCount; ++t) c.Milliseconds[t] = Spread(seriesMedians[t]).Median;
  const SSpread cost = runs.size() > 1 ? Spread(costMedians) : Spread(frameCosts);
  const SSpread frame = runs.size() > 1 ? Spread(frameMedians) : Spread(frames);
  c.ShadowCostMin = cost.min;
  c.ShadowCostMax = cost.max;
  c.FrameMin = frame.min;
  c.FrameMax = frame.max;
}

// The page's header: where and when the report was made, and from which build.
std::vector<std::string> MachineLines(const gfx::Device* device) {
  // A null device only drops the GPU line. Sources under /proc that cannot be read likewise leave
  // their part out of the machine line.
  std::vector<std::string> lines;
  utsname name{};
  std::string machine = uname(&name) == 0 ? std::string(name.nodename) + ", " + name.sysname + " " +
                                                name.release + " " + name.machine
                                          : std::string("unknown machine");
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // rfind with position 0 tests whether the line starts with the text. Linux repeats this entry
    // for each logical processor, so the loop stops after the first.
    if (line.rfind("model name", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) machine += ", " + line.substr(line.find_first_not_of(' ', colon + 1));
    break;
  }
  machine += ", " + std::to_string(std::thread::hardware_concurrency()) + " hardware threads (" +
             std::to_string(platform::AvailableCpuCount()) + " for this process)";
  std::ifstream loadavg("/proc/loadavg");
  double load = 0.0;
  // The first number in /proc/loadavg is the one-minute load average. It is kept with the results
  // because other work on the machine can disturb the timings.
  if (loadavg >> load) {
    char text[64];
    std::snprintf(text, sizeof(text), ", load %.1f at the start", load);
    machine += text;
  }
  lines.push_back("Machine: " + machine);
  if (device) lines.push_back("GPU: " + device->AdapterDescription());
  lines.push_back(std::string("Build: penumbrix-run ") + kRunVersion + " (commit " + kRunCommit + "), " +
                  PENUMBRIX_BUILD_TYPE + " build");
  char date[64];
  const std::time_t now = std::time(nullptr);
  // gmtime gives UTC, which the format string states literally, so the two belong together.
  std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  lines.push_back(std::string("Date: ") + date);
  return lines;
}

// Runs the chart script on the CSV; true when it wrote the chart.
bool DrawChart(const std::string& csvPath, const std::string& chartPath) {
  // The interpreter is started by its full path, without a shell or a PATH search, so spaces in
  // the paths need no quoting. The child inherits the standard streams, and its own messages
  // appear before the one printed here.
  const std::string script = PENUMBRIX_REPORT_CHART_SCRIPT;
  std::vector<std::string> args = {"/usr/bin/python3", script, "--out", chartPath, csvPath};
  // These pointers refer to the strings in args, so args must stay unchanged until the process has
  // been started. The exec convention requires the closing null.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "penumbrix-run: could not start %s for the chart\n", argv[0]);
    return false;
  }
  int status = 0;
  // A signal may interrupt the wait without the child having ended, so EINTR waits again;
  // otherwise status would be read before it was set.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code, so a normal exit is tested before the code is
  // looked at.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "penumbrix-run: %s did not draw the chart (see above)\n", script.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Failing to create the folder or to set up the renderer ends the run at once, and so does an
// unwritable page at the end. Other failures set status to 1 and the remaining work goes on, so a
// report can exist although the exit code is 1.
int RunReport(const SRunOptions& options, const std::string& startFolder, const SReportProgress& progress) {
  const std::string folder = Absolute(startFolder, options.Report);
  if (!MakeFolders(folder)) {
    fprintf(stderr, "penumbrix-run: could not create the report folder %s\n", folder.c_str());
    return 1;
  }
  const uint32_t width = options.SizeGiven ? options.Width : kDefaultWidth;
  const uint32_t height = options.SizeGiven ? options.Height : kDefaultHeight;

  // Scenes in command-line order, each once (-1: the --obj files); suns as given or the three
  // defaults.
  std::vector<int32_t> scenes;
  // All --obj files together form one scene, and it goes ahead of the numbered ones.
  if (!options.Objs.empty()) scenes.push_back(-1);
  // The scene choice arrives as ordinary settings of g_RenderScene. Repeats are dropped at their
  // second appearance: 2, 0, 2 measures 2 and then 0.
  for (const SRunSetting& s : options.Settings)
    if (s.Tweakable == &g_RenderScene && std::find(scenes.begin(), scenes.end(), s.Index) == scenes.end())
      scenes.push_back(s.Index);
  // Reached only when neither a scene nor an --obj file was given.
  if (scenes.empty())
    for (int32_t i = 0; i < g_RenderScene.OptionCount(); ++i) scenes.push_back(i);
  // Yaw and pitch carry separate preset flags because the default low and high suns keep the
  // scene's yaw and replace only the pitch. A value whose flag is set is ignored.
  struct SSun {
    std::string Label;
    bool PresetYaw = true;
    bool PresetPitch = true;
    float Yaw = 0.0f;
    float Pitch = 0.0f;
  };
  std::vector<SSun> suns;
  for (const SRunSun& sun : options.Suns)
    suns.push_back({sun.Label, sun.Preset, sun.Preset, sun.Yaw, sun.Pitch});
  if (suns.empty())
    suns = {{"preset", true, true, 0.0f, 0.0f},
            {"low", true, false, 0.0f, kLowSunPitch},
            {"high", true, false, 0.0f, kHighSunPitch}};

  CHeadlessScene headless;
  std::string error;
  if (!headless.Init(width, height, error)) {
    fprintf(stderr, "penumbrix-run: %s\n", error.c_str());
    return 1;
  }
  CRenderer& renderer = headless.Renderer();
  renderer.SetHudShown(!options.NoHud);
  auto say = [&](const std::string& line) {
    if (progress.print)
      progress.print(line);
    else
      printf("%s\n", line.c_str());
  };
  auto complain = [&](const std::string& line) {
    if (progress.error)
      progress.error(line);
    else
      fprintf(stderr, "penumbrix-run: %s\n", line.c_str());
  };
  // g_RenderScene is left out because the scene loop below loads each chosen scene itself. The
  // remaining settings are in place before the first load.
  for (const SRunSetting& s : options.Settings)
    if (s.Tweakable != &g_RenderScene) s.Tweakable->SetIndex(s.Index);
  // Set after the user's settings so that it wins over them: the comparison needs the mask that
  // the deferred mode leaves.
  g_DeferredShadows.SetIndex(kDeferredShadowsIndex);

  // Five scenes, three suns and three methods make 45. Second runs at a covering scale are not
  // counted, so the table can hold more rows than this number.
  const size_t caseCount = scenes.size() * suns.size() * std::size(kMethods);
  size_t caseNumber = 0;
  int status = 0;
  std::vector<SReportCase> cases;
  CEmbreeShadowReference embree;
  // Kept for the whole report, not per scene, so that image names stay unique across the folder.
  std::set<std::string> usedNames;
  const std::string csvPath = folder + "/report.csv";
  const auto start = std::chrono::steady_clock::now();
  // Collected before the first case is measured, so the load figure does not include the report's
  // own rendering and ray casting.
  const std::vector<std::string> header = MachineLines(renderer.GetGpu().Device.Get());

  // These three are set by the scene loop and read by measure: the name for labels, whether the
  // instances move, and whether Embree currently holds a usable copy of the scene.
  std::string currentScene;
  bool animated = false;
  bool built = false;
  // Measures one case with the current tweakables and appends it to cases; returns the smallest
  // covering g_ShadowScale index for it (CoveringShadowScale), -1 when it compared nothing, -2
  // when the case could not be measured.
  auto measure = [&](const SMethod& method, const SSun& sun, float yaw, float pitch,
                     bool covering) -> int32_t {
    // The scale is named only for the second run, which tells its progress and messages apart from
    // the first run of the same case.
    const std::string label =
        currentScene + " " + sun.Label + " " + method.Name +
        (covering ? " at g_ShadowScale " + g_ShadowScale.SelectedText() : std::string());
    // The caller has already counted this case, so one is subtracted: the first case starts at 0.
    // A second run shows the same fraction as the first.
    progress.show(label, static_cast<double>(caseNumber - 1) / static_cast<double>(caseCount));
    renderer.GetSunCamera().SetAngles(yaw, pitch);
    g_ShadowMethod.SetIndex(method.Index);

    // The values read back in the first two ticks belong to earlier frames; the last two
    // ticks bring in those of the last two measured frames. With --repeat each run is measured
    // the same way; the case keeps every run's values.
    CTimingCollector timings;
    std::vector<std::vector<CTimingCollector::SSeriesValues>> runs;
    bool rendered = true;
    for (uint32_t run = 0; run < options.Repeat && rendered; ++run) {
      timings.ClearValues();
      // With 10 frames this ticks 12 times, and the values gathered up to i = 1 are thrown away. A
      // failed tick ends both loops through rendered.
      for (uint32_t i = 0; i < options.Frames + 2 && rendered; ++i) {
        rendered = headless.Tick();
        timings.Observe(g_GPUTimer);
        if (i < 2) timings.ClearValues();
      }
      runs.push_back(timings.Series());
    }
    SShadowFrame frame;
    readback::SImage screenshot;
    // The capture follows the last tick, so mask, depth and back buffer belong to one frame. Equal
    // sizes are required because mask and screenshot are combined pixel by pixel below.
    if (!rendered || !headless.Capture(frame, error) || !headless.ReadBackBuffer(screenshot) ||
        screenshot.Width != frame.Width || screenshot.Height != frame.Height) {
      // The bar is removed before the message is written, so that the two do not share a line.
      progress.clear();
      complain(label + ": " +
               (rendered ? (error.empty() ? "the back buffer could not be read back" : error)
                         : std::string("a shader failed to compile (see the messages above)")));
      status = 1;
      return -2;
    }
    // Moving instances have changed place during the ticks, so Embree is rebuilt here, after the
    // capture, to match the captured frame. A scene at rest keeps the build made when it was
    // loaded.
    if (animated) built = embree.Build(renderer.GetScene(), &renderer.GetQuadMesh(), renderer.GetQuadWorld());
    if (!built) {
      progress.clear();
      complain(label + ": Embree could not be set up");
      status = 1;
      return -2;
    }
    // Pixels outside the light box are decided by rays as well, so what a shadow map misses there
    // counts as error instead of being left out.
    const SReferenceMask exact = ComputeReferenceMask(embree, frame, EOutsideLightBox::kCastRays);

    SReportCase c;
    c.Scene = currentScene;
    c.Sun = sun.Label;
    // The angles are read from the camera that rendered the frame, so a preset sun is recorded
    // with real numbers too.
    c.SunYaw = renderer.GetSunCamera().Yaw;
    c.SunPitch = renderer.GetSunCamera().Pitch;
    c.Method = method.Name;
    c.ShadowScale = g_ShadowScale.SelectedText();
    c.Covering = covering;
    c.CoveredPixels = exact.Geometry();
    SetCaseErrors(c, exact, frame.Mask);
    SetCaseTimings(c, runs);
    // Suns given as different angles may share a slug ("-1,0.5" and "1,0.5"): number repeats.
    const std::string slug = std::string(method.Slug) + (covering ? "-scale-" + FileSlug(c.ShadowScale) : "");
    // FileSlug turns both "-1,0.5" and "1,0.5" into "1-0-5", so the second one's pcf image has
    // "1-0-5-2-pcf" in its name. The scale in the slug keeps a second run from overwriting the
    // images of the first.
    std::string base = FileSlug(currentScene) + "-" + FileSlug(sun.Label) + "-" + slug;
    for (int n = 2; !usedNames.insert(base).second; ++n)
      base = FileSlug(currentScene) + "-" + FileSlug(sun.Label) + "-" + std::to_string(n) + "-" + slug;
    c.Screenshot = base + ".png";
    c.Mask = base + "-mask.png";
    c.ErrorImage = base + "-error.png";
    std::vector<uint8_t> errorImage = ErrorOverlayImage(exact, frame.Mask, screenshot.Texels);
    // Drawn after the overlay, so the outline covers the error colours where they meet.
    DrawLightBoxOutline(exact, errorImage);
    // Writing stops at the first image that fails. The case is still added to the table, since its
    // numbers do not depend on the files.
    const bool written = readback::WriteColourPng(screenshot, folder + "/" + c.Screenshot) &&
                         WriteGreyPng(folder + "/" + c.Mask, frame.Width, frame.Height, frame.Mask) &&
                         WriteRgbaPng(folder + "/" + c.ErrorImage, frame.Width, frame.Height, errorImage);
    if (!written) {
      progress.clear();
      complain(label + ": the images could not be written to " + folder);
      status = 1;
    }
    cases.push_back(c);
    // The table so far, so that a run cut short keeps what it measured.
    WriteText(csvPath, FormatReportCsv(cases));
    // The line is cut at the buffer's size if the scene and sun names are very long.
    if (progress.Lines) {
      const SReportErrors total = c.Total();
      char line[512];
      std::snprintf(
          line, sizeof(line),
          "case %zu/%zu %s: error %.3f %% (false shadow %.3f %%, false light %.3f %%), %.1f %% in the "
          "light box, shadow passes %.2f ms (%.2f-%.2f), frame %.2f ms (%.2f-%.2f)",
          caseNumber, caseCount, label.c_str(), total.Percent(total.Wrong()),
          total.Percent(total.FalseShadow), total.Percent(total.FalseLight), c.InsideLightBoxPercent(),
          c.ShadowCost(), c.ShadowCostMin, c.ShadowCostMax, c.Milliseconds[kReportTimingCount - 1],
          c.FrameMin, c.FrameMax);
      say(line);
    }
    // The index passed must be the scale the frame was rendered with, as the result is scaled up
    // from it. The caller therefore restores g_ShadowScale only after this returns.
    return CoveringShadowScale(exact, frame.Constants.LightViewProj, g_ShadowScale.Index,
                               g_ShadowScale.OptionCount());
  };

  for (int32_t sceneIndex : scenes) {
    const bool objScene = sceneIndex < 0;
    const std::string sceneName = objScene ? ObjSceneName(options.Objs.front())
                                           : g_RenderScene.Options[static_cast<size_t>(sceneIndex)];
    // Here caseNumber is the count of cases already finished, so nothing is subtracted as in
    // measure.
    progress.show("loading " + sceneName, static_cast<double>(caseNumber) / static_cast<double>(caseCount));
    // For --obj files a successful load is not enough: the meshes are checked afterwards, with the
    // latest debug lines at hand to explain a failure.
    const bool loaded =
        objScene ? headless.LoadMeshScene(ObjMeshSources(options, startFolder, progress.RuntimeFolder),
                                          options.LoadFrames, error) &&
                       CheckObjMeshes(
                           renderer,
                           progress.recentDebug ? progress.recentDebug() : std::vector<std::string>(), error)
                 : headless.LoadScene(sceneIndex, options.LoadFrames, error);
    if (!loaded) {
      progress.clear();
      complain(sceneName + " not measured: " + error);
      status = 1;
      // The skipped cases are counted as done, so the numbering and the bar stay in step with
      // caseCount.
      caseNumber += suns.size() * std::size(kMethods);
      continue;
    }
    // Placement comes before the Embree build and before the preset angles are read, so both see
    // its result. Its notes do not change the exit code.
    if (objScene)
      for (const std::string& note : PlaceObjScene(renderer, true)) complain("note: " + note);
    // The instances stay where the load left them unless g_Animate moves them every frame.
    animated = g_Animate.Index != 0;
    // One build serves all suns and methods of a scene at rest. If it fails, measure reports it
    // for each case; for an animated scene it stays false until measure builds.
    built = !animated && embree.Build(renderer.GetScene(), &renderer.GetQuadMesh(), renderer.GetQuadWorld());
    currentScene = sceneName;
    // Read before the first case, because measure overwrites the camera's angles and the later
    // suns still need the scene's own.
    const float presetYaw = renderer.GetSunCamera().Yaw;
    const float presetPitch = renderer.GetSunCamera().Pitch;

    for (const SSun& sun : suns) {
      const float yaw = sun.PresetYaw ? presetYaw : sun.Yaw;
      const float pitch = sun.PresetPitch ? presetPitch : sun.Pitch;
      for (const SMethod& method : kMethods) {
        ++caseNumber;
        const int32_t presetScale = g_ShadowScale.Index;
        // A result of 0 or more also means that the case was appended, so cases.back() is this
        // case. Both negative results skip the second run.
        const int32_t covering = measure(method, sun, yaw, pitch, false);
        // A shadow-map case whose light box leaves compared pixels outside runs again at the
        // smallest scale whose box holds them all; the summary ranks that one.
        if (covering >= 0 && method.ShadowMap && covering != presetScale && !cases.empty()) {
          SReportCase& preset = cases.back();
          // A larger box is tried when compared pixels fell outside, a smaller one when the preset
          // box is bigger than needed. With the preset at index 4 and a result of 7, the second
          // run uses 7.
          if (preset.Outside.Compared > 0 || covering < presetScale) {
            preset.Ranked = false;
            g_ShadowScale.SetIndex(covering);
            // A result of -2 means that nothing was appended, so the last case is still the preset
            // one and gets its rank back. The reference taken above is not used again here, since
            // appending may move the vector's elements.
            if (measure(method, sun, yaw, pitch, true) < -1) cases.back().Ranked = true;
            // Written again because the rank may have changed after measure wrote the table.
            WriteText(csvPath, FormatReportCsv(cases));
            // The next method and sun must start from the preset scale again.
            g_ShadowScale.SetIndex(presetScale);
          }
        }
      }
    }
  }
  progress.clear();

  char description[512];
  std::snprintf(
      description, sizeof(description),
      "%zu cases at %ux%u, GPU times the medians of %u frames per case (min-max beside them%s), %.0f s "
      "in all. Errors are "
      "shares of the compared pixels (covered pixels where the exact shadow is decided: not "
      "silhouettes, grazing light, contact within the bias or the border of the light box); the "
      "exact shadow is one Embree ray per pixel from the surface the depth gives, toward the "
      "sun. Shadow passes: Shadowmaps + ShadowMaskPS, or BuildInstancesGrid + RaycastShadowCS.",
      cases.size(), width, height, options.Frames,
      options.Repeat > 1 ? (", over " + std::to_string(options.Repeat) + " runs each").c_str() : "",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  // Writes the table even when no case succeeded, leaving just the header line. A failure to write
  // is reported here, unlike in the writes along the way.
  if (!WriteText(csvPath, FormatReportCsv(cases))) {
    complain("could not write " + csvPath);
    status = 1;
  }
  const std::string chartPath = folder + "/chart.png";
  // The chart script reads the CSV, so the CSV has to be written first. Without cases the script
  // is not started, and the missing chart makes the exit code 1.
  const bool chart = !cases.empty() && DrawChart(csvPath, chartPath);
  if (!chart) status = 1;
  const std::string htmlPath = folder + "/index.html";
  // The page refers to the chart and the images by bare file name, so the folder can be moved as a
  // whole. An empty name leaves the chart out.
  if (!WriteText(htmlPath, FormatReportHtml(cases, description, chart ? "chart.png" : "", header))) {
    complain("could not write " + htmlPath);
    return 1;
  }
  say("report: " + htmlPath);
  return status;
}
