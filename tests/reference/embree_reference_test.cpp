// The Embree reference's batch queries on a scene small enough to know the answers: two
// instances of a two-triangle quad, shadow rays that hit either, miss, or stop short. The
// packet query must give the one-ray answers for every ray count, whole packets of 16 or not.
#include <gtest/gtest.h>

#ifdef PENUMBRIX_REFERENCE_NO_EMBREE

TEST(EmbreeReference, NeedsEmbree) { GTEST_SKIP() << "Embree 3 was not found at configure time"; }

#else

#include <cstdint>
#include <vector>

#include "mesh/render_mesh.h"
#include "raycast/bvh_scene.h"
#include "reference/embree_reference.h"

namespace {

// The quad [-1, 1] x [-1, 1] in the plane y = 0, split along x = z.
void MakeQuad(RenderMesh& mesh) {
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& c : corners)
    mesh.Vertices.push_back(SRenderVertex{Float3{c[0], 0.0f, c[1]}, Float3{0, 1, 0}, Float2{0, 0}});
  mesh.Indices = {0, 1, 2, 0, 2, 3};
}

// Instance 0 at the origin, instance 1 moved by 10 along x.
void PlaceInstances(CBVHScene& scene, RenderMesh& mesh) {
  for (int i = 0; i < 2; ++i) {
    auto* instance = new SSceneInstance;
    instance->World = Mat4Identity();
    instance->World.m[3][0] = 10.0f * float(i);
    instance->Scene = &scene;
    instance->Mesh = &mesh;
    instance->Index = i;
    scene.Instances.push_back(instance);
  }
}

// Ray i, cast upward from y = -1: four kinds in turn, with the answer each must give.
SReferenceRay MakeRay(size_t i, uint8_t& occluded) {
  SReferenceRay ray;
  ray.Direction = Float3{0.0f, 1.0f, 0.0f};
  const float z = -0.5f + 0.01f * float(i % 7);
  switch (i % 4) {
    case 0:  // through the first quad
      ray.Origin = Float3{0.3f, -1.0f, z};
      occluded = 1;
      break;
    case 1:  // between the two
      ray.Origin = Float3{5.0f, -1.0f, z};
      occluded = 0;
      break;
    case 2:  // through the moved quad
      ray.Origin = Float3{10.2f, -1.0f, z};
      occluded = 1;
      break;
    default:  // toward the first quad, ending before it
      ray.Origin = Float3{0.3f, -1.0f, z};
      ray.TFar = 0.5f;
      occluded = 0;
      break;
  }
  return ray;
}

class EmbreeReferenceBatch : public ::testing::TestWithParam<size_t> {};

TEST_P(EmbreeReferenceBatch, PacketsGiveTheSingleRayAnswers) {
  RenderMesh quad;
  MakeQuad(quad);
  CBVHScene scene;
  PlaceInstances(scene, quad);
  CEmbreeShadowReference reference;
  ASSERT_TRUE(reference.Build(scene, nullptr));
  ASSERT_EQ(reference.CasterInstances(), 2u);

  const size_t count = GetParam();
  std::vector<SReferenceRay> rays(count);
  std::vector<uint8_t> expected(count);
  for (size_t i = 0; i < count; ++i) rays[i] = MakeRay(i, expected[i]);
  EXPECT_EQ(reference.OccludedMany(rays), expected);
  EXPECT_EQ(reference.OccludedMany16(rays), expected);
}

// No rays, less than one packet, exactly one, one and a bit, many with a partial last one.
INSTANTIATE_TEST_SUITE_P(RayCounts, EmbreeReferenceBatch, ::testing::Values(0, 1, 15, 16, 17, 5003));

}  // namespace

#endif
