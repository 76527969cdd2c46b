// The neutral in-memory mesh between the OBJ importer and the render mesh build: separate
// arrays of positions, normals and texture coordinates, and triangles whose three corners
// index those arrays independently. Triangles are stored grouped by material, in ranges laid
// out before the first triangle arrives.
//
// Calling order for a producer: any number of CountPolygon; one Begin; then SetPosition,
// SetNormal, SetTexCoord and AddPolygon in any order.
//
// Indices stored in the corners are kept exactly as the producer gave them; they are not
// range-checked on the way in. Readers of a finished mesh (tangent frames, render mesh
// build) make the range decision through the accessors of SimpleIndexedMesh below, so every
// reader applies the same rule:
//   - a normal index outside Normals (or a mesh without normals) means "no normal": the
//     corner takes the normal of its tangent frame;
//   - a texture coordinate index outside TexCoords (or a mesh without texture coordinates)
//     reads as (0, 0);
//   - a position index outside Positions reads as (0, 0, 0); the OBJ importer already fails
//     a file with such an index, so only a hand-built mesh can contain one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/math.h"

// One triangle corner: indices into Positions, Normals and TexCoords.
struct SIndexedCorner {
  int32_t Position;
  int32_t Normal;
  int32_t TexCoord;
};

struct SIndexedTriangle {
  SIndexedCorner Corner[3];
  int32_t Material;
};

// While counting: count = triangles announced for the material. After Begin: first = index
// of the material's first triangle in Triangles, count = triangles added so far.
struct SMaterialRange {
  int32_t Count;
  int32_t First;
};

// What a mesh producer (the OBJ importer) talks to.
class IIndexedMeshSink {
 public:
  // Announces a polygon of cornerCount >= 3 corners for material (>= 0): cornerCount - 2
  // triangles.
  virtual void CountPolygon(int32_t cornerCount, int32_t material) = 0;
  // Sizes every array once and lays out the material ranges.
  virtual void Begin(int32_t positionCount, int32_t normalCount, int32_t texCoordCount,
                     int32_t materialCount) = 0;
  virtual void SetPosition(int32_t index, float x, float y, float z) = 0;
  virtual void SetNormal(int32_t index, float x, float y, float z) = 0;
  virtual void SetTexCoord(int32_t index, float u, float v) = 0;
  // Fan-triangulates corners[0..cornerCount) around corners[0] into material's range,
  // keeping the corner order. Fewer than 3 corners add nothing.
  virtual void AddPolygon(const SIndexedCorner* corners, uint32_t cornerCount, int32_t material) = 0;

 protected:
  // Never destroyed through the interface.
  ~IIndexedMeshSink() = default;
};

// The sink every producer fills in practice. Owns its arrays.
//
// Writes that a producer's announcements do not cover (an index outside the sized array, a
// material without a range, more triangles than announced for a material) are dropped; they
// never touch memory outside the arrays.
class SimpleIndexedMesh final : public IIndexedMeshSink {
 public:
  SimpleIndexedMesh() = default;
  ~SimpleIndexedMesh() = default;

  // TriangleCount += cornerCount - 2 and the material's announced count likewise;
  // MaterialRanges grows to material + 1 entries (new entries zero) when needed.
  void CountPolygon(int32_t cornerCount, int32_t material) override;
  // Resizes Triangles to TriangleCount (new entries zero), Positions, Normals, TexCoords and
  // MaterialRanges to the counts given, then turns the announced counts into ranges:
  // first = running sum, count = 0.
  void Begin(int32_t positionCount, int32_t normalCount, int32_t texCoordCount,
             int32_t materialCount) override;
  void SetPosition(int32_t index, float x, float y, float z) override;
  void SetNormal(int32_t index, float x, float y, float z) override;
  void SetTexCoord(int32_t index, float u, float v) override;
  // Triangle k (k = 1 .. cornerCount - 2) is (corners[0], corners[k], corners[k + 1]),
  // written at MaterialRanges[material].first + MaterialRanges[material].count.
  void AddPolygon(const SIndexedCorner* corners, uint32_t cornerCount, int32_t material) override;

  // --- the range rule for readers of a finished mesh ---

  bool HasValidPosition(const SIndexedCorner& c) const { return InRange(c.Position, Positions.size()); }
  // True when the corner's normal index selects an entry of Normals (false for every corner
  // of a mesh without normals). A corner without a valid normal takes the normal of its
  // tangent frame.
  bool HasValidNormal(const SIndexedCorner& c) const { return InRange(c.Normal, Normals.size()); }
  bool HasValidTexCoord(const SIndexedCorner& c) const { return InRange(c.TexCoord, TexCoords.size()); }

  // Positions[c.position], or (0, 0, 0) when the index is outside Positions.
  Float3 PositionOf(const SIndexedCorner& c) const {
    return HasValidPosition(c) ? Positions[static_cast<size_t>(c.Position)] : Float3{0.0f, 0.0f, 0.0f};
  }
  // Normals[c.normal], or (0, 0, 0) when HasValidNormal is false; callers that need a real
  // normal test HasValidNormal first.
  Float3 NormalOf(const SIndexedCorner& c) const {
    return HasValidNormal(c) ? Normals[static_cast<size_t>(c.Normal)] : Float3{0.0f, 0.0f, 0.0f};
  }
  // TexCoords[c.texCoord], or (0, 0) when the index is outside TexCoords (which includes a
  // mesh without texture coordinates).
  Float2 TexCoordOf(const SIndexedCorner& c) const {
    return HasValidTexCoord(c) ? TexCoords[static_cast<size_t>(c.TexCoord)] : Float2{0.0f, 0.0f};
  }
  // The normal index to use as a key (tangent frame map): always the stored index, also when it
  // lies outside Normals. Such a corner takes its normal from its tangent frame, as in a mesh
  // without normals, and like there the normal numbers of the file keep corners apart.
  int32_t NormalKeyOf(const SIndexedCorner& c) const { return c.Normal; }

  int32_t TriangleCount = 0;
  std::vector<SIndexedTriangle> Triangles;
  std::vector<Float3> Positions;
  std::vector<Float3> Normals;
  std::vector<Float2> TexCoords;
  std::vector<SMaterialRange> MaterialRanges;

 private:
  static bool InRange(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }
  // One past the last triangle slot of the material's range (valid after Begin).
  size_t RangeEnd(size_t material) const;
};
