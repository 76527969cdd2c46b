// Mesh BVH build throughput next to Embree 3 on the same meshes in the same run, with one
// thread and with all threads (one per CPU the process may run on):
//   - Embree's own triangle-scene build (rtcNewScene + one triangle geometry sharing the
//     mesh's positions and indices + rtcCommitScene) at RTC_BUILD_QUALITY_MEDIUM, and at LOW
//     for reference: what an Embree user gets;
//   - Embree's callback builder rtcBuildBVH (binary tree, one triangle per leaf, medium
//     quality): the same tree shape as ours.
// Both sides build into a fresh object every run (ours a new CMeshBVH, Embree a new scene or
// a new RTCBVH) and both compute the triangle boxes inside the timed region. One-thread runs
// use Embree's "threads=1" device and threadCount 1 for ours; the process CPU time of every
// one-thread run is checked against its wall time (a note says when they differ).
//
// Prints, per mesh, in millions of triangles per second (ratio = ours / peer):
//   bvh_<mesh>_native_<medium|low>_<N>threads: ours=… peer=<native scene build> ratio=…
//   bvh_<mesh>_1thread_mtris_per_s, bvh_<mesh>_<N>threads_mtris_per_s: peer = rtcBuildBVH
//   bvh_<mesh>_1thread_vs_threads: ours with N threads, peer = ours with one thread (above 1:
//     the threads help; small meshes should never go below 1), measured apart from Embree
// N is the number of CPUs the process may run on (taskset narrows it); Embree's device gets
// the same count.
// and the surface area heuristic cost of our tree next to rtcBuildBVH's medium tree, both
// binary with the same constants: 1 per inner node visited, 1 per triangle intersected,
// areas relative to the root box (ratio = peer / ours, above 1: our tree is cheaper):
//   bvh_<mesh>_sah_cost: ours=… peer=… ratio=…
// Embree keeps its native tree to itself, so its cost is the callback tree's. Without Embree
// the peer figures are 0 and the ratio is printed as "n/a".
//
// An optional argument keeps only the meshes whose name contains it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_meshes.h"
#include "bvh/mesh_bvh.h"
#include "platform/parallel_for.h"

#ifdef PENUMBRIX_HAVE_EMBREE
#include <embree3/rtcore.h>
#include <embree3/rtcore_builder.h>
#endif

namespace {

constexpr double kTraversalCost = 1.0;     // per inner node visited
constexpr double kIntersectionCost = 1.0;  // per triangle tested

double HalfArea(const float lo[3], const float hi[3]) {
  const double dx = double(hi[0]) - lo[0], dy = double(hi[1]) - lo[1], dz = double(hi[2]) - lo[2];
  if (!(dx >= 0 && dy >= 0 && dz >= 0)) return 0;
  return dx * dy + dy * dz + dz * dx;
}

// Expected cost of a random ray through the root box: every node weighs by its area.
double OursSahCost(const CMeshBVH& bvh) {
  if (bvh.Nodes.empty()) return 0;
  const float* rootLo = &bvh.Nodes[0].BoundsMin.x;
  const double root = HalfArea(rootLo, &bvh.Nodes[0].BoundsMax.x);
  if (root <= 0) return 0;
  double cost = 0;
  for (const SBVHNode& n : bvh.Nodes) {
    const double area = HalfArea(&n.BoundsMin.x, &n.BoundsMax.x) / root;
    if (n.Child > 0) {
      cost += kTraversalCost * area;
    } else {
      size_t count = 0;
      for (size_t e = size_t(-n.Child); e < bvh.Leafs.size(); ++e) {
        ++count;
        if (bvh.Leafs[e] & kBVHLeafLastFlag) break;
      }
      cost += kIntersectionCost * double(count) * area;
    }
  }
  return cost;
}

#ifdef PENUMBRIX_HAVE_EMBREE
// The callback builder's tree: inner nodes with two boxes, leaves with their triangle count.
struct SEmbreeNode {
  bool IsLeaf = false;
};
struct SEmbreeInner : SEmbreeNode {
  RTCBounds Bounds[2];
  SEmbreeNode* Children[2] = {nullptr, nullptr};
};
struct SEmbreeLeaf : SEmbreeNode {
  unsigned PrimID = 0;
  unsigned Count = 0;
};

void* CreateNode(RTCThreadLocalAllocator alloc, unsigned int, void*) {
  return new (rtcThreadLocalAlloc(alloc, sizeof(SEmbreeInner), 16)) SEmbreeInner;
}
void SetChildren(void* node, void** children, unsigned int count, void*) {
  for (unsigned i = 0; i < count && i < 2; ++i)
    static_cast<SEmbreeInner*>(node)->Children[i] = static_cast<SEmbreeNode*>(children[i]);
}
void SetBounds(void* node, const RTCBounds** bounds, unsigned int count, void*) {
  for (unsigned i = 0; i < count && i < 2; ++i) static_cast<SEmbreeInner*>(node)->Bounds[i] = *bounds[i];
}
void* CreateLeaf(RTCThreadLocalAllocator alloc, const RTCBuildPrimitive* prims, size_t count, void*) {
  SEmbreeLeaf* leaf = new (rtcThreadLocalAlloc(alloc, sizeof(SEmbreeLeaf), 16)) SEmbreeLeaf;
  leaf->IsLeaf = true;
  leaf->PrimID = prims[0].primID;
  leaf->Count = unsigned(count);
  return leaf;
}

double EmbreeSahCost(const SEmbreeNode* root, const RTCBounds& rootBounds) {
  const double rootArea = HalfArea(&rootBounds.lower_x, &rootBounds.upper_x);
  if (!root || rootArea <= 0) return 0;
  double cost = 0;
  std::vector<std::pair<const SEmbreeNode*, RTCBounds>> stack{{root, rootBounds}};
  while (!stack.empty()) {
    auto [node, b] = stack.back();
    stack.pop_back();
    const double area = HalfArea(&b.lower_x, &b.upper_x) / rootArea;
    if (node->IsLeaf) {
      cost += kIntersectionCost * static_cast<const SEmbreeLeaf*>(node)->Count * area;
      continue;
    }
    cost += kTraversalCost * area;
    const SEmbreeInner* inner = static_cast<const SEmbreeInner*>(node);
    for (int i = 0; i < 2; ++i)
      if (inner->Children[i]) stack.push_back({inner->Children[i], inner->Bounds[i]});
  }
  return cost;
}

void TriangleBoxes(const bench::SMesh& m, RTCBuildPrimitive* prims, RTCBounds* total) {
  const uint32_t n = m.Triangles();
  RTCBounds all{3.4e38f, 3.4e38f, 3.4e38f, 0, -3.4e38f, -3.4e38f, -3.4e38f, 0};
  for (uint32_t t = 0; t < n; ++t) {
    RTCBuildPrimitive& p = prims[t];
    const float* v[3];
    for (int k = 0; k < 3; ++k) v[k] = &m.Positions[3 * size_t(m.Indices[3 * size_t(t) + k])];
    p.lower_x = std::min({v[0][0], v[1][0], v[2][0]});
    p.lower_y = std::min({v[0][1], v[1][1], v[2][1]});
    p.lower_z = std::min({v[0][2], v[1][2], v[2][2]});
    p.upper_x = std::max({v[0][0], v[1][0], v[2][0]});
    p.upper_y = std::max({v[0][1], v[1][1], v[2][1]});
    p.upper_z = std::max({v[0][2], v[1][2], v[2][2]});
    p.geomID = 0;
    p.primID = t;
    if (total) {
      all.lower_x = std::min(all.lower_x, p.lower_x);
      all.lower_y = std::min(all.lower_y, p.lower_y);
      all.lower_z = std::min(all.lower_z, p.lower_z);
      all.upper_x = std::max(all.upper_x, p.upper_x);
      all.upper_y = std::max(all.upper_y, p.upper_y);
      all.upper_z = std::max(all.upper_z, p.upper_z);
    }
  }
  if (total) *total = all;
}

// rtcBuildBVH into a new RTCBVH per run, the primitive boxes computed inside the timed region.
// sahCost, when given, receives the cost of one more tree built the same way.
bench::STiming CallbackBuild(RTCDevice device, const bench::SMesh& m, int runs, double* sahCost) {
  const uint32_t n = m.Triangles();
  std::vector<RTCBuildPrimitive> prims(n);
  RTCBVH bvh = nullptr;
  void* root = nullptr;
  RTCBuildArguments args = rtcDefaultBuildArguments();
  args.buildQuality = RTC_BUILD_QUALITY_MEDIUM;
  args.maxBranchingFactor = 2;
  args.maxDepth = 1024;
  args.sahBlockSize = 1;
  args.minLeafSize = 1;
  args.maxLeafSize = 1;
  args.traversalCost = float(kTraversalCost);
  args.intersectionCost = float(kIntersectionCost);
  args.primitives = prims.data();
  args.primitiveCount = n;
  args.primitiveArrayCapacity = n;
  args.createNode = CreateNode;
  args.setNodeChildren = SetChildren;
  args.setNodeBounds = SetBounds;
  args.createLeaf = CreateLeaf;
  auto release = [&] {
    if (bvh) rtcReleaseBVH(bvh);
    bvh = nullptr;
  };
  auto build = [&](RTCBounds* total) {
    bvh = rtcNewBVH(device);
    TriangleBoxes(m, prims.data(), total);
    args.bvh = bvh;
    args.primitiveCount = n;
    root = rtcBuildBVH(&args);
    if (!root) std::fprintf(stderr, "rtcBuildBVH failed on %s\n", m.Name.c_str());
  };
  const bench::STiming timing = bench::MedianTiming(runs, release, [&] { build(nullptr); });
  if (sahCost) {
    release();
    RTCBounds total;
    build(&total);
    *sahCost = EmbreeSahCost(static_cast<const SEmbreeNode*>(root), total);
  }
  release();
  return timing;
}

// Embree's own scene build: a new scene and triangle geometry per run over the mesh's own
// arrays (positions copied once, untimed, into a buffer with the padding Embree reads past the
// last vertex).
bench::STiming NativeBuild(RTCDevice device, const bench::SMesh& m, RTCBuildQuality quality, int runs) {
  std::vector<float> positions(m.Positions);
  positions.push_back(0.0f);
  RTCScene scene = nullptr;
  auto release = [&] {
    if (scene) rtcReleaseScene(scene);
    scene = nullptr;
  };
  const bench::STiming timing = bench::MedianTiming(runs, release, [&] {
    scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, quality);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(geometry, quality);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, positions.data(), 0,
                               3 * sizeof(float), m.Vertices());
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, m.Indices.data(), 0,
                               3 * sizeof(uint32_t), m.Triangles());
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
  });
  if (rtcGetDeviceError(device) != RTC_ERROR_NONE)
    std::fprintf(stderr, "%s: Embree reported an error building the scene\n", m.Name.c_str());
  release();
  return timing;
}
#endif

// Our build into a new object per run.
bench::STiming OursBuild(const bench::SMesh& m, unsigned threads, int runs, std::unique_ptr<CMeshBVH>& bvh) {
  return bench::MedianTiming(
      runs, [&] { bvh.reset(); },
      [&] {
        bvh = std::make_unique<CMeshBVH>();
        bvh->Build(m.Triangles(), m.Positions.data(), m.Indices.data(), threads);
      });
}

bool SameTree(const CMeshBVH& a, const CMeshBVH& b) {
  return a.Nodes.size() == b.Nodes.size() && a.Leafs == b.Leafs &&
         std::memcmp(a.Nodes.data(), b.Nodes.data(), a.Nodes.size() * sizeof(SBVHNode)) == 0;
}

void Print(const std::string& name, double ours, double peer, double ratio) {
  if (peer > 0)
    std::printf("%s: ours=%.3f peer=%.3f ratio=%.2f\n", name.c_str(), ours, peer, ratio);
  else
    std::printf("%s: ours=%.3f peer=0 ratio=n/a\n", name.c_str(), ours);
  std::fflush(stdout);
}

void PrintRate(const std::string& name, double mtris, double ours, double peer) {
  Print(name, mtris / ours, peer > 0 ? mtris / peer : 0, peer > 0 ? peer / ours : 0);
}

// Ours, rtcBuildBVH, native medium, native low.
constexpr int kBuilders = 4;
const char* const kBuilderNames[kBuilders] = {"ours", "rtcBuildBVH", "native medium", "native low"};

}  // namespace

int main(int argc, char** argv) {
  const char* filter = argc > 1 ? argv[1] : nullptr;
  std::vector<bench::SMesh> meshes;
  meshes.push_back(bench::GridMesh("grid10k", 10000, true));
  meshes.push_back(bench::GridMesh("grid100k", 100000, true));
  meshes.push_back(bench::GridMesh("grid1m", 1000000, true));
  for (bench::SMesh& m : bench::AssetMeshes()) meshes.push_back(std::move(m));

  // Both sides get the CPUs this process may run on (taskset narrows them).
  const unsigned cores = platform::AvailableCpuCount();
  const std::string allConfig = "threads=" + std::to_string(cores);
  struct SResult {
    bench::STiming Times[2][kBuilders];  // [one thread, all threads][builder]
    double OursSah = 0, PeerSah = 0;
    double SelfOne = 0, SelfAll = 0;  // ours alone: one thread, all threads
  };
  std::vector<SResult> results(meshes.size());
  auto selected = [&](const bench::SMesh& m) { return !filter || m.Name.find(filter) != std::string::npos; };
  std::fprintf(stderr, "bvh: SAH cost constants: %.1f per inner node, %.1f per triangle\n", kTraversalCost,
               kIntersectionCost);
  // All threads first, then one; within a mode each mesh is measured by every builder back
  // to back, so that a change in the machine's load touches all alike. Embree's thread limit
  // is process-wide while a device lives, so there is one device per mode.
  for (int mode = 1; mode >= 0; --mode) {
#ifdef PENUMBRIX_HAVE_EMBREE
    RTCDevice device = rtcNewDevice(mode == 0 ? "threads=1" : allConfig.c_str());
#endif
    for (size_t i = 0; i < meshes.size(); ++i) {
      if (!selected(meshes[i])) continue;
      const bench::SMesh& m = meshes[i];
      const int runs = bench::RunsFor(m.Triangles());
      SResult& r = results[i];
      std::unique_ptr<CMeshBVH> bvh;
      r.Times[mode][0] = OursBuild(m, mode == 0 ? 1 : cores, runs, bvh);
      if (mode == 1) {
        CMeshBVH one;
        one.Build(m.Triangles(), m.Positions.data(), m.Indices.data(), 1);
        if (!SameTree(one, *bvh))
          std::fprintf(stderr, "%s: threaded build differs from one thread!\n", m.Name.c_str());
        r.OursSah = OursSahCost(*bvh);
        std::fprintf(stderr, "%s: %u triangles, %zu nodes, height %d\n", m.Name.c_str(), m.Triangles(),
                     bvh->Nodes.size(), bvh->Nodes[0].Height);
      }
#ifdef PENUMBRIX_HAVE_EMBREE
      r.Times[mode][1] = CallbackBuild(device, m, runs, mode == 1 ? &r.PeerSah : nullptr);
      r.Times[mode][2] = NativeBuild(device, m, RTC_BUILD_QUALITY_MEDIUM, runs);
      r.Times[mode][3] = NativeBuild(device, m, RTC_BUILD_QUALITY_LOW, runs);
#endif
      if (mode == 0) {
        std::fprintf(stderr, "%s: one thread, CPU time / wall time:", m.Name.c_str());
        for (int b = 0; b < kBuilders; ++b)
          std::fprintf(stderr, " %s %.2f", kBuilderNames[b], r.Times[0][b].CpuPerWall);
        std::fprintf(stderr, "\n");
        for (int b = 0; b < kBuilders; ++b)
          if (r.Times[0][b].CpuPerWall > 1.1)
            std::fprintf(stderr, "%s: %s used more than one core in its one-thread runs!\n", m.Name.c_str(),
                         kBuilderNames[b]);
      }
    }
#ifdef PENUMBRIX_HAVE_EMBREE
    rtcReleaseDevice(device);
#endif
  }
  // Ours on all threads against ours on one, back to back with no Embree device alive: its
  // worker threads keep spinning for a while after each of its builds and slow whichever
  // build follows, which would tell against the side measured next to them. Two rounds in
  // turn, the faster of each kept.
  for (size_t i = 0; i < meshes.size(); ++i) {
    if (!selected(meshes[i])) continue;
    const bench::SMesh& m = meshes[i];
    const int runs = bench::RunsFor(m.Triangles());
    SResult& r = results[i];
    std::unique_ptr<CMeshBVH> bvh;
    for (int round = 0; round < 2; ++round) {
      const double one = OursBuild(m, 1, runs, bvh).Seconds,
                   allThreads = OursBuild(m, cores, runs, bvh).Seconds;
      r.SelfOne = round == 0 ? one : std::min(r.SelfOne, one);
      r.SelfAll = round == 0 ? allThreads : std::min(r.SelfAll, allThreads);
    }
  }
  const std::string all = std::to_string(cores) + "threads";
  for (size_t i = 0; i < meshes.size(); ++i) {
    if (!selected(meshes[i])) continue;
    const std::string prefix = "bvh_" + meshes[i].Name;
    const double mtris = meshes[i].Triangles() / 1.0e6;
    const SResult& r = results[i];
    for (int mode = 0; mode < 2; ++mode) {
      const std::string threads = mode == 0 ? "1threads" : all;
      PrintRate(prefix + "_native_medium_" + threads, mtris, r.Times[mode][0].Seconds, r.Times[mode][2].Seconds);
      PrintRate(prefix + "_native_low_" + threads, mtris, r.Times[mode][0].Seconds, r.Times[mode][3].Seconds);
    }
    PrintRate(prefix + "_1thread_mtris_per_s", mtris, r.Times[0][0].Seconds, r.Times[0][1].Seconds);
    PrintRate(prefix + "_" + all + "_mtris_per_s", mtris, r.Times[1][0].Seconds, r.Times[1][1].Seconds);
    PrintRate(prefix + "_1thread_vs_threads", mtris, r.SelfAll, r.SelfOne);
    Print(prefix + "_sah_cost", r.OursSah, r.PeerSah, r.OursSah > 0 ? r.PeerSah / r.OursSah : 0);
  }
  return 0;
}
