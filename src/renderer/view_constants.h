// "SViewConstants": the 928-byte per-view constant buffer every shader reads. Camera and
// light matrices (rows as stored, row-vector convention), screen and target sizes, clip
// planes and the bias selection. The CPU copy is the exact byte image uploaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/camera.h"
#include "math/math.h"

struct SViewConstants {
  Mat4 WorldViewProj;       //   0
  Mat4 WorldView;           //  64
  Mat4 ViewProj;            // 128
  Mat4 InvViewProj;         // 192
  Mat4 View;                // 256
  Mat4 InvView;             // 320
  Mat4 Proj;                // 384
  Mat4 InvProj;             // 448
  Mat4 ClipToLightClip;     // 512: camera clip space to light clip space
  Mat4 LightViewProj;       // 576
  Mat4 InvLightViewProj;    // 640
  Mat4 WorldLightViewProj;  // 704
  Float3 CameraTarget;      // 768: camera position + unit view direction
  uint32_t Unused780;
  Float3 SunDirection;  // 784: unit vector toward the sun
  float TimeFraction;   // 796
  Float2 ScreenSize;    // 800
  Float2 InvScreenSize;
  uint32_t ScreenSizeInt[2];  // 816
  uint32_t Unused824[2];
  Float2 ShadowmapSize;  // 832
  Float2 InvShadowmapSize;
  Float2 ReceiverGridSize;  // 848
  Float2 InvReceiverGridSize;
  float NearPlane;  // 864
  float FarPlane;
  uint32_t Zero872[2];  // written as 0 at every update
  int32_t BiasMode;     // 880: the g_Bias index
  uint32_t Unused884[11];
};
static_assert(sizeof(SViewConstants) == 928, "constant buffer layout");
static_assert(offsetof(SViewConstants, CameraTarget) == 768 &&
                  offsetof(SViewConstants, SunDirection) == 784 &&
                  offsetof(SViewConstants, ScreenSizeInt) == 816 &&
                  offsetof(SViewConstants, ShadowmapSize) == 832 &&
                  offsetof(SViewConstants, NearPlane) == 864 && offsetof(SViewConstants, BiasMode) == 880,
              "field offsets");

constexpr uint32_t kShadowmapSize = 2048;
constexpr uint32_t kReceiverGridSize = 1024;
constexpr float kNearPlane = 1.0f;
constexpr float kFarPlane = 10000.0f;

// The light's orthographic projection: a box (g_ShadowScale index + 1) x 0.1 x k x 1024 units
// across (k = 1 for the shadow-map methods, 7 otherwise), light depth -2000..2000 to 0..1.
Mat4 BuildLightProjection(int32_t shadowMethodIndex, int32_t shadowScaleIndex);

// Rewrites every written field of c from the camera, the sun, the back-buffer size, the time
// of the current tick (seconds) and the g_ShadowMethod, g_ShadowScale and g_Bias indices.
void UpdateViewConstants(SViewConstants& c, const CCamera& camera, const CCamera& sun, uint32_t width,
                         uint32_t height, double timeSeconds, int32_t shadowMethodIndex,
                         int32_t shadowScaleIndex, int32_t biasIndex);
