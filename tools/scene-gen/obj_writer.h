// Writes Wavefront OBJ text and its MTL library into memory, in the subset the program's
// importer reads: "mtllib", "usemtl", "g", "v", "vt", "vn" and "f" with positive 1-based
// indices, no statement longer than 255 bytes and no face with more than 32 corners.
//
// Numbers are written in fixed notation ("-12.5", "3"), never with an exponent. All text is
// appended to one string, so a scene is written with a handful of large writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vec.h"

namespace scenegen {

struct SMaterial {
  std::string Name;
  SVec3 Diffuse{1, 1, 1};
  SVec3 Specular{0, 0, 0};
  double SpecularPower = 16;
};

// One face corner: 1-based statement numbers; 0 leaves the texture coordinate or normal out.
struct SCorner {
  uint32_t Position = 0;
  uint32_t TexCoord = 0;
  uint32_t Normal = 0;
};

struct SObjOptions {
  int Decimals = 4;       // digits after the point for positions and texture coordinates
  bool Normals = true;    // write "vn"; when false AddNormal returns 0
  bool TexCoords = true;  // write "vt"; when false AddTexCoord returns 0
};

class CObjWriter {
 public:
  // materialLibrary: file name of the MTL written next to the OBJ. The materials are the ones
  // UseMaterial selects by index; the first is current until another is chosen.
  CObjWriter(std::string_view materialLibrary, std::vector<SMaterial> materials, SObjOptions options);

  void Comment(std::string_view text);
  void Group(std::string_view name);
  // Selects materials[index] for the faces that follow; writes "usemtl" only on a change.
  void UseMaterial(int index);

  // Each returns the 1-based number of the statement written.
  uint32_t AddPosition(SVec3 p);
  // Unit normals; equal normals (after rounding to four decimals) share one statement.
  uint32_t AddNormal(SVec3 n);
  uint32_t AddTexCoord(SVec2 uv);

  // A convex polygon of 3 or more corners. Polygons over 32 corners, or whose statement would
  // exceed 255 bytes, are written as a triangle fan around the first corner instead (the same
  // triangles the importer makes of a polygon). Fewer than 3 corners write nothing.
  void AddFace(const SCorner* corners, size_t count);

  uint32_t PositionCount() const { return positionCount; }
  uint32_t TexCoordCount() const { return texCoordCount; }
  uint32_t NormalCount() const { return normalCount; }
  uint64_t TriangleCount() const { return triangleCount; }
  const SObjOptions& Options() const { return options; }

  const std::string& ObjText() const { return text; }
  std::string MtlText() const;

 private:
  void AppendNumber(double value, int decimals);
  void AppendFace(const SCorner* corners, size_t count);

  std::vector<SMaterial> materials;
  SObjOptions options;
  std::string text;
  std::unordered_map<uint64_t, uint32_t> normalIndex;
  int currentMaterial = -1;
  uint32_t positionCount = 0;
  uint32_t texCoordCount = 0;
  uint32_t normalCount = 0;
  uint64_t triangleCount = 0;
};

}  // namespace scenegen
