// The CPUs this process may run on, from its affinity mask (start /affinity, job objects),
// which std::thread::hardware_concurrency does not see.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <thread>

#include "platform/parallel_for.h"

namespace platform {

unsigned AvailableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (DWORD_PTR mask = process; mask != 0; mask &= mask - 1) ++count;
    return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1u;
}

}  // namespace platform
