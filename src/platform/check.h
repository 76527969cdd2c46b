// Checks of the preconditions that headers state, in debug builds.
//
// PENUMBRIX_DCHECK(condition, what) is for programmer errors only — a caller breaking a
// documented contract — never for bad input data, which is an expected event with its own
// message. When the condition is false it writes
//   "<file>:<line>: check failed: <condition> (<what>)"
// to stderr and aborts. Release builds (NDEBUG) neither evaluate nor count the
// condition; it still has to compile.
#pragma once

#ifdef NDEBUG
#define PENUMBRIX_DCHECK(condition, what) static_cast<void>(sizeof(!(condition)))
#else
#define PENUMBRIX_DCHECK(condition, what) \
  ((condition) ? static_cast<void>(0) : ::platform::CheckFailed(#condition, what, __FILE__, __LINE__))
#endif

namespace platform {

// Writes the failed check to stderr and aborts.
[[noreturn]] void CheckFailed(const char* condition, const char* what, const char* file, int line);

}  // namespace platform
