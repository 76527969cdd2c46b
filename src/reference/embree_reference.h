// An independent shadow reference for the ray-cast method: the instances of a GPU scene
// rebuilt as an Embree scene (one triangle geometry per mesh, instanced with each instance's
// world matrix), closest-hit eye rays and any-hit shadow rays cast with Embree 3.
//
// Two top-level scenes share the mesh geometries: the casters (every instance whose mesh has
// triangles, exactly what the GPU scene traverses) and the visible scene, which adds receivers
// that cast nothing (the ground quad, drawn by every pass but not part of the ray-cast scene).
// Shadow rays see only the casters, eye rays see both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "math/math.h"

class CBVHScene;
class RenderMesh;

// A shadow ray: origin + t direction for t in [tNear, tFar].
struct SReferenceRay {
  Float3 Origin;
  Float3 Direction;
  float TNear = 0.0f;
  float TFar = 3.0e38f;
};

// The closest surface along an eye ray.
struct SReferenceHit {
  bool Hit = false;
  float T = 0.0f;
  Float3 Normal{0.0f, 0.0f, 0.0f};  // unit geometric normal in world space, as wound
  bool Caster = false;              // false for a receiver-only surface
};

class CEmbreeShadowReference {
 public:
  CEmbreeShadowReference();
  ~CEmbreeShadowReference();
  CEmbreeShadowReference(const CEmbreeShadowReference&) = delete;
  CEmbreeShadowReference& operator=(const CEmbreeShadowReference&) = delete;

  // (Re)builds both scenes from the instances as they stand (world matrices read now); receiver
  // may be null, else it joins the visible scene with receiverWorld (the ground quad's world
  // matrix). Meshes must stay alive and unchanged while the reference is used. False when
  // Embree has no device.
  bool Build(const CBVHScene& scene, const RenderMesh* receiver, const Mat4& receiverWorld = Mat4Identity());
  // Caster instances and their triangles in the last build.
  size_t CasterInstances() const { return instances_.size() - receiverInstances_; }
  size_t CasterTriangles() const { return casterTriangles_; }

  // True when a caster triangle lies on the ray (rtcOccluded1, both faces).
  bool Occluded(const SReferenceRay& ray) const;
  // Occluded for every ray, on all cores: 1 where occluded.
  std::vector<uint8_t> OccludedMany(const std::vector<SReferenceRay>& rays) const;
  // The same through rtcOccluded16: packets of 16 consecutive rays (the last one partly
  // filled), on all cores. (Marked RTC_INTERSECT_CONTEXT_FLAG_COHERENT, Embree 3.13.5 did not
  // finish the City's rays in minutes, so the context keeps its default flags.)
  std::vector<uint8_t> OccludedMany16(const std::vector<SReferenceRay>& rays) const;
  // The closest surface of the visible scene along origin + t direction, t in [0, infinity).
  SReferenceHit Intersect(const Float3& origin, const Float3& direction) const;

  // Runs body(begin, end) over [0, count) in contiguous chunks on all cores.
  static void ParallelFor(size_t count, const std::function<void(size_t, size_t)>& body);

 private:
  struct SInstanceRecord {
    Mat4 World;
    const RenderMesh* Mesh = nullptr;
    bool Caster = true;
  };
  void Release();

  void* device_ = nullptr;        // RTCDevice
  void* casterScene_ = nullptr;   // RTCScene
  void* visibleScene_ = nullptr;  // RTCScene
  std::vector<void*> meshScenes_;
  std::vector<SInstanceRecord> instances_;  // by geometry id of the visible scene
  size_t receiverInstances_ = 0;
  size_t casterTriangles_ = 0;
};
