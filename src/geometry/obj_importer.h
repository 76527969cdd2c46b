// Wavefront OBJ and MTL import into an IIndexedMeshSink.
//
// The OBJ file is read into memory once and gone through twice: a counting pass that sizes
// every array of the sink and the per-material triangle ranges, then a reading pass that fills
// them, so triangles arrive grouped by material without sorting. Accepted statements:
//   OBJ: "usemtl" name, "mtllib" file, "v" x y z, "vt" u v, "vn" x y z, "f" corners;
//        a corner is p, p/t, p/t/n or p//n (1-based numbers, negative ones count back from
//        the last statement read); at most 32 corners per face, fan-triangulated.
//   MTL: "newmtl", "Kd", "Ks", "Ns", "map_Kd", "map_Ks", "bump".
// Keywords are case-insensitive; every other statement is ignored.
//
// Failures (Load returns false, with one debug-output line "<file>:<line>: <what>"):
//   - the file cannot be opened, is no regular file or is too large to hold in memory (the
//     sink is untouched; the line then names only the file);
//   - a "v", "vt" or "vn" without its numbers, a face corner that does not begin with an
//     integer;
//   - a face position number that selects no position of the file (0, beyond the last "v",
//     or counting back before the first).
// What was written to the sink before the failing line stays there. Normal and texture
// coordinate numbers are stored unchecked; SimpleIndexedMesh's accessors decide what an
// index outside its array means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/indexed_mesh.h"
#include "math/math.h"

// Import flags: a bit set; the value is also part of the mesh cache file name.
// Positions and normals (x, y, z) are stored as (x, z, -y): a z-up file becomes y-up.
constexpr int32_t ImportFlagSwapYZ = 1;
// "vn" statements are parsed (and must be valid) but not stored; the sink is told of 0
// normals and every corner gets normal index 0.
constexpr int32_t ImportFlagIgnoreNormals = 2;
// Not read by the importer: the render mesh build keeps the triangle order.
constexpr int32_t ImportFlagKeepOrder = 4;

struct SObjMaterial {
  std::string Name;
  Float3 Diffuse{1.0f, 1.0f, 1.0f};
  Float3 Specular{1.0f, 1.0f, 0.0f};
  std::wstring DiffuseMap;
  std::wstring SpecularMap;
  std::wstring BumpMap;
  float SpecularPower = 64.0f;
};

// How the chunked reader splits its work. Zero fields choose automatically: every CPU the
// process may run on, and chunks sized for a few per thread (at least 1 MiB).
struct SObjChunking {
  uint32_t Threads = 0;
  size_t ChunkBytes = 0;
};

class CObjImporter {
 public:
  CObjImporter();

  // Imports the OBJ file at path (wide, "\" separators) into sink. Positions are scaled by
  // scale after the axis change of ImportFlagSwapYZ; normals are neither scaled nor
  // normalised; texture coordinates are stored as (u, 1 - v). The material library named by
  // the last "mtllib" is read from the OBJ file's folder between the passes.
  // Into a SimpleIndexedMesh the chunked reader runs on every CPU (LoadChunked). Any other
  // sink gets the same reader on one thread, with its calls in file order: CountPolygon for
  // every face of 3 or more corners, one Begin, then the elements as the lines give them.
  // Both give the mesh, materials, result and debug lines of the plain two-pass line reader
  // (the tests' oracle).
  bool Load(const std::wstring& path, IIndexedMeshSink& sink, int32_t flags, float scale);
  bool Load(const std::wstring& path, SimpleIndexedMesh& mesh, int32_t flags, float scale);

  // The import with the file held in memory and both passes split into line-aligned chunks
  // on worker threads; per-chunk counts fix where every element lands, so the result does not
  // depend on the split. On a failure the mesh may also hold elements from lines after the
  // failing one.
  bool LoadChunked(const std::wstring& path, SimpleIndexedMesh& mesh, int32_t flags, float scale,
                   const SObjChunking& chunking = {});

  // Index of the first material named name (byte-exact); appends a new record with the
  // default values when there is none.
  int32_t FindOrAddMaterial(const std::string& name);
  // Reads an MTL file into Materials; a file that cannot be read adds nothing.
  void LoadMaterialLibrary(const std::wstring& path);
  // Where MaterialLibrary is read from: next to the OBJ file at objPath.
  std::wstring MaterialLibraryPath(const std::wstring& objPath) const;

  // Materials in order of first mention; the index is the material index given to the sink.
  std::vector<SObjMaterial> Materials;
  // File name from the last "mtllib" statement; empty when there is none.
  std::wstring MaterialLibrary;

 private:
  // LoadChunked into mesh, or (mesh null) the one-thread import into sink.
  bool LoadInMemory(const std::wstring& path, SimpleIndexedMesh* mesh, IIndexedMeshSink* sink, int32_t flags,
                    float scale, const SObjChunking& chunking);

  // Name -> index of the records in Materials (rebuilt when Materials changed size outside
  // FindOrAddMaterial).
  std::unordered_map<std::string, int32_t> materialIndex_;
};
