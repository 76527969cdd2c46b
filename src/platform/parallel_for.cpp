#include "platform/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

std::atomic<int> g_startLimit{-1};

// Takes one start from the test limit; false when none is left.
bool TakeStart() {
  int left = g_startLimit.load();
  while (left >= 0) {
    if (left == 0) return false;
    if (g_startLimit.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

// One loop being run: indices are taken from next; helpers counts the workers inside it.
struct SJob {
  const std::function<void(size_t)>* body = nullptr;
  size_t count = 0;
  unsigned helpers = 0;  // workers with an id below this may join
  std::atomic<size_t> next{0};
  unsigned inside = 0;  // guarded by the pool's mutex
};

void Drain(SJob& job) {
  for (size_t i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) (*job.body)(i);
}

// Worker threads that run one job at a time, together with the thread that runs it.
class CWorkerPool {
 public:
  CWorkerPool() = default;
  ~CWorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  CWorkerPool(const CWorkerPool&) = delete;
  CWorkerPool& operator=(const CWorkerPool&) = delete;

  // Starts workers until there are `workers`, or until the system refuses one. This is the
  // one place where a failed thread start is handled: the pool simply stays smaller.
  void Grow(unsigned workers) {
    try {
      threads_.reserve(workers);
    } catch (...) {
      return;
    }
    while (threads_.size() < workers) {
      try {
        if (!TakeStart())
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        const unsigned id = static_cast<unsigned>(threads_.size());
        threads_.emplace_back([this, id] { WorkerLoop(id); });
      } catch (...) {
        return;
      }
    }
  }

  void Run(size_t count, unsigned helpers, const std::function<void(size_t)>& body) {
    SJob job;
    job.body = &body;
    job.count = count;
    job.helpers = std::min(helpers, static_cast<unsigned>(threads_.size()));
    if (job.helpers > 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        ++generation_;
      }
      wake_.notify_all();
    }
    Drain(job);
    if (job.helpers > 0) {
      // Workers that have not looked yet find no job; those inside are waited for.
      std::unique_lock<std::mutex> lock(mutex_);
      job_ = nullptr;
      left_.wait(lock, [&] { return job.inside == 0; });
    }
  }

 private:
  void WorkerLoop(unsigned id) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      SJob* job = job_;
      if (!job || id >= job->helpers) continue;
      ++job->inside;
      lock.unlock();
      Drain(*job);
      lock.lock();
      if (--job->inside == 0) left_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, left_;
  SJob* job_ = nullptr;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

// Idle pools, kept for later loops.
std::mutex g_idleMutex;
std::vector<std::unique_ptr<CWorkerPool>>& IdlePools() {
  static std::vector<std::unique_ptr<CWorkerPool>> pools;
  return pools;
}

std::unique_ptr<CWorkerPool> TakePool() {
  {
    std::lock_guard<std::mutex> lock(g_idleMutex);
    std::vector<std::unique_ptr<CWorkerPool>>& idle = IdlePools();
    if (!idle.empty()) {
      std::unique_ptr<CWorkerPool> pool = std::move(idle.back());
      idle.pop_back();
      return pool;
    }
  }
  return std::unique_ptr<CWorkerPool>(new (std::nothrow) CWorkerPool());
}

void ReturnPool(std::unique_ptr<CWorkerPool> pool) {
  std::lock_guard<std::mutex> lock(g_idleMutex);
  try {
    IdlePools().push_back(std::move(pool));
  } catch (...) {
    // No room to keep it: its threads end when it goes.
  }
}

}  // namespace

unsigned ResolveThreadCount(unsigned requested) {
  return requested ? requested : std::max(1u, std::thread::hardware_concurrency());
}

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& body) {
  const size_t used = std::min<size_t>(ResolveThreadCount(threads), count);
  std::unique_ptr<CWorkerPool> pool;
  if (used > 1) pool = TakePool();
  if (!pool) {
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  const unsigned helpers = static_cast<unsigned>(used - 1);
  pool->Grow(helpers);
  pool->Run(count, helpers, body);
  ReturnPool(std::move(pool));
}

void ParallelRanges(size_t count, unsigned threads, size_t minRange,
                    const std::function<void(size_t, size_t)>& body) {
  if (count == 0) return;
  const size_t ranges = std::min<size_t>(ResolveThreadCount(threads),
                                         std::max<size_t>(1, count / std::max<size_t>(1, minRange)));
  if (ranges <= 1) {
    body(0, count);
    return;
  }
  const size_t step = (count + ranges - 1) / ranges;
  ParallelFor(ranges, static_cast<unsigned>(ranges), [&](size_t i) {
    const size_t begin = std::min(count, i * step), end = std::min(count, begin + step);
    if (begin < end) body(begin, end);
  });
}

void ReleaseIdleWorkers() {
  std::vector<std::unique_ptr<CWorkerPool>> pools;
  {
    std::lock_guard<std::mutex> lock(g_idleMutex);
    pools.swap(IdlePools());
  }
  // Joined here, outside the lock.
}

void SetWorkerStartLimit(int starts) { g_startLimit.store(starts < 0 ? -1 : starts); }

}  // namespace platform
