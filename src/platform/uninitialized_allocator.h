// SUninitializedAllocator: a std::vector allocator that leaves new elements uninitialised.
//
// For buffers about to be overwritten whole (by fread, a block copy, or worker threads that
// each fill their own part): resize then neither zeroes the elements nor touches their pages
// on the calling thread, so the pages are first touched, in parallel, by whoever writes them.
// Elements constructed with arguments are constructed as usual.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

template <class T>
struct SUninitializedAllocator {
  using value_type = T;
  SUninitializedAllocator() = default;
  template <class U>
  SUninitializedAllocator(const SUninitializedAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) { std::allocator<T>{}.deallocate(p, n); }
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const SUninitializedAllocator<U>&) const {
    return true;
  }
};
