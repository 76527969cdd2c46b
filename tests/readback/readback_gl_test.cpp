/*
 * Checks that texels read back from an OpenGL device match what was put there, at the right size
 * and in the right order. The fixture builds a new device, context and 40 x 24 swap chain for each
 * test; a test then fills a texture by a clear or by initial data and reads it into an SImage. The
 * expected contents are known exactly, so no comparison has a tolerance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/render_target.h"
#include "readback/readback.h"

namespace {

// Read-back on the OpenGL backend (headless EGL): the targets the renderer creates, as the
// runner and the image tests read them.
class ReadbackGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::SwapChainDesc sd{};
    sd.BufferDesc.Width = 40;
    sd.BufferDesc.Height = 24;
    sd.BufferDesc.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.SampleDesc = {1, 0};
    sd.BufferUsage = gfx::DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 1;
    sd.Windowed = true;
    // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests
    // dereference the device, context and swap chain without checking them.
    ASSERT_EQ(gfx::D3D11CreateDeviceAndSwapChain(nullptr, gfx::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr,
                                                 0, gfx::D3D11_SDK_VERSION, &sd, swap.Put(), device.Put(),
                                                 nullptr, context.Put()),
              gfx::S_OK);
  }

  gfx::Ref<gfx::SwapChain> swap;
  gfx::Ref<gfx::Device> device;
  gfx::Ref<gfx::Context> context;
};

TEST_F(ReadbackGlTest, DepthTargetReadsBackItsClearedDepth) {
  CRenderTarget depth;
  // The size differs from the 40 x 24 back buffer, so a reader that took its dimensions from the
  // swap chain would fail.
  depth.Create(*device, 33, 17, gfx::DXGI_FORMAT_D32_FLOAT, kTargetDepth);
  ASSERT_TRUE(depth.DepthView);
  context->ClearDepthStencilView(depth.DepthView.Get(), gfx::D3D11_CLEAR_DEPTH, 0.25f, 0);

  readback::SImage image;
  ASSERT_TRUE(readback::ReadTexture(*device, *context, depth.Texture.Get(), image));
  ASSERT_EQ(image.Width, 33u);
  ASSERT_EQ(image.Height, 17u);
  EXPECT_EQ(image.BytesPerTexel, 4u);
  for (uint32_t y = 0; y < image.Height; ++y)
    for (uint32_t x = 0; x < image.Width; ++x) ASSERT_EQ(image.Float(x, y), 0.25f) << x << ", " << y;
}

TEST_F(ReadbackGlTest, ColourTextureKeepsItsRowsInOrder) {
  // 7 x 5 texels, odd width so rows are not a multiple of 8 bytes; every texel different.
  gfx::Texture2DDesc desc{};
  desc.Width = 7;
  desc.Height = 5;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.Usage = gfx::D3D11_USAGE_DEFAULT;
  desc.BindFlags = gfx::D3D11_BIND_SHADER_RESOURCE | gfx::D3D11_BIND_RENDER_TARGET;
  std::vector<uint8_t> texels(7 * 5 * 4);
  // The factor 7 is odd, so the 140 bytes stay distinct after wrapping at 256: byte 36 is 255 and
  // byte 37 is 262 - 256 = 6.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 7 + 3);
  const gfx::SubresourceData data{texels.data(), 7 * 4, 0};
  gfx::Ref<gfx::Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, texture.Put()), gfx::S_OK);

  readback::SImage image;
  ASSERT_TRUE(readback::ReadTexture(*device, *context, texture.Get(), image));
  // Comparing whole vectors also checks the length of 140 bytes, so row padding left in the image
  // fails as surely as flipped rows.
  EXPECT_EQ(image.Texels, texels);
}

TEST_F(ReadbackGlTest, BackBufferReadsBackItsClearColour) {
  gfx::Ref<gfx::Texture2D> backBuffer;
  swap->GetBuffer(0, backBuffer.Put());
  ASSERT_TRUE(backBuffer);
  gfx::Ref<gfx::RenderTargetView> view;
  ASSERT_EQ(device->CreateRenderTargetView(backBuffer.Get(), nullptr, view.Put()), gfx::S_OK);
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  context->ClearRenderTargetView(view.Get(), colour);

  readback::SImage image;
  ASSERT_TRUE(readback::ReadBackBuffer(*device, *context, *swap, image));
  ASSERT_EQ(image.Width, 40u);
  ASSERT_EQ(image.Height, 24u);
  // Each channel is the clear value times 255, such as 0.2 * 255 = 51; red and blue differ, so
  // swapped channels would show.
  const uint8_t expected[4] = {51, 102, 153, 255};
  for (uint32_t y = 0; y < image.Height; ++y)
    for (uint32_t x = 0; x < image.Width; ++x)
      ASSERT_EQ(std::memcmp(image.Texel(x, y), expected, 4), 0) << x << ", " << y;
}

}  // namespace
