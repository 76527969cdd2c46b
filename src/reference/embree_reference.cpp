/*
 * Traces shadow and visibility rays on the CPU with Embree against the same placed meshes as the
 * GPU scene. Build turns each distinct mesh into one Embree scene and instances it into two
 * top-level scenes: one with the shadow casters, and one that also contains the optional receiver.
 * Occluded and its batch forms query the first, Intersect the second. An instance's Embree ID is
 * its index in instances_, which is how a hit finds its mesh and matrix again. Build must run
 * before the queries; until then they report no hit.
 */
#include "reference/embree_reference.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include "mesh/render_mesh.h"
#include "platform/parallel_for.h"
#include "raycast/bvh_scene.h"

namespace {

// Builds a bottom-level scene in mesh space. The caller owns the returned reference and must
// release it.
RTCScene MeshScene(RTCDevice device, const RenderMesh& mesh) {
  RTCScene scene = rtcNewScene(device);
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  // Embree allocates this buffer and the geometry owns it, so the positions are copied and nothing
  // is freed here.
  auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
      geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), mesh.Vertices.size()));
  for (size_t v = 0; v < mesh.Vertices.size(); ++v) {
    vertices[3 * v + 0] = mesh.Vertices[v].Position.x;
    vertices[3 * v + 1] = mesh.Vertices[v].Position.y;
    vertices[3 * v + 2] = mesh.Vertices[v].Position.z;
  }
  // Integer division drops an incomplete last triangle: 8 indices give 2 triangles.
  const size_t triangles = mesh.Indices.size() / 3;
  auto* indices = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(
      geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), triangles));
  // An index past the vertex array would make Embree read outside its buffer: such a triangle
  // becomes degenerate at vertex 0 (the GPU scene reads its own copy of the positions).
  const size_t vertexCount = mesh.Vertices.size();
  for (size_t i = 0; i < 3 * triangles; ++i) indices[i] = mesh.Indices[i] < vertexCount ? mesh.Indices[i] : 0;
  // The geometry is committed before the scene that uses it. Attaching gives the scene its own
  // reference, so the local one can be released at once.
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(scene, geometry);
  rtcReleaseGeometry(geometry);
  rtcCommitScene(scene);
  return scene;
}

// Row-vector world matrix: rows 0..2 are the images of the axes and row 3 the translation,
// which is exactly Embree's column-major 3 x 4 layout.
void AttachInstance(RTCDevice device, RTCScene top, RTCScene meshScene, const Mat4& world, unsigned id) {
  RTCGeometry instance = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
  rtcSetGeometryInstancedScene(instance, meshScene);
  float xfm[12];
  // Drops the fourth column: world.m[3][1], the y translation, lands in xfm[10].
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) xfm[3 * r + c] = world.m[r][c];
  rtcSetGeometryTransform(instance, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, xfm);
  rtcCommitGeometry(instance);
  // The explicit ID comes back in instID[0] of a hit, where Intersect uses it as an index.
  rtcAttachGeometryByID(top, instance, id);
  rtcReleaseGeometry(instance);
}

// p x M for a row vector p with w = 1, in double precision.
void TransformPoint(const Mat4& m, const Float3& p, double out[3]) {
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<double>(p.x) * m.m[0][c] + static_cast<double>(p.y) * m.m[1][c] +
             static_cast<double>(p.z) * m.m[2][c] + m.m[3][c];
}

}  // namespace

CEmbreeShadowReference::CEmbreeShadowReference() {
  const std::string config = "threads=" + std::to_string(platform::AvailableCpuCount());
  // A failed creation leaves device_ null; Build then returns false and the queries find nothing.
  device_ = rtcNewDevice(config.c_str());
  if (!device_) std::fprintf(stderr, "embree reference: no device (error %d)\n", rtcGetDeviceError(nullptr));
}

CEmbreeShadowReference::~CEmbreeShadowReference() {
  // The scenes are released before the device they were created on.
  Release();
  if (device_) rtcReleaseDevice(static_cast<RTCDevice>(device_));
}

// Drops the references held by this object and returns it to the unbuilt state. Handles are nulled
// and lists emptied, so a repeated call does nothing more.
void CEmbreeShadowReference::Release() {
  if (casterScene_) rtcReleaseScene(static_cast<RTCScene>(casterScene_));
  if (visibleScene_) rtcReleaseScene(static_cast<RTCScene>(visibleScene_));
  for (void* s : meshScenes_) rtcReleaseScene(static_cast<RTCScene>(s));
  casterScene_ = visibleScene_ = nullptr;
  meshScenes_.clear();
  instances_.clear();
  receiverInstances_ = 0;
  casterTriangles_ = 0;
}

bool CEmbreeShadowReference::Build(const CBVHScene& scene, const RenderMesh* receiver,
                                   const Mat4& receiverWorld) {
  Release();
  if (!device_) return false;
  RTCDevice device = static_cast<RTCDevice>(device_);
  RTCScene casters = rtcNewScene(device);
  RTCScene visible = rtcNewScene(device);
  std::map<const RenderMesh*, RTCScene> meshScenes;
  // Returns the mesh's scene, building it on first use. The map inserts a null handle for a new
  // mesh, so 200 instances of one mesh share a single scene; meshScenes_ keeps the reference for
  // Release.
  auto sceneOf = [&](const RenderMesh& mesh) {
    RTCScene& s = meshScenes[&mesh];
    if (!s) {
      s = MeshScene(device, mesh);
      meshScenes_.push_back(s);
    }
    return s;
  };
  for (const SSceneInstance* instance : scene.Instances) {
    // Skipped instances take no ID, so IDs stay dense but can differ from the instance's own
    // Index.
    if (!instance || !instance->Mesh || instance->Mesh->Indices.size() < 3) continue;
    const RenderMesh& mesh = *instance->Mesh;
    // Taken before the push_back below, so it equals the index of the record about to be added.
    // Both top-level scenes use the same ID.
    const unsigned id = static_cast<unsigned>(instances_.size());
    AttachInstance(device, casters, sceneOf(mesh), instance->World, id);
    AttachInstance(device, visible, sceneOf(mesh), instance->World, id);
    instances_.push_back({instance->World, &mesh, true});
    casterTriangles_ += mesh.Indices.size() / 3;
  }
  if (receiver && receiver->Indices.size() >= 3) {
    // The receiver goes only into the visible scene: Intersect can hit it, but it never blocks a
    // ray in Occluded. Its ID follows those of the casters.
    AttachInstance(device, visible, sceneOf(*receiver), receiverWorld,
                   static_cast<unsigned>(instances_.size()));
    instances_.push_back({receiverWorld, receiver, false});
    receiverInstances_ = 1;
  }
  // Embree needs a commit after the last attachment before a scene can be traced.
  rtcCommitScene(casters);
  rtcCommitScene(visible);
  casterScene_ = casters;
  visibleScene_ = visible;
  return true;
}

bool CEmbreeShadowReference::Occluded(const SReferenceRay& r) const {
  if (!casterScene_) return false;
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRay ray{};
  ray.org_x = r.Origin.x;
  ray.org_y = r.Origin.y;
  ray.org_z = r.Origin.z;
  ray.dir_x = r.Direction.x;
  ray.dir_y = r.Direction.y;
  ray.dir_z = r.Direction.z;
  ray.tnear = r.TNear;
  ray.tfar = r.TFar;
  ray.mask = 0xFFFFFFFFu;
  ray.flags = 0;
  rtcOccluded1(static_cast<RTCScene>(casterScene_), &context, &ray);
  // Embree reports an occluded ray by setting tfar to minus infinity and leaves it unchanged
  // otherwise.
  return ray.tfar < 0.0f;
}

std::vector<uint8_t> CEmbreeShadowReference::OccludedMany(const std::vector<SReferenceRay>& rays) const {
  std::vector<uint8_t> result(rays.size(), 0);
  ParallelFor(rays.size(), [&](size_t begin, size_t end) {
    // Each ray writes its own byte, so the threads need no lock.
    for (size_t i = begin; i < end; ++i) result[i] = Occluded(rays[i]) ? 1 : 0;
  });
  return result;
}

// Answers the same question as OccludedMany, but traces 16 rays per Embree call.
std::vector<uint8_t> CEmbreeShadowReference::OccludedMany16(const std::vector<SReferenceRay>& rays) const {
  std::vector<uint8_t> result(rays.size(), 0);
  // The packets use the scene handle directly, without the null check in Occluded, so the unbuilt
  // case ends here with all zeros.
  if (!casterScene_) return result;
  // Rounds up: 35 rays make 3 packets, the last with 3 active lanes.
  const size_t packets = (rays.size() + 15) / 16;
  ParallelFor(packets, [&](size_t begin, size_t end) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (size_t p = begin; p < end; ++p) {
      // rtcOccluded16 requires 64-byte alignment of both the packet and the valid mask.
      alignas(64) RTCRay16 packet{};
      alignas(64) int valid[16];
      const size_t first = 16 * p;
      for (size_t k = 0; k < 16; ++k) {
        const size_t i = first + k;
        // Embree traces lanes marked -1 and ignores those marked 0. Unused lanes are filled from
        // the packet's first ray, which keeps the index in range.
        valid[k] = i < rays.size() ? -1 : 0;
        const SReferenceRay& r = rays[i < rays.size() ? i : first];
        packet.org_x[k] = r.Origin.x;
        packet.org_y[k] = r.Origin.y;
        packet.org_z[k] = r.Origin.z;
        packet.dir_x[k] = r.Direction.x;
        packet.dir_y[k] = r.Direction.y;
        packet.dir_z[k] = r.Direction.z;
        packet.tnear[k] = r.TNear;
        packet.tfar[k] = r.TFar;
        packet.mask[k] = 0xFFFFFFFFu;
      }
      rtcOccluded16(valid, static_cast<RTCScene>(casterScene_), &context, &packet);
      for (size_t k = 0; k < 16 && first + k < rays.size(); ++k)
        result[first + k] = packet.tfar[k] < 0.0f ? 1 : 0;
    }
  });
  return result;
}

SReferenceHit CEmbreeShadowReference::Intersect(const Float3& origin, const Float3& direction) const {
  SReferenceHit result;
  if (!visibleScene_) return result;
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rayHit{};
  rayHit.ray.org_x = origin.x;
  rayHit.ray.org_y = origin.y;
  rayHit.ray.org_z = origin.z;
  rayHit.ray.dir_x = direction.x;
  rayHit.ray.dir_y = direction.y;
  rayHit.ray.dir_z = direction.z;
  // The whole ray from its origin onward is searched. T is measured in lengths of direction, so it
  // is a distance only for a unit vector.
  rayHit.ray.tnear = 0.0f;
  rayHit.ray.tfar = INFINITY;
  rayHit.ray.mask = 0xFFFFFFFFu;
  // Embree leaves the IDs alone on a miss, so they must start as invalid for the test after the
  // call to work.
  rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(static_cast<RTCScene>(visibleScene_), &context, &rayHit);
  const unsigned instance = rayHit.hit.instID[0];
  if (rayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID || instance >= instances_.size()) return result;
  const SInstanceRecord& record = instances_[instance];
  // The record points to the mesh instead of copying it, so the mesh must outlive the queries made
  // after Build.
  const RenderMesh& mesh = *record.Mesh;
  // Triangle 5 uses indices 15, 16 and 17.
  const size_t first = 3 * static_cast<size_t>(rayHit.hit.primID);
  if (first + 2 >= mesh.Indices.size()) return result;
  // The world-space geometric normal from the triangle itself: Embree reports instanced
  // normals in object space.
  double v[3][3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t index = mesh.Indices[first + k];
    const Float3 p = index < mesh.Vertices.size() ? mesh.Vertices[index].Position : Float3{0.0f, 0.0f, 0.0f};
    TransformPoint(record.World, p, v[k]);
  }
  // The cross product of two world-space edges gives the normal. Its side follows the vertex order
  // and the matrix; it is not turned towards the ray.
  const double e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
  const double e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  result.Hit = true;
  result.T = rayHit.ray.tfar;
  result.Caster = record.Caster;
  // A triangle of zero area has no direction, so the result keeps its default normal.
  if (length > 0.0)
    result.Normal = {static_cast<float>(n[0] / length), static_cast<float>(n[1] / length),
                     static_cast<float>(n[2] / length)};
  return result;
}

// Splits 0 ... count into ranges, runs body on them from several threads and returns when all are
// done. body must allow concurrent calls on separate ranges.
void CEmbreeShadowReference::ParallelFor(size_t count, const std::function<void(size_t, size_t)>& body) {
  const size_t threads = platform::AvailableCpuCount();
  // Small chunks handed out in order balance the uneven cost of rays.
  const size_t chunk = std::max<size_t>(64, count / (threads * 16) + 1);
  // With 8 threads, 100,000 items give chunks of 100,000 / 128 + 1 = 782, while 1,000 items fall
  // back to the minimum of 64.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (;;) {
      // The atomic add gives each range to exactly one thread. The last range is cut at count.
      const size_t begin = next.fetch_add(chunk);
      if (begin >= count) return;
      body(begin, std::min(count, begin + chunk));
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too. The joins must come before returning, as the
  // workers refer to locals of this call.
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
}
