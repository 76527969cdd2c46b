// OptimizeVertexCache next to meshoptimizer on the same index lists in the same run, both of
// its orders: meshopt_optimizeVertexCache and the faster meshopt_optimizeVertexCacheFifo
// (cache size kFifoCacheSize). Per mesh, times in ms (ratio = peer / ours):
//   vcache_<mesh>_time_ms        peer = meshopt_optimizeVertexCache
//   vcache_<mesh>_fifo_time_ms   peer = meshopt_optimizeVertexCacheFifo
// and ACMR, the vertices transformed per triangle by a FIFO cache of 8, 16 and 32 entries
// (meshopt_analyzeVertexCache; ratio = peer / ours, lower ACMR is better):
//   vcache_<mesh>_acmr8_input              the input order (peer: the same)
//   vcache_<mesh>_acmr<8|16|32>            peer = meshopt_optimizeVertexCache's order
//   vcache_<mesh>_fifo_acmr<8|16|32>       peer = meshopt_optimizeVertexCacheFifo's order
// Our order is scored for an 8-entry cache, so the larger caches tell what users of bigger
// caches get from it. Without meshoptimizer the peer figures are 0.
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

constexpr unsigned kFifoCacheSize = 16;
constexpr unsigned kAcmrCacheSizes[] = {8, 16, 32};

void Print(const std::string& name, double ours, double peer, double ratio) {
  if (peer > 0)
    std::printf("%s: ours=%.4f peer=%.4f ratio=%.2f\n", name.c_str(), ours, peer, ratio);
  else
    std::printf("%s: ours=%.4f peer=0 ratio=n/a\n", name.c_str(), ours);
  std::fflush(stdout);
}

double Acmr(const std::vector<uint32_t>& indices, uint32_t vertexCount, unsigned cacheSize) {
#ifdef PENUMBRIX_HAVE_MESHOPTIMIZER
  return meshopt_analyzeVertexCache(indices.data(), indices.size(), vertexCount, cacheSize, 0, 0).acmr;
#else
  (void)indices;
  (void)vertexCount;
  (void)cacheSize;
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const char* filter = argc > 1 ? argv[1] : nullptr;
  std::vector<bench::SMesh> meshes;
  meshes.push_back(bench::GridMesh("grid10k", 10000, true));
  meshes.push_back(bench::GridMesh("grid100k", 100000, true));
  meshes.push_back(bench::GridMesh("grid1m", 1000000, true));
  for (bench::SMesh& m : bench::AssetMeshes()) meshes.push_back(std::move(m));

  for (const bench::SMesh& m : meshes) {
    if (filter && m.Name.find(filter) == std::string::npos) continue;
    const int runs = bench::RunsFor(m.Triangles());
    std::unique_ptr<uint32_t[]> result;
    const double ours = bench::MedianSeconds(
        runs, [&] { result.reset(); },
        [&] { result = OptimizeVertexCache(m.Indices.data(), m.Triangles(), m.Vertices()); });
    if (!result) {
      std::fprintf(stderr, "%s: OptimizeVertexCache gave no result (a vertex with more than 255 corners)\n",
                   m.Name.c_str());
      continue;
    }
    std::vector<uint32_t> oursOut(result.get(), result.get() + m.Indices.size());
    // Both peers write into a fresh buffer each run, as ours returns a new one.
    double peer = 0, fifo = 0;
    std::vector<uint32_t> peerOut, fifoOut;
#ifdef PENUMBRIX_HAVE_MESHOPTIMIZER
    peer = bench::MedianSeconds(
        runs, [&] { peerOut = std::vector<uint32_t>(); },
        [&] {
          peerOut.resize(m.Indices.size());
          meshopt_optimizeVertexCache(peerOut.data(), m.Indices.data(), m.Indices.size(), m.Vertices());
        });
    fifo = bench::MedianSeconds(
        runs, [&] { fifoOut = std::vector<uint32_t>(); },
        [&] {
          fifoOut.resize(m.Indices.size());
          meshopt_optimizeVertexCacheFifo(fifoOut.data(), m.Indices.data(), m.Indices.size(), m.Vertices(),
                                          kFifoCacheSize);
        });
#endif
    std::fprintf(stderr, "%s: %u triangles, %u vertices\n", m.Name.c_str(), m.Triangles(), m.Vertices());
    const std::string prefix = "vcache_" + m.Name;
    Print(prefix + "_time_ms", ours * 1e3, peer * 1e3, peer > 0 ? peer / ours : 0);
    Print(prefix + "_fifo_time_ms", ours * 1e3, fifo * 1e3, fifo > 0 ? fifo / ours : 0);
    const double before = Acmr(m.Indices, m.Vertices(), 8);
    Print(prefix + "_acmr8_input", before, peer > 0 ? before : 0, 1.0);
    for (unsigned size : kAcmrCacheSizes) {
      const double after = Acmr(oursOut, m.Vertices(), size);
      const double peerAfter = peer > 0 ? Acmr(peerOut, m.Vertices(), size) : 0;
      const double fifoAfter = fifo > 0 ? Acmr(fifoOut, m.Vertices(), size) : 0;
      const std::string n = std::to_string(size);
      Print(prefix + "_acmr" + n, after, peerAfter, after > 0 ? peerAfter / after : 0);
      Print(prefix + "_fifo_acmr" + n, after, fifoAfter, after > 0 ? fifoAfter / after : 0);
    }
  }
  return 0;
}
