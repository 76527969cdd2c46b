// OptimizeVertexCache next to meshoptimizer's meshopt_optimizeVertexCache on the same index
// lists in the same run: time (ratio = peer / ours) and ACMR, the vertices transformed per
// triangle with an 8-entry FIFO cache, before and after (ratio = peer / ours: lower is
// better). Without meshoptimizer the peer figures are 0.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../bvh/bench_meshes.h"
#include "mesh/vertex_cache.h"

#ifdef PENUMBRIX_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace {

void Print(const std::string& name, double ours, double peer, double ratio) {
  if (peer > 0)
    std::printf("%s: ours=%.4f peer=%.4f ratio=%.2f\n", name.c_str(), ours, peer, ratio);
  else
    std::printf("%s: ours=%.4f peer=0 ratio=n/a\n", name.c_str(), ours);
  std::fflush(stdout);
}

double Acmr(const std::vector<uint32_t>& indices, uint32_t vertexCount) {
#ifdef PENUMBRIX_HAVE_MESHOPTIMIZER
  return meshopt_analyzeVertexCache(indices.data(), indices.size(), vertexCount, 8, 0, 0).acmr;
#else
  (void)indices;
  (void)vertexCount;
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const char* filter = argc > 1 ? argv[1] : nullptr;
  std::vector<bench::Mesh> meshes;
  meshes.push_back(bench::GridMesh("grid10k", 10000, true));
  meshes.push_back(bench::GridMesh("grid100k", 100000, true));
  meshes.push_back(bench::GridMesh("grid1m", 1000000, true));
  for (bench::Mesh& m : bench::AssetMeshes()) meshes.push_back(std::move(m));

  for (const bench::Mesh& m : meshes) {
    if (filter && m.name.find(filter) == std::string::npos) continue;
    const int runs = bench::RunsFor(m.Triangles());
    std::unique_ptr<uint32_t[]> result;
    const double ours = bench::MedianSeconds(
        runs, [&] { result.reset(); },
        [&] { result = OptimizeVertexCache(m.indices.data(), m.Triangles(), m.Vertices()); });
    if (!result) {
      std::fprintf(stderr, "%s: OptimizeVertexCache gave no result (a vertex with more than 255 corners)\n",
                   m.name.c_str());
      continue;
    }
    std::vector<uint32_t> oursOut(result.get(), result.get() + m.indices.size());
    double peer = 0;
    std::vector<uint32_t> peerOut(m.indices.size());
#ifdef PENUMBRIX_HAVE_MESHOPTIMIZER
    peer = bench::MedianSeconds(
        runs, [] {},
        [&] {
          meshopt_optimizeVertexCache(peerOut.data(), m.indices.data(), m.indices.size(), m.Vertices());
        });
#endif
    const double before = Acmr(m.indices, m.Vertices());
    const double after = Acmr(oursOut, m.Vertices()), peerAfter = peer > 0 ? Acmr(peerOut, m.Vertices()) : 0;
    std::fprintf(stderr, "%s: %u triangles, %u vertices\n", m.name.c_str(), m.Triangles(), m.Vertices());
    Print("vcache_" + m.name + "_time_ms", ours * 1e3, peer * 1e3, peer > 0 ? peer / ours : 0);
    Print("vcache_" + m.name + "_acmr8_input", before, peer > 0 ? before : 0, 1.0);
    Print("vcache_" + m.name + "_acmr8", after, peerAfter, after > 0 ? peerAfter / after : 0);
  }
  return 0;
}
