/*
 * Drives whole benchmark runs without a renderer and checks the tweakables used at each step, the
 * CSV files under Stats and the state left behind. A test selects g_BenchmarkType, calls
 * StartSelected and lets SFakeFrameLoop record samples and end frames until Running turns false;
 * the files are then read from a temporary working directory. g_Benchmark and the tweakables are
 * globals that outlive a test, so tests set the type before starting and put settings back at the
 * end.
 */
#include "measure/benchmark.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "geometry/line_reader.h"
#include "measure_support.h"
#include "platform/platform.h"
#include "test_file_size_limit.h"
#include "ui/tweakable.h"

namespace {

// Stands in for the frame loop: each frame records what the frame tick would (a few
// samples) and then ends the frame. `observe` sees every frame of the recorded pass with the
// tweakables it renders with.
struct SFakeFrameLoop {
  std::function<void(uint32_t step)> observe;
  // Counts the frames of both passes together.
  int Frames = 0;

  void Run() {
    while (g_Benchmark.Running) {
      // Called before the frame's own samples and before EndFrame, so the observer sees the
      // tweakables of this step and can add samples of its own to it.
      if (g_Benchmark.Pass == 1 && observe) observe(g_Benchmark.Step);
      const uint32_t step = g_Benchmark.Step;
      g_Benchmark.AddSample({InternName("Progress"), step, static_cast<float>(step)});
      g_Benchmark.AddSample({InternName("StackMode"), step, static_cast<float>(g_StackMode.Index)});
      g_Benchmark.AddSample({InternName("ThreadMode"), step, static_cast<float>(g_ThreadMode.Index)});
      g_Benchmark.AddSample({InternName("BVHStackSize"), step, static_cast<float>(g_BVHStackSize.Index)});
      // A frame time arrives three steps after the step it belongs to. A pass therefore runs three
      // steps longer than its frame count: with 300 frames, step 302 delivers the time of step
      // 299. The condition also keeps the unsigned subtraction from wrapping.
      if (step >= 3) g_Benchmark.AddSample({InternName("FrameTime(ms)"), step - 3, 10.0f});
      g_Benchmark.EndFrame();
      // Stops a run that never ends. The longest run here takes 2006 frames, well below the limit.
      // ASSERT_LT returns from Run, which therefore has to be void.
      ASSERT_LT(++Frames, 10000);
    }
  }
};

class BenchmarkRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The option list is global and survives from test to test, so it is filled only once per
    // process.
    if (g_ShadowScale.OptionCount() == 0) AddShadowScaleOptions();
    // The benchmark writes to the relative folder Stats, so each test gets its own folder by
    // changing the working directory.
    cwd_ = std::make_unique<CScopedWorkingDirectory>(dir_.Root());
  }
  // Ends the scoped working directory while dir_ still exists.
  void TearDown() override { cwd_.reset(); }

  // Starts the run for the type currently selected. The selected text becomes part of the file
  // names, as in "Benchmark  1 StackMode.csv".
  void StartSelected() {
    const uint32_t frames = g_BenchmarkType.Index == kBenchmarkGroupSizeConfig
                                ? kBenchmarkFramesGroupSizeConfig
                                : kBenchmarkFramesDefault;
    g_Benchmark.Start(g_BenchmarkType.SelectedText().c_str(), frames);
  }

  CTempDirectory dir_;
  std::unique_ptr<CScopedWorkingDirectory> cwd_;
};

// One expected setting: at Step of a run of Type, the tweakable must stand at this option index,
// which is not the option's value.
struct SSweepCheck {
  int Type;
  uint32_t Step;
  CTweakable* Tweakable;
  int32_t ExpectedIndex;
};

TEST_F(BenchmarkRun, SweepsSetTheirTweakablesAtTheListedSteps) {
  // The steps sit around the points where a sweep changes. The alignment spike run moves
  // g_PauseMode at 10, 20 and 30 and is back at 0 by step 31; the shadow scale run reaches index
  // 29 at step 218 and holds it. Steps from 300 on in the shorter runs belong to the three extra
  // steps that wait for late frame times.
  const SSweepCheck checks[] = {
      {kBenchmarkAlignmentSpike, 9, &g_PauseMode, 0},
      {kBenchmarkAlignmentSpike, 10, &g_PauseMode, 1},
      {kBenchmarkAlignmentSpike, 20, &g_PauseMode, 2},
      {kBenchmarkAlignmentSpike, 30, &g_PauseMode, 3},
      {kBenchmarkAlignmentSpike, 31, &g_PauseMode, 0},
      {kBenchmarkShadowScale, 217, &g_ShadowScale, 28},
      {kBenchmarkShadowScale, 218, &g_ShadowScale, 29},
      {kBenchmarkShadowScale, 302, &g_ShadowScale, 29},
      {kBenchmarkGroupSizeConfig, 250, &g_ComputeExtentX, 2},
      {kBenchmarkGroupSizeConfig, 250, &g_ComputeExtentY, 4},
      {kBenchmarkGroupSizeConfig, 899, &g_ComputeExtentX, 4},
      {kBenchmarkGroupSizeConfig, 899, &g_ComputeExtentY, 4},
      {kBenchmarkGroupSizeConfig, 950, &g_ComputeExtentY, 4},
      {kBenchmarkBVHStackSize, 0, &g_BVHStackSize, 1},
      {kBenchmarkBVHStackSize, 299, &g_BVHStackSize, 22},
      {kBenchmarkBVHStackSize, 301, &g_BVHStackSize, 23},
      {kBenchmarkStackMode, 60, &g_StackMode, 2},
      {kBenchmarkStackMode, 60, &g_ThreadMode, 0},
      {kBenchmarkStackMode, 60, &g_BVHStackSize, 12},
      {kBenchmarkStackMode, 81, &g_StackMode, 0},
      {kBenchmarkStackMode, 81, &g_ThreadMode, 1},
      {kBenchmarkStackMode, 101, &g_StackMode, 0},
      {kBenchmarkStackMode, 101, &g_ThreadMode, 0},
      {kBenchmarkStackMode, 101, &g_BVHStackSize, 16},
      {kBenchmarkStackMode, 300, &g_BVHStackSize, 20},
  };
  for (int type = 0; type <= 4; ++type) {
    g_BenchmarkType.SetIndex(type);
    g_ShadowMethod.SetIndex(1);  // a user setting the run must restore
    // Filled while the run is going and compared afterwards, because the run restores the
    // tweakables when it ends. A key that is missing later means the step never came up in the
    // recorded pass.
    std::map<std::pair<uint32_t, CTweakable*>, int32_t> seen;
    SFakeFrameLoop loop;
    loop.observe = [&](uint32_t step) {
      for (const auto& c : checks)
        if (c.Type == type && c.Step == step) seen[{step, c.Tweakable}] = c.Tweakable->Index;
    };
    // Taken after the type is selected and before the start, which is the state the run has to
    // bring back.
    const int32_t before[] = {g_PauseMode.Index, g_ShadowScale.Index, g_BVHStackSize.Index,
                              g_StackMode.Index};
    StartSelected();
    loop.Run();
    const uint32_t frames = type == kBenchmarkGroupSizeConfig ? 1000 : 300;
    // Two passes of the frame count plus three steps each: 2 * 303 = 606, or 2 * 1003 = 2006 for
    // the group size run.
    EXPECT_EQ(loop.Frames, static_cast<int>(2 * (frames + 3))) << "type " << type;
    for (const auto& c : checks) {
      if (c.Type != type) continue;
      auto it = seen.find({c.Step, c.Tweakable});
      ASSERT_NE(it, seen.end()) << c.Tweakable->Name << " step " << c.Step;
      EXPECT_EQ(it->second, c.ExpectedIndex) << c.Tweakable->Name << " step " << c.Step;
    }
    // Every tweakable is back where it was when the run started.
    EXPECT_EQ(g_ShadowMethod.Index, 1);
    EXPECT_EQ(g_BenchmarkType.Index, type);
    EXPECT_EQ(g_PauseMode.Index, before[0]);
    EXPECT_EQ(g_ShadowScale.Index, before[1]);
    EXPECT_EQ(g_BVHStackSize.Index, before[2]);
    EXPECT_EQ(g_StackMode.Index, before[3]);
    EXPECT_FALSE(g_Benchmark.Running);
    EXPECT_TRUE(g_Benchmark.Samples.empty());
  }
  // These globals are shared with the tests that run later in the same process.
  g_ShadowMethod.SetIndex(3);
  g_BenchmarkType.SetIndex(kBenchmarkBVHStackSize);
}

TEST_F(BenchmarkRun, WritesTheFilesWithOneRowPerStep) {
  g_BenchmarkType.SetIndex(kBenchmarkStackMode);
  StartSelected();
  SFakeFrameLoop{}.Run();
  // The number is padded to three characters, hence the two spaces before the 1.
  const std::string plain = ReadFileBytes(dir_.Path("Stats/Benchmark  1 StackMode.csv"));
  ASSERT_FALSE(plain.empty());
  // The plain file has the fixed columns of its type, so RaycastShadowCS(ms) is present although
  // the loop never records it. The Unfiltered file below lists only names that were recorded.
  EXPECT_EQ(
      plain.rfind("Progress,StackMode,ThreadMode,BVHStackSize,FrameTime(ms),RaycastShadowCS(ms),\r\n", 0),
      0u);
  // One header line and 300 rows: the samples of the three extra steps get no row.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 1 + 300);
  // The row of step 0: progress 0, stack mode 0, thread mode 0, stack size index 12, 10 ms, and -1
  // for the column without a sample.
  EXPECT_NE(plain.find("\r\n0.00,0.00,0.00,12.00,10.00,-1.00,\r\n"), std::string::npos);
  const std::string unfiltered = ReadFileBytes(dir_.Path("Stats/Benchmark  1 StackMode Unfiltered.csv"));
  EXPECT_EQ(unfiltered.rfind("Progress,StackMode,ThreadMode,BVHStackSize,FrameTime(ms),\r\n", 0), 0u);
  const std::string clustered = ReadFileBytes(dir_.Path("Stats/Benchmark  1 StackMode Clustered.csv"));
  // The clustered file condenses the 300 steps into 15 rows below its header.
  EXPECT_EQ(std::count(clustered.begin(), clustered.end(), '\n'), 1 + 15);
  g_BenchmarkType.SetIndex(kBenchmarkBVHStackSize);
}

TEST_F(BenchmarkRun, FileNumbersAreCountedPerName) {
  std::filesystem::create_directories(dir_.Path("Stats"));
  // One file of any kind is enough to take number 1 for this name, so the whole next run moves on
  // to number 2. Another benchmark name still starts at 1.
  std::ofstream(dir_.Path("Stats/Benchmark  1 StackMode Clustered.csv")) << "x";
  g_BenchmarkType.SetIndex(kBenchmarkStackMode);
  StartSelected();
  SFakeFrameLoop{}.Run();
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("Stats/Benchmark  2 StackMode.csv")));
  g_BenchmarkType.SetIndex(kBenchmarkBVHStackSize);
  StartSelected();
  SFakeFrameLoop{}.Run();
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("Stats/Benchmark  1 BVHStackSize.csv")));
}

TEST_F(BenchmarkRun, AllNumbersTakenWritesNothingAndSaysSo) {
  std::filesystem::create_directories(dir_.Path("Stats"));
  // Only the plain file exists for each number, and that alone must count as taken.
  for (int a = 1; a <= kBenchmarkMaxFileNumber; ++a) {
    char name[64];
    snprintf(name, sizeof(name), "Stats/Benchmark%3d BVHStackSize.csv", a);
    std::ofstream(dir_.Path(name)) << "kept";
  }
  g_BenchmarkType.SetIndex(kBenchmarkBVHStackSize);
  platform::CDebugCapture capture;
  StartSelected();
  SFakeFrameLoop{}.Run();
  EXPECT_NE(capture.Text().find("every file number 1 to 999 is taken for 'BVHStackSize'"), std::string::npos);
  // The old content shows that the run did not fall back on overwriting a number.
  EXPECT_EQ(ReadFileBytes(dir_.Path("Stats/Benchmark  1 BVHStackSize.csv")), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("Stats/Benchmark  1 BVHStackSize Unfiltered.csv")));
  EXPECT_FALSE(g_Benchmark.Running);
}

// The run reports the names of the files it wrote itself: not those other runs left in (or
// write into) the same Stats folder, not a file it could not create.
struct SWrittenCase {
  const char* Name;
  int32_t Type;
  std::vector<std::string> Existing;  // files under Stats/ before the run
  bool StatsIsAFile;                  // Stats cannot be a folder: nothing can be written
  // Compared as a list, so the order counts: Unfiltered first, then the plain file, then Clustered
  // where the type has one.
  std::vector<std::wstring> Written;
  const char* Message = "";  // in the debug output: why a file could not be written
};

// WithParamInterface adds GetParam without bringing in a second ::testing::Test base beside the
// one from BenchmarkRun.
class BenchmarkWrittenFiles : public BenchmarkRun, public ::testing::WithParamInterface<SWrittenCase> {};

TEST_P(BenchmarkWrittenFiles, AreTheFilesOfThisRun) {
  const SWrittenCase& c = GetParam();
  // A plain file of that name stops the run from creating the folder.
  if (c.StatsIsAFile) std::ofstream(dir_.Path("Stats")) << "x";
  if (!c.Existing.empty()) std::filesystem::create_directories(dir_.Path("Stats"));
  for (const std::string& file : c.Existing) std::ofstream(dir_.Path("Stats/" + file)) << "x";
  g_BenchmarkType.SetIndex(c.Type);
  StartSelected();
  // Starting a run must empty the list left by the one before.
  EXPECT_TRUE(g_Benchmark.WrittenFiles.empty());
  platform::CDebugCapture capture;
  SFakeFrameLoop{}.Run();
  EXPECT_EQ(g_Benchmark.WrittenFiles, c.Written);
  EXPECT_NE(capture.Text().find(platform::DisplayPath(std::string(c.Message))), std::string::npos)
      << capture.Text();
  // Being listed is not enough: the names are relative to the working directory and each must
  // exist there.
  for (const std::wstring& file : c.Written)
    EXPECT_TRUE(std::filesystem::exists(dir_.Path(platform::NativePath(file)))) << platform::NativePath(file);
  g_BenchmarkType.SetIndex(kBenchmarkBVHStackSize);
}

// The last argument names each instance after its Name field, so these must be unique and contain
// no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, BenchmarkWrittenFiles,
    ::testing::Values(SWrittenCase{"First",
                                   kBenchmarkBVHStackSize,
                                   {},
                                   false,
                                   {L"Stats\\Benchmark  1 BVHStackSize Unfiltered.csv",
                                    L"Stats\\Benchmark  1 BVHStackSize.csv"}},
                      SWrittenCase{"AfterAnotherRun",
                                   kBenchmarkBVHStackSize,
                                   {"Benchmark  1 BVHStackSize.csv",
                                    "Benchmark  1 BVHStackSize Unfiltered.csv", "Benchmark  1 StackMode.csv"},
                                   false,
                                   {L"Stats\\Benchmark  2 BVHStackSize Unfiltered.csv",
                                    L"Stats\\Benchmark  2 BVHStackSize.csv"}},
                      SWrittenCase{"StackModeWritesThree",
                                   kBenchmarkStackMode,
                                   {},
                                   false,
                                   {L"Stats\\Benchmark  1 StackMode Unfiltered.csv",
                                    L"Stats\\Benchmark  1 StackMode.csv",
                                    L"Stats\\Benchmark  1 StackMode Clustered.csv"}},
                      SWrittenCase{"NothingWritable",
                                   kBenchmarkBVHStackSize,
                                   {},
                                   true,
                                   {},
                                   "WriteStatsFile: cannot create Stats\\Benchmark  1 BVHStackSize "
                                   "Unfiltered.csv (Stats is a file, not a folder)\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A number whose first file appears between the check and the creation (another run
// finishing at the same moment) is not shared: here the name is a link to nowhere, which the
// existence check does not see but an exclusive creation does.
TEST_F(BenchmarkRun, ANumberTakenAfterTheCheckIsLeftToItsOwner) {
  std::filesystem::create_directories(dir_.Path("Stats"));
  const std::string elsewhere = dir_.Path("elsewhere.csv");
  // The error code form does not throw, so a system that refuses symbolic links skips the test
  // instead of failing it.
  std::error_code linkError;
  std::filesystem::create_symlink(elsewhere, dir_.Path("Stats/Benchmark  1 BVHStackSize Unfiltered.csv"),
                                  linkError);
  if (linkError) GTEST_SKIP() << "no symbolic links here: " << linkError.message();
  // Confirms that the check for taken numbers cannot see the link. Otherwise the run would simply
  // pass over number 1 and the failed creation would never be tried.
  ASSERT_FALSE(platform::PathExists(L"Stats\\Benchmark  1 BVHStackSize Unfiltered.csv"));
  g_BenchmarkType.SetIndex(kBenchmarkBVHStackSize);
  StartSelected();
  SFakeFrameLoop{}.Run();
  // Opening the link without exclusive creation would make this file appear.
  EXPECT_FALSE(std::filesystem::exists(elsewhere)) << "nothing written through the other run's name";
  // Losing the first file gives up the whole number, so the plain file moves to 2 as well and the
  // files of one run keep a common number.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("Stats/Benchmark  1 BVHStackSize.csv")));
  EXPECT_FALSE(ReadFileBytes(dir_.Path("Stats/Benchmark  2 BVHStackSize Unfiltered.csv")).empty());
  EXPECT_FALSE(ReadFileBytes(dir_.Path("Stats/Benchmark  2 BVHStackSize.csv")).empty());
  // Giving way to another run counts as normal, not as a failed write.
  EXPECT_FALSE(g_Benchmark.WriteFailed);
}

#ifndef _WIN32  // a full disk is made with a POSIX file-size limit; Windows has none
// Files that do not fit the disk are removed and the run says so (the runner exits 1); each
// file is attempted whatever happened to the one before, and those that fit are written and
// listed.
struct SFullDiskRunCase {
  const char* Name;
  int32_t Type;
  // The limit holds for each file on its own, not for their sum, so a small file can still succeed
  // after a large one has failed.
  rlim_t FreeBytes;
  std::vector<std::wstring> Removed;  // said so and gone
  std::vector<std::wstring> Written;  // the run's files
  int ExtraColumns = 0;               // recorded names beyond the type's list: only in Unfiltered
};

class BenchmarkOnAFullDisk : public BenchmarkRun, public ::testing::WithParamInterface<SFullDiskRunCase> {};

TEST_P(BenchmarkOnAFullDisk, FilesThatDoNotFitAreRemovedAndTheRunFails) {
  const SFullDiskRunCase& c = GetParam();
  g_BenchmarkType.SetIndex(c.Type);
  StartSelected();
  platform::CDebugCapture capture;
  {
    // The limit applies to the whole process, so it lives just in this block: the checks and the
    // second run below work without it.
    penumbrix_test::CFileSizeLimit limit(c.FreeBytes);
    ASSERT_TRUE(limit.Ok());
    SFakeFrameLoop loop;
    // The observer runs in the recorded pass only, which is enough for the extra names to become
    // columns.
    loop.observe = [&](uint32_t step) {
      for (int k = 0; k < c.ExtraColumns; ++k)
        g_Benchmark.AddSample({InternName(("Extra" + std::to_string(k)).c_str()), step, 1.0f});
    };
    loop.Run();
  }
  EXPECT_TRUE(g_Benchmark.WriteFailed);
  for (const std::wstring& file : c.Removed) {
    // A file cut off by the limit must not stay behind, as it could pass for a complete result.
    EXPECT_FALSE(std::filesystem::exists(dir_.Path(platform::NativePath(file))))
        << platform::NativePath(file);
    EXPECT_NE(capture.Text().find(platform::DisplayPath(NarrowText(file)) + " whole"), std::string::npos)
        << capture.Text();
  }
  // A removed file must not be listed, and a failure must not keep the files after it from being
  // written.
  EXPECT_EQ(g_Benchmark.WrittenFiles, c.Written);
  for (const std::wstring& file : c.Written)
    EXPECT_FALSE(ReadFileBytes(dir_.Path(platform::NativePath(file))).empty()) << platform::NativePath(file);
  g_BenchmarkType.SetIndex(kBenchmarkBVHStackSize);
  // Runs again without the limit, since WriteFailed describes the latest run and must not stick.
  StartSelected();
  SFakeFrameLoop{}.Run();
  EXPECT_FALSE(g_Benchmark.WriteFailed) << "a later run that writes everything clears it";
}

// The sizes are chosen from the row lengths. A plain StackMode row such as that of step 0 takes 35
// bytes, so 300 rows need about 10,500 and exceed 8192, while the 16 lines of the clustered file
// fit. In the second case ten extra columns of "1.00," add 10 * 5 * 300 = 15,000 bytes to the
// Unfiltered file, which takes it past 16384.
INSTANTIATE_TEST_SUITE_P(Cases, BenchmarkOnAFullDisk,
                         ::testing::Values(
                             // The clustered file is small enough to fit.
                             SFullDiskRunCase{"StackModeEightKilobytesFree",
                                              kBenchmarkStackMode,
                                              8192,
                                              {L"Stats\\Benchmark  1 StackMode Unfiltered.csv",
                                               L"Stats\\Benchmark  1 StackMode.csv"},
                                              {L"Stats\\Benchmark  1 StackMode Clustered.csv"}},
                             // The Unfiltered file (every column) does not fit, the plain one after it does.
                             SFullDiskRunCase{"OnlyTheUnfilteredFileDoesNotFit",
                                              kBenchmarkBVHStackSize,
                                              16384,
                                              {L"Stats\\Benchmark  1 BVHStackSize Unfiltered.csv"},
                                              {L"Stats\\Benchmark  1 BVHStackSize.csv"},
                                              10}),
                         [](const auto& info) { return std::string(info.param.Name); });
#endif

TEST_F(BenchmarkRun, RestartSavesTheTweakablesOfTheRestart) {
  g_BenchmarkType.SetIndex(kBenchmarkBVHStackSize);
  StartSelected();
  // Ending frames without samples is enough to advance the sweep, so the tweakable moves while the
  // run is still in progress.
  for (int i = 0; i < 50; ++i) g_Benchmark.EndFrame();
  const int32_t midRun = g_BVHStackSize.Index;
  // Makes sure the sweep has left index 16; otherwise the last comparison could not tell the two
  // saved states apart.
  ASSERT_NE(midRun, 16);
  // Starting while a run is active begins again at pass 0, step 0, and saves the tweakables as
  // they are now, in the middle of the sweep.
  StartSelected();  // F3 again
  EXPECT_EQ(g_Benchmark.Pass, 0u);
  EXPECT_EQ(g_Benchmark.Step, 0u);
  SFakeFrameLoop{}.Run();
  // The run brings back the index found at the restart, not the one from before the first start.
  EXPECT_EQ(g_BVHStackSize.Index, midRun);
  // Has to be put back by hand, because the restart made the mid-sweep index the one that is
  // restored.
  g_BVHStackSize.SetIndex(16);
}

}  // namespace
