#include <new>

#include "platform/file_buffer.h"

namespace platform {

// Large pages need a privilege that programs do not have by default: the heap it is, with
// small pages.
CFileBuffer::~CFileBuffer() { Free(); }

void CFileBuffer::Free() {
  delete[] data_;
  data_ = nullptr;
  mapped_ = 0;
}

bool CFileBuffer::Allocate(size_t bytes) {
  Free();
  data_ = new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes];
  return data_ != nullptr;
}

}  // namespace platform
