// OBJ import throughput next to two peers on the same files in the same run: tinyobjloader
// (LoadObj, triangulating) and assimp (ReadFile with aiProcess_Triangulate and no other
// post-processing), both single-threaded; a generated 1 M-triangle grid and the shared models.
// Prints per model (file MB/s unless said otherwise; ours = CObjImporter::LoadChunked):
//   import_<model>_1thread_mbps: ours on one thread, peer = tinyobjloader   (the headline)
//   import_<model>_assimp_mbps: ours on one thread, peer = assimp
//   import_<model>_mtris: million triangles/s, ours on one thread, peer = tinyobjloader
//   import_<model>_<N>threads_mbps: ours on all N threads (the CPUs this process may run
//                                   on), peer = tinyobjloader
//   import_<model>_twopass_mbps: the plain two-pass line reader of the test oracles (not in
//                                the program), peer = tinyobjloader
// ratio = ours / peer, above 1 means we are ahead. Every figure is the best of several runs
// on a file already in the page cache; every reader's time includes reading the file (ours
// into memory with one read, tinyobjloader through its std::ifstream). The chunked import is
// checked against the two-pass reader on every model; a difference is reported and fails the
// run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../bvh/bench_meshes.h"
#include "geometry/line_reader.h"
#include "geometry/obj_importer.h"
#include "oracles/obj_two_pass.h"
#include "platform/parallel_for.h"

#ifdef PENUMBRIX_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif
#ifdef PENUMBRIX_HAVE_ASSIMP
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#endif

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double BestSeconds(int runs, const F& run) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double start = Now();
    run();
    best = std::min(best, Now() - start);
  }
  return best;
}

// A height field of 1000 x 500 quads split into 1,000,000 triangles, with texture
// coordinates, normals and a material change every 100 rows. Deterministic text.
bool WriteGrid(const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  const int columns = 1000, rows = 500;
  char line[160];
  for (int y = 0; y <= rows; ++y) {
    for (int x = 0; x <= columns; ++x) {
      const int h = (x * 7919 + y * 104729) % 2000;
      const int n = snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", x * 0.01, h * 0.0005, y * -0.01);
      fwrite(line, 1, static_cast<size_t>(n), file);
    }
  }
  for (int y = 0; y <= rows; ++y) {
    for (int x = 0; x <= columns; ++x) {
      const int n = snprintf(line, sizeof(line), "vt %.6f %.6f\n", x / double(columns), y / double(rows));
      fwrite(line, 1, static_cast<size_t>(n), file);
    }
  }
  for (int y = 0; y <= rows; ++y) {
    for (int x = 0; x <= columns; ++x) {
      const int h = (x * 31 + y * 17) % 100;
      const int n =
          snprintf(line, sizeof(line), "vn %.6f %.6f %.6f\n", (h - 50) * 0.002, 0.99, (50 - h) * 0.002);
      fwrite(line, 1, static_cast<size_t>(n), file);
    }
  }
  for (int y = 0; y < rows; ++y) {
    if (y % 100 == 0) fprintf(file, "usemtl grid%d\n", (y / 100) % 3);
    for (int x = 0; x < columns; ++x) {
      const int a = y * (columns + 1) + x + 1, b = a + 1, c = a + columns + 1, d = c + 1;
      int n = snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d, d);
      fwrite(line, 1, static_cast<size_t>(n), file);
      n = snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c);
      fwrite(line, 1, static_cast<size_t>(n), file);
    }
  }
  return fclose(file) == 0;
}

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool SameMesh(const SimpleIndexedMesh& a, const SimpleIndexedMesh& b) {
  return a.TriangleCount == b.TriangleCount && SameBytes(a.Triangles, b.Triangles) &&
         SameBytes(a.Positions, b.Positions) && SameBytes(a.Normals, b.Normals) &&
         SameBytes(a.TexCoords, b.TexCoords) && SameBytes(a.MaterialRanges, b.MaterialRanges);
}

void PrintFigure(const std::string& name, double ours, double peer) {
  if (peer > 0.0) {
    std::printf("%s: ours=%.2f peer=%.2f ratio=%.2f\n", name.c_str(), ours, peer, ours / peer);
  } else {
    std::printf("%s: ours=%.2f peer=0 ratio=n/a\n", name.c_str(), ours);
  }
}

// Benchmarks one file; false when the two readers of ours disagree or the import fails.
bool Measure(const std::string& name, const std::string& path, int runs) {
  FILE* probe = fopen(path.c_str(), "rb");
  if (!probe) {
    if (!bench::MissingAssetsNoted())
      std::fprintf(stderr, "%s: %s missing, skipped\n", name.c_str(), path.c_str());
    return true;
  }
  fseek(probe, 0, SEEK_END);
  const double megabytes = static_cast<double>(ftell(probe)) / 1e6;
  fclose(probe);
  const std::wstring widePath = WidenText(path);

  SimpleIndexedMesh oracle;
  CObjImporter oracleImporter;
  if (!oracles::LoadTwoPass(oracleImporter, widePath, oracle, 0, 1.0f)) {
    std::fprintf(stderr, "%s: import failed\n", name.c_str());
    return false;
  }
  {
    SimpleIndexedMesh chunked;
    CObjImporter importer;
    if (!importer.Load(widePath, chunked, 0, 1.0f) || !SameMesh(chunked, oracle)) {
      std::fprintf(stderr, "%s: the chunked import differs from the two-pass reader!\n", name.c_str());
      return false;
    }
  }
  const double triangles = oracle.TriangleCount;

  const double ours = BestSeconds(runs, [&] {
    SimpleIndexedMesh mesh;
    CObjImporter importer;
    importer.Load(widePath, mesh, 0, 1.0f);
  });
  SObjChunking oneThread;
  oneThread.Threads = 1;
  const double oursOne = BestSeconds(runs, [&] {
    SimpleIndexedMesh mesh;
    CObjImporter importer;
    importer.LoadChunked(widePath, mesh, 0, 1.0f, oneThread);
  });
  const double twoPass = BestSeconds(runs, [&] {
    SimpleIndexedMesh mesh;
    CObjImporter importer;
    oracles::LoadTwoPass(importer, widePath, mesh, 0, 1.0f);
  });

  double peer = 0.0;
#ifdef PENUMBRIX_HAVE_TINYOBJLOADER
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  size_t peerTriangles = 0;
  peer = BestSeconds(runs, [&] {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    // Triangulating, as ours does; no default vertex colours (ours reads none), its
    // fastest path.
    tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), folder.c_str(), true, false);
    peerTriangles = 0;
    for (const tinyobj::shape_t& s : shapes) peerTriangles += s.mesh.num_face_vertices.size();
  });
  if (peerTriangles != static_cast<size_t>(triangles))
    std::fprintf(stderr, "%s: tinyobjloader gave %zu triangles, ours %.0f\n", name.c_str(), peerTriangles,
                 triangles);
#endif
  double assimp = 0.0;
#ifdef PENUMBRIX_HAVE_ASSIMP
  size_t assimpTriangles = 0;
  assimp = BestSeconds(runs, [&] {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    assimpTriangles = 0;
    for (unsigned i = 0; scene && i < scene->mNumMeshes; ++i) assimpTriangles += scene->mMeshes[i]->mNumFaces;
  });
  if (assimpTriangles != static_cast<size_t>(triangles))
    std::fprintf(stderr, "%s: assimp gave %zu triangles, ours %.0f\n", name.c_str(), assimpTriangles,
                 triangles);
#endif
  auto rate = [](double amount, double seconds) { return seconds > 0.0 ? amount / seconds : 0.0; };
  const std::string all = std::to_string(platform::AvailableCpuCount()) + "threads";
  PrintFigure("import_" + name + "_1thread_mbps", rate(megabytes, oursOne), rate(megabytes, peer));
  PrintFigure("import_" + name + "_assimp_mbps", rate(megabytes, oursOne), rate(megabytes, assimp));
  PrintFigure("import_" + name + "_mtris", rate(triangles / 1e6, oursOne), rate(triangles / 1e6, peer));
  PrintFigure("import_" + name + "_" + all + "_mbps", rate(megabytes, ours), rate(megabytes, peer));
  PrintFigure("import_" + name + "_twopass_mbps", rate(megabytes, twoPass), rate(megabytes, peer));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  bool ok = true;
  char pattern[] = "/tmp/penumbrix_import_bench_XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (folder) {
    const std::string grid = std::string(folder) + "/grid1m.obj";
    if (WriteGrid(grid)) {
      ok = Measure("grid1m", grid, 3) && ok;
    } else {
      std::fprintf(stderr, "cannot write %s\n", grid.c_str());
      ok = false;
    }
    unlink(grid.c_str());
    rmdir(folder);
  }
  const std::string assets = bench::SharedAssets();
  const char* models[][2] = {{"sponza", "sponza/sponza.obj"},   {"city", "city/city.obj"},
                             {"bench", "bench/bench.obj"},      {"teapot", "models/teapot.obj"},
                             {"suzanne", "models/suzanne.obj"}, {"spot", "models/spot.obj"},
                             {"cow", "models/cow.obj"}};
  for (const auto& model : models) ok = Measure(model[0], assets + "/" + model[1], 10) && ok;
  return ok ? 0 : 1;
}
