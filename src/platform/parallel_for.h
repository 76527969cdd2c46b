// Parallel loops for the CPU algorithms that split one call over worker threads (mesh
// import, tangent frames, BVH build).
//
// Worker threads are started on first use and kept, idle and blocked, for later calls; a
// call that finds them busy (loops run from several threads at once) gets a set of its own.
// A loop called from inside a loop body runs on the workers of the loop it is in: they take
// its indices as they come free, and no second set of threads starts. A worker out of work
// watches for the next loop for 100 microseconds (builds run many short loops in a row), then
// sleeps on a condition variable: idle workers take no CPU time between calls.
//
// A thread the system refuses to start is done without: its share of the work runs on the
// threads there are, at worst all of it on the calling thread. Nothing is thrown, so the
// result of a loop never depends on how many threads it got, as long as its body computes
// every index on its own.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// The CPUs this process may run on (its affinity mask, which taskset, cgroups and containers
// narrow), at least 1. Every thread count of the program follows it.
unsigned AvailableCpuCount();

// Threads a loop asked for `requested` threads uses at most: requested itself, or
// AvailableCpuCount() for 0.
unsigned ResolveThreadCount(unsigned requested);

// Calls body(i) once for every i in [0, count) on up to `threads` threads (0: one per
// available CPU), the calling thread among them, and returns when every call has
// finished. Indices are handed out one at a time in ascending order to whichever thread is
// free, so body must not depend on which thread runs an index. body must not throw.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& body);

// Splits [0, count) into contiguous ranges, one per thread used, and calls
// body(begin, end) for each: as many threads as give every range at least minRange items
// (at least one thread, at most `threads`; 0: one per available CPU). With one thread,
// body(0, count) runs on the calling thread. Nothing is called when count is 0.
void ParallelRanges(size_t count, unsigned threads, size_t minRange,
                    const std::function<void(size_t, size_t)>& body);

// Ends the idle worker threads kept for later loops (they start again when needed).
void ReleaseIdleWorkers();

// For tests: at most `starts` more worker threads may start from now on, as if the system
// refused the others; a negative value lifts the limit. Idle workers already running stay:
// call ReleaseIdleWorkers first to see a loop start from none.
void SetWorkerStartLimit(int starts);

}  // namespace platform
