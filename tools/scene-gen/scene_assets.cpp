/*
 * Holds the table of scenes and puts generated ones on disk. FinishScene turns a filled writer
 * into text and counts, and WriteSceneFiles stores that text as an OBJ and an MTL file, each by
 * way of WriteWhole. File errors are reported on stderr and returned as false.
 */
#include "scene_assets.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace scenegen {

namespace {

// The order here is the order SceneAssets hands out. The city row, for example, ignores normals
// (2), scales positions by 10 and allows 300000 to 1000000 triangles.
const SSceneAsset kAssets[] = {
    {"city", "VeltmoorCity/VeltmoorReexport.obj", "VeltmoorReexport.mtl", 2, 10.0, 300000, 1000000,
     GenerateCity},
    {"house", "House/HouseRemodel2.obj", "HouseRemodel2.mtl", 0, 1.0, 20000, 80000, GenerateHouse},
    {"bench", "Bench/bench.obj", "bench.mtl", 0, 0.3, 2000, 10000, GenerateBench},
    {"courtyard", "Kestrava/Sponza.obj", "Sponza.mtl", 0, 1.0, 100000, 300000, GenerateCourtyard},
    {"quad", "Quad/Quad.obj", "Quad.mtl", 1, 1.0, 2, 1000, GenerateQuad},
};

bool WriteWhole(const std::filesystem::path& path, const std::string& text) {
  // A name of its own per run, so that two builds generating at once never share a file.
  std::filesystem::path temporary = path;
  temporary += "." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".tmp";
  // Binary mode keeps line ends, and so the bytes, the same on every platform.
  FILE* file = std::fopen(temporary.string().c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "penumbrix-scene-gen: cannot write %s\n", temporary.string().c_str());
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that the file is closed even after a short write; it can also report
  // buffered data that failed to reach the disk.
  ok = std::fclose(file) == 0 && ok;
  std::error_code error;
  if (ok) std::filesystem::rename(temporary, path, error);
  if (!ok || error) {
    std::fprintf(stderr, "penumbrix-scene-gen: cannot write %s\n", path.string().c_str());
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace

// The span views the static table, so pointers to its entries stay valid while the program runs.
std::span<const SSceneAsset> SceneAssets() { return kAssets; }

const SSceneAsset* FindSceneAsset(std::string_view name) {
  for (const SSceneAsset& asset : kAssets) {
    if (name == asset.Name) return &asset;
  }
  return nullptr;
}

// Copies the text, so the scene does not depend on the writer's lifetime.
SGeneratedScene FinishScene(const CObjWriter& writer) {
  SGeneratedScene scene;
  scene.Obj = writer.ObjText();
  scene.Mtl = writer.MtlText();
  scene.Triangles = writer.TriangleCount();
  scene.Positions = writer.PositionCount();
  return scene;
}

bool WriteSceneFiles(const std::string& outputDir, const SSceneAsset& asset, const SGeneratedScene& scene) {
  std::filesystem::path obj = std::filesystem::path(outputDir) / asset.ObjPath;
  std::error_code error;
  std::filesystem::create_directories(obj.parent_path(), error);
  if (error) {
    std::fprintf(stderr, "penumbrix-scene-gen: cannot create %s\n", obj.parent_path().string().c_str());
    return false;
  }
  // The material library goes first: if it fails, the OBJ is not written and an existing one stays
  // as it was.
  return WriteWhole(obj.parent_path() / asset.MtlName, scene.Mtl) && WriteWhole(obj, scene.Obj);
}

}  // namespace scenegen
