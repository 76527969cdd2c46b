// How the process's heap treats freed memory, and large pages for large fresh blocks.
#pragma once

#include <cstddef>

namespace platform {

// Keeps freed heap memory in the process for later allocations instead of returning large
// blocks to the system at once. For short-lived tools that allocate, free and allocate
// again buffers of hundreds of megabytes: every page handed back would be faulted in and
// zeroed again by the next buffer. The peak resident size grows by what is kept; call it once,
// before the large allocations. Nothing happens where the heap offers no such setting.
void KeepFreedMemory();

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with large pages
// when they are first touched: for fresh arrays of many megabytes about to be filled (an
// import's file buffer and mesh arrays, a BVH build's records and nodes). Only advice, and only
// where it cannot make the first touch wait: where the system would compact memory first to
// find a large page, that costs several times what it saves. Contents are never affected.
// Call it before the array is first written.
void AdviseLargePages(void* data, size_t bytes);

}  // namespace platform
