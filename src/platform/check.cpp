#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

void CheckFailed(const char* condition, const char* what, const char* file, int line) {
  char text[1024];
  std::snprintf(text, sizeof(text), "%s:%d: check failed: %s (%s)\n", file, line, condition, what);
  DebugOutputA(text);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
