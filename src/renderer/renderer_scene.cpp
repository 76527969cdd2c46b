#include "raycast/scene_catalogue.h"
#include "renderer/renderer.h"

void CRenderer::UpdateScene() { UpdateScene(ReadFrameSettings()); }

void CRenderer::UpdateScene(const SFrameSettings& settings) {
  const int32_t index = settings.RenderScene;
  if (MeshSceneActive || index == LoadedScene) return;
  Scene.Clear();
  LoadedScene = index;
  CMsvcRandom random;
  random.Seed(kSceneRandomSeed);

  // The ground quad loads at once, so its nodes and triangles start at index 0.
  QuadMesh.SetSource(kQuadMeshPath, kQuadMeshFlags, 1.0f);
  QuadMesh.Load(Gpu.Device.Get(), &Scene);

  if (const SSceneDesc* scene = FindScene(index)) {
    SceneMesh.Reset();
    SceneMesh.SetSource(scene->MeshPath, scene->ImportFlags, scene->ImportScale);
    if (scene->InstanceCount == 1) {
      const int32_t instance = Scene.AddInstance(&SceneMesh);
      Scene.SetTransform(Scene.GetInstance(instance),
                         Mat4Multiply(Mat4Multiply(Mat4RotationY(0.0f), Mat4Identity()), Mat4Identity()));
    } else {
      for (int32_t i = 0; i < scene->InstanceCount; ++i) {
        const int32_t instance = Scene.AddInstance(&SceneMesh);
        Scene.SetTransform(Scene.GetInstance(instance), RandomPlacement(random, i));
      }
    }
    SetSceneCamera(Camera, scene->Camera);
  }
  SetSceneSun(SunCamera);
  // The scene mesh has no BVH yet: the list stays empty until the lazy load.
  Scene.RebuildInstanceNodes();
}

void CRenderer::LoadMeshScene(const std::vector<SMeshSource>& sources) {
  Scene.Clear();
  MeshSceneActive = true;
  QuadWorld = Mat4Identity();
  QuadMesh.SetSource(kQuadMeshPath, kQuadMeshFlags, 1.0f);
  QuadMesh.Load(Gpu.Device.Get(), &Scene);
  // The instances of the previous mesh scene went with the clear; their meshes go now.
  MeshSceneMeshes.clear();
  for (const SMeshSource& source : sources) {
    MeshSceneMeshes.push_back(std::make_unique<RenderMesh>());
    RenderMesh& mesh = *MeshSceneMeshes.back();
    mesh.SetSource(source.Path, source.Flags, source.Scale);
    const int32_t instance = Scene.AddInstance(&mesh);
    Scene.SetTransform(Scene.GetInstance(instance), Mat4Identity());
  }
  SetSceneSun(SunCamera);
  Scene.RebuildInstanceNodes();
}
