/*
 * Holds the fixed scene table and the numbers that set up a scene: its camera, its sun and the
 * matrices of scattered instances. A caller looks up a scene by index, and RandomPlacement then
 * advances the caller's generator once per random value.
 */
#include "raycast/scene_catalogue.h"

const wchar_t kQuadMeshPath[] = L"Data\\OBJ\\Quad\\Quad.obj";

namespace {

// The position in this table is the scene index, so reordering rows changes which scene an index
// selects.
const SSceneDesc kScenes[kSceneCount] = {
    {"City", L"Data\\OBJ\\VeltmoorCity\\VeltmoorReexport.obj", 2, 10.0f, 1, ESceneCamera::A},
    {"ManyHouses", L"Data\\OBJ\\House\\HouseRemodel2.obj", 0, 1.0f, 200, ESceneCamera::B},
    {"SingleHouse", L"Data\\OBJ\\House\\HouseRemodel2.obj", 0, 1.0f, 1, ESceneCamera::B},
    {"ManyBenches", L"Data\\OBJ\\Bench\\bench.obj", 0, 0.3f, 200, ESceneCamera::B},
    {"Sponza", L"Data\\OBJ\\Kestrava\\Sponza.obj", 0, 1.0f, 1, ESceneCamera::A},
};

// The float32 nearest to 1 / 32767.
constexpr float kRandScale = 3.0518509e-05f;

}  // namespace

const SSceneDesc* FindScene(int32_t index) {
  return index >= 0 && index < kSceneCount ? &kScenes[index] : nullptr;
}

void SetSceneCamera(CCamera& camera, ESceneCamera which) {
  if (which == ESceneCamera::A) {
    camera.SetPos(256.841217f, 619.009827f, -350.088776f);
    camera.SetAngles(1.29158199f, -0.492650002f);
  } else {
    camera.SetPos(179.137283f, 171.185226f, 183.628403f);
    camera.SetAngles(3.9754951f, -0.590153992f);
  }
  camera.Position.w = 0.0f;
  camera.SetFov(1.256f);
}

void SetSceneSun(CCamera& sun) {
  sun.SetPos(2.0f, 20.7f, 110.0f);
  sun.Position.w = 0.0f;
  sun.SetAngles(6.23f, 0.31f);
  sun.SetFov(1.256f);
}

// The order of the draws matters: swapping two, or adding one, changes this and later placements
// for the same seed.
Mat4 RandomPlacement(CMsvcRandom& random, int32_t i) {
  const float s = (static_cast<float>(random.Next()) * kRandScale) * 0.4f + 0.8f;
  const float a = (static_cast<float>(random.Next()) * kRandScale) * 2.0f - 1.0f;
  const float z = a * 300.0f;
  const float b = (static_cast<float>(random.Next()) * kRandScale) * 2.0f - 1.0f;
  const float x = b * 3000.0f;
  const float angle = static_cast<float>(i) * 0.1f;
  // Translation comes last, so x and z are neither rotated nor scaled.
  return Mat4Multiply(Mat4Multiply(Mat4RotationY(angle), Mat4Scaling(s, s, s)), Mat4Translation(x, 0.0f, z));
}
