#include "platform/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

// One loop being run: indices are taken from Next; at most Helpers workers join it.
struct SJob {
  const std::function<void(size_t)>* Body = nullptr;
  size_t Count = 0;
  unsigned Helpers = 0;
  std::atomic<size_t> Next{0};
  std::atomic<unsigned> Inside{0};  // workers inside it; changed under the pool's mutex
};

// How long a thread that has run out of work watches for more before it blocks. Builds run
// many short loops one after another (each level of a tree's top, a few hundred microseconds
// apart or less); a worker that blocks between them costs the next loop a wake-up through the
// system, tens of microseconds per worker, which is what ends such loops. Watching costs one
// core for at most this long after a loop, and nothing between calls.
constexpr auto kWatchTime = std::chrono::microseconds(100);

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Spins until done() or kWatchTime has passed; whether done() held.
template <class TDone>
bool WatchFor(TDone done) {
  const auto end = std::chrono::steady_clock::now() + kWatchTime;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (done()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= end) return done();
  }
}

void Drain(SJob& job) {
  for (size_t i = job.Next.fetch_add(1); i < job.Count; i = job.Next.fetch_add(1)) (*job.Body)(i);
}

class CWorkerPool;
// The pool whose loop this thread is running (a worker, or the caller inside Run), so that a
// loop started from a loop body runs on the same workers.
thread_local CWorkerPool* t_pool = nullptr;

// Worker threads that run the loops of one outermost call, together with the threads that
// call them: the outermost caller and, for loops nested inside a body, the thread running
// that body.
class CWorkerPool {
 public:
  CWorkerPool() = default;
  ~CWorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      posted_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  CWorkerPool(const CWorkerPool&) = delete;
  CWorkerPool& operator=(const CWorkerPool&) = delete;

  // Starts workers until there are `workers`, or until the system refuses one. This is the
  // one place where a failed thread start is handled: the pool simply stays smaller. Only
  // the outermost caller grows a pool, before its loop starts.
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
        threads_.emplace_back([this] { WorkerLoop(); });
      } catch (...) {
        break;
      }
    }
    workers_ = unsigned(threads_.size());
  }

  // Runs the loop with up to `helpers` workers besides the calling thread. Loops nested in
  // a body are offered to the workers first, so that the loops waiting on them end soonest.
  void Run(size_t count, unsigned helpers, const std::function<void(size_t)>& body) {
    SJob job;
    job.Body = &body;
    job.Count = count;
    job.Helpers = std::min(helpers, workers_);
    CWorkerPool* const outer = t_pool;
    t_pool = this;
    if (job.Helpers > 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
          jobs_.push_back(&job);
          posted_.fetch_add(1, std::memory_order_release);
        } catch (...) {
          job.Helpers = 0;  // no room to list it: the caller runs it alone
        }
      }
      for (unsigned k = 0; k < job.Helpers; ++k) wake_.notify_one();
    }
    Drain(job);
    if (job.Helpers > 0) {
      // Workers that have not joined yet no longer find the job; those inside are waited for,
      // first by watching (they are usually about to finish their last index), then blocked.
      std::unique_lock<std::mutex> lock(mutex_);
      jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
      lock.unlock();
      if (!WatchFor([&] { return job.Inside.load(std::memory_order_acquire) == 0; })) {
        lock.lock();
        left_.wait(lock, [&] { return job.Inside.load(std::memory_order_relaxed) == 0; });
      }
    }
    t_pool = outer;
  }

 private:
  // A job with indices left and room for one more worker, the most recently started first.
  SJob* FindJob() const {
    for (size_t k = jobs_.size(); k-- > 0;) {
      SJob* job = jobs_[k];
      if (job->Inside < job->Helpers && job->Next.load(std::memory_order_relaxed) < job->Count) return job;
    }
    return nullptr;
  }

  // A worker that finds no job watches for a new one for a while before it blocks.
  void WorkerLoop() {
    t_pool = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      SJob* job = nullptr;
      if (!stop_ && (job = FindJob()) == nullptr) {
        const uint32_t seen = posted_.load(std::memory_order_acquire);
        lock.unlock();
        WatchFor([&] { return posted_.load(std::memory_order_acquire) != seen; });
        lock.lock();
      }
      wake_.wait(lock, [&] { return stop_ || (job = FindJob()) != nullptr; });
      if (stop_) return;
      job->Inside.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      Drain(*job);
      lock.lock();
      if (job->Inside.fetch_sub(1, std::memory_order_acq_rel) == 1) left_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  unsigned workers_ = 0;  // threads_.size(), read by nested callers while the pool runs
  std::mutex mutex_;
  std::condition_variable wake_, left_;
  std::vector<SJob*> jobs_;  // loops running now, outermost first
  std::atomic<uint32_t> posted_{0};  // jobs listed so far (and the stop), for watching workers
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

unsigned ResolveThreadCount(unsigned requested) { return requested ? requested : AvailableCpuCount(); }

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& body) {
  const size_t used = std::min<size_t>(ResolveThreadCount(threads), count);
  if (used > 1 && t_pool) {
    // Nested: the workers of the loop this body belongs to take part as they come free.
    t_pool->Run(count, static_cast<unsigned>(used - 1), body);
    return;
  }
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
