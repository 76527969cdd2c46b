// The text renderer on the OpenGL backend: glyphs really appear, pixel for pixel as in the
// font bitmap. Also writes an image of every printable character to artifacts/.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "text_test_support.h"
#include "ui/font_data.h"
#include "ui/text_renderer.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr uint32_t kBackground = 0xFF402000;  // opaque dark blue: (0, 32, 64, 255)

bool FontInk(unsigned code, uint32_t column, uint32_t row) {
  const uint8_t* e = kFontGlyphs[code];
  const uint32_t x = e[0] + column;
  const uint32_t y = e[1] + row;
  return (kFontBitmap[y * 16 + x / 8] >> (7 - x % 8)) & 1;
}

// An RGBA8 image: the expected rendering of texts over a background, built from the bitmap.
struct SImage {
  uint32_t Width = 0, height = 0;
  std::vector<uint32_t> Pixels;  // red in the lowest byte

  SImage(uint32_t w, uint32_t h, uint32_t fill) : Width(w), height(h), Pixels(size_t(w) * h, fill) {}
  void Text(int x, int y, const std::string& text, uint32_t colour) {
    for (unsigned char c : text) {
      const uint8_t* e = kFontGlyphs[c];
      const uint32_t top = e[2] >> 4, h = e[2] & 15;
      for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t col = 0; col < 8; ++col) {
          const int px = x + int(col), py = y + int(top + r);
          if (px < 0 || py < 0 || px >= int(Width) || py >= int(height)) continue;
          if (FontInk(c, col, r)) Pixels[size_t(py) * Width + px] = colour;
        }
      }
      x += 8;
    }
  }
};

class TextRendererGl : public ::testing::Test {
 protected:
  void Start(uint32_t width, uint32_t height) {
    ASSERT_TRUE(set.Create(width, height)) << "no OpenGL device";
    ASSERT_TRUE(text.Init(set.Device, set.Context));
    text.Width = width;
    text.Height = height;
    const gfx::Viewport viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    set.Context->RSSetViewports(1, &viewport);
    const float clear[4] = {0.0f, 32.0f / 255.0f, 64.0f / 255.0f, 1.0f};
    set.Context->ClearRenderTargetView(set.Target, clear);
  }
  void TearDown() override { text.Release(); }

  // The back buffer's pixels, top row first.
  SImage ReadBack() {
    gfx::Texture2DDesc desc{};
    set.BackBuffer->GetDesc(&desc);
    SImage image(desc.Width, desc.Height, 0);
    desc.Usage = gfx::D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = gfx::D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    gfx::Ref<gfx::Texture2D> staging;
    if (gfx::Failed(set.Device->CreateTexture2D(&desc, nullptr, staging.Put()))) return image;
    set.Context->CopyResource(staging, set.BackBuffer);
    gfx::MappedSubresource mapped{};
    if (gfx::Failed(set.Context->Map(staging, 0, gfx::D3D11_MAP_READ, 0, &mapped)) || !mapped.pData)
      return image;
    for (uint32_t y = 0; y < desc.Height; ++y) {
      std::memcpy(&image.Pixels[size_t(y) * desc.Width],
                  static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch,
                  size_t(desc.Width) * 4);
    }
    set.Context->Unmap(staging, 0);
    return image;
  }

  static void WritePng(const std::string& name, const SImage& image, int scale) {
    const std::filesystem::path dir = std::filesystem::path(PENUMBRIX_SOURCE_DIR) / "artifacts";
    std::filesystem::create_directories(dir);
    const uint32_t w = image.Width * scale, h = image.height * scale;
    std::vector<uint32_t> scaled(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        scaled[size_t(y) * w + x] = image.Pixels[size_t(y / scale) * image.Width + x / scale];
    const std::string path = (dir / name).string();
    EXPECT_NE(stbi_write_png(path.c_str(), int(w), int(h), 4, scaled.data(), int(w * 4)), 0) << path;
  }

  // Pixels that differ; writes both images under artifacts/ when any do.
  static size_t CompareImages(const SImage& actual, const SImage& expected, const std::string& name) {
    size_t bad = 0;
    for (size_t i = 0; i < actual.Pixels.size(); ++i) bad += actual.Pixels[i] != expected.Pixels[i];
    if (bad) {
      WritePng(name + "_actual.png", actual, 1);
      WritePng(name + "_expected.png", expected, 1);
    }
    return bad;
  }

  text_test::SDeviceSet set;
  CTextRenderer text;
};

// A HUD line at an odd position, and a line in another colour, match the bitmap exactly:
// every texel maps to one pixel and the alpha test keeps exactly the ink.
TEST_F(TextRendererGl, RenderedLineMatchesTheFontBitmap) {
  Start(640, 64);
  const std::string hud = "Fps:59.9   FrameTime:16.67ms   Tri:1234.5K";
  const std::string listing = "'M' g_ShadowMethod = BHV Raycast {0,1}[x]|_";
  ASSERT_TRUE(text.DrawText(3, 5, hud.c_str(), 0xFFFFFFFF));
  ASSERT_TRUE(text.DrawText(20, 27, listing.c_str(), 0xFF44FF44));
  ASSERT_TRUE(text.Flush());

  SImage expected(640, 64, kBackground);
  expected.Text(3, 5, hud, 0xFFFFFFFF);
  expected.Text(20, 27, listing, 0xFF44FF44);
  const SImage actual = ReadBack();
  ASSERT_EQ(actual.Pixels.size(), expected.Pixels.size());
  size_t ink = 0;
  for (uint32_t p : expected.Pixels) ink += p != kBackground;
  EXPECT_GT(ink, 500u);
  EXPECT_EQ(CompareImages(actual, expected, "text_line"), 0u) << "see artifacts/text_line_*.png";
}

// Every printable character, ASCII and Latin-1, rendered through the text renderer; the image
// is kept as artifacts/text_glyphs.png (and a four-times enlargement) for inspection.
TEST_F(TextRendererGl, EveryPrintableCharacterRendersAsInTheBitmap) {
  Start(320, 140);
  SImage expected(320, 140, kBackground);
  int y = 4;
  auto line = [&](const std::string& s, uint32_t colour) {
    ASSERT_TRUE(text.DrawText(4, y, s.c_str(), colour));
    expected.Text(4, y, s, colour);
    y += 16;
  };
  for (int first = 32; first < 127; first += 32) {
    std::string s;
    for (int c = first; c < first + 32 && c < 127; ++c) s += static_cast<char>(c);
    line(s, 0xFFFFFFFF);
  }
  for (int first = 160; first < 256; first += 32) {
    std::string s;
    for (int c = first; c < first + 32; ++c) s += static_cast<char>(c);
    line(s, 0xFFFFCCCC);
  }
  line("Fps:60.0   FrameTime:16.67ms", 0xFF44FF44);
  ASSERT_TRUE(text.Flush());

  const SImage actual = ReadBack();
  WritePng("text_glyphs.png", actual, 1);
  WritePng("text_glyphs_x4.png", actual, 4);
  EXPECT_EQ(CompareImages(actual, expected, "text_glyphs"), 0u) << "see artifacts/text_glyphs_*.png";
}

}  // namespace
