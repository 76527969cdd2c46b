// CRenderer on the OpenGL backend (llvmpipe, headless): Init creates every object and compiles
// every shader, and a few ticks of SingleHouse at its camera preset present an image with the
// house in it and shadows in the ray-cast shadow mask. The images go to artifacts/.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gfx/gfx.h"
#include "platform/platform.h"
#include "renderer_device_objects.h"
#include "readback/readback.h"
#include "renderer/renderer.h"
#include "ui/tweakable.h"

namespace {

using readback::ReadTexture;
using readback::SImage;
using readback::WriteColourPng;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 200;

// The RGBA8 pixels of a colour texture, top row first; empty when it cannot be read.
std::vector<uint32_t> ReadBack(gfx::Device& device, gfx::Context& context, gfx::Texture2D* texture) {
  SImage image;
  if (!ReadTexture(device, context, texture, image) || image.BytesPerTexel != 4) return {};
  std::vector<uint32_t> pixels(size_t(image.Width) * image.Height);
  std::memcpy(pixels.data(), image.Texels.data(), pixels.size() * 4);
  return pixels;
}

void WritePng(const char* name, const std::vector<uint32_t>& pixels) {
  const std::filesystem::path dir = std::filesystem::path(PENUMBRIX_SOURCE_DIR) / "artifacts";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  SImage image;
  image.Width = kWidth;
  image.Height = kHeight;
  image.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
  image.BytesPerTexel = 4;
  image.Texels.resize(pixels.size() * 4);
  std::memcpy(image.Texels.data(), pixels.data(), image.Texels.size());
  WriteColourPng(image, (dir / name).string());
}

class RendererGl : public ::testing::Test {
 protected:
  void SetUp() override {
    for (CTweakable* t = CTweakable::Head(); t; t = t->Next) saved_.emplace_back(t, t->Index);
  }
  void TearDown() override {
    renderer.reset();
    for (auto& [t, index] : saved_) t->Index = index;
  }
  std::unique_ptr<CRenderer> renderer = std::make_unique<CRenderer>();
  platform::CDebugCapture debug;

 private:
  std::vector<std::pair<CTweakable*, int32_t>> saved_;
};

TEST_F(RendererGl, InitCreatesEveryObjectAndATickPresentsTheHouseWithShadows) {
  ASSERT_TRUE(renderer->Init(nullptr, kWidth, kHeight)) << debug.Text();
  ASSERT_FALSE(renderer->HasShaderErrors()) << debug.Text();
  const SRenderTargets& targets = renderer->GetTargets();
  EXPECT_EQ(targets.BackBufferWidth, kWidth);
  EXPECT_EQ(targets.BackBufferHeight, kHeight);
  EXPECT_TRUE(renderer->GetText().IsInitialised());
  for (const auto& [what, object] : RendererDeviceObjects(*renderer)) EXPECT_NE(object, nullptr) << what;

  // SingleHouse at camera B, ray-cast shadows in deferred mode (the defaults).
  if (!platform::PathExists(L"Data\\OBJ\\House\\HouseRemodel2.obj"))
    GTEST_SKIP() << "Data/OBJ/House is missing";
  g_RenderScene.Index = 2;
  for (int i = 0; i < 40 && (i < 2 || renderer->MeshBeingBuilt()); ++i) renderer->Tick();
  ASSERT_EQ(renderer->MeshBeingBuilt(), nullptr) << "the house did not load";
  for (int i = 0; i < 3; ++i) renderer->Tick();
  ASSERT_FALSE(renderer->HasShaderErrors()) << debug.Text();
  EXPECT_GT(renderer->GetScene().InstanceNodeCount, 0u);

  gfx::Ref<gfx::Texture2D> backBuffer;
  ASSERT_TRUE(gfx::Succeeded(renderer->GetSwapChain()->GetBuffer(0, backBuffer.Put())));
  const std::vector<uint32_t> image =
      ReadBack(*renderer->GetGpu().Device, *renderer->GetGpu().Context, backBuffer.Get());
  const std::vector<uint32_t> mask = ReadBack(*renderer->GetGpu().Device, *renderer->GetGpu().Context,
                                              renderer->GetTargets().ShadowMask.Texture.Get());
  ASSERT_EQ(image.size(), size_t(kWidth) * kHeight);
  ASSERT_EQ(mask.size(), image.size());
  WritePng("renderer_singlehouse.png", image);
  WritePng("renderer_singlehouse_shadow_mask.png", mask);

  // The clear colour (0, 0.2, 0.4) stays only where nothing was drawn.
  // The base pass reads the mask: shadowed pixels are darker than lit ones on average.
  size_t background = 0, shadowed = 0, lit = 0;
  double shadowedSum = 0.0, litSum = 0.0;
  for (size_t i = 0; i < image.size(); ++i) {
    const uint32_t p = image[i];
    const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
    if (r == 0 && g >= 50 && g <= 52 && b >= 101 && b <= 103) ++background;
    if ((mask[i] & 0xFF) < 128) {
      ++shadowed;
      shadowedSum += r + g + b;
    } else {
      ++lit;
      litSum += r + g + b;
    }
  }
  EXPECT_LT(background, image.size() * 9 / 10) << "the scene covers part of the screen";
  ASSERT_GT(shadowed, 0u) << "the house casts shadows";
  ASSERT_GT(lit, mask.size() / 10) << "most of the ground is lit";
  EXPECT_LT(shadowedSum / double(shadowed), 0.85 * litSum / double(lit));

  // Every shadow method in both modes renders with valid variants and every parameter bound.
  for (int32_t method = 0; method < 4; ++method) {
    for (int32_t deferred : {0, 1}) {
      g_ShadowMethod.Index = method;
      g_DeferredShadows.Index = deferred;
      debug.Clear();
      renderer->Tick();
      EXPECT_FALSE(renderer->HasShaderErrors()) << "method " << method << " deferred " << deferred << "\n"
                                                << debug.Text();
      EXPECT_EQ(debug.Text().find("not bound"), std::string::npos) << debug.Text();
    }
  }
}

}  // namespace
