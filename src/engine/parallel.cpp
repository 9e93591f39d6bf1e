#include "parallel.h"

#include <omp.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel {
namespace {

// True on the pool's threads and on a caller while it works on pieces.
thread_local bool in_team = false;

// Threads that sleep until work is posted. One piece of work at a time:
// a caller that finds the pool busy (another thread's synthesis) works
// alone.
class Pool {
 public:
  // Runs work(context) here and on up to `helpers` pool threads.
  void run(int helpers, void (*work)(void*), void* context) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (open_ || active_ > 0) {
      lock.unlock();
      work(context);
      return;
    }
    grow(helpers);
    if (threads_.empty()) {
      lock.unlock();
      work(context);
      return;
    }
    work_ = work;
    context_ = context;
    slots_ = std::min(helpers, static_cast<int>(threads_.size()));
    open_ = true;
    ++generation_;
    lock.unlock();
    posted_.notify_all();

    work(context);

    // No thread may start this work once the caller is done with it: every
    // piece is taken by then, and the context lives in the caller's frame.
    lock.lock();
    open_ = false;
    finished_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  // Starts pool threads until there are `helpers`. A thread that cannot be
  // created (a process or thread limit, no memory for its stack) leaves the
  // pool with the threads it has, which share the work to the same bytes;
  // a later run tries again.
  void grow(int helpers) {
    // The threads start with every signal blocked, so that signals reach the
    // caller's threads, which may be holding some back.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    while (static_cast<int>(threads_.size()) < helpers) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void serve() {
    in_team = true;
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      posted_.wait(lock, [&] { return open_ && generation_ != seen && slots_ > 0; });
      seen = generation_;
      --slots_;
      ++active_;
      void (*work)(void*) = work_;
      void* context = context_;
      lock.unlock();
      work(context);
      lock.lock();
      if (--active_ == 0) finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_, finished_;
  std::vector<std::thread> threads_;
  void (*work_)(void*) = nullptr;
  void* context_ = nullptr;
  int slots_ = 0;
  int active_ = 0;
  bool open_ = false;
  uint64_t generation_ = 0;
};

Pool& pool() {
  // Never destroyed: its threads sleep until the process ends.
  static Pool* const instance = new Pool;
  return *instance;
}

}  // namespace

int teamSize() { return in_team ? 1 : std::max(1, omp_get_max_threads()); }

namespace detail {

void runTeam(int threads, void (*work)(void*), void* context) {
  in_team = true;
  try {
    pool().run(threads - 1, work, context);
  } catch (...) {
    in_team = false;
    throw;
  }
  in_team = false;
}

}  // namespace detail
}  // namespace parallel
