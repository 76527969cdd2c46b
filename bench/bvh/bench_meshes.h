// Meshes for the benchmarks: generated height-field grids and the shared OBJ models, as
// plain positions and triangle index lists.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace bench {

struct SMesh {
  std::string Name;
  std::vector<float> Positions;   // three per vertex
  std::vector<uint32_t> Indices;  // three per triangle
  uint32_t Triangles() const { return uint32_t(Indices.size() / 3); }
  uint32_t Vertices() const { return uint32_t(Positions.size() / 3); }
};

// A rolling height field of about `triangles` triangles (two per grid cell), vertices shared
// between cells. With shuffle the triangle order is random, as after an unordered import.
inline SMesh GridMesh(const std::string& name, uint32_t triangles, bool shuffle) {
  SMesh m;
  m.Name = name;
  uint32_t side = uint32_t(std::ceil(std::sqrt(double(triangles) / 2.0)));
  uint32_t rows = (triangles / 2 + side - 1) / side;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  for (uint32_t z = 0; z <= rows; ++z)
    for (uint32_t x = 0; x <= side; ++x) {
      float fx = float(x) + jitter(rng), fz = float(z) + jitter(rng);
      m.Positions.insert(m.Positions.end(),
                         {fx, 3.0f * std::sin(fx * 0.05f) * std::cos(fz * 0.07f) + jitter(rng), fz});
    }
  for (uint32_t z = 0; z < rows; ++z)
    for (uint32_t x = 0; x < side && m.Triangles() < triangles; ++x) {
      uint32_t a = z * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
      m.Indices.insert(m.Indices.end(), {a, c, b});
      if (m.Triangles() < triangles) m.Indices.insert(m.Indices.end(), {b, c, d});
    }
  if (shuffle) {
    std::vector<uint32_t> order(m.Triangles());
    for (uint32_t t = 0; t < order.size(); ++t) order[t] = t;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint32_t> shuffled(m.Indices.size());
    for (uint32_t t = 0; t < order.size(); ++t)
      for (int k = 0; k < 3; ++k) shuffled[3 * t + k] = m.Indices[3 * order[t] + k];
    m.Indices.swap(shuffled);
  }
  return m;
}

// Positions and faces of an OBJ file (faces fanned into triangles); false when unreadable.
inline bool LoadObj(const std::string& path, const std::string& name, SMesh& m) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  m = SMesh();
  m.Name = name;
  char line[4096];
  std::vector<uint32_t> face;
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == 'v' && line[1] == ' ') {
      float x = 0, y = 0, z = 0;
      std::sscanf(line + 2, "%f %f %f", &x, &y, &z);
      m.Positions.insert(m.Positions.end(), {x, y, z});
    } else if (line[0] == 'f' && line[1] == ' ') {
      face.clear();
      char* p = line + 2;
      for (;;) {
        char* end;
        long v = std::strtol(p, &end, 10);
        if (end == p) break;
        long count = long(m.Positions.size() / 3);
        long index = v < 0 ? count + v : v - 1;
        if (index >= 0 && index < count) face.push_back(uint32_t(index));
        p = end;
        while (*p && *p != ' ' && *p != '\t') ++p;
      }
      for (size_t k = 2; k < face.size(); ++k)
        m.Indices.insert(m.Indices.end(), {face[0], face[k - 1], face[k]});
    }
  }
  std::fclose(f);
  return !m.Indices.empty();
}

// scripts/bench.sh lists the missing shared models once itself and sets this.
inline bool MissingAssetsNoted() { return std::getenv("PENUMBRIX_ASSETS_NOTED") != nullptr; }

inline std::string SharedAssets() {
  if (const char* env = std::getenv("PENUMBRIX_SHARED_ASSETS")) return env;
#ifdef PENUMBRIX_SHARED_ASSETS
  return PENUMBRIX_SHARED_ASSETS;
#else
  return "../shared/assets";
#endif
}

// The shared models that exist on this machine.
inline std::vector<SMesh> AssetMeshes() {
  const char* files[][2] = {{"sponza/sponza.obj", "sponza"},  {"city/city.obj", "city"},
                            {"bench/bench.obj", "bench"},     {"models/teapot.obj", "teapot"},
                            {"models/spot.obj", "spot"},      {"models/cow.obj", "cow"},
                            {"models/suzanne.obj", "suzanne"}};
  std::vector<SMesh> out;
  for (auto& file : files) {
    SMesh m;
    if (LoadObj(SharedAssets() + "/" + file[0], file[1], m))
      out.push_back(std::move(m));
    else if (!MissingAssetsNoted())
      std::fprintf(stderr, "skipping %s: not found under %s\n", file[0], SharedAssets().c_str());
  }
  return out;
}

// Median seconds of `runs` calls of f (after one warm-up call); prepare() runs untimed first.
template <class Prepare, class F>
double MedianSeconds(int runs, Prepare prepare, F f) {
  std::vector<double> t;
  prepare();
  f();
  for (int r = 0; r < runs; ++r) {
    prepare();
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Median wall seconds of `runs` timed calls of f, and the process CPU seconds (all threads)
// those calls took per wall second: 1 when a build really ran on one core. prepare() runs
// untimed before each call; one untimed warm-up call comes first.
struct STiming {
  double Seconds = 0;
  double CpuPerWall = 0;
};

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <class Prepare, class F>
STiming MedianTiming(int runs, Prepare prepare, F f) {
  std::vector<double> t;
  double wall = 0, cpu = 0;
  prepare();
  f();
  for (int r = 0; r < runs; ++r) {
    prepare();
    const double c0 = ProcessCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    cpu += ProcessCpuSeconds() - c0;
    t.push_back(std::chrono::duration<double>(t1 - t0).count());
    wall += t.back();
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], wall > 0 ? cpu / wall : 0};
}

// Runs for a mesh of this size: enough to be stable, few for the big ones.
inline int RunsFor(uint32_t triangles) { return triangles >= 500000 ? 5 : triangles >= 50000 ? 9 : 25; }

}  // namespace bench
