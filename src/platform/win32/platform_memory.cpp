#include "platform/memory.h"

namespace platform {

// The Windows heap keeps freed blocks for reuse on its own.
void KeepFreedMemory() {}

// Large pages on Windows need a privilege the program does not ask for.
void AdviseLargePages(void*, size_t) {}

}  // namespace platform
