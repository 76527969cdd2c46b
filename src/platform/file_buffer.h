// CFileBuffer: memory to read a whole file into.
//
// A file of many megabytes read into fresh memory costs more in the system than in the copy:
// every 4 KiB page of the block is faulted in and zeroed on first touch, and unmapped again
// when it is freed. Large blocks here get a mapping of their own and ask the system for large
// pages (transparent huge pages on Linux), which cuts those costs by two orders of magnitude,
// but only where the system gives them without waiting: where it would compact memory first
// to find one (the huge-page "defrag" modes that stall an advised fault), that costs several
// times what it saves, so no advice is given there. Small blocks come from the heap. The
// contents of a new block are unspecified (whatever the system gives, zero on Linux); the
// caller writes what it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class CFileBuffer {
 public:
  CFileBuffer() = default;
  ~CFileBuffer();
  CFileBuffer(const CFileBuffer&) = delete;
  CFileBuffer& operator=(const CFileBuffer&) = delete;

  // A block of at least bytes bytes (bytes may be 0), replacing the previous one. False, with
  // no block, when the system has no memory (or address space) for it.
  bool Allocate(size_t bytes);
  uint8_t* Data() const { return data_; }

 private:
  void Free();

  uint8_t* data_ = nullptr;
  size_t mapped_ = 0;  // bytes of a mapping of its own; 0 for a heap block
};

}  // namespace platform
