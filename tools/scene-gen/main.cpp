// penumbrix-scene-gen: writes the program's scene files into a Data/OBJ folder.
//
//   penumbrix-scene-gen [--out DIR] [--seed N] [--only NAME]...
//
// DIR defaults to Data/OBJ below the current directory. The same seed always gives the same
// bytes. One line per scene reports its file, triangle count and generation time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scene_assets.h"

int main(int argc, char** argv) {
  using namespace scenegen;
  std::string out = "Data/OBJ";
  uint64_t seed = kDefaultSeed;
  std::vector<const SSceneAsset*> selected;
  for (int i = 1; i < argc; ++i) {
    bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--out") == 0 && hasValue) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--only") == 0 && hasValue) {
      const SSceneAsset* asset = FindSceneAsset(argv[++i]);
      if (!asset) {
        std::fprintf(stderr, "penumbrix-scene-gen: unknown scene %s\n", argv[i]);
        return 2;
      }
      selected.push_back(asset);
    } else {
      std::fprintf(stderr, "usage: penumbrix-scene-gen [--out DIR] [--seed N] [--only NAME]...\n");
      return 2;
    }
  }
  if (selected.empty()) {
    for (const SSceneAsset& asset : SceneAssets()) selected.push_back(&asset);
  }
  bool ok = true;
  for (const SSceneAsset* asset : selected) {
    auto start = std::chrono::steady_clock::now();
    SGeneratedScene scene = asset->generate(seed);
    double generated =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ok = WriteSceneFiles(out, *asset, scene) && ok;
    double total =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-10s %-36s %8llu triangles %8u positions %6.1f MB  %6.0f ms (%0.f ms written)\n",
                asset->Name, asset->ObjPath, static_cast<unsigned long long>(scene.Triangles),
                scene.Positions, static_cast<double>(scene.Obj.size()) / 1e6, generated, total);
  }
  return ok ? 0 : 1;
}
