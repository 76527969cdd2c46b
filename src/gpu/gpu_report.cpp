/*
 * Turns printf-style arguments into one debug-output string, cut after 511 characters to fit its
 * stack buffer.
 */
#include "gpu/gpu_report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

void GpuReport(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  platform::DebugOutputA(text);
}
