/*
 * Builds a triangle mesh in two passes over the same polygons, so that each material's triangles
 * end up contiguous. CountPolygon first totals the triangles per material, Begin then sizes the
 * arrays and lays the ranges end to end, and AddPolygon fills them. The Count of a range changes
 * meaning at Begin: the announced total before it, the triangles written so far after it.
 */
#include "geometry/indexed_mesh.h"

#include <algorithm>

#include "platform/memory.h"

void SimpleIndexedMesh::CountPolygon(int32_t cornerCount, int32_t material) {
  if (cornerCount < 3 || material < 0) return;
  const int32_t triangles = cornerCount - 2;
  TriangleCount += triangles;
  if (MaterialRanges.size() <= static_cast<size_t>(material)) {
    // Materials may come in any order; skipped indices get empty ranges.
    MaterialRanges.resize(static_cast<size_t>(material) + 1, SMaterialRange{0, 0});
  }
  MaterialRanges[static_cast<size_t>(material)].Count += triangles;
}

namespace {

// Resizes array to count entries of value. A new block of many megabytes asks for large pages
// before its first touch: the fill would otherwise fault in thousands of small pages.
template <class T>
void SizeArray(std::vector<T>& array, int32_t count, const T& value) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : size_t{0};
  if (n > array.capacity()) {
    array.reserve(n);
    platform::AdviseLargePages(array.data(), n * sizeof(T));
  }
  array.resize(n, value);
}

}  // namespace

void SimpleIndexedMesh::Begin(int32_t positionCount, int32_t normalCount, int32_t texCoordCount,
                              int32_t materialCount) {
  auto size = [](int32_t count) { return count > 0 ? static_cast<size_t>(count) : size_t{0}; };
  SizeArray(Triangles, TriangleCount, SIndexedTriangle{});
  SizeArray(Positions, positionCount, Float3{0.0f, 0.0f, 0.0f});
  SizeArray(TexCoords, texCoordCount, Float2{0.0f, 0.0f});
  SizeArray(Normals, normalCount, Float3{0.0f, 0.0f, 0.0f});
  MaterialRanges.resize(size(materialCount), SMaterialRange{0, 0});
  int32_t sum = 0;
  // Counts 2, 0, 3 become First 0, 2, 2.
  for (SMaterialRange& range : MaterialRanges) {
    range.First = sum;
    sum += range.Count;
    range.Count = 0;
  }
}

void SimpleIndexedMesh::SetPosition(int32_t index, float x, float y, float z) {
  if (InRange(index, Positions.size())) Positions[static_cast<size_t>(index)] = Float3{x, y, z};
}

void SimpleIndexedMesh::SetNormal(int32_t index, float x, float y, float z) {
  if (InRange(index, Normals.size())) Normals[static_cast<size_t>(index)] = Float3{x, y, z};
}

void SimpleIndexedMesh::SetTexCoord(int32_t index, float u, float v) {
  if (InRange(index, TexCoords.size())) TexCoords[static_cast<size_t>(index)] = Float2{u, v};
}

size_t SimpleIndexedMesh::RangeEnd(size_t material) const {
  // Count no longer tells the announced size, so a range ends where the next one starts, and the
  // last at the end of the array.
  size_t end = material + 1 < MaterialRanges.size()
                   ? static_cast<size_t>(std::max(MaterialRanges[material + 1].First, 0))
                   : Triangles.size();
  return std::min(end, Triangles.size());
}

void SimpleIndexedMesh::AddPolygon(const SIndexedCorner* corners, uint32_t cornerCount, int32_t material) {
  if (cornerCount < 3 || !InRange(material, MaterialRanges.size())) return;
  const size_t m = static_cast<size_t>(material);
  SMaterialRange& range = MaterialRanges[m];
  const size_t end = RangeEnd(m);
  // A fan around corner 0: five corners give (0,1,2), (0,2,3), (0,3,4), matching the cornerCount -
  // 2 of CountPolygon.
  for (uint32_t k = 1; k + 1 < cornerCount; ++k) {
    // The sum is 64-bit so that it cannot overflow. Stopping at the range's end protects the next
    // material's triangles; those of this polygon already written stay.
    const int64_t slot = int64_t{range.First} + range.Count;
    if (slot < 0 || static_cast<size_t>(slot) >= end) return;  // more than announced
    Triangles[static_cast<size_t>(slot)] =
        SIndexedTriangle{{corners[0], corners[k], corners[k + 1]}, material};
    ++range.Count;
  }
}
