// penumbrix-run --report on one scene at a small size: the files it writes, one CSV row per case,
// the ray-cast method's error next to the reference test's own measure of the same frame, and
// index.html loaded in headless Chromium (its screenshot must not be blank). The report is kept
// under artifacts/run-report/.
#include <gtest/gtest.h>

#ifdef PENUMBRIX_REFERENCE_NO_EMBREE

TEST(RunReport, NeedsEmbree) { GTEST_SKIP() << "Embree 3 was not found at configure time"; }

#else

#include <stb/stb_image.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reference/embree_reference.h"
#include "reference/headless_scene.h"
#include "reference/shadow_comparison.h"
#include "ui/tweakable.h"

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr int32_t kSceneIndex = 2;  // SingleHouse: the quickest to load and render
const char* const kScene = "SingleHouse";
const std::string kFolder = std::string(PENUMBRIX_SOURCE_DIR) + "/artifacts/run-report";
const char* const kMethods[] = {"ShadowmapPCF", "ShadowmapArea", "BHV Raycast"};
const char* const kSuns[] = {"preset", "6.23,1.05"};

// Runs a command (argv[0] a path) with its output appended to log; its exit code, or -1.
int RunCommand(const std::vector<std::string>& args, const std::string& log, const std::string& folder = "") {
  std::fflush(stdout);  // or the child's freopen writes what is buffered a second time
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    if (!freopen(log.c_str(), "a", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Splits one CSV line (fields with commas come quoted, as the runner writes them).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// report.csv as one map from column to value per row.
std::vector<std::map<std::string, std::string> > ReadCsv(const std::string& path) {
  std::istringstream text(ReadFile(path));
  std::string line;
  std::vector<std::map<std::string, std::string> > rows;
  if (!std::getline(text, line)) return rows;
  const std::vector<std::string> header = CsvFields(line);
  while (std::getline(text, line)) {
    const std::vector<std::string> fields = CsvFields(line);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
    row["#fields"] = std::to_string(fields.size()) + " of " + std::to_string(header.size());
    rows.push_back(row);
  }
  return rows;
}

// Width and height of a PNG file, 0 x 0 when it is not one.
void PngSize(const std::string& path, int& width, int& height) {
  int channels = 0;
  width = height = 0;
  if (!stbi_info(path.c_str(), &width, &height, &channels)) width = height = 0;
}

class RunReportTest : public ::testing::Test {
 protected:
  // One report for the checks below (each test runs in a process of its own under ctest).
  void SetUp() override {
    const std::string log = kFolder + "/runner.log";
    std::remove((kFolder + "/report.csv").c_str());
    std::remove((kFolder + "/index.html").c_str());
    mkdir(kFolder.c_str(), 0755);
    std::remove(log.c_str());
    std::vector<std::string> args = {PENUMBRIX_RUN_EXE, "--report", kFolder,    "--scene", kScene,
                                     "--size",          "320x180",  "--frames", "3"};
    for (const char* sun : kSuns) {
      args.push_back("--sun");
      args.push_back(sun);
    }
    exitCode_ = RunCommand(args, log, PENUMBRIX_SOURCE_DIR);
    output_ = ReadFile(log);
  }

  void ExpectFilesAndRows();
  void ExpectReferenceMeasure();
  void ExpectPageRenders();

  int exitCode_ = -1;
  std::string output_;
};

TEST_F(RunReportTest, OneSceneAtSmallSize) {
  ASSERT_EQ(exitCode_, 0) << output_;
  {
    SCOPED_TRACE("files and rows");
    ASSERT_NO_FATAL_FAILURE(ExpectFilesAndRows());
  }
  {
    SCOPED_TRACE("ray-cast error as the reference test measures it");
    ASSERT_NO_FATAL_FAILURE(ExpectReferenceMeasure());
  }
  {
    SCOPED_TRACE("the page in headless Chromium");
    ASSERT_NO_FATAL_FAILURE(ExpectPageRenders());
  }
}

// The page, the chart, one CSV row per case and three images of each.
void RunReportTest::ExpectFilesAndRows() {
  EXPECT_NE(output_.find("report: " + kFolder + "/index.html\n"), std::string::npos) << output_;
  EXPECT_TRUE(Exists(kFolder + "/index.html"));
  int width = 0, height = 0;
  PngSize(kFolder + "/chart.png", width, height);
  EXPECT_GT(width, 0) << "chart.png";

  const auto rows = ReadCsv(kFolder + "/report.csv");
  // One row per sun and method at the preset scale, and one more for each shadow-map case whose
  // light box left compared pixels outside (or was larger than needed): the same case at the
  // smallest g_ShadowScale whose box holds the view, ranked in its place.
  size_t presetRows = 0;
  std::map<std::string, const std::map<std::string, std::string>*> preset, covering;
  for (const auto& row : rows) {
    const std::string key = row.at("Sun") + "|" + row.at("Method");
    (row.at("Covering") == "1" ? covering : preset)[key] = &row;
    if (row.at("Covering") == "0") ++presetRows;
  }
  ASSERT_EQ(presetRows, std::size(kSuns) * std::size(kMethods));
  ASSERT_EQ(rows.size(), presetRows + covering.size());
  for (const auto& [key, row] : preset) {
    SCOPED_TRACE(key);
    const bool shadowMap = row->at("Method") != "BHV Raycast";
    const bool outside = std::atol(row->at("OutsideCompared").c_str()) > 0;
    EXPECT_EQ(row->at("ShadowScale"), "1.10");
    if (!shadowMap || !covering.count(key)) {
      EXPECT_TRUE(!shadowMap || !outside)
          << "a shadow-map case with pixels outside its box has a covering row";
      EXPECT_EQ(row->at("Ranked"), "1");
      continue;
    }
    const auto& cover = *covering.at(key);
    EXPECT_EQ(row->at("Ranked"), "0");
    EXPECT_EQ(cover.at("Ranked"), "1");
    EXPECT_NE(cover.at("ShadowScale"), "1.10");
    EXPECT_GE(std::atof(cover.at("InLightBox(%)").c_str()), std::atof(row->at("InLightBox(%)").c_str()));
    if (cover.at("ShadowScale") != "3.00") {
      EXPECT_EQ(cover.at("OutsideCompared"), "0");
    }
  }
  std::set<std::string> cases;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at("Sun") + " " + row.at("Method"));
    EXPECT_EQ(row.at("#fields"), std::to_string(row.size() - 1) + " of " + std::to_string(row.size() - 1));
    EXPECT_EQ(row.at("Scene"), kScene);
    cases.insert(row.at("Sun") + "|" + row.at("Method"));
    for (const char* column : {"Screenshot", "Mask", "ErrorImage"}) {
      PngSize(kFolder + "/" + row.at(column), width, height);
      EXPECT_EQ(width, static_cast<int>(kWidth)) << row.at(column);
      EXPECT_EQ(height, static_cast<int>(kHeight)) << row.at(column);
    }
    // Each method has the GPU times of its own passes and of the frame.
    const bool raycast = row.at("Method") == "BHV Raycast";
    EXPECT_EQ(row.at("RaycastShadowCS(ms)").empty(), !raycast);
    EXPECT_EQ(row.at("ShadowMaskPS(ms)").empty(), raycast);
    EXPECT_GT(std::atof(row.at("FrameTimeGPU(ms)").c_str()), 0.0);
    EXPECT_GT(std::atof(row.at("ShadowCost(ms)").c_str()), 0.0);
    EXPECT_GT(std::atol(row.at("ComparedPixels").c_str()), static_cast<long>(kWidth * kHeight / 5));
  }
  for (const char* sun : kSuns)
    for (const char* method : kMethods)
      EXPECT_TRUE(cases.count(std::string(sun) + "|" + method)) << sun << method;
}

// The ray-cast row of the preset sun holds the counts the reference test takes from the same
// frame: the same comparison inside the light box (where both decide by rays), the same
// compared pixels in all, and below 1 % wrong.
void RunReportTest::ExpectReferenceMeasure() {
  const auto rows = ReadCsv(kFolder + "/report.csv");
  const std::map<std::string, std::string>* raycast = nullptr;
  for (const auto& row : rows)
    if (row.at("Sun") == "preset" && row.at("Method") == "BHV Raycast") raycast = &row;
  ASSERT_NE(raycast, nullptr);

  CHeadlessScene scene;
  std::string error;
  ASSERT_TRUE(scene.Init(kWidth, kHeight, error)) << error;
  ASSERT_TRUE(scene.LoadScene(kSceneIndex, 400, error)) << error;
  g_ShadowMethod.SetIndex(3);
  ASSERT_TRUE(scene.Tick());
  SShadowFrame frame;
  ASSERT_TRUE(scene.Capture(frame, error)) << error;
  CEmbreeShadowReference embree;
  ASSERT_TRUE(embree.Build(scene.Renderer().GetScene(), &scene.Renderer().GetQuadMesh()));
  const SReferenceMask reference = ComputeReferenceMask(embree, frame);
  const SAgreement all = CompareWithReference(reference, frame.Mask);
  const SAgreement inside = CompareWithReference(reference, frame.Mask, ELightBoxRegion::kInside);
  std::printf("[ reference ] %s %ux%u raycast: %s\n", kScene, kWidth, kHeight, all.Describe().c_str());
  ASSERT_GT(inside.Compared, 0u);

  EXPECT_EQ(raycast->at("InsideCompared"), std::to_string(inside.Compared));
  EXPECT_EQ(raycast->at("InsideFalseShadow"), std::to_string(inside.ExtraShadow));
  EXPECT_EQ(raycast->at("InsideFalseLight"), std::to_string(inside.ExtraLight));
  EXPECT_EQ(raycast->at("ComparedPixels"), std::to_string(all.Compared));
  char percent[32];
  std::snprintf(percent, sizeof(percent), "%.4f", 100.0 * all.ErrorFraction());
  EXPECT_EQ(raycast->at("Error(%)"), percent);
  EXPECT_LT(std::atof(raycast->at("Error(%)").c_str()), 1.0);
}

// The page loads in a real browser: a screenshot of it has text, table lines and images.
void RunReportTest::ExpectPageRenders() {
  const std::string chromium = "/usr/bin/chromium";
  ASSERT_EQ(access(chromium.c_str(), X_OK), 0)
      << chromium << " is missing: scripts/install-deps.sh installs it";
  const std::string profile = kFolder + "/chromium-profile";
  const std::string shot = kFolder + "/page.png";
  RunCommand({"/bin/rm", "-rf", profile}, "/dev/null");
  std::remove(shot.c_str());
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--window-size=1280,900",
                                   "--screenshot=" + shot,
                                   "file://" + kFolder + "/index.html"};
  if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  const std::string log = kFolder + "/chromium.log";
  std::remove(log.c_str());
  EXPECT_EQ(RunCommand(args, log), 0) << ReadFile(log);
  RunCommand({"/bin/rm", "-rf", profile}, "/dev/null");

  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 3);
  ASSERT_NE(pixels, nullptr) << "no screenshot: " << ReadFile(log);
  // Not blank: many colours (text, chart, thumbnails), and much of the page not background.
  std::map<uint32_t, size_t> colours;
  const size_t count = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < count; ++i)
    ++colours[(uint32_t{pixels[3 * i]} << 16) | (uint32_t{pixels[3 * i + 1]} << 8) | pixels[3 * i + 2]];
  stbi_image_free(pixels);
  size_t commonest = 0;
  for (const auto& [colour, n] : colours) commonest = std::max(commonest, n);
  EXPECT_GE(colours.size(), 64u);
  EXPECT_LT(static_cast<double>(commonest), 0.9 * static_cast<double>(count)) << "mostly one colour";
}

}  // namespace

#endif  // PENUMBRIX_REFERENCE_NO_EMBREE
