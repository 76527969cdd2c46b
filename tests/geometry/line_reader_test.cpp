/*
 * Tests reading a file line by line through a buffer, the scanners that take numbers, keywords and
 * tokens from a line, and the path and text helpers. The line tests write a temporary file and
 * collect what the reader yields until it reports the end. The scanner tests pass a cursor by
 * reference and check where it stops as well as the result. Tables pin the edge cases, and random
 * inputs with fixed seeds compare the scanners with plain loops written here.
 */
#include "geometry/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry_test_support.h"
#include "platform/platform.h"

namespace {

using geometry_test::CTempFolder;

// Every line the reader loop yields (while not at the end: read, process).
std::vector<std::string> ReadAllLines(const std::wstring& path) {
  CLineReader reader;
  std::vector<std::string> lines;
  // A failed open gives no lines at all, unlike an empty file, which yields one empty line.
  if (!reader.Open(path)) return lines;
  char line[kLineBytes];
  while (!reader.AtEnd()) {
    reader.ReadLine(line);
    lines.emplace_back(line);
  }
  return lines;
}

struct SLineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

class LineReaderLines : public ::testing::TestWithParam<SLineCase> {};

TEST_P(LineReaderLines, YieldsTheLines) {
  CTempFolder folder;
  const SLineCase& c = GetParam();
  EXPECT_EQ(ReadAllLines(folder.Write("lines.txt", c.bytes)), c.lines);
}

// Two different end bytes in a row, CR LF or LF CR, are one line end; two equal ones enclose an
// empty line. So a, CR, LF, CR, b is a pair plus a lone CR and gives a, an empty line and b. A
// final LF adds no line, but a final CR LF leaves one more empty line. A line keeps at most 255
// characters, and the rest is dropped, not returned as the next line.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderLines,
    ::testing::Values(
        SLineCase{"Empty", "", {""}}, SLineCase{"NoLineEnd", "abc", {"abc"}},
        SLineCase{"EndsInLf", "a\nb\n", {"a", "b"}}, SLineCase{"EndsInCrLf", "a\r\nb\r\n", {"a", "b", ""}},
        SLineCase{"CrCrIsTwoEnds", "a\r\rb", {"a", "", "b"}},
        SLineCase{"LfLfIsTwoEnds", "a\n\nb", {"a", "", "b"}}, SLineCase{"LfCrIsOneEnd", "a\n\rb", {"a", "b"}},
        SLineCase{"CrLfCr", "a\r\n\rb", {"a", "", "b"}}, SLineCase{"BlanksKept", " \t x \n", {" \t x "}},
        SLineCase{"LongLineCut", std::string(300, 'q') + "\nxyz", {std::string(255, 'q'), "xyz"}},
        SLineCase{"ExactlyMaxLength", std::string(255, 'r') + "\n", {std::string(255, 'r')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineReader, NewReaderAndFailedOpenYieldNoLine) {
  CTempFolder folder;
  CLineReader reader;
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.File, nullptr);
  EXPECT_FALSE(reader.Open(folder.Path("missing.obj")));
  EXPECT_FALSE(reader.Open(folder.Path("")));  // a folder is no file
  EXPECT_TRUE(reader.AtEnd());
  // Reading at the end must still replace the old text with an empty string.
  char line[kLineBytes] = "stale";
  reader.ReadLine(line);
  EXPECT_STREQ(line, "");
}

TEST(LineReader, BufferIsTheFileLengthUpToFourMiB) {
  CTempFolder folder;
  CLineReader small;
  ASSERT_TRUE(small.Open(folder.Write("small.txt", "0123456789")));
  EXPECT_EQ(small.Buffer.size(), 10u);
  EXPECT_FALSE(small.AtEnd());
  CLineReader large;
  ASSERT_TRUE(large.Open(folder.Write("large.txt", std::string(kLineReaderBufferBytes + 5, 'x'))));
  EXPECT_EQ(large.Buffer.size(), kLineReaderBufferBytes);
}

// Line ends that straddle the 4 MiB refill: the pair is still one line end, a single end
// before the refill does not swallow the first byte after it.
TEST(LineReader, LineEndSplitAcrossRefills) {
  CTempFolder folder;
  struct SCase {
    const char* ending;  // bytes at buffer end - 1 and buffer end
    std::vector<std::string> tail;
  };
  const SCase cases[] = {{"\r\n", {"tail"}}, {"\n\r", {"tail"}}, {"\r\r", {"", "tail"}}, {"\nt", {"ttail"}}};
  for (const SCase& c : cases) {
    // One byte short of the buffer, so the first ending byte is the last of the first fill and the
    // second one opens the next fill.
    std::string bytes(kLineReaderBufferBytes - 1, 'x');
    bytes += c.ending;
    bytes += "tail";
    std::vector<std::string> expected = {std::string(255, 'x')};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(ReadAllLines(folder.Write("split.txt", bytes)), expected) << "ending " << int(c.ending[0]);
  }
}

// --- scanners ---

struct SIntCase {
  const char* text;
  bool ok;
  int32_t value;
  const char* rest;
};

// On failure the cursor must stay where it was. On success it also passes the blanks after the
// number, so "-17  z" stops at z. A plus sign is not accepted.
TEST(Scanners, ReadInt) {
  const SIntCase cases[] = {
      {"12/3", true, 12, "/3"},
      {"-17  z", true, -17, "z"},
      {"007", true, 7, ""},
      {"-x", false, 0, "-x"},
      {"+1", false, 0, "+1"},
      {"", false, 0, ""},
      {"4294967297", true, 1, ""},  // wraps in 32 bits
      {"-2147483648", true, INT32_MIN, ""},
  };
  for (const SIntCase& c : cases) {
    const char* cursor = c.text;
    int32_t value = 0;
    EXPECT_EQ(ReadInt(cursor, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }
}

// The range flag: set exactly when the magnitude as written does not fit a signed 32-bit
// value (2147483648 and beyond, either sign); the value is the wrapped one either way.
struct SIntRangeCase {
  const char* text;
  bool outOfRange;
  int32_t value;
};

TEST(Scanners, ReadIntTellsTheSigned32BitRange) {
  // Wrapping keeps the low 32 bits: 21474836470 is 10 below 5 * 4294967296, so it reads as -10.
  const SIntRangeCase cases[] = {
      {"0", false, 0},
      {"-0", false, 0},
      {"2147483647", false, INT32_MAX},
      {"-2147483647", false, -INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", true, INT32_MIN},
      {"-2147483649", true, INT32_MAX},
      {"4294967296", true, 0},
      {"0000000000002147483647", false, INT32_MAX},  // leading zeros do not count
      {"0000000000002147483648", true, INT32_MIN},
      {"21474836470", true, -10},
      {"99999999999999999999999", true, static_cast<int32_t>(0xF67FFFFFu)},
  };
  for (const SIntRangeCase& c : cases) {
    const char* cursor = c.text;
    int32_t value = 0;
    // Starts as the opposite of the expected flag, so a scanner that leaves it unset fails the
    // check.
    bool outOfRange = !c.outOfRange;
    ASSERT_TRUE(ReadInt(cursor, value, outOfRange)) << c.text;
    EXPECT_EQ(outOfRange, c.outOfRange) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_STREQ(cursor, "") << c.text;
  }
}

struct SFloatCase {
  const char* text;
  bool ok;
  float value;
  const char* rest;
};

// Comparing bit patterns tells -0.0 from 0.0, which == treats as equal.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

TEST(Scanners, ReadFloat) {
  // Only a lower-case e starts an exponent, and it is consumed even when no digits follow: 25e is
  // 25 with nothing left. The exponent takes no plus sign, so 2e+5 gives 2 and stops at +5, while
  // 1E3 gives 1 and stops at E3. A lone dot reads as zero, a lone minus fails.
  const SFloatCase cases[] = {
      {"1.5", true, 1.5f, ""},    {"-.25 x", true, -0.25f, "x"}, {"1e3", true, 1000.0f, ""},
      {"1e-3", true, 0.001f, ""}, {"+1", false, 0, "+1"},        {"abc", false, 0, "abc"},
      {"1.5x", true, 1.5f, "x"},  {"2e+5", true, 2.0f, "+5"},    {".", true, 0.0f, ""},
      {"1E3", true, 1.0f, "E3"},  {"-", false, 0, "-"},          {"3.", true, 3.0f, ""},
      {"-0", true, -0.0f, ""},    {"25e", true, 25.0f, ""},
  };
  for (const SFloatCase& c : cases) {
    const char* cursor = c.text;
    float value = 99.0f;
    EXPECT_EQ(ReadFloat(cursor, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(Bits(value), Bits(c.value)) << c.text << " gave " << value;
    }
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }
}

// The float32 steps differ from correctly rounded conversion: 1.17 reads one unit in the
// last place above the nearest float.
TEST(Scanners, ReadFloatUsesSinglePrecisionSteps) {
  // The steps are 1, then 1 * 0.1 + 1, then 7 * (0.1 * 0.1) + 1.1, with rounding to float along
  // the way.
  const char* cursor = "1.17";
  float value = 0.0f;
  ASSERT_TRUE(ReadFloat(cursor, value));
  EXPECT_EQ(Bits(value), Bits(strtof("1.17", nullptr)) + 1);
}

// The match ignores case, and a letter or underscore directly after the keyword rejects it. A
// digit, a dot or # may follow, so v1 matches v, but vt and v_x do not.
TEST(Scanners, MatchKeyword) {
  struct SCase {
    const char* text;
    const char* keyword;
    bool match;
  };
  const SCase cases[] = {
      {"v 1 2 3", "v", true},
      {"v1 2 3", "v", true},
      {"vt 0 0", "v", false},
      {"vertex", "v", false},
      {"V 1", "v", true},
      {"v_x", "v", false},
      {"v", "v", true},
      {"", "v", false},
      {"USEMTL Red", "usemtl", true},
      {"mtl", "mtllib", false},
      {"map_Kd.png", "map_Kd", true},
      {"f#", "f", true},
  };
  for (const SCase& c : cases)
    EXPECT_EQ(MatchKeyword(c.text, c.keyword), c.match) << c.text << " / " << c.keyword;
}

TEST(Scanners, SkipBlanksAndTokens) {
  const char* cursor = " \t\x01\x7f";
  SkipBlanks(cursor);
  EXPECT_STREQ(cursor, "\x7f");  // 127 is no blank

  // The byte 0xE9 must stay in the token even where char is signed and the byte is negative; 0x1f
  // counts as a blank and ends it.
  const char* line = "na\xE9me\x1f rest";
  cursor = line;
  std::string token = "old";
  ReadToken(cursor, token);
  EXPECT_EQ(token, "na\xE9me");
  EXPECT_STREQ(cursor, "\x1f rest");  // no blanks skipped afterwards

  cursor = line;
  std::wstring wide;
  ReadTokenWide(cursor, wide);
  EXPECT_EQ(wide, L"na\u00E9me");

  cursor = "";
  ReadToken(cursor, token);
  EXPECT_EQ(token, "");
}

// --- path and text helpers ---

TEST(PathHelpers, DirectoryOf) {
  EXPECT_EQ(DirectoryOf(L"Data\\OBJ\\a.obj"), L"Data\\OBJ");
  EXPECT_EQ(DirectoryOf(L"a/b\\c"), L"a/b");
  EXPECT_EQ(DirectoryOf(L"a\\b/c"), L"a\\b");
  EXPECT_EQ(DirectoryOf(L"file.obj"), L"");
  EXPECT_EQ(DirectoryOf(L"\\x"), L"");
}

// Each byte maps to the code point of the same value, so 0xFF becomes U+00FF without sign
// extension. On the way back, a character above U+00FF becomes a question mark.
TEST(PathHelpers, WidenAndNarrow) {
  EXPECT_EQ(WidenText("a\xFF"), L"a\u00FF");
  EXPECT_EQ(NarrowText(L"a\u0100\u00FF"), "a?\xFF");
  EXPECT_EQ(NarrowText(WidenText("\x80z")), "\x80z");
}

TEST(PathHelpers, EnsurePathDirectoriesCreatesEveryMissingLevel) {
  CTempFolder folder;
  const std::wstring base = folder.Path("");
  // The base already ends in a separator, because Path joins the folder with an empty name. The
  // part after the last separator is taken as the file name and is not created.
  EnsurePathDirectories(base + L"Stats\\deep/er\\Benchmark  1 x.csv");
  EXPECT_TRUE(platform::IsDirectory(base + L"Stats"));
  EXPECT_TRUE(platform::IsDirectory(base + L"Stats\\deep\\er"));
  EXPECT_FALSE(platform::PathExists(base + L"Stats\\deep\\er\\Benchmark  1 x.csv"));
  EnsurePathDirectories(base + L"Stats\\again.csv");  // existing folders are fine
  EXPECT_TRUE(platform::IsDirectory(base + L"Stats"));
}

TEST(PathHelpers, FormatWide) {
  EXPECT_EQ(FormatWide(L"%d %ls %.2f", 5, L"ab", 0.5), L"5 ab 0.50");
  const std::wstring longText(6000, L'w');
  EXPECT_EQ(FormatWide(L"%ls", longText.c_str()).size(), 5119u);
}

}  // namespace

namespace {

// The number syntax and float32 steps written out plainly, one digit at a time.
bool ReferenceReadFloat(const char*& cursor, float& value) {
  const char* p = cursor;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (!(*p >= '0' && *p <= '9') && *p != '.') return false;
  float v = 0.0f;
  while (*p >= '0' && *p <= '9') v = v * 10.0f + static_cast<float>(*p++ - '0');
  if (*p == '.') {
    ++p;
    float scale = 0.1f;
    while (*p >= '0' && *p <= '9') {
      // The digit is scaled before it is added, and the scale shrinks by repeated multiplication.
      // Each step can round, so another order or a division by ten could change the last bit.
      v = static_cast<float>(*p++ - '0') * scale + v;
      scale = scale * 0.1f;
    }
  }
  if (negative) v = -v;
  if (*p == 'e') {
    ++p;
    const bool negativeExponent = *p == '-';
    if (negativeExponent) ++p;
    float e = 0.0f;
    while (*p >= '0' && *p <= '9') e = e * 10.0f + static_cast<float>(*p++ - '0');
    if (negativeExponent) e = -e;
    // The power is computed in double and rounded to float before the multiplication. With no
    // exponent digits it is 1, and the value stays.
    v = v * static_cast<float>(pow(10.0, static_cast<double>(e)));
  }
  value = v;
  cursor = p;
  while (*cursor >= 1 && *cursor <= 32) ++cursor;
  return true;
}

// Random numbers, fractions far longer than the scanner's table of scales included.
TEST(Scanners, ReadFloatMatchesThePlainSteps) {
  std::mt19937 random(7);
  auto digits = [&random](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text = (random() % 3 == 0) ? "-" : "";
    // Up to 11 digits or none; with no fraction either, the text is not a number and both readers
    // must refuse it.
    text += digits(static_cast<int>(random() % 12));
    if (random() % 4 != 0) text += "." + digits(static_cast<int>(random() % (i % 10 == 0 ? 80 : 12)));
    if (random() % 5 == 0)
      text += "e" + std::string(random() % 2 ? "-" : "") + digits(static_cast<int>(random() % 3));
    text += " z";
    const char* a = text.c_str();
    const char* b = text.c_str();
    float x = 1.0f, y = 1.0f;
    const bool okA = ReadFloat(a, x);
    ASSERT_EQ(okA, ReferenceReadFloat(b, y)) << text;
    // Compares the pointers, not the texts: both readers must stop at the same byte.
    ASSERT_EQ(a, b) << text;
    if (okA) {
      ASSERT_EQ(Bits(x), Bits(y)) << text;
    }
  }
}

TEST(Scanners, FindLineEndAndCopyLine) {
  std::mt19937 random(3);
  // 0x8A and 0x8D are LF and CR with the top bit set; neither they nor the zero byte may end a
  // line.
  const uint8_t alphabet[] = {'a', ' ', '\r', '\n', 0, 0x8A, 0x8D, 0xFF};
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> bytes(random() % 40);
    // Even rounds draw only from the first two entries, so no line end occurs and the search must
    // return the end pointer.
    for (uint8_t& b : bytes) b = alphabet[random() % (i % 2 ? 8 : 2)];
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    const uint8_t* expected = begin;
    while (expected < end && *expected != '\r' && *expected != '\n') ++expected;
    ASSERT_EQ(FindLineEnd(begin, end), expected);
    const size_t count = std::min<size_t>(static_cast<size_t>(expected - begin), kLineBytes - 1);
    char line[kLineBytes];
    CopyLine(line, begin, end, count);
    // The data pointer of an empty vector may be null, so memcmp is skipped when there is nothing
    // to compare.
    ASSERT_TRUE(count == 0 || memcmp(line, begin, count) == 0);
    ASSERT_EQ(line[count], 0);
  }
}

}  // namespace
