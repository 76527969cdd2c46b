// The CPUs this process may run on, from its affinity mask (taskset, cpusets of cgroups and
// containers all narrow it), which std::thread::hardware_concurrency does not see.
#include <sched.h>

#include <thread>

#include "platform/parallel_for.h"

namespace platform {

unsigned AvailableCpuCount() {
  // The mask may be wider than the default cpu_set_t on machines with many CPUs: grow it
  // until the system accepts its size.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const bool read = sched_getaffinity(0, bytes, set) == 0;
    const int count = read ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (read) return count > 0 ? unsigned(count) : 1u;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1u;
}

}  // namespace platform
