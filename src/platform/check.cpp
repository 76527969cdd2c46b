#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void CheckFailed(const char* condition, const char* what, const char* file, int line) {
  // Straight to stderr: the process ends here, so no capture sink may swallow the line.
  std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, condition, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
