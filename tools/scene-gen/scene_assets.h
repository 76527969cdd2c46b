// The generated scene files: where each one goes under Data/OBJ, how the program imports it,
// the triangle count it is built to, and the generator that writes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "obj_writer.h"

namespace scenegen {

constexpr uint64_t kDefaultSeed = 20260101;

struct SGeneratedScene {
  std::string Obj;
  std::string Mtl;
  uint64_t Triangles = 0;
  uint32_t Positions = 0;
};

struct SSceneAsset {
  const char* Name;       // short name for messages and the command line
  const char* ObjPath;    // below Data/OBJ, "/" separators, exact letter case
  const char* MtlName;    // material library written beside the OBJ file
  uint32_t ImportFlags;   // 1: authored z-up, 2: normals ignored
  double ImportScale;     // the program multiplies positions by this on import
  uint64_t MinTriangles;  // the generator keeps the triangle count within these bounds
  uint64_t MaxTriangles;
  SGeneratedScene (*generate)(uint64_t seed);
};

// Every scene file the program loads, the ground quad last.
std::span<const SSceneAsset> SceneAssets();
const SSceneAsset* FindSceneAsset(std::string_view name);

// The text and counts of a finished writer.
SGeneratedScene FinishScene(const CObjWriter& writer);

// Writes the OBJ and MTL files below outputDir (the Data/OBJ folder), creating folders as
// needed. Each file is written to a temporary name and renamed, so a reader never sees half a
// file. False, with a message on stderr, when a file cannot be written.
bool WriteSceneFiles(const std::string& outputDir, const SSceneAsset& asset, const SGeneratedScene& scene);

SGeneratedScene GenerateCity(uint64_t seed);
SGeneratedScene GenerateHouse(uint64_t seed);
SGeneratedScene GenerateBench(uint64_t seed);
SGeneratedScene GenerateCourtyard(uint64_t seed);
SGeneratedScene GenerateQuad(uint64_t seed);

// Half the side of the ground square, in world units.
constexpr double kGroundHalfSize = 4500;

}  // namespace scenegen
