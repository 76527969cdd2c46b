/*
 * Fills the per-view constants from the camera, the sun, the screen size and three setting
 * indices. Sizes and directions are written first because the matrix steps read some of them back
 * from the same struct. The camera matrices follow, then the light matrices, which reuse the
 * camera inverses. Products read left to right: a row vector meets the left factor first.
 */
#include "renderer/view_constants.h"

#include <cmath>
#include <cstddef>

// With method 1 and scale index 3 the box is 4 x 0.1 x 1024 = 409.6 units across, so s is about
// 0.0049 and x = 204.8 lands on clip x = 1.
Mat4 BuildLightProjection(int32_t shadowMethodIndex, int32_t shadowScaleIndex) {
  const float k = (shadowMethodIndex == 1 || shadowMethodIndex == 2) ? 1.0f : 7.0f;
  const float extent = static_cast<float>(shadowScaleIndex + 1) * 0.1f * k * 1024.0f;
  const float s = 2.0f / extent;
  return Mat4{{{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, 0.00025f, 0}, {0, 0, 0.5f, 1}}};
}

void UpdateViewConstants(SViewConstants& c, const CCamera& camera, const CCamera& sun, uint32_t width,
                         uint32_t height, double timeSeconds, int32_t shadowMethodIndex,
                         int32_t shadowScaleIndex, int32_t biasIndex) {
  // The subtraction runs in double before narrowing, so a long uptime does not cost the fraction
  // its precision: 12.75 s gives 0.75.
  c.TimeFraction = static_cast<float>(timeSeconds - std::floor(timeSeconds));
  c.ScreenSizeInt[0] = width;
  c.ScreenSizeInt[1] = height;
  c.ScreenSize = Float2{static_cast<float>(width), static_cast<float>(height)};
  // Width and height must be non-zero: both are divisors here, and height again in the aspect
  // ratio.
  c.InvScreenSize = Float2{1.0f / c.ScreenSize.x, 1.0f / c.ScreenSize.y};
  c.ShadowmapSize = Float2{static_cast<float>(kShadowmapSize), static_cast<float>(kShadowmapSize)};
  c.InvShadowmapSize = Float2{1.0f / c.ShadowmapSize.x, 1.0f / c.ShadowmapSize.y};
  c.ReceiverGridSize = Float2{static_cast<float>(kReceiverGridSize), static_cast<float>(kReceiverGridSize)};
  c.InvReceiverGridSize = Float2{1.0f / c.ReceiverGridSize.x, 1.0f / c.ReceiverGridSize.y};
  c.NearPlane = kNearPlane;
  c.FarPlane = kFarPlane;
  c.Zero872[0] = c.Zero872[1] = 0;
  const Vec4 sunDirection = sun.Direction();
  c.SunDirection = Float3{sunDirection.x, sunDirection.y, sunDirection.z};
  const Vec4 view = camera.Direction();
  c.CameraTarget = Float3{camera.Position.x + view.x, camera.Position.y + view.y, camera.Position.z + view.z};
  c.BiasMode = biasIndex;

  // Camera.
  const Mat4 world = Mat4Identity();
  const Vec4 eye{camera.Position.x, camera.Position.y, camera.Position.z, 0.0f};
  const Vec4 target{c.CameraTarget.x, c.CameraTarget.y, c.CameraTarget.z, 0.0f};
  const Vec4 up{0.0f, 1.0f, 0.0f, 0.0f};
  const Mat4 viewMatrix = Mat4LookAtLH(eye, target, up);
  const Mat4 proj = Mat4PerspectiveFovLH(camera.Fov, c.ScreenSize.x / c.ScreenSize.y, kNearPlane, kFarPlane);
  c.WorldView = Mat4Multiply(world, viewMatrix);
  c.WorldViewProj = Mat4Multiply(c.WorldView, proj);
  c.View = viewMatrix;
  c.InvView = Mat4Inverse(viewMatrix);
  c.Proj = proj;
  c.InvProj = Mat4Inverse(proj);
  // Equal to WorldViewProj as long as the world matrix is the identity.
  c.ViewProj = Mat4Multiply(viewMatrix, proj);
  c.InvViewProj = Mat4Inverse(c.ViewProj);

  // Light: looks from the origin along -SunDirection.
  const Vec4 origin{0.0f, 0.0f, 0.0f, 0.0f};
  const Vec4 toLight{-c.SunDirection.x, -c.SunDirection.y, -c.SunDirection.z, 0.0f};
  const Mat4 lightView = Mat4LookToLH(origin, toLight, up);
  const Mat4 lightProj = BuildLightProjection(shadowMethodIndex, shadowScaleIndex);
  c.LightViewProj = Mat4Multiply(lightView, lightProj);
  // Takes a camera clip position back to view space, then to world space, then into light clip
  // space.
  c.ClipToLightClip = Mat4Multiply(Mat4Multiply(c.InvProj, c.InvView), c.LightViewProj);
  c.WorldLightViewProj = Mat4Multiply(Mat4Multiply(world, Mat4LookToLH(origin, toLight, up)),
                                      BuildLightProjection(shadowMethodIndex, shadowScaleIndex));
  c.InvLightViewProj = Mat4Inverse(c.LightViewProj);
}
