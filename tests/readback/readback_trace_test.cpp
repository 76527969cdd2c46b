/*
 * Drives read-back on a recording device, whose calls can be counted or made to fail, and then the
 * PNG writers on the images it yields. A known byte pattern is uploaded, read into an SImage and,
 * in the PNG tests, written to a file that stb_image decodes for comparison with the same pattern.
 * Failures must leave nothing behind: no live object or stale image after a failed read, no file
 * after a failed write. Every test gets its own temporary folder and debug capture.
 */
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/trace/trace.h"
#include "platform/platform.h"
#include "readback/readback.h"
#include "test_file_size_limit.h"
#include "test_temp_folder.h"
#include "trace_device_test.h"

namespace {

// A recording device with padded texture rows, so a reader that ignores RowPitch fails.
gfx::trace::Options PaddedRows() {
  gfx::trace::Options o;
  o.textureRowPadding = 12;
  // The back-buffer test uploads and expects exactly 7 x 3 texels, so these two values and its
  // literals must change together.
  o.backBufferWidth = 7;
  o.backBufferHeight = 3;
  return o;
}

class ReadbackTest : public testsupport::TraceDeviceTest {
 protected:
  ReadbackTest() : TraceDeviceTest(PaddedRows()) {
    folder = penumbrix_test::MakeTempFolder("penumbrix_readback_");
  }
  // Removes whatever PNGs the test wrote, so the tests need not delete them one by one.
  ~ReadbackTest() override { std::filesystem::remove_all(folder); }

  // A default-usage texture whose texel i holds value(i) (bytesPerTexel bytes each).
  gfx::Ref<gfx::Texture2D> Texture(uint32_t width, uint32_t height, gfx::Format format,
                                   const std::vector<uint8_t>& packed) {
    // The caller must pass at least width * height * FormatSize(format) bytes in packed, since the
    // upload below reads that many.
    gfx::Texture2DDesc desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    // Direct3D 11 does not let the CPU map a default-usage texture like this one for reading, so a
    // reader has to go through a staging copy.
    desc.Usage = gfx::D3D11_USAGE_DEFAULT;
    desc.BindFlags = gfx::D3D11_BIND_SHADER_RESOURCE;
    gfx::Ref<gfx::Texture2D> texture;
    device->CreateTexture2D(&desc, nullptr, texture.Put());
    // This is the pitch of the packed source, 20 bytes for 5 RGBA texels, and not the padded pitch
    // of the texture, which is 32.
    const uint32_t rowBytes = width * gfx::FormatSize(format);
    context->UpdateSubresource(texture.Get(), 0, nullptr, packed.data(), rowBytes, 0);
    return texture;
  }
  // Only builds the path; nothing is created until a writer opens it.
  std::string File(const char* name) const { return (folder / name).string(); }

  platform::CDebugCapture debug;
  std::filesystem::path folder;
};

std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  // The factor 37 is odd, so the first 256 bytes are all distinct and a shifted or swapped texel
  // shows: 11, 48, 85, and at index 7, 270 - 256 = 14.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

TEST_F(ReadbackTest, ReadsPaddedRowsTightlyThroughAStagingCopy) {
  const std::vector<uint8_t> texels = Pattern(5 * 3 * 4);
  gfx::Ref<gfx::Texture2D> texture = Texture(5, 3, gfx::DXGI_FORMAT_R8G8B8A8_UNORM, texels);
  // Confirms that rows really are padded, 32 bytes instead of 20; without padding the test could
  // not catch a reader that ignores the pitch.
  ASSERT_EQ(gfx::trace::RowPitch(texture.Get()), 5u * 4 + 12);
  const size_t before = gfx::trace::LiveObjectCount();
  // Drops the creation of the source texture from the record, so the one CreateTexture2D counted
  // below is the reader's own.
  trace->ClearCalls();

  readback::SImage image;
  ASSERT_TRUE(readback::ReadTexture(*device, *context, texture.Get(), image)) << debug.Text();
  EXPECT_EQ(image.Width, 5u);
  EXPECT_EQ(image.Height, 3u);
  EXPECT_EQ(image.Format, gfx::DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(image.BytesPerTexel, 4u);
  EXPECT_EQ(image.Texels, texels);
  ASSERT_EQ(trace->TextsOf("CreateTexture2D").size(), 1u);
  // Usage 3 is D3D11_USAGE_STAGING.
  EXPECT_NE(trace->TextsOf("CreateTexture2D")[0].find("Usage=3"), std::string::npos)
      << trace->TextsOf("CreateTexture2D")[0];
  EXPECT_EQ(trace->Count("CopyResource"), 1u);
  EXPECT_EQ(trace->Count("Unmap"), 1u);
  EXPECT_EQ(gfx::trace::LiveObjectCount(), before) << "the staging texture is released";
}

TEST_F(ReadbackTest, FailuresLeaveAnEmptyImageAndNothingAlive) {
  gfx::Ref<gfx::Texture2D> texture = Texture(2, 2, gfx::DXGI_FORMAT_R32_FLOAT, Pattern(16));
  const size_t before = gfx::trace::LiveObjectCount();
  struct SCase {
    const char* FailingCall;  // null: no texture at all
  };
  // Map fails after the staging texture exists and so tests its release, CreateTexture2D fails
  // before there is one, and the last case has no source.
  for (const SCase c : {SCase{"Map"}, SCase{"CreateTexture2D"}, SCase{nullptr}}) {
    SCOPED_TRACE(c.FailingCall ? c.FailingCall : "null texture");
    // Without this, the message of an earlier case could satisfy the search below.
    debug.Clear();
    if (c.FailingCall) trace->FailCall(c.FailingCall);
    readback::SImage image;
    // A stale width shows whether a failed read resets the image or merely leaves it alone.
    image.Width = 9;
    EXPECT_FALSE(readback::ReadTexture(*device, *context, c.FailingCall ? texture.Get() : nullptr, image));
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Width, 0u);
    EXPECT_NE(debug.Text().find("readback: "), std::string::npos);
    EXPECT_EQ(gfx::trace::LiveObjectCount(), before);
    // Injected failures are lifted here so that one case cannot cause the failure expected of the
    // next.
    trace->ClearFailures();
  }
}

TEST_F(ReadbackTest, BackBufferBecomesAnRgbPngWithRowZeroOnTop) {
  gfx::Ref<gfx::Texture2D> backBuffer;
  swapChain->GetBuffer(0, backBuffer.Put());
  const std::vector<uint8_t> texels = Pattern(7 * 3 * 4);
  context->UpdateSubresource(backBuffer.Get(), 0, nullptr, texels.data(), 7 * 4, 0);

  readback::SImage image;
  ASSERT_TRUE(readback::ReadBackBuffer(*device, *context, *swapChain, image)) << debug.Text();
  const std::string path = File("back.png");
  ASSERT_TRUE(readback::WriteColourPng(image, path));
  int w = 0, h = 0, channels = 0;
  // A request for 0 channels keeps the file's own count, so the 3 expected below proves that alpha
  // was not written.
  stbi_uc* png = stbi_load(path.c_str(), &w, &h, &channels, 0);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(channels, 3);
  for (int i = 0; i < 7 * 3; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(png[i * 3 + c], texels[static_cast<size_t>(i) * 4 + c]) << i;
  stbi_image_free(png);
}

TEST_F(ReadbackTest, MaskChannelAndDepthBecomeGreyPngs) {
  // Shadow mask: visibility in red.
  const std::vector<uint8_t> mask = Pattern(4 * 2 * 4);
  readback::SImage image;
  // The temporary Ref lives until the end of the full expression, so the raw pointer stays valid
  // throughout the call.
  ASSERT_TRUE(readback::ReadTexture(*device, *context,
                                    Texture(4, 2, gfx::DXGI_FORMAT_R8G8B8A8_UNORM, mask).Get(), image));
  const std::string maskPath = File("mask.png");
  ASSERT_TRUE(readback::WriteChannelPng(image, 0, maskPath));
  int w = 0, h = 0, channels = 0;
  stbi_uc* png = stbi_load(maskPath.c_str(), &w, &h, &channels, 0);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(channels, 1);
  // Grey pixel i must equal the red byte of texel i: pixel 0 is 11, and pixel 1 is mask[4] = 4 *
  // 37 + 11 = 159.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(png[i], mask[static_cast<size_t>(i) * 4]) << i;
  stbi_image_free(png);
  EXPECT_FALSE(readback::WriteDepthPng(image, File("not-depth.png"))) << "an RGBA image is no depth image";

  // Depth: nearest finite value white, farthest black, the cleared 1.0 and non-finite values black.
  const float depth[] = {0.5f, 0.75f, 1.0f, 0.25f, NAN, 0.625f};
  std::vector<uint8_t> bytes(sizeof(depth));
  std::memcpy(bytes.data(), depth, sizeof(depth));
  ASSERT_TRUE(readback::ReadTexture(*device, *context, Texture(3, 2, gfx::DXGI_FORMAT_R32_FLOAT, bytes).Get(),
                                    image));
  EXPECT_EQ(image.Float(1, 0), 0.75f);
  // The values that count span 0.25 to 0.75, and grey is (0.75 - d) / 0.5 * 255 rounded: 0.5 gives
  // 127.5, so 128, and 0.625 gives 63.75, so 64.
  EXPECT_EQ(readback::DepthToGrey(image), (std::vector<uint8_t>{128, 0, 0, 255, 0, 64}));
  ASSERT_TRUE(readback::WriteDepthPng(image, File("depth.png")));
  EXPECT_FALSE(readback::WriteChannelPng(image, 0, File("not-rgba.png")));
  EXPECT_FALSE(readback::WriteColourPng(readback::SImage{}, File("empty.png")));
  EXPECT_FALSE(std::filesystem::exists(File("empty.png")));
}

using penumbrix_test::CFileSizeLimit;

// On a full disk neither PNG is reported as written: the write or the close fails, the partial
// file is removed and the line says why. Room for none of the file, for its signature only, and
// for all but its last byte.
TEST_F(ReadbackTest, PngsOnAFullDiskFailAndLeaveNoFile) {
  const std::vector<uint8_t> texels = Pattern(4 * 2 * 4);
  readback::SImage image;
  ASSERT_TRUE(readback::ReadTexture(*device, *context,
                                    Texture(4, 2, gfx::DXGI_FORMAT_R8G8B8A8_UNORM, texels).Get(), image));
  // Unrestricted writes come first to learn the full file sizes, from which the limit one byte
  // short is derived.
  ASSERT_TRUE(readback::WriteColourPng(image, File("whole.png")));
  ASSERT_TRUE(readback::WriteChannelPng(image, 0, File("whole-mask.png")));
  const rlim_t colourBytes = std::filesystem::file_size(File("whole.png"));
  const rlim_t maskBytes = std::filesystem::file_size(File("whole-mask.png"));
  for (const bool colour : {true, false}) {
    for (const rlim_t room : {rlim_t{0}, rlim_t{8}, (colour ? colourBytes : maskBytes) - 1}) {
      const std::string path = File(colour ? "colour.png" : "mask.png");
      debug.Clear();
      // Starts as true so that only a writer returning false can pass the check below.
      bool written = true;
      {
        // The limit covers the write alone and goes out of scope before the checks. Writing past a
        // file size limit reports EFBIG, the reason expected in the message.
        CFileSizeLimit limit(room);
        ASSERT_TRUE(limit.Ok());
        written = colour ? readback::WriteColourPng(image, path) : readback::WriteChannelPng(image, 0, path);
      }
      EXPECT_FALSE(written) << path << " with room for " << room << " bytes";
      EXPECT_FALSE(std::filesystem::exists(path)) << room;
      // The whole text is compared, so a second debug line would fail too; this relies on the
      // Clear above.
      EXPECT_EQ(debug.Text(), "readback: could not write " + path + " whole (" + std::strerror(EFBIG) +
                                  "); the partial file was removed\n");
    }
  }
}

}  // namespace
