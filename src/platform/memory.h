// How the process's heap treats freed memory.
#pragma once

namespace platform {

// Keeps freed heap memory in the process for later allocations instead of returning large
// blocks to the system at once. For short-lived tools that allocate, free and allocate
// again buffers of hundreds of megabytes: every page handed back would be faulted in and
// zeroed again by the next buffer. The peak resident size grows by what is kept; call it once,
// before the large allocations. Nothing happens where the heap offers no such setting.
void KeepFreedMemory();

}  // namespace platform
