// The mesh cache: CMeshArchive, RenderMesh::Serialize, the cache file name and the mesh
// loader RenderMesh::Load.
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

CMeshArchive::~CMeshArchive() {
  if (File) {
    const bool written = std::fclose(File) == 0 && !WriteFailed;
    File = nullptr;
    std::error_code error;
    const std::filesystem::path temporary(platform::NativePath(TemporaryPath));
    if (written) std::filesystem::rename(temporary, platform::NativePath(WritePath), error);
    if (!written || error) std::filesystem::remove(temporary, error);
  }
}

bool CMeshArchive::OpenRead(const std::wstring& path) {
  FILE* file = platform::OpenFile(path, "rb");
  if (!file) return false;
  const int64_t size = platform::FileLength(path);
  if (size < 0 || size >= 0xFFFFFFFFll) {
    std::fclose(file);
    return false;
  }
  Buffer.resize(static_cast<size_t>(size));
  const size_t got = size > 0 ? std::fread(Buffer.data(), 1, Buffer.size(), file) : 0;
  std::fclose(file);
  Buffer.resize(got);
  Reading = true;
  ReadOffset = 0;
  Damaged = false;
  return true;
}

bool CMeshArchive::OpenWrite(const std::wstring& path) {
  Reading = false;
  Buffer.clear();
  WriteFailed = false;
  // A name of this process and moment, so runs writing the same cache file at once do not
  // write into each other's file.
  WritePath = path;
  TemporaryPath = path + L".tmp" + std::to_wstring(platform::QueryPerformanceCounter());
  File = platform::OpenFile(TemporaryPath, "wb");
  return File != nullptr;
}

void CMeshArchive::Bytes(void* data, size_t size) {
  if (!Reading && File) {
    // Straight from the caller's memory: stdio gathers the small values, and passes a large
    // array on to the file without copying it into a buffer of its own.
    if (size > 0 && !WriteFailed) WriteFailed = std::fwrite(data, 1, size, File) != size;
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
      archive.Array(BVH.nodes);
      archive.Array(BVH.leafs);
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

bool RenderMesh::ImportSource(IMeshScene* scene) {
  bool imported = false;
  {
    CObjImporter importer;
    SimpleIndexedMesh mesh;
    if (importer.Load(SourcePath, mesh, ImportFlags, ImportScale)) {
      platform::DebugOutputA("SetOBJ('");
      platform::DebugOutputW(SourcePath.c_str());
      platform::DebugOutputA("')\n{\n");
      VertexStride = sizeof(SRenderVertex);
      Build(mesh);
      Upload(scene);
      platform::DebugOutputA("}\n\n");
      imported = true;
    }
  }
  return imported;
}

bool RenderMesh::WriteCacheFile(const std::wstring& name) {
  EnsurePathDirectories(name);
  CMeshArchive archive;
  if (!archive.OpenWrite(name)) return false;
  Serialize(archive);
  return true;  // the archive writes the file as it goes, and renames it when done
}

const char* RenderMesh::CheckCachedData() const {
  if (!Vertices.empty() && VertexStride != sizeof(SRenderVertex)) return "vertex stride is not 32";
  const uint32_t vertexCount = static_cast<uint32_t>(Vertices.size());
  for (uint32_t index : Indices)
    if (index >= vertexCount) return "index beyond the vertices";
  if (Indices.size() % 3 != 0) return "index count is no multiple of 3";
  if (SceneNodeBase != -1) {  // the file has a BVH section with its lists
    if (BVH.nodes.empty()) return "BVH section without nodes";
    if (BVH.leafs.size() != Indices.size() / 3) return "leaf entries and triangles differ in number";
    if (const char* fault = BVH.CheckLinks(static_cast<uint32_t>(Indices.size() / 3))) return fault;
  }
  return nullptr;
}

const char* RenderMesh::CheckCacheRead(const CMeshArchive& archive) const {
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
  if (!fault) return ECacheRead::Read;

  std::wstring line = L"RenderMesh::Load: damaged cache file " + name + L" (" + WidenText(fault) +
                      L"); importing its source again\n";
  platform::DebugOutputW(line.c_str());
  Reset();
  return ECacheRead::Damaged;
}

bool RenderMesh::CacheFileIsOlderThanSource(const std::wstring& name) const {
  std::error_code error;
  const auto cached = std::filesystem::last_write_time(platform::NativePath(name), error);
  if (error) return false;
  const auto source = std::filesystem::last_write_time(platform::NativePath(SourcePath), error);
  return !error && cached < source;
}

void RenderMesh::Load() {
  const std::wstring name = GetCacheFileName();
  Reset();
  // A cache file older than its OBJ file (edited, regenerated, or back after a failed
  // import) counts as missing.
  const bool stale = CacheFileIsOlderThanSource(name);
  if (stale) {
    const std::wstring line =
        L"RenderMesh::Load: cache file " + name + L" is older than " + SourcePath + L"; importing it again\n";
    platform::DebugOutputW(line.c_str());
  }
  if (!stale && ReadCacheFile(name) == ECacheRead::Read) {
    Upload(g_RenderMeshGpu.scene);
  } else {
    ImportSource(g_RenderMeshGpu.scene);
    // Written also when the import failed: later loads then read the empty mesh.
    WriteCacheFile(name);
  }
  LoadFailed = !HasBVH();
}
