/*
 * Holds a viewpoint as plain numbers, derives a direction from its two angles, and prints it
 * either as setter calls or as command-line arguments.
 */
#include "camera/camera.h"

#include <cmath>
#include <cstdio>

#include "platform/platform.h"

void CCamera::Reset() {
  Position = Vec4{2.0f, 20.7f, 110.0f, 0.0f};
  Yaw = 3.1415927f;
  Pitch = 0.0f;
  Fov = 1.256f;
}

void CCamera::SetPos(float x, float y, float z) {
  // Position.w stays as it was, 0 after Reset.
  Position.x = x;
  Position.y = y;
  Position.z = z;
}

void CCamera::SetAngles(float yaw, float pitch) {
  Yaw = yaw;
  Pitch = pitch;
}

void CCamera::SetFov(float fov) { Fov = fov; }

Vec4 CCamera::Direction() const {
  // Scaling the horizontal part by cos(Pitch) keeps the length at 1; the angles from Reset give
  // about (0, 0, -1).
  const float cp = std::cos(Pitch);
  return Vec4{cp * std::sin(Yaw), std::sin(Pitch), cp * std::cos(Yaw), 0.0f};
}

void CCamera::Dump(const char* name) const {
  // %f rounds to six decimals and the second f is the literal's suffix, so 20.7f prints as
  // 20.700001f.
  platform::DebugPrint("\n%s.SetPos(%ff, %ff, %ff);\n", name, static_cast<double>(Position.x),
                       static_cast<double>(Position.y), static_cast<double>(Position.z));
  platform::DebugPrint("%s.SetAngles(%ff, %ff);\n", name, static_cast<double>(Yaw),
                       static_cast<double>(Pitch));
  platform::DebugPrint("%s.SetFov(%ff);\n", name, static_cast<double>(Fov));
}

std::string CameraArguments(const CCamera& camera, const CCamera& sun) {
  // Neither Fov nor the sun's position is included.
  return platform::FormatText("--camera %.9g,%.9g,%.9g,%.9g,%.9g --sun %.9g,%.9g",
                              static_cast<double>(camera.Position.x), static_cast<double>(camera.Position.y),
                              static_cast<double>(camera.Position.z), static_cast<double>(camera.Yaw),
                              static_cast<double>(camera.Pitch), static_cast<double>(sun.Yaw),
                              static_cast<double>(sun.Pitch));
}
