// Render mesh figures on a generated 1 M-triangle height field with texture coordinates:
//   mesh_build_1m          whole RenderMesh::Build (tangent frames, weld, vertex cache order,
//                          BVH) in seconds, against the 1.5 s target (ratio = target / ours)
//   mesh_build_1m_tris     the same as triangles per second (no peer)
//   mesh_build_1m_threads  all threads (one per CPU this process may run on) against one
//                          thread (ratio = one / all); the two results are compared byte
//                          for byte
//   mesh_cache_load_1m     reading and deserialising its cache file (GB/s) against memcpy of
//                          the same number of bytes into a fresh buffer (ratio = ours / peer;
//                          the target is at least 0.5)
//   tangent_frames_degenerate_232k_ms
//                          CTangentFrames::Compute on 232,000 collinear triangles over three
//                          positions whose middle corners never join an earlier frame of their
//                          key, in milliseconds, against the 200 ms target (ratio = target / ours)
//   tangent_frames_zero_area_fan_120k_ms
//                          the same on the other degenerate fan: one triangle 40,000 times, each
//                          followed by two zero-area triangles on its first corner (f 1 2 3,
//                          f 1 3 1, f 1 1 2), whose corners can join frames but get one each
//                          (120,000 triangles, 160,000 frames on one key), against 200 ms
//   mesh_build_4m_scaling  the build of a 4 M-triangle height field on one thread against all
//                          threads (ours = one-thread s / all-threads s) against the goal for
//                          that many CPUs (6 on 15, 4 on 8; ratio = ours / goal), followed by
//                          threads=N; both results compared byte for byte
//   mesh_build_4m_bytes_per_triangle
//                          the build's peak memory: the highest resident set size during
//                          RenderMesh::Build minus the resident size when it starts (the source
//                          mesh already in memory), per triangle, measured in a process of its
//                          own; against the 150-byte goal (ratio = peer / ours)
//   cache_tool_1m_seconds  the whole penumbrix-cache run (import, build, write) on a generated
//                          1 M-triangle OBJ file with texture coordinates, median of 3 runs,
//                          against the 0.25 s goal (ratio = peer / ours)
// Stage times go to stderr as notes.
//
//   bench_mesh --write-caches DIR
// writes the generated meshes and their cache files into DIR instead (grid1m.obj, grid4m.obj,
// and build1m.mesh, build4m.mesh from the in-memory builds on all threads), so that a change
// to the build can be checked byte for byte against the files of an earlier version.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "geometry/indexed_mesh.h"
#include "mesh/mesh_cache.h"
#include "mesh/render_mesh.h"
#include "mesh/tangent_frames.h"
#include "mesh/vertex_cache.h"
#include "platform/parallel_for.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

template <class F>
double Median(int runs, F f) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    f();
    t.push_back(Seconds(t0, Clock::now()));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A rolling height field of side x rows cells, two triangles per cell, one texture coordinate
// per position.
SimpleIndexedMesh HeightField(int side, int rows) {
  SimpleIndexedMesh mesh;
  const int64_t cells = int64_t(side) * rows;
  for (int64_t c = 0; c < 2 * cells; ++c) mesh.CountPolygon(3, 0);
  const int32_t positions = (side + 1) * (rows + 1);
  mesh.Begin(positions, 0, positions, 1);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  for (int z = 0; z <= rows; ++z)
    for (int x = 0; x <= side; ++x) {
      const int32_t i = z * (side + 1) + x;
      const float fx = float(x) + jitter(rng), fz = float(z) + jitter(rng);
      mesh.SetPosition(i, fx, 3.0f * std::sin(fx * 0.05f) * std::cos(fz * 0.07f), fz);
      mesh.SetTexCoord(i, float(x) * 0.1f, float(z) * 0.1f);
    }
  for (int z = 0; z < rows; ++z)
    for (int x = 0; x < side; ++x) {
      const int32_t v = z * (side + 1) + x;
      const int32_t a = v, b = v + 1, c = v + side + 2, d = v + side + 1;
      const SIndexedCorner quad[4] = {{a, 0, a}, {b, 0, b}, {c, 0, c}, {d, 0, d}};
      mesh.AddPolygon(quad, 4, 0);
    }
  return mesh;
}

// Collinear triangles (0, 0, 0), (1, 0, 0), (2, 0, 0) mapped so that the tangent and the
// bitangent of the middle corner are exact opposites: each of those corners gets a frame of
// its own, all under one key.
SimpleIndexedMesh DegenerateFan(int triangles) {
  SimpleIndexedMesh mesh;
  for (int t = 0; t < triangles; ++t) mesh.CountPolygon(3, 0);
  mesh.Begin(3, 0, 3, 1);
  const float uv[3][2] = {{0, 0}, {1, 0}, {3, 1}};
  for (int i = 0; i < 3; ++i) {
    mesh.SetPosition(i, float(i), 0.0f, 0.0f);
    mesh.SetTexCoord(i, uv[i][0], uv[i][1]);
  }
  const SIndexedCorner corners[3] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}};
  for (int t = 0; t < triangles; ++t) mesh.AddPolygon(corners, 3, 0);
  return mesh;
}

// One triangle again and again, each time followed by two zero-area triangles on its first
// corner, as the faces f 1 2 3, f 1 3 1, f 1 1 2 give them.
SimpleIndexedMesh ZeroAreaFan(int repeats) {
  SimpleIndexedMesh mesh;
  for (int t = 0; t < 3 * repeats; ++t) mesh.CountPolygon(3, 0);
  mesh.Begin(3, 0, 0, 1);
  for (int i = 0; i < 3; ++i) mesh.SetPosition(i, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0.0f);
  const int32_t shape[3][3] = {{0, 1, 2}, {0, 2, 0}, {0, 0, 1}};
  for (int r = 0; r < repeats; ++r)
    for (const auto& c : shape) {
      const SIndexedCorner corners[3] = {{c[0], c[0], 0}, {c[1], c[1], 0}, {c[2], c[2], 0}};
      mesh.AddPolygon(corners, 3, 0);
    }
  return mesh;
}

bool SameMesh(const RenderMesh& a, const RenderMesh& b) {
  return a.Vertices.size() == b.Vertices.size() && a.Indices == b.Indices && a.BVH.Leafs == b.BVH.Leafs &&
         a.BVH.Nodes.size() == b.BVH.Nodes.size() &&
         std::memcmp(a.Vertices.data(), b.Vertices.data(), a.Vertices.size() * sizeof(SRenderVertex)) == 0 &&
         std::memcmp(a.BVH.Nodes.data(), b.BVH.Nodes.data(), a.BVH.Nodes.size() * sizeof(SBVHNode)) == 0 &&
         std::memcmp(&a.BoundsMin, &b.BoundsMin, sizeof(Float3)) == 0 &&
         std::memcmp(&a.BoundsMax, &b.BoundsMax, sizeof(Float3)) == 0;
}

// Resident set size (VmRSS) or its peak (VmHWM) in bytes, from /proc/self/status; -1 if unknown.
double StatusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  double bytes = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, length) == 0 && line[length] == ':')
      bytes = std::atof(line + length + 1) * 1024.0;
  std::fclose(f);
  return bytes;
}

// The 4 M-triangle mesh: 1415 x 1414 cells.
SimpleIndexedMesh Mesh4M() { return HeightField(1415, 1414); }

// Child process: peak bytes per triangle of one RenderMesh::Build on all threads.
int PeakChild() {
  platform::SetDebugEcho(false);
  const SimpleIndexedMesh source = Mesh4M();
  // Writing 5 resets the peak resident size to the current one.
  FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (!clear || std::fputs("5", clear) < 0) return 1;
  std::fclose(clear);
  const double before = StatusBytes("VmRSS");
  RenderMesh mesh;
  mesh.VertexStride = 32;
  mesh.Build(source, 0);
  const double peak = StatusBytes("VmHWM");
  if (before < 0 || peak < 0) return 1;
  std::printf("%.3f %.0f %.0f\n", (peak - before) / double(source.Triangles.size()), before, peak);
  return 0;
}

// Runs this program again with --peak4m; the figure it prints, or -1.
double PeakBytesPerTriangle() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = 0;
  const std::string command = std::string("'") + self + "' --peak4m";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return -1;
  double perTriangle = -1, before = 0, peak = 0;
  if (std::fscanf(child, "%lf %lf %lf", &perTriangle, &before, &peak) != 3) perTriangle = -1;
  if (pclose(child) != 0) perTriangle = -1;
  if (perTriangle > 0)
    std::fprintf(stderr, "4m build peak: %.1f MB resident at the start, %.1f MB peak\n", before / 1e6,
                 peak / 1e6);
  return perTriangle;
}

// Writes the height field as an OBJ file: positions, texture coordinates, quads.
bool WriteObj(const std::string& path, int side, int rows) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  for (int z = 0; z <= rows; ++z)
    for (int x = 0; x <= side; ++x) {
      const float fx = float(x) + jitter(rng), fz = float(z) + jitter(rng);
      std::fprintf(f, "v %.4f %.4f %.4f\n", fx, 3.0f * std::sin(fx * 0.05f) * std::cos(fz * 0.07f), fz);
    }
  for (int z = 0; z <= rows; ++z)
    for (int x = 0; x <= side; ++x) std::fprintf(f, "vt %.3f %.3f\n", float(x) * 0.1f, float(z) * 0.1f);
  for (int z = 0; z < rows; ++z)
    for (int x = 0; x < side; ++x) {
      const int v = z * (side + 1) + x + 1;
      const int a = v, b = v + 1, c = v + side + 2, d = v + side + 1;
      std::fprintf(f, "f %d/%d %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, d, d);
    }
  return std::fclose(f) == 0;
}

// Seconds of one penumbrix-cache run, or -1 when it fails.
double CacheToolSeconds(const std::string& obj, const std::string& out) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    null = std::freopen("/dev/null", "w", stderr);
    (void)null;
    execl(PENUMBRIX_CACHE_TOOL, PENUMBRIX_CACHE_TOOL, obj.c_str(), "0", "1.0", "--out", out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(t0, Clock::now());
}

void Print(const char* name, double ours, double peer, double ratio) {
  if (peer > 0)
    std::printf("%s: ours=%.3f peer=%.3f ratio=%.2f\n", name, ours, peer, ratio);
  else
    std::printf("%s: ours=%.3f peer=0 ratio=n/a\n", name, ours);
  std::fflush(stdout);
}

// Writes the generated OBJ files and the cache files of the in-memory builds into folder.
int WriteCaches(const std::string& folder) {
  platform::SetDebugEcho(false);
  if (!WriteObj(folder + "/grid1m.obj", 708, 707) || !WriteObj(folder + "/grid4m.obj", 1415, 1414)) return 1;
  const SimpleIndexedMesh sources[2] = {HeightField(708, 707), Mesh4M()};
  const char* names[2] = {"/build1m.mesh", "/build4m.mesh"};
  for (int i = 0; i < 2; ++i) {
    RenderMesh mesh;
    mesh.VertexStride = 32;
    mesh.Build(sources[i], 0);
    const std::string native = folder + names[i];
    mesh.WriteCacheFile(std::wstring(native.begin(), native.end()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peak4m") == 0) return PeakChild();
  if (argc > 2 && std::strcmp(argv[1], "--write-caches") == 0) return WriteCaches(argv[2]);
  platform::SetDebugEcho(false);
  constexpr double kTargetSeconds = 1.5;
  const SimpleIndexedMesh source = HeightField(708, 707);
  const double triangles = double(source.Triangles.size());
  std::fprintf(stderr, "mesh: %.0f triangles, %zu positions, %u threads (CPUs this process may use)\n",
               triangles, source.Positions.size(), platform::AvailableCpuCount());

  // Stage notes.
  {
    auto t0 = Clock::now();
    CTangentFrames frames;
    frames.Compute(source);
    auto t1 = Clock::now();
    RenderMesh kept;
    kept.ImportFlags = kRenderMeshKeepOrderFlag;
    kept.VertexStride = 32;
    kept.Build(source, 1);
    auto t2 = Clock::now();
    auto order = OptimizeVertexCache(kept.Indices.data(), uint32_t(kept.Indices.size() / 3),
                                     uint32_t(kept.Vertices.size()));
    auto t3 = Clock::now();
    std::fprintf(
        stderr, "stages: tangent frames %.3f s, keep-order build on one thread %.3f s, vertex cache %.3f s\n",
        Seconds(t0, t1), Seconds(t1, t2), Seconds(t2, t3));
  }

  std::unique_ptr<RenderMesh> threaded, single;
  const double all = Median(3, [&] {
    threaded = std::make_unique<RenderMesh>();
    threaded->VertexStride = 32;
    threaded->Build(source, 0);
  });
  const double one = Median(1, [&] {
    single = std::make_unique<RenderMesh>();
    single->VertexStride = 32;
    single->Build(source, 1);
  });
  const bool same = SameMesh(*threaded, *single);
  if (!same) std::fprintf(stderr, "mesh_build_1m: threaded build differs from one thread!\n");
  std::fprintf(stderr, "built: %zu vertices, %zu nodes\n", threaded->Vertices.size(),
               threaded->BVH.Nodes.size());
  Print("mesh_build_1m", all, kTargetSeconds, kTargetSeconds / all);
  Print("mesh_build_1m_tris", triangles / all, 0, 0);
  Print("mesh_build_1m_threads", all, one, one / all);

  // The cache file of the built mesh, in a folder of its own.
  char pattern[] = "/tmp/penumbrix_mesh_bench_XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (!folder) return 1;
  const std::string native = std::string(folder) + "/bench.mesh";
  const std::wstring path(native.begin(), native.end());
  threaded->SceneNodeBase = 0;
  threaded->WriteCacheFile(path);
  const double bytes = double(std::filesystem::file_size(native));

  std::unique_ptr<RenderMesh> loaded;
  const double load = Median(7, [&] {
    loaded = std::make_unique<RenderMesh>();
    if (loaded->ReadCacheFile(path) != RenderMesh::ECacheRead::Read)
      std::fprintf(stderr, "cache read failed\n");
  });
  if (!SameMesh(*loaded, *threaded)) std::fprintf(stderr, "mesh_cache_load_1m: loaded mesh differs!\n");
  std::vector<uint8_t> from(size_t(bytes), 1);
  std::unique_ptr<uint8_t[]> to;
  const double copy = Median(7, [&] {
    to.reset(new uint8_t[from.size()]);
    std::memcpy(to.get(), from.data(), from.size());
  });
  std::fprintf(stderr, "cache file: %.1f MB, load %.4f s, memcpy %.4f s\n", bytes / 1e6, load, copy);
  Print("mesh_cache_load_1m", bytes / load / 1e9, bytes / copy / 1e9, copy / load);

  {
    const SimpleIndexedMesh fan = DegenerateFan(232000);
    CTangentFrames frames;
    const double seconds = Median(3, [&] { frames.Compute(fan); });
    std::fprintf(stderr, "degenerate fan: %zu triangles, %zu frames\n", fan.Triangles.size(),
                 frames.Frames.size());
    const double ms = seconds * 1000.0;
    std::printf("tangent_frames_degenerate_232k_ms: ours=%.1f peer=200 ratio=%.2f\n", ms, 200.0 / ms);
    std::fflush(stdout);
  }
  {
    const SimpleIndexedMesh fan = ZeroAreaFan(40000);
    CTangentFrames frames;
    const double seconds = Median(3, [&] { frames.Compute(fan); });
    std::fprintf(stderr, "zero-area fan: %zu triangles, %zu frames\n", fan.Triangles.size(),
                 frames.Frames.size());
    const double ms = seconds * 1000.0;
    std::printf("tangent_frames_zero_area_fan_120k_ms: ours=%.1f peer=200 ratio=%.2f\n", ms, 200.0 / ms);
    std::fflush(stdout);
  }
  // The whole cache tool on a 1 M-triangle OBJ file.
  const std::string obj = std::string(folder) + "/grid1m.obj";
  double tool = -1;
  if (WriteObj(obj, 708, 707)) {
    std::vector<double> runs;
    for (int r = 0; r < 3; ++r) runs.push_back(CacheToolSeconds(obj, std::string(folder) + "/grid1m.mesh"));
    std::sort(runs.begin(), runs.end());
    tool = runs.front() < 0 ? -1 : runs[1];
    std::fprintf(stderr, "cache tool: %.1f MB OBJ file, runs %.3f %.3f %.3f s\n",
                 double(std::filesystem::file_size(obj)) / 1e6, runs[0], runs[1], runs[2]);
  }
  if (tool > 0)
    Print("cache_tool_1m_seconds", tool, 0.25, 0.25 / tool);
  else
    std::printf("cache_tool_1m_seconds: failed (%s)\n", PENUMBRIX_CACHE_TOOL);
  std::filesystem::remove_all(folder);
  threaded.reset();
  single.reset();
  loaded.reset();

  // 4 M triangles: scaling from one thread to all, and the build's peak memory.
  bool same4m = true;
  {
    const SimpleIndexedMesh big = Mesh4M();
    std::unique_ptr<RenderMesh> all4m, one4m;
    const double allSeconds = Median(3, [&] {
      all4m = std::make_unique<RenderMesh>();
      all4m->VertexStride = 32;
      all4m->Build(big, 0);
    });
    const double oneSeconds = Median(1, [&] {
      one4m = std::make_unique<RenderMesh>();
      one4m->VertexStride = 32;
      one4m->Build(big, 1);
    });
    same4m = SameMesh(*all4m, *one4m);
    if (!same4m) std::fprintf(stderr, "mesh_build_4m: threaded build differs from one thread!\n");
    std::fprintf(stderr, "4m build: %zu triangles, one thread %.3f s, all threads %.3f s\n",
                 big.Triangles.size(), oneSeconds, allSeconds);
    // The goal follows the CPUs there are: 6x on 15, 4x on 8, half the count below.
    const unsigned cpus = platform::AvailableCpuCount();
    const double goal = cpus >= 15 ? 6.0 : cpus >= 8 ? 4.0 : std::max(1.0, cpus * 0.5);
    std::printf("mesh_build_4m_scaling: ours=%.3f peer=%.1f ratio=%.2f threads=%u\n", oneSeconds / allSeconds,
                goal, oneSeconds / allSeconds / goal, cpus);
    std::fflush(stdout);
  }
  const double perTriangle = PeakBytesPerTriangle();
  if (perTriangle > 0)
    Print("mesh_build_4m_bytes_per_triangle", perTriangle, 150, 150 / perTriangle);
  else
    std::printf("mesh_build_4m_bytes_per_triangle: failed (no /proc/self/status)\n");
  return same && same4m ? 0 : 1;
}
