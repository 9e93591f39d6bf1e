#pragma once
// Coarse work sharing over a team of threads.
//
// Work is cut into pieces whose bounds never depend on the number of
// threads, so each piece is computed by the same operations in any team and
// the results are the same bits for every thread count. Pieces are handed
// out one at a time from a shared counter (dynamic sharing): a thread that
// loses its core delays only the piece it holds, and a thread that has not
// got a core yet when the work starts simply finds nothing left to do. The
// caller waits for the pieces in hand, never for a thread to check in, and
// every wait blocks (no spinning). Inside a piece (the decoder's windows run
// as pieces) a nested call runs on the calling thread alone.
//
// The team size is OpenMP's: OMP_NUM_THREADS, or all the cores the process
// may run on. An OpenMP region would end in a barrier that waits for every
// thread of the team, also one that is still waiting for a core, which is
// why the team is a pool of our own. Where the system refuses a thread (a
// process or thread limit), the team is the threads that could be started.
//
// An exception thrown by a piece (a failed allocation) is kept, the
// remaining pieces are skipped, and it is thrown again to the caller once
// every piece in hand has ended.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

namespace parallel {

// Threads work started here may use: 1 inside a piece.
int teamSize();

// Pieces of `size` (the last one shorter) that cover `count` items.
inline int64_t pieces(int64_t count, int64_t size) { return (count + size - 1) / size; }

namespace detail {

// Runs work(context) on the calling thread and on up to threads - 1 others
// of the pool, and returns once all that started it have returned.
void runTeam(int threads, void (*work)(void*), void* context);

class Failure {
 public:
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  void keep() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::current_exception();
    failed_.store(true, std::memory_order_relaxed);
  }
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr error_;
};

}  // namespace detail

// Runs body(i, local) for i = 0 .. count - 1 over the team; every thread
// that takes a piece first makes its own `local` (its buffers) with make(),
// so the pieces themselves allocate nothing.
template <typename Make, typename Body>
void forEach(int64_t count, Make make, Body body) {
  if (count <= 0) return;
  const int threads = static_cast<int>(std::min<int64_t>(count, teamSize()));
  if (threads <= 1) {
    auto local = make();
    for (int64_t i = 0; i < count; ++i) body(i, local);
    return;
  }
  detail::Failure failure;
  std::atomic<int64_t> next{0};
  auto work = [&] {
    int64_t i = next.fetch_add(1);
    if (i >= count) return;
    try {
      auto local = make();
      for (; i < count; i = next.fetch_add(1)) {
        if (failure.failed()) continue;
        try {
          body(i, local);
        } catch (...) {
          failure.keep();
        }
      }
    } catch (...) {
      failure.keep();
    }
  };
  detail::runTeam(
      threads, [](void* w) { (*static_cast<decltype(work)*>(w))(); }, &work);
  failure.rethrow();
}

// The same without per-thread buffers.
template <typename Body>
void forEach(int64_t count, Body body) {
  forEach(
      count, [] { return 0; }, [&](int64_t i, int) { body(i); });
}

// body(first, n) over consecutive ranges of `size` items covering
// 0 .. count - 1.
template <typename Body>
void forRanges(int64_t count, int64_t size, Body body) {
  forEach(pieces(count, size), [&](int64_t p) {
    const int64_t first = p * size;
    body(first, std::min(size, count - first));
  });
}

// Values per piece of element-wise work.
constexpr int64_t kValuesPerPiece = 1 << 14;

// body(first, n) over pieces of the storage of matrices of `values`
// values, for element-wise work where each value is computed alone.
template <typename Body>
void forValues(int64_t values, Body body) {
  forRanges(values, kValuesPerPiece, body);
}

}  // namespace parallel
