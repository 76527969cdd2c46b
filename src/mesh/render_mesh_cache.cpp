// The mesh cache: CMeshArchive, RenderMesh::Serialize, the cache file name and the mesh
// loader RenderMesh::Load.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "geometry/indexed_mesh.h"
#include "geometry/line_reader.h"
#include "geometry/obj_importer.h"
#include "mesh/mesh_cache.h"
#include "mesh/render_mesh.h"
#include "platform/platform.h"

// --- CMeshArchive ---

namespace {

// Skips size bytes of an open file in steps that fit a long (32 bits on Windows).
bool SkipBytes(FILE* file, uint64_t size) {
  constexpr uint64_t kStep = uint64_t{1} << 30;
  while (size > 0) {
    const uint64_t step = size < kStep ? size : kStep;
    if (std::fseek(file, static_cast<long>(step), SEEK_CUR) != 0) return false;
    size -= step;
  }
  return true;
}

template <class T>
bool ReadValue(FILE* file, T& value) {
  return std::fread(&value, 1, sizeof(T), file) == sizeof(T);
}

// The length a cache file must have by its counts, read from the open file without reading
// its arrays: the header, the BVH section when its tag is there, the vertex and index counts
// and the end tag, which may be missing (so the file may also be 4 bytes shorter). Stops at
// the first count that already runs past size. 0 when the counts cannot be read.
uint64_t LengthByCounts(FILE* file, uint64_t size) {
  uint8_t header[36];
  if (std::fread(header, 1, sizeof(header), file) != sizeof(header)) return 0;
  uint32_t tag = 0;
  std::memcpy(&tag, header + 32, 4);
  uint64_t length = 32;  // where the vertex count is in a file without the BVH section
  if (tag == kMeshCacheBVHTag) {
    int32_t sceneNodeBase = 0;
    if (!ReadValue(file, sceneNodeBase)) return 0;
    length = 40;
    if (sceneNodeBase != -1) {
      uint32_t count = 0;
      if (!ReadValue(file, count)) return 0;
      length += 4 + uint64_t{32} * count;
      if (length + 4 > size || !SkipBytes(file, uint64_t{32} * count) || !ReadValue(file, count)) return 0;
      length += 4 + uint64_t{4} * count;
      if (length > size || !SkipBytes(file, uint64_t{4} * count)) return 0;
    }
  } else if (std::fseek(file, 32, SEEK_SET) != 0) {
    return 0;
  }
  uint32_t count = 0;
  if (length + 4 > size || !ReadValue(file, count)) return 0;
  length += 4 + uint64_t{32} * count;
  if (length + 4 > size || !SkipBytes(file, uint64_t{32} * count) || !ReadValue(file, count)) return 0;
  return length + 4 + uint64_t{4} * count + 4;
}

std::wstring ErrorText(int error) { return WidenText(platform::ErrorText(error)); }

}  // namespace

CMeshArchive::~CMeshArchive() {
  if (File) CloseWrite();
}

bool CMeshArchive::CloseWrite() {
  if (!File) return WriteError.empty();
  errno = 0;
  if (std::fflush(File) != 0 && !WriteFailed) {
    WriteFailed = true;
    WriteErrno = errno;
  }
  if (std::fclose(File) != 0 && !WriteFailed) {
    WriteFailed = true;
    WriteErrno = errno;
  }
  File = nullptr;
  if (WriteFailed) {
    WriteError = L"could not write " + TemporaryPath + L" whole (" + ErrorText(WriteErrno) + L")";
    std::error_code ignored;
    std::filesystem::remove(platform::FileSystemPath(TemporaryPath), ignored);
    return false;
  }
  // The modification time goes on before the rename, so the cache file never shows another.
  if (ModificationTime) platform::SetFileModificationTime(TemporaryPath, *ModificationTime);
  std::error_code error;
  std::filesystem::rename(platform::FileSystemPath(TemporaryPath), platform::FileSystemPath(WritePath),
                          error);
  if (error) {
    WriteError = L"could not rename " + TemporaryPath + L" to " + WritePath + L" (" +
                 WidenText(error.message()) + L")";
    std::filesystem::remove(platform::FileSystemPath(TemporaryPath), error);
    return false;
  }
  return true;
}

bool CMeshArchive::OpenRead(const std::wstring& path) {
  FILE* file = platform::OpenFile(path, "rb");
  if (!file) return false;
  const int64_t size = platform::FileLength(path);
  if (size < 0 || size >= 0xFFFFFFFFll) {
    std::fclose(file);
    return false;
  }
  Reading = true;
  ReadOffset = 0;
  Damaged = false;
  LengthMismatch = false;
  // The counts are checked against the length before the file is read: a file that they do
  // not describe (cut short, grown, or a huge sparse file) is not read into memory.
  const uint64_t expected = LengthByCounts(file, static_cast<uint64_t>(size));
  const uint64_t length = static_cast<uint64_t>(size);
  if (expected == 0 || (length != expected && length + sizeof(uint32_t) != expected)) {
    std::fclose(file);
    Buffer.clear();
    Damaged = true;
    LengthMismatch = true;
    return true;
  }
  Buffer.resize(static_cast<size_t>(size));
  const size_t got =
      size > 0 && std::fseek(file, 0, SEEK_SET) == 0 ? std::fread(Buffer.data(), 1, Buffer.size(), file) : 0;
  std::fclose(file);
  Buffer.resize(got);
  return true;
}

bool CMeshArchive::OpenWrite(const std::wstring& path) {
  Reading = false;
  Buffer.clear();
  WriteFailed = false;
  WriteErrno = 0;
  WriteError.clear();
  WritePath = path;
  RemoveStaleTemporaries(path);
  // A name of this process and moment, so runs writing the same cache file at once do not
  // write into each other's file.
  TemporaryPath = path + L".tmp" + std::to_wstring(platform::QueryPerformanceCounter());
  errno = 0;
  File = platform::CreateNewFile(TemporaryPath);
  if (!File)
    WriteError =
        L"cannot create " + TemporaryPath + L" (" + platform::CreateFailureText(TemporaryPath, errno) + L")";
  return File != nullptr;
}

void CMeshArchive::RemoveStaleTemporaries(const std::wstring& path) {
  // "<name>.tmp<digits>" next to the cache file, left by a write that was killed; one that
  // another process still has open is left alone.
  const std::filesystem::path native = platform::FileSystemPath(path);
  const auto prefix = native.filename().native() + std::filesystem::path(".tmp").native();
  std::filesystem::path folder = native.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().native();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::wstring digits;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') {
        digits.clear();
        break;
      }
      digits += static_cast<wchar_t>(name[i]);
    }
    if (!digits.empty()) platform::RemoveFileIfUnused(path + L".tmp" + digits);
  }
}

void CMeshArchive::Bytes(void* data, size_t size) {
  if (!Reading && File) {
    // Straight from the caller's memory: stdio gathers the small values, and passes a large
    // array on to the file without copying it into a buffer of its own.
    if (size > 0 && !WriteFailed) {
      errno = 0;
      if (std::fwrite(data, 1, size, File) != size) {
        WriteFailed = true;
        WriteErrno = errno;
      }
    }
    return;
  }
  if (!Reading) {
    const size_t at = Buffer.size();
    Buffer.resize(at + size);
    if (size > 0) std::memcpy(Buffer.data() + at, data, size);
    return;
  }
  if (Damaged || size > Remaining()) {
    Damaged = true;
    return;
  }
  if (size > 0) std::memcpy(data, Buffer.data() + ReadOffset, size);
  ReadOffset += static_cast<uint32_t>(size);
}

// --- RenderMesh: cache file ---

std::wstring RenderMesh::GetCacheFileName() const {
  char tail[128];
  std::snprintf(tail, sizeof(tail), "_%d_%f.mesh", static_cast<int>(ImportFlags),
                static_cast<double>(ImportScale));
  std::wstring name = L"Cache\\" + SourcePath + WidenText(tail);
  // The whole source path becomes one file name inside Cache. A drive's colon goes too: in a
  // Windows file name it would start an alternate data stream of a file named after the drive.
  for (size_t i = name.find(L'\\') + 1; i < name.size(); ++i)
    if (name[i] == L'\\' || name[i] == L':') name[i] = L'#';
  return name;
}

void RenderMesh::Serialize(CMeshArchive& archive) {
  int32_t version = kMeshCacheVersion;
  archive.Value(version);  // read and skipped
  archive.Value(VertexStride);
  archive.Value(BoundsMin);
  archive.Value(BoundsMax);

  uint32_t tag = kMeshCacheBVHTag;
  archive.Value(tag);
  if (!archive.Reading || tag == kMeshCacheBVHTag) {
    archive.Value(SceneNodeBase);
    if (SceneNodeBase != -1) {
      archive.Array(BVH.Nodes);
      archive.Array(BVH.Leafs);
    }
  } else if (!archive.Damaged) {
    // A file without the BVH section: the vertex count follows the bounds.
    archive.Unread(sizeof(tag));
    BVH.Clear();
    SceneNodeBase = -1;
  }

  archive.Array(Vertices);
  archive.Array(Indices);

  if (!archive.Reading) {
    uint32_t end = kMeshCacheEndTag;
    archive.Value(end);
  } else if (!archive.Damaged && archive.Remaining() >= sizeof(uint32_t)) {
    uint32_t end = 0;
    archive.Value(end);
    if (end != kMeshCacheEndTag) archive.Unread(sizeof(end));
  }
}

bool RenderMesh::CacheWriteFailureReported = false;

bool RenderMesh::ImportSource(gfx::ID3D11Device* device, IMeshScene* scene) {
  bool imported = false;
  {
    CObjImporter importer;
    SimpleIndexedMesh mesh;
    if (importer.Load(SourcePath, mesh, ImportFlags, ImportScale)) {
      // A number beyond single precision (1e39) or an overflowing product gives a vertex that
      // is not finite; the mesh is kept, but its boxes and the ray cast suffer: say where.
      for (size_t v = 0; v < mesh.Positions.size(); ++v) {
        const Float3& p = mesh.Positions[v];
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) continue;
        platform::DebugPrintW("%s: vertex %zu is not finite (%g %g %g)\n",
                              platform::Utf8Text(platform::DisplayPath(SourcePath)).c_str(), v + 1,
                              static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
        break;
      }
      platform::DebugOutputA("SetOBJ('");
      platform::DebugOutputW(platform::DisplayPath(SourcePath).c_str());
      platform::DebugOutputA("')\n{\n");
      VertexStride = sizeof(SRenderVertex);
      Build(mesh);
      Upload(device, scene);
      platform::DebugOutputA("}\n\n");
      imported = true;
    }
  }
  return imported;
}

bool RenderMesh::WriteCacheFile(const std::wstring& name, std::wstring* error) {
  EnsurePathDirectories(name);
  CMeshArchive archive;
  // The cache file carries the modification time of the OBJ file it was made from.
  int64_t sourceTime = 0;
  if (platform::FileModificationTime(SourcePath, sourceTime)) archive.ModificationTime = sourceTime;
  if (archive.OpenWrite(name)) {
    Serialize(archive);  // written into the file as it goes
    if (archive.CloseWrite()) return true;
  }
  if (error) *error = archive.WriteError;
  return false;
}

const char* RenderMesh::CheckCachedData() const {
  if (!Vertices.empty() && VertexStride != sizeof(SRenderVertex)) return "vertex stride is not 32";
  const uint32_t vertexCount = static_cast<uint32_t>(Vertices.size());
  for (uint32_t index : Indices)
    if (index >= vertexCount) return "index beyond the vertices";
  if (Indices.size() % 3 != 0) return "index count is no multiple of 3";
  // No box of a build holds a NaN, so a NaN position is taken as damage. Infinities (an OBJ
  // number beyond single precision) are what the import gave, and the boxes hold them.
  for (const SRenderVertex& v : Vertices)
    if (std::isnan(v.Position.x) || std::isnan(v.Position.y) || std::isnan(v.Position.z))
      return "a vertex position is not a number";
  if (SceneNodeBase != -1) {  // the file has a BVH section with its lists
    if (BVH.Nodes.empty()) return "BVH section without nodes";
    if (BVH.Leafs.size() != Indices.size() / 3) return "leaf entries and triangles differ in number";
    if (const char* fault = BVH.CheckLinks(static_cast<uint32_t>(Indices.size() / 3))) return fault;
    const float* positions = Vertices.empty() ? nullptr : &Vertices[0].Position.x;
    if (const char* fault = BVH.CheckBounds(positions, sizeof(SRenderVertex), Indices.data())) return fault;
  }
  return nullptr;
}

const char* RenderMesh::CheckCacheRead(const CMeshArchive& archive) const {
  if (archive.LengthMismatch) return "its length is not the one its counts give";
  if (archive.Damaged) return "shorter than its counts require";
  // After the index list only the end tag may follow; a tag that did not match is left
  // unread, any other remainder means the counts do not describe this file.
  const size_t rest = archive.Remaining();
  if (rest != 0 && rest != sizeof(uint32_t)) return "its sections do not add up to its length";
  return CheckCachedData();
}

RenderMesh::ECacheRead RenderMesh::ReadCacheFile(const std::wstring& name) {
  CMeshArchive archive;
  if (!archive.OpenRead(name)) return ECacheRead::Missing;
  Serialize(archive);
  const char* fault = CheckCacheRead(archive);
  if (!fault) {
    // A file of the older layout has no hierarchy: build it from the triangles, as after an
    // import.
    if (!HasBVH() && !Indices.empty()) {
      const uint32_t triangles = static_cast<uint32_t>(Indices.size() / 3);
      BVH.BuildStrided(triangles, &Vertices[0].Position.x, sizeof(SRenderVertex), Indices.data());
    }
    return ECacheRead::Read;
  }

  platform::DebugPrintW("RenderMesh::Load: damaged cache file %s (%s); importing its source again\n",
                        platform::Utf8Text(platform::DisplayPath(name)).c_str(), fault);
  Reset();
  return ECacheRead::Damaged;
}

bool RenderMesh::CacheFileBelongsToSource(const std::wstring& name) const {
  int64_t cached = 0, source = 0;
  if (!platform::FileModificationTime(SourcePath, source)) return true;  // the OBJ is gone: keep the cache
  if (!platform::FileModificationTime(name, cached)) return true;        // no cache file: read finds none
  return cached == source;
}

void RenderMesh::Load(gfx::ID3D11Device* device, IMeshScene* scene) {
  const std::wstring name = GetCacheFileName();
  Reset();
  // The cache file has its OBJ file's modification time; another time means the OBJ was
  // edited, regenerated, restored or appeared after a failed import since.
  const bool stale = !CacheFileBelongsToSource(name);
  if (stale) {
    platform::DebugPrintW(
        "RenderMesh::Load: cache file %s was not made from %s as it is now (their modification times "
        "differ); "
        "importing it again\n",
        platform::Utf8Text(platform::DisplayPath(name)).c_str(),
        platform::Utf8Text(platform::DisplayPath(SourcePath)).c_str());
  }
  if (!stale && ReadCacheFile(name) == ECacheRead::Read) {
    Upload(device, scene);
  } else {
    ImportSource(device, scene);
    // Written also when the import failed: later loads then read the empty mesh.
    std::wstring error;
    if (!WriteCacheFile(name, &error) && !CacheWriteFailureReported) {
      CacheWriteFailureReported = true;
      platform::DebugPrintW(
          "RenderMesh::Load: cannot write the cache file: %s; meshes are imported again on every run until "
          "Cache "
          "can be written\n",
          platform::Utf8Text(platform::DisplayPath(error)).c_str());
    }
  }
  LoadFailed = !HasBVH();
}
