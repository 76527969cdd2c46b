#include <climits>  // also defines __GLIBC__ under the GNU C library

#include "platform/memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

void KeepFreedMemory() {
#ifdef __GLIBC__
  // Large blocks from the heap rather than from mappings of their own, and no trimming of the
  // heap's top: a freed buffer's pages stay mapped and are reused without new page faults.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

}  // namespace platform
