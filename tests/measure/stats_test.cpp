/*
 * Checks how recorded samples become CSV files. Samples builds the input with interned names,
 * ParseColumnList turns a column text into names, and WriteStatsFile and WriteClusteredStatsFile
 * write one row per step or per group of steps with equal keys. The expected files are compared
 * byte for byte, including the comma after the last column and the "\r\n" endings. The last group
 * limits the file size to make writes fail partway, and expects a false result, one message and no
 * file left.
 */
#include "measure/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "geometry/line_reader.h"
#include "measure_support.h"
#include "platform/platform.h"
#include "test_file_size_limit.h"

namespace {

std::vector<SStatSample> Samples(std::initializer_list<std::tuple<const char*, uint32_t, float>> list) {
  std::vector<SStatSample> samples;
  for (const auto& [name, step, value] : list) samples.push_back({InternName(name), step, value});
  return samples;
}

// The two strings have separate buffers, so equal handles show that the text was interned and not
// just its address returned. Names can then be compared by handle, as the other tests here do;
// case matters.
TEST(InternName, SameTextSameHandle) {
  std::string a = "Abc(ms)";
  std::string b = "Abc(ms)";
  EXPECT_EQ(InternName(a.c_str()), InternName(b.c_str()));
  EXPECT_NE(InternName("abc(ms)"), InternName("Abc(ms)"));
  EXPECT_STREQ(InternName("x"), "x");
}

TEST(ParseColumnList, StarAddsTheOtherNamesInSampleOrder) {
  // The order of first appearance is B, A, C. "A,*" puts A in front and adds B and C without
  // repeating A, while a null list keeps the sample order.
  const auto samples = Samples({{"B", 0, 1}, {"A", 0, 2}, {"C", 1, 3}});
  const std::vector<StatName> expected = {InternName("A"), InternName("B"), InternName("C")};
  EXPECT_EQ(ParseColumnList(samples, "A,*"), expected);
  EXPECT_EQ(ParseColumnList(samples, nullptr),
            (std::vector<StatName>{InternName("B"), InternName("A"), InternName("C")}));
  // Empty tokens are the empty name; the terminating zero ends the list without adding more.
  EXPECT_EQ(ParseColumnList(samples, "A,,"),
            (std::vector<StatName>{InternName("A"), InternName(""), InternName("")}));
}

struct SStatsFileCase {
  const char* Label;
  uint32_t Limit;
  const char* Columns;
  const char* Expected;
};

// Step 2 has a sample but no row, since no later step follows to push it out. With limit 2 the row
// of step 1 is missing as well. A column without a sample in a written step gets -1.00, as B does
// in step 1.
TEST(WriteStatsFile, RowsAreWrittenWhenALaterStepArrives) {
  const SStatsFileCase cases[] = {
      {"L10", 10, "A,B", "A,B,\r\n1.00,2.00,\r\n3.00,-1.00,\r\n"},
      {"L2", 2, "A,B", "A,B,\r\n1.00,2.00,\r\n"},
      {"unrecorded column", 10, "A,Z", "A,Z,\r\n1.00,-1.00,\r\n3.00,-1.00,\r\n"},
  };
  CTempDirectory dir;
  for (const auto& c : cases) {
    auto samples = Samples({{"A", 1, 3}, {"A", 0, 1}, {"B", 0, 2}, {"C", 1, 9}, {"A", 2, 5}});
    // The cases share one file name, so a write must also replace what the case before it left.
    const std::wstring file = dir.Wide("out.csv");
    WriteStatsFile(samples, c.Limit, file, c.Columns);
    EXPECT_EQ(ReadFileBytes(dir.Path("out.csv")), c.Expected) << c.Label;
    EXPECT_EQ(samples[0].Step, 0u) << "samples are left sorted";
  }
}

TEST(WriteStatsFile, NanAndNegativeValuesAndMissingDirectory) {
  CTempDirectory dir;
  // The sample of step 3 is there only to push out the row of step 2. The folders sub and deeper
  // do not exist yet and have to be created by the write.
  auto samples = Samples({{"A", 0, -2.5f}, {"A", 1, NAN}, {"A", 2, 0}, {"A", 3, 0}});
  WriteStatsFile(samples, 10, dir.Wide("sub\\deeper\\x.csv"), "A");
  EXPECT_EQ(ReadFileBytes(dir.Path("sub/deeper/x.csv")), "A,\r\n-2.50,\r\nnan,\r\n0.00,\r\n");
}

TEST(WriteClusteredStatsFile, ClustersByKeysAndAveragesValues) {
  std::vector<SStatSample> samples;
  for (uint32_t s = 0; s <= 40; ++s) {
    // Only StackMode changes among the keys, after step 20, so two clusters come out. No sample
    // carries RaycastShadowCS(ms), and its column shows the largest float instead of an average.
    // In the second cluster, steps 21 to 39 sum to 570, and the repeated 39 makes 609.
    samples.push_back({InternName("StackMode"), s, s <= 20 ? 0.0f : 1.0f});
    samples.push_back({InternName("ThreadMode"), s, 0.0f});
    samples.push_back({InternName("BVHStackSize"), s, 12.0f});
    samples.push_back({InternName("FrameTime(ms)"), s, static_cast<float>(s)});
  }
  CTempDirectory dir;
  WriteClusteredStatsFile(samples, 1000, dir.Wide("c.csv"));
  // Steps 0..20 average 10. The second cluster holds steps 21..39, and the row of step 39 is
  // classified once more by the very last sample (step 40 keys, step 39 value): 609 / 20.
  EXPECT_EQ(ReadFileBytes(dir.Path("c.csv")),
            "StackMode,ThreadMode,BVHStackSize,FrameTime(ms),RaycastShadowCS(ms),\r\n"
            "0.00,0.00,12.00,10.00,340282346638528859811704183484516925440.00,\r\n"
            "1.00,0.00,12.00,30.45,340282346638528859811704183484516925440.00,\r\n");
}

TEST(WriteStatsFile, UnopenableFileIsSkipped) {
  CTempDirectory dir;
  std::filesystem::create_directories(dir.Path("blocked.csv"));  // a directory where the file would go
  auto samples = Samples({{"A", 0, 1}, {"A", 1, 2}});
  // Capturing starts after the setup, so the text compared below holds only what the failed write
  // reports.
  platform::CDebugCapture capture;
  EXPECT_FALSE(WriteStatsFile(samples, 10, dir.Wide("blocked.csv"), "A"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("blocked.csv")));
  // One line names the file and why (Windows refuses to open a folder as "access denied").
#ifdef _WIN32
  const int reason = EACCES;
#else
  const int reason = EISDIR;
#endif
  EXPECT_EQ(capture.Text(), "WriteStatsFile: cannot create " +
                                platform::DisplayPath(NarrowText(dir.Wide("blocked.csv"))) + " (" +
                                platform::ErrorText(reason) + ")\n");
}

#ifndef _WIN32  // a full disk is made with a POSIX file-size limit; Windows has none
using penumbrix_test::CFileSizeLimit;

// 600 steps of four statistics with the clustered keys: about 25 KB per file.
std::vector<SStatSample> ManySamples() {
  std::vector<SStatSample> samples;
  for (uint32_t s = 0; s < 600; ++s) {
    samples.push_back({InternName("StackMode"), s, static_cast<float>(s / 40)});
    samples.push_back({InternName("ThreadMode"), s, 0.0f});
    // This key differs between neighbouring steps, so no two neighbours fall into one cluster. The
    // clustered file stays long enough for the 8192-byte check below.
    samples.push_back({InternName("BVHStackSize"), s, static_cast<float>(s % 7)});
    samples.push_back({InternName("FrameTime(ms)"), s, 1000.0f + static_cast<float>(s)});
  }
  return samples;
}

struct SFullDiskCase {
  const char* Label;
  bool Clustered;
  // With 0 not a single byte fits; with 8192 the beginning of the file can reach the disk before
  // the write fails, which tests the removal of a partial file.
  rlim_t FreeBytes;
};

class StatsFileOnAFullDisk : public ::testing::TestWithParam<SFullDiskCase> {};

TEST_P(StatsFileOnAFullDisk, IsRemovedAndReported) {
  const SFullDiskCase& c = GetParam();
  CTempDirectory dir;
  auto write = [&](const std::string& name) {
    auto samples = ManySamples();
    // No sample is named Progress, so that column is filled with -1.00.
    return c.Clustered ? WriteClusteredStatsFile(samples, 1000, dir.Wide(name))
                       : WriteStatsFile(samples, 1000, dir.Wide(name), "Progress,*");
  };
  // An unlimited write comes first: it shows that the same samples can be written and that the
  // result really exceeds the larger limit.
  ASSERT_TRUE(write("whole.csv"));
  ASSERT_GT(ReadFileBytes(dir.Path("whole.csv")).size(), 8192u) << "the case needs a file larger than 8 KB";

  platform::CDebugCapture capture;
  bool written = true;
  {
    // The limit ends with this block, before the checks and any output of the test itself.
    CFileSizeLimit limit(c.FreeBytes);
    ASSERT_TRUE(limit.Ok());
    written = write("cut.csv");
  }
  EXPECT_FALSE(written);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("cut.csv"))) << "no partial file is left";
  const std::string& text = capture.Text();
  const std::string name = platform::DisplayPath(NarrowText(dir.Wide("cut.csv")));
  const size_t at = text.find("could not write " + name + " whole");
  EXPECT_NE(at, std::string::npos) << text;
  // One newline means one reported line, however many rows failed to reach the file.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, StatsFileOnAFullDisk,
                         ::testing::Values(SFullDiskCase{"RowsNothingFree", false, 0},
                                           SFullDiskCase{"RowsEightKilobytesFree", false, 8192},
                                           SFullDiskCase{"ClusteredNothingFree", true, 0},
                                           SFullDiskCase{"ClusteredEightKilobytesFree", true, 8192}),
                         [](const auto& info) { return std::string(info.param.Label); });
#endif

}  // namespace
