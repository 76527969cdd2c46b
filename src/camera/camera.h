// The camera record: a position, two angles and a vertical field of view. The renderer owns
// two, the camera the user flies and the sun, whose angles give the light direction.
//
// Direction d = (cos Pitch sin Yaw, sin Pitch, cos Pitch cos Yaw) in the left-handed y-up
// world: Yaw 0 looks along +z, positive Pitch looks up. For the sun d points from the scene
// towards the sun.
#pragma once

#include <string>

#include "math/math.h"

class CCamera {
 public:
  CCamera() { Reset(); }

  // Position (2.0, 20.7, 110.0, 0), Yaw pi, Pitch 0, Fov 1.256.
  void Reset();
  void SetPos(float x, float y, float z);
  void SetAngles(float yaw, float pitch);
  void SetFov(float fov);
  // Unit direction from the angles (standard library sine and cosine), w = 0.
  Vec4 Direction() const;
  // Writes the record as three source-code calls to the debug output, after an empty line.
  void Dump(const char* name) const;

  Vec4 Position;
  float Yaw;
  float Pitch;
  float Fov;
};

// The camera and the sun as the headless runner's arguments that set them again:
// "--camera x,y,z,yaw,pitch --sun yaw,pitch", each float printed with nine significant digits
// (which read back as the same float). F4 writes it after the two dumps.
std::string CameraArguments(const CCamera& camera, const CCamera& sun);
