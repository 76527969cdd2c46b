// The system services on the program's "\"-separated wide paths, the debug output routing and
// the counter, the same on every system layer (posix/, win32/).
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/platform_internal.h"
#include "test_temp_folder.h"

namespace {

// A temporary folder as the working directory, so that the paths below are program paths.
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = penumbrix_test::MakeTempFolder("penumbrix_platform_");
    ASSERT_FALSE(folder_.empty());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
  std::filesystem::path previous_;
};

TEST_F(PlatformFiles, BackslashPathsReachNestedFolders) {
  EXPECT_FALSE(platform::PathExists(L"Cache"));
  EXPECT_TRUE(platform::CreateDirectory(L"Cache"));
  EXPECT_FALSE(platform::CreateDirectory(L"Cache")) << "exists already";
  EXPECT_TRUE(platform::CreateDirectory(L"Cache\\Inner"));
  EXPECT_FALSE(platform::CreateDirectory(L"Missing\\Inner")) << "parent missing";
  EXPECT_TRUE(platform::IsDirectory(L"Cache\\Inner"));

  FILE* file = platform::OpenFile(L"Cache\\Inner\\a.bin", "wb");
  ASSERT_NE(file, nullptr);
  // Binary mode: the line feed stays one byte on every system.
  EXPECT_EQ(std::fwrite("ab\ncd", 1, 5, file), 5u);
  std::fclose(file);

  EXPECT_TRUE(platform::PathExists(L"Cache\\Inner\\a.bin"));
  EXPECT_FALSE(platform::IsDirectory(L"Cache\\Inner\\a.bin"));
  EXPECT_EQ(platform::FileLength(L"Cache\\Inner\\a.bin"), 5);
  EXPECT_EQ(platform::FileLength(L"Cache\\Inner"), -1) << "a folder has no length";
  EXPECT_EQ(platform::FileLength(L"Cache\\none.bin"), -1);
  EXPECT_EQ(platform::OpenFile(L"Cache\\none.bin", "rb"), nullptr);
  // The native form reaches the same file through the C library.
  FILE* native = std::fopen(platform::NativePath(std::wstring(L"Cache\\Inner\\a.bin")).c_str(), "rb");
  ASSERT_NE(native, nullptr);
  char bytes[8] = {};
  EXPECT_EQ(std::fread(bytes, 1, sizeof(bytes), native), 5u);
  EXPECT_EQ(std::string(bytes, 5), "ab\ncd");
  std::fclose(native);
}

TEST_F(PlatformFiles, ReadersShareAFile) {
  FILE* writer = platform::OpenFile(L"shared.txt", "wb");
  ASSERT_NE(writer, nullptr);
  std::fputs("x", writer);
  std::fclose(writer);
  FILE* first = platform::OpenFile(L"shared.txt", "rb");
  FILE* second = platform::OpenFile(L"shared.txt", "rb");
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  if (first) std::fclose(first);
  if (second) std::fclose(second);
}

// The exclusive create never opens an existing file: the number of a statistics file is taken
// this way, and a create that truncated the other run's file would lose it.
TEST_F(PlatformFiles, CreateNewFileLeavesAnExistingFileAlone) {
  FILE* other = platform::OpenFile(L"claim.csv", "wb");
  ASSERT_NE(other, nullptr);
  std::fputs("kept", other);
  std::fclose(other);
  errno = 0;
  EXPECT_EQ(platform::CreateNewFile(L"claim.csv"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(platform::FileLength(L"claim.csv"), 4) << "not truncated";

  FILE* fresh = platform::CreateNewFile(L"fresh.csv");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::fwrite("a\nb", 1, 3, fresh), 3u);
  std::fclose(fresh);
  EXPECT_EQ(platform::FileLength(L"fresh.csv"), 3) << "binary mode";
}

// Names that are not ASCII reach the file system through every call as the same file: the
// std::filesystem path, the modification time, the removal.
TEST_F(PlatformFiles, NonAsciiNamesAreTheSameFileEverywhere) {
  const std::wstring name = L"caf\u00e9 \u6f22.mesh";
  FILE* file = platform::OpenFile(name, "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("x", file);
  std::fclose(file);
  EXPECT_TRUE(std::filesystem::exists(platform::FileSystemPath(name)));
  std::error_code error;
  std::filesystem::rename(platform::FileSystemPath(name), platform::FileSystemPath(L"plain.mesh"), error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(platform::PathExists(L"plain.mesh"));
  EXPECT_FALSE(platform::PathExists(name));
  std::filesystem::rename(platform::FileSystemPath(L"plain.mesh"), platform::FileSystemPath(name), error);

  // The modification time goes through at the system's full precision.
  int64_t time = 0;
  ASSERT_TRUE(platform::FileModificationTime(name, time));
  const int64_t earlier = time - 123456789;
  ASSERT_TRUE(platform::SetFileModificationTime(name, earlier));
  ASSERT_TRUE(platform::FileModificationTime(name, time));
  EXPECT_EQ(time, earlier);
  EXPECT_FALSE(platform::FileModificationTime(L"none.mesh", time));
  EXPECT_FALSE(platform::SetFileModificationTime(L"none.mesh", earlier));

  // A file that is open is in use and stays; once closed it can be removed.
  FILE* open = platform::OpenFile(name, "rb");
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(platform::RemoveFileIfUnused(name));
  EXPECT_TRUE(platform::PathExists(name));
  std::fclose(open);
  EXPECT_TRUE(platform::RemoveFileIfUnused(name));
  EXPECT_FALSE(platform::PathExists(name));
}

#ifndef _WIN32  // on Windows the argument comes from the process's own wide command line
// Arguments are UTF-8 here; a byte that is not UTF-8 stays a code unit of its own value.
TEST(PlatformArguments, ArgumentBytesAreReadAsUtf8) {
  char plain[] = "Data/a.obj", accented[] = "caf\xc3\xa9.mesh", han[] = "\xe6\xbc\xa2", stray[] = "a\xff\xc3";
  char* argv[] = {plain, accented, han, stray, nullptr};
  EXPECT_EQ(platform::CommandLineArgument(argv, 0), L"Data/a.obj");
  EXPECT_EQ(platform::CommandLineArgument(argv, 1), L"caf\u00e9.mesh");
  EXPECT_EQ(platform::CommandLineArgument(argv, 2), L"\u6f22");
  EXPECT_EQ(platform::CommandLineArgument(argv, 3), L"a\u00ff\u00c3");
}
#endif

TEST(PlatformPaths, NativeFormKeepsTheNameAndUsesOneSeparator) {
  const std::string native = platform::NativePath(std::wstring(L"Data\\OBJ\\Quad\\Quad.obj"));
  const char separator = native[4];
  EXPECT_TRUE(separator == '/' || separator == '\\') << native;
  EXPECT_EQ(native, std::string("Data") + separator + "OBJ" + separator + "Quad" + separator + "Quad.obj");
  EXPECT_EQ(platform::NativePath(std::string("Stats\\a b.csv")),
            std::string("Stats") + separator + "a b.csv");
  // Wide text becomes UTF-8.
  EXPECT_EQ(platform::NativePath(std::wstring(L"\u00e9")), "\xC3\xA9");
}

TEST(PlatformPaths, DisplayFormShowsTheSystemSeparatorAndChangesNothingElse) {
#ifdef _WIN32
  const wchar_t separator = L'\\';
#else
  const wchar_t separator = L'/';
#endif
  const std::wstring shown = platform::DisplayPath(std::wstring(L"Cache\\Data#OBJ#Bench#bench.obj_0_1.000000.mesh"));
  EXPECT_EQ(shown, std::wstring(L"Cache") + separator + L"Data#OBJ#Bench#bench.obj_0_1.000000.mesh");
  // A "/" the program wrote stays; text above 127 is not converted.
  EXPECT_EQ(platform::DisplayPath(std::wstring(L"Data\\OBJ/\u00e9.mtl")),
            std::wstring(L"Data") + separator + L"OBJ/\u00e9.mtl");
  EXPECT_EQ(platform::DisplayPath(std::string("Shaders\\Shaders.hlsl")),
            std::string("Shaders") + static_cast<char>(separator) + "Shaders.hlsl");
}

struct SUtf8Case {
  const wchar_t* Text;
  const char* Utf8;
};

class PlatformDebugOutput : public ::testing::TestWithParam<SUtf8Case> {};

// wchar_t is UTF-16 on Windows and UTF-32 here: a character outside the first plane is a
// surrogate pair there and must still give its one four-byte UTF-8 sequence.
TEST_P(PlatformDebugOutput, WideTextArrivesAsUtf8) {
  platform::CDebugCapture capture;
  platform::DebugOutputW(GetParam().Text);
  EXPECT_EQ(capture.Text(), GetParam().Utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PlatformDebugOutput,
    ::testing::Values(SUtf8Case{L"plain\n", "plain\n"}, SUtf8Case{L"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
                      SUtf8Case{L"\U0001F600!", "\xF0\x9F\x98\x80!"},
                      SUtf8Case{L"\u07ff\u0800\uffff", "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
                      SUtf8Case{L"", ""}));

// Bytes that start no complete UTF-8 sequence stay code units of their own value, so no byte
// of a line is lost on its way to a wide channel.
TEST(PlatformWideFromUtf8, IncompleteSequencesKeepTheirBytes) {
  EXPECT_EQ(platform::internal::WideFromUtf8("\xC3("), std::wstring(L"\u00C3("));
  EXPECT_EQ(platform::internal::WideFromUtf8("a\xE2\x82"), std::wstring(L"a\u00E2\u0082"));
  EXPECT_EQ(platform::internal::WideFromUtf8("\x80\xFF"), std::wstring(L"\u0080\u00FF"));
}

struct SFormatCase {
  std::string Text;      // FormatText's result
  std::string Expected;  // what the C rules give
};

class PlatformFormatText : public ::testing::TestWithParam<SFormatCase> {};

TEST_P(PlatformFormatText, FollowsTheCRules) { EXPECT_EQ(GetParam().Text, GetParam().Expected); }

const std::string kLongText(100000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformFormatText,
    ::testing::Values(
        SFormatCase{platform::FormatText("%s", ""), ""}, SFormatCase{platform::FormatText("100%%"), "100%"},
        SFormatCase{platform::FormatText("%d %u %x", -2147483647 - 1, 4294967295u, 255u),
                    "-2147483648 4294967295 ff"},
        SFormatCase{platform::FormatText("%zu %lld", static_cast<size_t>(12), -9000000000LL),
                    "12 -9000000000"},
        SFormatCase{platform::FormatText("%.2f %f %g", 0.125, 1.5, 1e-5), "0.12 1.500000 1e-05"},
        SFormatCase{platform::FormatText("[%5s|%-4s|%03d]", "ab", "c", 7), "[   ab|c   |007]"},
        // an embedded zero byte is part of the text, not its end
        SFormatCase{platform::FormatText("a%cb", 0), std::string("a\0b", 3)},
        // lengths around the sizes fixed buffers used to have, and far beyond
        SFormatCase{platform::FormatText("%s!", kLongText.substr(0, 511).c_str()),
                    kLongText.substr(0, 511) + "!"},
        SFormatCase{platform::FormatText("%s%s", kLongText.c_str(), "end"), kLongText + "end"}));

TEST(PlatformDebugPrint, WritesTheWholeLine) {
  platform::CDebugCapture capture;
  platform::DebugPrint("%s: %d\n", kLongText.c_str(), 42);
  EXPECT_EQ(capture.Text(), kLongText + ": 42\n");
  capture.Clear();
  platform::DebugPrintW("%s %s\n", platform::Utf8Text(L"C:\\Data\\\u00e9.obj").c_str(), kLongText.c_str());
  EXPECT_EQ(capture.Text(), "C:\\Data\\\xC3\xA9.obj " + kLongText + "\n");
}

// A wide line formatted through Utf8Text reaches the sink as the same bytes DebugOutputW
// writes, and its UTF-8 decodes back to the wide text the debugger channel of Windows gets.
TEST_P(PlatformDebugOutput, FormattedWideLineMatchesTheWideOutput) {
  const std::wstring text = GetParam().Text;
  platform::CDebugCapture capture;
  platform::DebugPrintW("%s", platform::Utf8Text(text).c_str());
  EXPECT_EQ(capture.Text(), GetParam().Utf8);
  EXPECT_EQ(platform::internal::WideFromUtf8(GetParam().Utf8), text);
}

TEST(PlatformDebugOutputRouting, SinkSeesNarrowTextAndNullIsIgnored) {
  platform::CDebugCapture capture;
  platform::DebugOutputA("one ");
  platform::DebugOutputA(nullptr);
  platform::DebugOutputW(nullptr);
  platform::DebugOutputA("two\n");
  EXPECT_EQ(capture.Text(), "one two\n");
}

int64_t FixedCounter() { return 1234; }

TEST(PlatformClock, CounterAdvancesAndCanBeInjected) {
  EXPECT_GT(platform::QueryPerformanceFrequency(), 0);
  const int64_t a = platform::QueryPerformanceCounter();
  const int64_t b = platform::QueryPerformanceCounter();
  EXPECT_LE(a, b);
  platform::SetPerformanceCounterSource(FixedCounter);
  EXPECT_EQ(platform::QueryPerformanceCounter(), 1234);
  platform::SetPerformanceCounterSource(nullptr);
  EXPECT_GE(platform::QueryPerformanceCounter(), b);
}

TEST(PlatformExecutable, DirectoryHoldsTheRunningProgram) {
  const std::string dir = platform::ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
}

}  // namespace

// Large pages are asked for only in the modes where a fault never waits for compaction.
TEST(PlatformLargePages, OnlyTheDeferAndNeverModesNeverWait) {
  const struct {
    const char* Text;
    bool NeverWaits;
  } cases[] = {
      {"always defer defer+madvise [madvise] never\n", false},
      {"[always] defer defer+madvise madvise never\n", false},
      {"always defer [defer+madvise] madvise never\n", false},
      {"always [defer] defer+madvise madvise never\n", true},
      {"always defer defer+madvise madvise [never]\n", true},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::internal::HugePageDefragNeverWaits(c.Text), c.NeverWaits) << c.Text;
}
