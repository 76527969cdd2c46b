// The built-in scenes: which mesh each one shows, with which import flags and scale, how its
// instances are placed, and where the camera and the sun start.
//
// The random placement uses our own copy of the Microsoft C runtime generator
// (state = state x 214013 + 2531011, result = bits 16..30), so every platform places the
// same 200 instances for the same seed.
#pragma once

#include <cstdint>

#include "camera/camera.h"
#include "math/math.h"

class CMsvcRandom {
 public:
  void Seed(uint32_t seed) { state_ = seed; }
  // 0 ... 32767.
  int32_t Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int32_t>((state_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t state_ = 1;
};

enum class ESceneCamera { A, B };

struct SSceneDesc {
  const char* Name;         // the g_RenderScene option
  const wchar_t* MeshPath;  // "\" separators, relative to the working directory
  int32_t ImportFlags;
  float ImportScale;
  int32_t InstanceCount;  // 1: one instance at the identity; otherwise randomly placed
  ESceneCamera Camera;
};

constexpr int32_t kSceneCount = 5;
constexpr uint32_t kSceneRandomSeed = 12345;
extern const wchar_t kQuadMeshPath[];  // "Data\OBJ\Quad\Quad.obj", flags 1, scale 1
constexpr int32_t kQuadMeshFlags = 1;

// The catalogue entry of a g_RenderScene index, or null outside 0 .. 4.
const SSceneDesc* FindScene(int32_t index);
// Camera A or B of the catalogue, and the sun every scene starts with.
void SetSceneCamera(CCamera& camera, ESceneCamera which);
void SetSceneSun(CCamera& sun);
// The world matrix of randomly placed instance i: three draws give a scale in [0.8, 1.2], z
// in [-300, 300] and x in [-3000, 3000]; the angle is i x 0.1. Rotate, scale, translate.
Mat4 RandomPlacement(CMsvcRandom& random, int32_t i);
