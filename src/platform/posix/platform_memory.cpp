#include <sys/mman.h>

#include <climits>  // also defines __GLIBC__ under the GNU C library
#include <cstdint>
#include <cstdio>

#include "platform/memory.h"
#include "platform/platform_internal.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

namespace {

constexpr size_t kLargePageBytes = size_t{2} << 20;

// Whether advising large pages can only help. Where the system's transparent huge pages
// "defrag" mode compacts memory for an advised region when it has no free large page
// ("always", "madvise", "defer+madvise"), the first touch of a fresh 160 MB block took
// 338 ms on a machine whose memory was full of page cache, against 56 ms in small pages; with
// "defer" or "never" a fault takes a large page only when one is free and never waits. So
// the advice is given only in those two modes, decided once per process.
bool LargePagesNeverWait() {
  static const bool neverWait = [] {
    FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/defrag", "r");
    if (!file) return false;
    char text[128] = {};
    const size_t read = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[read] = 0;
    return internal::HugePageDefragNeverWaits(text);
  }();
  return neverWait;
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


void KeepFreedMemory() {
#ifdef __GLIBC__
  // Large blocks from the heap rather than from mappings of their own, and no trimming of the
  // heap's top: a freed buffer's pages stay mapped and are reused without new page faults.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

}  // namespace platform
