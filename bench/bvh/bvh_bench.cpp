// Mesh BVH build throughput next to Embree's rtcBuildBVH (binary tree, one primitive per
// leaf, medium quality) on the same meshes in the same run, with one thread and with all.
// Prints "name: ours=… peer=… ratio=…" lines in millions of triangles per second; ratio is
// ours / peer. Without Embree the peer figures are 0 and the ratio is printed as "n/a".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_meshes.h"
#include "bvh/mesh_bvh.h"

#ifdef PENUMBRIX_HAVE_EMBREE
#include <embree3/rtcore.h>
#include <embree3/rtcore_builder.h>
#endif

namespace {

#ifdef PENUMBRIX_HAVE_EMBREE
struct EmbreeInner {
  RTCBounds bounds[2];
  void* children[2];
};
struct EmbreeLeaf {
  unsigned primID;
};

void* CreateNode(RTCThreadLocalAllocator alloc, unsigned int, void*) {
  return new (rtcThreadLocalAlloc(alloc, sizeof(EmbreeInner), 16)) EmbreeInner;
}
void SetChildren(void* node, void** children, unsigned int count, void*) {
  for (unsigned i = 0; i < count && i < 2; ++i) static_cast<EmbreeInner*>(node)->children[i] = children[i];
}
void SetBounds(void* node, const RTCBounds** bounds, unsigned int count, void*) {
  for (unsigned i = 0; i < count && i < 2; ++i) static_cast<EmbreeInner*>(node)->bounds[i] = *bounds[i];
}
void* CreateLeaf(RTCThreadLocalAllocator alloc, const RTCBuildPrimitive* prims, size_t, void*) {
  EmbreeLeaf* leaf = new (rtcThreadLocalAlloc(alloc, sizeof(EmbreeLeaf), 16)) EmbreeLeaf;
  leaf->primID = prims[0].primID;
  return leaf;
}

// Seconds per build of the whole mesh; the primitive boxes are filled untimed before each.
double EmbreeSeconds(RTCDevice device, const bench::Mesh& m, int runs) {
  const uint32_t n = m.Triangles();
  std::vector<RTCBuildPrimitive> source(n), prims(n);
  for (uint32_t t = 0; t < n; ++t) {
    RTCBuildPrimitive& p = source[t];
    const float* v[3];
    for (int k = 0; k < 3; ++k) v[k] = &m.positions[3 * size_t(m.indices[3 * size_t(t) + k])];
    p.lower_x = std::min({v[0][0], v[1][0], v[2][0]});
    p.lower_y = std::min({v[0][1], v[1][1], v[2][1]});
    p.lower_z = std::min({v[0][2], v[1][2], v[2][2]});
    p.upper_x = std::max({v[0][0], v[1][0], v[2][0]});
    p.upper_y = std::max({v[0][1], v[1][1], v[2][1]});
    p.upper_z = std::max({v[0][2], v[1][2], v[2][2]});
    p.geomID = 0;
    p.primID = t;
  }
  RTCBVH bvh = rtcNewBVH(device);
  RTCBuildArguments args = rtcDefaultBuildArguments();
  args.buildQuality = RTC_BUILD_QUALITY_MEDIUM;
  args.maxBranchingFactor = 2;
  args.maxDepth = 1024;
  args.sahBlockSize = 1;
  args.minLeafSize = 1;
  args.maxLeafSize = 1;
  args.bvh = bvh;
  args.primitives = prims.data();
  args.primitiveCount = n;
  args.primitiveArrayCapacity = n;
  args.createNode = CreateNode;
  args.setNodeChildren = SetChildren;
  args.setNodeBounds = SetBounds;
  args.createLeaf = CreateLeaf;
  double s = bench::MedianSeconds(
      runs, [&] { std::memcpy(prims.data(), source.data(), n * sizeof(RTCBuildPrimitive)); },
      [&] {
        if (!rtcBuildBVH(&args)) std::fprintf(stderr, "rtcBuildBVH failed on %s\n", m.name.c_str());
      });
  rtcReleaseBVH(bvh);
  return s;
}
#endif

double OursSeconds(const bench::Mesh& m, unsigned threads, int runs, CMeshBVH& bvh) {
  return bench::MedianSeconds(
      runs, [] {}, [&] { bvh.Build(m.Triangles(), m.positions.data(), m.indices.data(), threads); });
}

bool SameTree(const CMeshBVH& a, const CMeshBVH& b) {
  return a.nodes.size() == b.nodes.size() && a.leafs == b.leafs &&
         std::memcmp(a.nodes.data(), b.nodes.data(), a.nodes.size() * sizeof(SBVHNode)) == 0;
}

void Print(const std::string& name, double ours, double peer) {
  if (peer > 0)
    std::printf("%s: ours=%.3f peer=%.3f ratio=%.2f\n", name.c_str(), ours, peer, ours / peer);
  else
    std::printf("%s: ours=%.3f peer=0 ratio=n/a\n", name.c_str(), ours);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Optional filter: only meshes whose name contains the argument.
  const char* filter = argc > 1 ? argv[1] : nullptr;
  std::vector<bench::Mesh> meshes;
  meshes.push_back(bench::GridMesh("grid10k", 10000, true));
  meshes.push_back(bench::GridMesh("grid100k", 100000, true));
  meshes.push_back(bench::GridMesh("grid1m", 1000000, true));
  for (bench::Mesh& m : bench::AssetMeshes()) meshes.push_back(std::move(m));

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  struct Result {
    double ours[2] = {0, 0}, peer[2] = {0, 0};  // seconds: one thread, all threads
  };
  std::vector<Result> results(meshes.size());
  auto selected = [&](const bench::Mesh& m) { return !filter || m.name.find(filter) != std::string::npos; };
  // All threads first, then one; within a mode each mesh is measured by both builders back
  // to back, so that a change in the machine's load touches both alike. Embree's thread
  // limit is process-wide while a device lives, so there is one device per mode.
  for (int mode = 1; mode >= 0; --mode) {
#ifdef PENUMBRIX_HAVE_EMBREE
    RTCDevice device = rtcNewDevice(mode == 0 ? "threads=1" : nullptr);
#endif
    for (size_t i = 0; i < meshes.size(); ++i) {
      if (!selected(meshes[i])) continue;
      const bench::Mesh& m = meshes[i];
      const int runs = bench::RunsFor(m.Triangles());
      CMeshBVH bvh;
      results[i].ours[mode] = OursSeconds(m, mode == 0 ? 1 : cores, runs, bvh);
      if (mode == 1) {
        CMeshBVH one;
        one.Build(m.Triangles(), m.positions.data(), m.indices.data(), 1);
        if (!SameTree(one, bvh))
          std::fprintf(stderr, "%s: threaded build differs from one thread!\n", m.name.c_str());
        std::fprintf(stderr, "%s: %u triangles, %zu nodes, height %d\n", m.name.c_str(), m.Triangles(),
                     bvh.nodes.size(), bvh.nodes[0].height);
      }
#ifdef PENUMBRIX_HAVE_EMBREE
      results[i].peer[mode] = EmbreeSeconds(device, m, runs);
#endif
    }
#ifdef PENUMBRIX_HAVE_EMBREE
    rtcReleaseDevice(device);
#endif
  }
  for (size_t i = 0; i < meshes.size(); ++i) {
    if (!selected(meshes[i])) continue;
    const double mtris = meshes[i].Triangles() / 1.0e6;
    const Result& r = results[i];
    Print("bvh_" + meshes[i].name + "_1thread_mtris_per_s", mtris / r.ours[0],
          r.peer[0] > 0 ? mtris / r.peer[0] : 0);
    Print("bvh_" + meshes[i].name + "_" + std::to_string(cores) + "threads_mtris_per_s", mtris / r.ours[1],
          r.peer[1] > 0 ? mtris / r.peer[1] : 0);
  }
  return 0;
}
