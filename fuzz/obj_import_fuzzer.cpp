// Fuzzes the OBJ importer and, through "mtllib", the MTL reader. Input layout:
//   byte 0: import flags (low three bits); byte 1: chunk size for the chunked reader, and
//   its thread count (bit 7); the rest: the OBJ file, optionally followed by "\n@@mtl\n"
//   and the MTL file, written next to it as "fuzz.mtl".
// Besides the sanitizers' checks, the importer (the chunked reader, and the reader for any
// sink) must agree with the plain two-pass reader of the test oracles, and a successful import
// must give a mesh whose corners select existing positions and whose ranges tile the triangles.
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "geometry/obj_importer.h"
#include "oracles/obj_two_pass.h"

namespace {

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The same counts and the same bytes in every array.
bool SameMesh(const SimpleIndexedMesh& a, const SimpleIndexedMesh& b) {
  return a.TriangleCount == b.TriangleCount && SameBytes(a.Triangles, b.Triangles) &&
         SameBytes(a.Positions, b.Positions) && SameBytes(a.Normals, b.Normals) &&
         SameBytes(a.TexCoords, b.TexCoords) && SameBytes(a.MaterialRanges, b.MaterialRanges);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t flags = data[0] & 7;
  SObjChunking chunking;
  chunking.ChunkBytes = 1 + (data[1] & 0x7F);
  chunking.Threads = (data[1] & 0x80) ? 2 : 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  constexpr std::string_view kSeparator = "\n@@mtl\n";
  const size_t split = rest.find(kSeparator);
  const std::string_view obj = rest.substr(0, split);
  const std::string_view mtl =
      split == std::string_view::npos ? std::string_view() : rest.substr(split + kSeparator.size());
  fuzz::WriteScratch("fuzz.mtl", reinterpret_cast<const uint8_t*>(mtl.data()), mtl.size());
  const std::wstring path =
      fuzz::WriteScratch("fuzz.obj", reinterpret_cast<const uint8_t*>(obj.data()), obj.size());

  std::string& log = fuzz::CapturedOutput();
  log.clear();
  CObjImporter oracle;
  SimpleIndexedMesh expected;
  const bool ok = oracles::LoadTwoPass(oracle, path, expected, flags, 1.5f);
  const std::string expectedLog = log;

  log.clear();
  CObjImporter anySink;
  SimpleIndexedMesh viaSink;
  Check(anySink.Load(path, static_cast<IIndexedMeshSink&>(viaSink), flags, 1.5f) == ok);
  Check(log == expectedLog);
  Check(anySink.Materials.size() == oracle.Materials.size());

  log.clear();
  CObjImporter chunked;
  SimpleIndexedMesh mesh;
  Check(chunked.LoadChunked(path, mesh, flags, 1.5f, chunking) == ok);
  Check(log == expectedLog);
  Check(chunked.Materials.size() == oracle.Materials.size());
  if (!ok) return 0;

  Check(SameMesh(mesh, expected));
  Check(SameMesh(viaSink, expected));

  int64_t next = 0;
  for (const SMaterialRange& range : mesh.MaterialRanges) {
    Check(range.First == next);
    next += range.Count;
  }
  Check(next == mesh.TriangleCount);
  float sum = 0.0f;
  for (const SIndexedTriangle& t : mesh.Triangles) {
    Check(t.Material >= 0 && static_cast<size_t>(t.Material) < mesh.MaterialRanges.size());
    for (const SIndexedCorner& c : t.Corner) {
      Check(mesh.HasValidPosition(c));
      sum += mesh.PositionOf(c).x + mesh.NormalOf(c).y + mesh.TexCoordOf(c).x;
    }
  }
  static volatile float keep;
  keep = sum;
  return 0;
}
