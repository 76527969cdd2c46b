#include <sys/mman.h>

#include <new>

#include "platform/file_buffer.h"
#include "platform/memory.h"

namespace platform {

namespace {

// From this size on a block gets a mapping of its own in whole 2 MiB pages.
constexpr size_t kLargePageBytes = size_t{2} << 20;
constexpr size_t kOwnMappingBytes = 4 * kLargePageBytes;

}  // namespace

CFileBuffer::~CFileBuffer() { Free(); }

void CFileBuffer::Free() {
  if (mapped_) {
    munmap(data_, mapped_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  mapped_ = 0;
}

bool CFileBuffer::Allocate(size_t bytes) {
  Free();
  if (bytes >= kOwnMappingBytes) {
    if (bytes > SIZE_MAX - kLargePageBytes) return false;
    const size_t length = (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
    // Only advice: without large pages the block still works, with small ones.
    AdviseLargePages(block, length);
    data_ = static_cast<uint8_t*>(block);
    mapped_ = length;
    return true;
  }
  data_ = new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes];
  return data_ != nullptr;
}

}  // namespace platform
