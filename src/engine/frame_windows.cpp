#include "frame_windows.h"

#include <algorithm>
#include <atomic>

#include "parallel.h"

namespace {

// Default window: 48 context widths, so the recomputed overlap costs about
// 4 % of the network's time.
constexpr Eigen::Index kWindowPerContext = 48;
constexpr Eigen::Index kMinWindowFrames = 64;
// Windows run concurrently only when each thread gets this many: fewer
// would leave threads idle at the end, and a thread that loses its core
// would hold up a whole window.
constexpr int64_t kWindowsPerThread = 2;

// Window w covers frames a .. b - 1 and is computed from lo .. hi - 1.
struct Span {
  Eigen::Index a, b, lo, hi;
};

}  // namespace

Eigen::Index windowFrames(int window_setting, int context) {
  if (window_setting < 0 || context < 0) return 0;
  if (window_setting > 0) return window_setting;
  return std::max(kMinWindowFrames, kWindowPerContext * context);
}

MatrixXf forwardInWindows(const MatrixXf& z, Eigen::Index window, int context, int64_t per_frame,
                          const FrameForward& forward) {
  const Eigen::Index frames = z.rows();
  if (window <= 0 || context < 0 || per_frame <= 0 || frames <= window + 2 * context)
    return forward(z);
  const auto span = [&](int64_t w) {
    const Eigen::Index a = w * window, b = std::min(frames, a + window);
    return Span{a, b, std::max<Eigen::Index>(0, a - context), std::min(frames, b + context)};
  };
  const auto run = [&](const Span& s) { return forward(z.middleRows(s.lo, s.hi - s.lo)); };

  // The first window settles the output's layout: rows per frame, or the
  // columns of a one-row output.
  const Span first = span(0);
  const MatrixXf part0 = run(first);
  const bool along_rows = part0.rows() == (first.hi - first.lo) * per_frame;
  if (!along_rows && part0.rows() != 1) return forward(z);
  MatrixXf out =
      along_rows ? MatrixXf(frames * per_frame, part0.cols()) : MatrixXf(1, frames * per_frame);
  // Copies a window's own output into out; false when its shape does not fit.
  const auto place = [&](const Span& s, const MatrixXf& part) {
    const Eigen::Index expected = (s.hi - s.lo) * per_frame;
    const Eigen::Index skip = (s.a - s.lo) * per_frame, count = (s.b - s.a) * per_frame;
    if (along_rows && part.rows() == expected && part.cols() == out.cols()) {
      out.middleRows(s.a * per_frame, count) = part.middleRows(skip, count);
    } else if (!along_rows && part.rows() == 1 && part.cols() == expected) {
      out.middleCols(s.a * per_frame, count) = part.middleCols(skip, count);
    } else {
      return false;
    }
    return true;
  };
  if (!place(first, part0)) return forward(z);

  const int64_t windows = parallel::pieces(frames, window);
  std::atomic<bool> fits{true};
  const auto runAndPlace = [&](int64_t w) {
    const Span s = span(w);
    if (!place(s, run(s))) fits = false;
  };
  if (windows - 1 >= kWindowsPerThread * parallel::teamSize()) {
    parallel::forEach(windows - 1, [&](int64_t w) { runAndPlace(w + 1); });
  } else {
    for (int64_t w = 1; w < windows && fits; ++w) runAndPlace(w);
  }
  return fits ? out : forward(z);
}
