// CMeshArchive: one mesh cache file, read whole into a buffer, or written as it is serialised
// (into a file opened by OpenWrite, or else into the buffer).
//
// File layout (little-endian, no padding), written and read by RenderMesh::Serialize:
//   int32   version (1; not checked when reading)
//   uint32  VertexStride (32, or 0 for a mesh whose import failed)
//   3 x f32 BoundsMin, 3 x f32 BoundsMax
//   uint32  BVH section tag kMeshCacheBVHTag ("_HVB")            \  the whole section may be
//   int32   SceneNodeBase (-1: no BVH lists follow)              |  missing: a reader that
//   uint32  node count N, N x 32-byte SBVHNode                   |  does not find the tag at
//   uint32  leaf entry count L, L x uint32                       /  offset 32 reads on there
//   uint32  vertex count V, V x 32-byte SRenderVertex
//   uint32  index count I, I x uint32
//   uint32  end tag kMeshCacheEndTag ("FDNE"; a mismatch is ignored)
//
// Reading never goes past the end of the buffer: a value or an array that the remaining
// bytes cannot hold marks the archive Damaged, leaves the target as it was (an array is
// emptied) and makes every later read a no-op. Counts are checked against the remaining
// bytes before anything is allocated, so an absurd count costs nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/uninitialized_allocator.h"

// "_HVB" and "FDNE" as little-endian 32-bit values.
constexpr uint32_t kMeshCacheBVHTag = 0x4256485Fu;
constexpr uint32_t kMeshCacheEndTag = 0x454E4446u;
constexpr int32_t kMeshCacheVersion = 1;

class CMeshArchive {
 public:
  CMeshArchive() = default;
  // With File set: CloseWrite. The file is written under a temporary name next to the cache
  // file and renamed over it only when every write succeeded, so no reader ever sees a
  // half-written cache file.
  ~CMeshArchive();
  CMeshArchive(const CMeshArchive&) = delete;
  CMeshArchive& operator=(const CMeshArchive&) = delete;

  // Reads the whole file into Buffer with one fread and sets Reading. False when the file
  // cannot be opened or its size cannot be determined (or is 4 GiB or more). The counts are
  // read first: when the length is not the one they give (with or without the end tag),
  // nothing more is read and the archive is Damaged with LengthMismatch set.
  bool OpenRead(const std::wstring& path);
  // Removes stale temporary files of the path (RemoveStaleTemporaries), then creates the
  // path's temporary name for writing into File; false (WriteError says why, and nothing
  // will be written) when it cannot be created.
  bool OpenWrite(const std::wstring& path);
  // After OpenWrite: closes File and, when every write succeeded, gives the file
  // ModificationTime (when set) and renames it over the path. False when anything failed:
  // WriteError then says what, the temporary file is gone and the file at the path is as it
  // was. Without File: true unless OpenWrite failed.
  bool CloseWrite();
  // Removes the files "<path>.tmp<digits>" that a killed write left and no process has open.
  static void RemoveStaleTemporaries(const std::wstring& path);

  // Writing: appends the bytes to File (after OpenWrite) or else to Buffer. Reading: copies
  // them from ReadOffset and advances it.
  void Bytes(void* data, size_t size);
  template <class T>
  void Value(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    Bytes(&value, sizeof(T));
  }
  // A uint32 count followed by the elements; reading resizes the array to the count first.
  template <class T, class A>
  void Array(std::vector<T, A>& array);
  // Reading: moves ReadOffset back by size bytes (after a tag that did not match).
  void Unread(uint32_t size) { ReadOffset = size <= ReadOffset ? ReadOffset - size : 0; }
  // Reading: bytes left after ReadOffset.
  size_t Remaining() const { return ReadOffset < Buffer.size() ? Buffer.size() - ReadOffset : 0; }

  bool Reading = false;
  FILE* File = nullptr;
  std::vector<uint8_t, SUninitializedAllocator<uint8_t>> Buffer;
  uint32_t ReadOffset = 0;
  // Reading: some value or array ran past the end of the buffer, or the file's length is not
  // the one its counts give (LengthMismatch, found before the file was read).
  bool Damaged = false;
  bool LengthMismatch = false;
  // Writing into File: some write failed (WriteErrno: the C library's error number then), so
  // the file will not replace the cache file.
  bool WriteFailed = false;
  int WriteErrno = 0;
  // Writing: the cache file's name, the temporary name File was opened under, the
  // modification time the file gets, and why the write failed (empty while it has not).
  std::wstring WritePath;
  std::wstring TemporaryPath;
  std::optional<int64_t> ModificationTime;
  std::wstring WriteError;
};

template <class T, class A>
void CMeshArchive::Array(std::vector<T, A>& array) {
  static_assert(std::is_trivially_copyable_v<T>);
  uint32_t count = static_cast<uint32_t>(array.size());
  Value(count);
  if (!Reading) {
    Bytes(array.data(), static_cast<size_t>(count) * sizeof(T));
    return;
  }
  if (Damaged || static_cast<uint64_t>(count) * sizeof(T) > Remaining()) {
    Damaged = true;
    array.clear();
    return;
  }
  // The buffer holds whole records at a 4-byte aligned offset; copy them as one block.
  array.resize(0);
  array.reserve(count);
  const uint8_t* source = Buffer.data() + ReadOffset;
  array.insert(array.end(), reinterpret_cast<const T*>(source), reinterpret_cast<const T*>(source) + count);
  ReadOffset += static_cast<uint32_t>(static_cast<size_t>(count) * sizeof(T));
}
