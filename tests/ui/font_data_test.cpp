/*
 * Checks the packed font tables against fixed metrics and against the pixels they point to.
 * GlyphOf unpacks a code's table entry and Ink reads one pixel of the atlas; the tests combine
 * them to verify positions, heights, shared entries and that glyph images are not blank.
 */
#include "ui/font_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>

namespace {

struct SGlyph {
  uint32_t x, y, top, height;
};

SGlyph GlyphOf(unsigned code) {
  const uint8_t* e = kFontGlyphs[code];
  // The third byte packs two values: 0x29 means top 2 and height 9. Neither can exceed 15.
  return {e[0], e[1], static_cast<uint32_t>(e[2] >> 4), static_cast<uint32_t>(e[2] & 15)};
}

// One bit per pixel, 16 bytes per row, leftmost pixel in the highest bit. Pixel (10, 2) is byte
// 33, shifted right by 5. There is no bounds check, so callers must stay inside the atlas.
bool Ink(uint32_t x, uint32_t y) { return (kFontBitmap[y * 16 + x / 8] >> (7 - x % 8)) & 1; }

bool SameEntry(unsigned a, unsigned b) { return std::memcmp(kFontGlyphs[a], kFontGlyphs[b], 3) == 0; }

// The fixed metrics of the printable characters, (top, height) by character.
struct SMetricsRow {
  uint32_t top, height;
  const char* Chars;
};
const SMetricsRow kPrintableMetrics[] = {
    {2, 9, "!#$%&0123456789?@ABCDEFGHIJKLMNOPQRSTUVWXYZbdfhikl"},
    {2, 11, "()[]j{}"},
    {1, 12, "|"},
    {2, 3, "\"'"},
    {2, 2, "`"},
    {1, 3, "^"},
    {3, 3, "~"},
    {3, 7, "/\\"},
    {3, 8, "t"},
    {4, 5, "*"},
    {4, 7, "+<>"},
    {5, 3, "="},
    {5, 6, ":acemnorsuvwxz"},
    {5, 7, ";"},
    {5, 8, "gpqy"},
    {7, 1, "-"},
    {10, 1, "."},
    {10, 2, ","},
    {12, 1, "_"},
    {13, 0, " "},
};

TEST(Font, PrintableMetricsMatchTheTable) {
  std::set<unsigned> covered;
  for (const SMetricsRow& row : kPrintableMetrics) {
    for (const char* c = row.Chars; *c; ++c) {
      const unsigned code = static_cast<unsigned char>(*c);
      const SGlyph g = GlyphOf(code);
      EXPECT_EQ(g.top, row.top) << *c;
      EXPECT_EQ(g.height, row.height) << *c;
      covered.insert(code);
    }
  }
  // Codes 32 to 126 make 95; a character left out of the rows above lowers the count.
  EXPECT_EQ(covered.size(), 95u);  // every printable character exactly once
}

TEST(Font, ControlAndUnusedHighCodes) {
  const unsigned bang = '!';
  for (unsigned code = 0; code < 32; ++code) EXPECT_TRUE(SameEntry(code, bang)) << code;
  // These codes draw nothing: height 0 at row 13, the same metrics as the space.
  const std::set<unsigned> nothing = {127, 129, 141, 143, 144, 157, 160};
  for (unsigned code : nothing) {
    EXPECT_EQ(GlyphOf(code).height, 0u) << code;
    EXPECT_EQ(GlyphOf(code).top, 13u) << code;
  }
  for (unsigned code = 128; code < 160; ++code) {
    if (!nothing.count(code)) {
      EXPECT_TRUE(SameEntry(code, bang)) << code;
    }
  }
}

TEST(Font, AccentedCapitalsSpanElevenRowsFromTheTop) {
  // Eleven rows from row 0 end on row 10, as plain capitals do (top 2, height 9), so the accent
  // takes the two rows above the letter.
  const unsigned accented[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE,
                               0xCF, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD};
  for (unsigned code : accented) {
    EXPECT_EQ(GlyphOf(code).top, 0u) << code;
    EXPECT_EQ(GlyphOf(code).height, 11u) << code;
  }
}

// Every drawn glyph lies inside the atlas and has ink,
// and every visible character has its own entry.
TEST(Font, GlyphImagesAreInsideTheAtlasAndDistinct) {
  std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> entries;
  for (unsigned code = 0; code < kFontGlyphCount; ++code) {
    const SGlyph g = GlyphOf(code);
    EXPECT_LE(g.top + g.height, 15u) << code;
    if (g.height == 0) continue;
    // These two checks end the test on failure, because the loop below would otherwise read
    // outside the bitmap.
    ASSERT_LE(g.x + kFontGlyphWidth, kFontAtlasSize) << code;
    ASSERT_LE(g.y + g.height, kFontAtlasSize) << code;
    bool any = false;
    for (uint32_t r = 0; r < g.height; ++r)
      for (uint32_t c = 0; c < kFontGlyphWidth; ++c) any |= Ink(g.x + c, g.y + r);
    EXPECT_TRUE(any) << code;
    // Control codes and those from 127 to 160 are left out because they share entries or are
    // blank. The set merges codes with identical entries, so an unintended double lowers the
    // count.
    if ((code >= 33 && code < 127) || code >= 161) entries.insert({g.x, g.y, g.top, g.height});
  }
  // 94 visible ASCII characters and 95 Latin-1 ones, of which only the soft hyphen draws as
  // the minus sign.
  EXPECT_EQ(entries.size(), 94u + 94u);
}

TEST(Font, CapitalsAndDigitsHaveInkOnTheirTopAndBottomRows) {
  const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char ch : chars) {
    const SGlyph g = GlyphOf(static_cast<unsigned char>(ch));
    // Ink on both edge rows shows that the stored height fits the glyph tightly, with no blank row
    // above or below.
    bool top = false, bottom = false;
    for (uint32_t c = 0; c < kFontGlyphWidth; ++c) {
      top |= Ink(g.x + c, g.y);
      bottom |= Ink(g.x + c, g.y + g.height - 1);
    }
    EXPECT_TRUE(top && bottom) << ch;
  }
}

}  // namespace
