#include "platform/parallel_for.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Lifts the start limit and ends the idle workers around each test, so that every test
// starts from no worker threads.
class ParallelForTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    platform::SetWorkerStartLimit(-1);
    platform::ReleaseIdleWorkers();
  }
};

struct SLoopCase {
  size_t Count;
  unsigned Threads;
};

class ParallelForCases : public ParallelForTest, public ::testing::WithParamInterface<SLoopCase> {};

TEST_P(ParallelForCases, CallsEveryIndexOnce) {
  const SLoopCase c = GetParam();
  std::vector<std::atomic<int>> calls(c.Count);
  platform::ParallelFor(c.Count, c.Threads, [&](size_t i) { calls[i].fetch_add(1); });
  for (size_t i = 0; i < c.Count; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
}

TEST_P(ParallelForCases, RangesCoverTheCountWithoutOverlap) {
  const SLoopCase c = GetParam();
  constexpr size_t kMinRange = 100;
  std::mutex mutex;
  std::vector<std::pair<size_t, size_t>> ranges;
  platform::ParallelRanges(c.Count, c.Threads, kMinRange, [&](size_t begin, size_t end) {
    std::lock_guard<std::mutex> lock(mutex);
    ranges.emplace_back(begin, end);
  });
  std::sort(ranges.begin(), ranges.end());
  size_t next = 0;
  for (const auto& [begin, end] : ranges) {
    EXPECT_EQ(begin, next);
    EXPECT_LT(begin, end);
    // When the count is split, every range but the last holds at least kMinRange items.
    if (end != c.Count) {
      EXPECT_GE(end - begin, kMinRange);
    }
    next = end;
  }
  EXPECT_EQ(next, c.Count);
  EXPECT_LE(ranges.size(), std::max<size_t>(1, platform::ResolveThreadCount(c.Threads)));
}

const SLoopCase kLoopCases[] = {{0, 4}, {1, 4}, {2, 2}, {7, 16}, {1000, 1}, {1000, 3}, {100000, 0}, {5, 0}};

INSTANTIATE_TEST_SUITE_P(Counts, ParallelForCases, ::testing::ValuesIn(kLoopCases));

// Index 0 waits until index 1 has started: only a second thread can let it go on.
bool RanTogether(unsigned threads) {
  std::atomic<bool> second{false};
  std::atomic<bool> together{false};
  platform::ParallelFor(2, threads, [&](size_t i) {
    if (i == 1) {
      second = true;
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!second && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    together = second.load();
  });
  return together;
}

TEST_F(ParallelForTest, UsesASecondThreadWhenAsked) { EXPECT_TRUE(RanTogether(2)); }

TEST_F(ParallelForTest, WithoutThreadsTheCallerRunsEverything) {
  platform::SetWorkerStartLimit(0);
  const std::thread::id caller = std::this_thread::get_id();
  std::set<std::thread::id> ran;
  std::vector<int> calls(500, 0);
  platform::ParallelFor(calls.size(), 8, [&](size_t i) {
    ++calls[i];  // only the caller runs: no race
    ran.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(ran, std::set<std::thread::id>{caller});
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), 500);
}

TEST_F(ParallelForTest, FewerThreadsThanAskedStillFinishTheWork) {
  platform::SetWorkerStartLimit(1);  // one worker of the seven asked for
  std::mutex mutex;
  std::set<std::thread::id> ran;
  std::vector<std::atomic<int>> calls(20000);
  platform::ParallelFor(calls.size(), 8, [&](size_t i) {
    calls[i].fetch_add(1);
    if (i % 1000 == 0) {
      std::lock_guard<std::mutex> lock(mutex);
      ran.insert(std::this_thread::get_id());
    }
  });
  for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i;
  EXPECT_LE(ran.size(), 2u);
}

TEST_F(ParallelForTest, LoopsFromSeveralThreadsAtOnce) {
  // Each outer index runs a loop of its own while the others run theirs.
  std::vector<std::vector<int>> results(4, std::vector<int>(3000, 0));
  platform::ParallelFor(results.size(), 4, [&](size_t r) {
    platform::ParallelFor(results[r].size(), 4, [&](size_t i) { results[r][i] = int(r * 10000 + i); });
  });
  for (size_t r = 0; r < results.size(); ++r)
    for (size_t i = 0; i < results[r].size(); ++i) ASSERT_EQ(results[r][i], int(r * 10000 + i));
}

TEST_F(ParallelForTest, NestedLoopsRunOnTheOuterLoopsThreads) {
  // Three levels, four threads asked for at each: the inner loops find the outer loop's
  // workers instead of starting their own.
  std::mutex mutex;
  std::set<std::thread::id> ran;
  std::vector<std::atomic<int>> calls(4 * 4 * 64);
  platform::ParallelFor(4, 4, [&](size_t a) {
    platform::ParallelFor(4, 4, [&](size_t b) {
      platform::ParallelFor(64, 4, [&](size_t c) {
        calls[(a * 4 + b) * 64 + c].fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        ran.insert(std::this_thread::get_id());
      });
    });
  });
  for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i;
  EXPECT_LE(ran.size(), 4u);
}

TEST(ParallelForThreads, ZeroMeansOnePerAvailableCpu) {
  EXPECT_GE(platform::AvailableCpuCount(), 1u);
  EXPECT_EQ(platform::ResolveThreadCount(0), platform::AvailableCpuCount());
  EXPECT_EQ(platform::ResolveThreadCount(3), 3u);
}

#ifdef __linux__
TEST(ParallelForThreads, AvailableCpusFollowTheAffinityMask) {
  // A thread pinned to one CPU sees one CPU, whatever the machine has.
  unsigned seen = 0;
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &set)) ++cpu;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    seen = platform::AvailableCpuCount();
  });
  pinned.join();
  EXPECT_EQ(seen, 1u);
}
#endif

}  // namespace
