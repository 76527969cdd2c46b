#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file_buffer.h"

namespace platform {

namespace {

// From this size on a block gets a mapping of its own in whole 2 MiB pages.
constexpr size_t kLargePageBytes = size_t{2} << 20;
constexpr size_t kOwnMappingBytes = 4 * kLargePageBytes;

// Whether advising large pages can only help. Where the system's transparent huge pages
// "defrag" mode compacts memory for an advised region when it has no free large page
// ("always", "madvise", "defer+madvise"), the first touch of a fresh 160 MB block took
// 338 ms on a machine whose memory was full of page cache, against 56 ms in small pages; with
// "defer" or "never" a fault takes a large page only when one is free and never waits. So
// the advice is given only in those two modes, decided once per process.
bool LargePagesNeverWait() {
  static const bool never_wait = [] {
    FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/defrag", "r");
    if (!file) return false;
    char text[128] = {};
    const size_t read = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[read] = 0;
    // The selected mode is the one in brackets: "always defer defer+madvise [madvise] never".
    return std::strstr(text, "[defer]") != nullptr || std::strstr(text, "[never]") != nullptr;
  }();
  return never_wait;
}

}  // namespace

void AdviseLargePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (!LargePagesNeverWait()) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  if (bytes < kLargePageBytes || begin > UINTPTR_MAX - bytes) return;
  const uintptr_t first = (begin + kLargePageBytes - 1) & ~uintptr_t{kLargePageBytes - 1};
  const uintptr_t last = (begin + bytes) & ~uintptr_t{kLargePageBytes - 1};
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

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
#ifdef MADV_HUGEPAGE
    // Only advice: without large pages the block still works, with small ones.
    if (LargePagesNeverWait()) madvise(block, length, MADV_HUGEPAGE);
#endif
    data_ = static_cast<uint8_t*>(block);
    mapped_ = length;
    return true;
  }
  data_ = new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes];
  return data_ != nullptr;
}

}  // namespace platform
