/*
 * Checks the block of shader constants computed from a camera, a sun and the shadow settings.
 * Update fills the block for a fixed 1920x1080 view at time 12.75, and the tests then read single
 * fields, raw bytes at fixed offsets, or points sent through the matrices. Points are row vectors,
 * so a matrix keeps its translation in the fourth row. The byte offsets follow the layout of
 * SViewConstants and have to move with it.
 */
#include "renderer/view_constants.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

SViewConstants Update(const CCamera& camera, const CCamera& sun, int32_t method = 3, int32_t scale = 10,
                      int32_t bias = 0) {
  SViewConstants c;
  // Gives the bytes that UpdateViewConstants leaves alone a known value, which the byte checks in
  // the tests rely on.
  std::memset(&c, 0, sizeof(c));
  UpdateViewConstants(c, camera, sun, 1920, 1080, 12.75, method, scale, bias);
  return c;
}

TEST(ViewConstants, ScalarsAndNeverWrittenBytes) {
  CCamera camera, sun;
  camera.SetPos(1, 2, 3);
  camera.SetAngles(0.0f, 0.0f);
  const SViewConstants c = Update(camera, sun, 3, 10, 2);
  // The target is the position plus a unit step along the view direction; zero angles look along
  // +z, so (1, 2, 3) becomes (1, 2, 4).
  EXPECT_EQ(c.CameraTarget.x, 1.0f);
  EXPECT_EQ(c.CameraTarget.y, 2.0f);
  EXPECT_EQ(c.CameraTarget.z, 4.0f);
  EXPECT_EQ(c.TimeFraction, 0.75f);
  EXPECT_EQ(c.ScreenSizeInt[0], 1920u);
  // The inverse sizes are powers of two, 1/2048 and 1/1024, so exact comparison works.
  EXPECT_EQ(c.InvShadowmapSize.x, 0.00048828125f);
  EXPECT_EQ(c.InvReceiverGridSize.y, 0.0009765625f);
  EXPECT_EQ(c.NearPlane, 1.0f);
  EXPECT_EQ(c.FarPlane, 10000.0f);
  EXPECT_EQ(c.BiasMode, 2);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  for (size_t i = 780; i < 784; ++i) EXPECT_EQ(bytes[i], 0) << i;
  for (size_t i = 824; i < 832; ++i) EXPECT_EQ(bytes[i], 0) << i;
  for (size_t i = 872; i < 880; ++i) EXPECT_EQ(bytes[i], 0) << i;
  // BiasMode fills bytes 880 to 883, hence the gap between this range and the one before.
  for (size_t i = 884; i < 928; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(ViewConstants, LightBoxWidthByMethodAndScale) {
  struct Case {
    int32_t method, scale;
    float width;
  };
  // The width is (scale + 1) x 0.1 x 1024, and seven times that for methods 0 and 3: scale 10
  // gives 1126.4 or 7884.8.
  const Case cases[] = {
      {3, 10, 7884.8f}, {0, 10, 7884.8f}, {1, 10, 1126.4f}, {2, 10, 1126.4f}, {1, 0, 102.4f}};
  for (const auto& c : cases) {
    const Mat4 p = BuildLightProjection(c.method, c.scale);
    EXPECT_FLOAT_EQ(p.m[0][0], 2.0f / c.width) << c.method << "/" << c.scale;
    EXPECT_EQ(p.m[1][1], p.m[0][0]);
    // Depth is z x 0.00025 + 0.5, so light-space z from -2000 to 2000 fills 0 to 1.
    EXPECT_EQ(p.m[2][2], 0.00025f);
    EXPECT_EQ(p.m[3][2], 0.5f);
    EXPECT_EQ(p.m[3][3], 1.0f);
  }
}

TEST(ViewConstants, SunOverheadLooksStraightDown) {
  CCamera camera, sun;
  sun.SetAngles(0.3f, 1.5707964f);
  const SViewConstants c = Update(camera, sun);
  EXPECT_NEAR(c.SunDirection.y, 1.0f, 1e-6f);
  // A point below the origin projects to the light's centre; height maps to light depth.
  const Vec4 p = Vec4Transform(Vec4{0, -100, 0, 1}, c.LightViewProj);
  EXPECT_NEAR(p.x, 0.0f, 1e-4f);
  EXPECT_NEAR(p.y, 0.0f, 1e-4f);
  EXPECT_NEAR(p.z, 0.5f + 100 * 0.00025f, 1e-5f);
}

TEST(ViewConstants, ClipToLightClipAgreesWithLightViewProj) {
  CCamera camera, sun;
  camera.SetPos(256.8f, 619.0f, -350.1f);
  camera.SetAngles(1.29158199f, -0.492650002f);
  sun.SetAngles(6.23f, 0.31f);
  const SViewConstants c = Update(camera, sun);
  const Vec4 points[] = {{0, 0, 0, 1}, {500, 10, 40, 1}, {300, 200, -100, 1}};
  for (const Vec4& w : points) {
    const Vec4 clip = Vec4Transform(w, c.ViewProj);
    const Vec4 viaClip = Vec4Transform(clip, c.ClipToLightClip);
    const Vec4 direct = Vec4Transform(w, c.LightViewProj);
    // Dividing by w first compares positions, so a common factor in the matrix would not matter.
    EXPECT_NEAR(viaClip.x / viaClip.w, direct.x / direct.w, 1e-4f);
    EXPECT_NEAR(viaClip.y / viaClip.w, direct.y / direct.w, 1e-4f);
    EXPECT_NEAR(viaClip.z / viaClip.w, direct.z / direct.w, 1e-4f);
  }
  EXPECT_EQ(std::memcmp(&c.WorldLightViewProj, &c.LightViewProj, sizeof(Mat4)), 0);
  // The camera sees its target point in the screen centre.
  const Vec4 target =
      Vec4Transform(Vec4{c.CameraTarget.x, c.CameraTarget.y, c.CameraTarget.z, 1}, c.ViewProj);
  EXPECT_NEAR(target.x / target.w, 0.0f, 1e-4f);
  EXPECT_NEAR(target.y / target.w, 0.0f, 1e-4f);
}

TEST(ViewConstants, ProjectionFromTheProgramsSineAndCosine) {
  CCamera camera, sun;
  camera.SetFov(1.256f);
  const SViewConstants c = Update(camera, sun);
  float s, co;
  // The memcmp below needs equal bits, so the sine and cosine must come from FastSinCos and the
  // arithmetic must keep this order.
  FastSinCos(1.256f * 0.5f, &s, &co);
  const float yScale = co / s;
  const float xScale = yScale / (1920.0f / 1080.0f);
  const float q = 10000.0f / (10000.0f - 1.0f);
  const Mat4 expected{{{xScale, 0, 0, 0}, {0, yScale, 0, 0}, {0, 0, q, 1}, {0, 0, -q * 1.0f, 0}}};
  EXPECT_EQ(std::memcmp(&c.Proj, &expected, sizeof(Mat4)), 0);
  const Mat4 product = Mat4Multiply(c.Proj, c.InvProj);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
}

// g_Bias only selects the shaders' bias: no byte but BiasMode depends on it.
TEST(ViewConstants, BiasChangesOnlyBiasMode) {
  CCamera camera, sun;
  const SViewConstants a = Update(camera, sun, 3, 10, 0);
  const SViewConstants b = Update(camera, sun, 3, 10, 3);
  const auto* x = reinterpret_cast<const uint8_t*>(&a);
  const auto* y = reinterpret_cast<const uint8_t*>(&b);
  for (size_t i = 0; i < sizeof(SViewConstants); ++i) {
    if (i < 880 || i >= 884) {
      ASSERT_EQ(x[i], y[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(a.BiasMode, 0);
  EXPECT_EQ(b.BiasMode, 3);
}

}  // namespace
