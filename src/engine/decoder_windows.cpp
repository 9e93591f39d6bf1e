#include "decoder_windows.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "parallel.h"

namespace {

// Default decoder window: 48 context widths, so the recomputed overlap costs
// about 4 % of the decoder's time.
constexpr Eigen::Index kWindowPerContext = 48;
constexpr Eigen::Index kMinWindowFrames = 64;
// Windows run concurrently only when each thread gets this many: fewer
// would leave threads idle at the end, and a thread that loses its core
// would hold up a whole window.
constexpr int64_t kWindowsPerThread = 2;

}  // namespace

// The decoder over overlapping windows of frames: each window is decoded
// with `context` frames on either side and keeps the samples of its own
// frames. The windows depend on the decoder and the input alone, never on
// the thread count. With enough windows to keep every thread busy they are
// decoded concurrently, each on one thread with its own buffers; otherwise
// one after the other, each layer sharing its pieces among the threads. Both
// compute every window with the same operations. Falls back to one pass
// whenever the decoder's lengths or shapes do not allow an exact split.
MatrixXf decodeInWindows(Generator_base& decoder, const MatrixXf& z, const MatrixXf& g,
                         int window_setting) {
  const Eigen::Index frames = z.rows();
  const int context = decoder.contextFrames();
  if (window_setting < 0 || context < 0) return decoder.forward(z, g);
  const Eigen::Index window =
      window_setting > 0 ? window_setting : std::max(kMinWindowFrames, kWindowPerContext * context);
  if (frames <= window + 2 * context) return decoder.forward(z, g);
  const int64_t per_frame = decoder.outputLength(window) / window;
  for (const Eigen::Index n : {window, window + 2 * Eigen::Index{context}, frames}) {
    if (per_frame <= 0 || decoder.outputLength(n) != per_frame * n) return decoder.forward(z, g);
  }

  // Window w covers frames a .. b - 1 and is decoded from lo .. hi - 1.
  struct Span {
    Eigen::Index a, b, lo, hi;
  };
  const auto span = [&](int64_t w) {
    const Eigen::Index a = w * window, b = std::min(frames, a + window);
    return Span{a, b, std::max<Eigen::Index>(0, a - context), std::min(frames, b + context)};
  };
  const auto decode = [&](const Span& s) {
    return decoder.forward(z.middleRows(s.lo, s.hi - s.lo), g);
  };

  // The first window settles the output's layout: samples run down the
  // rows, or along the columns of a one-row output.
  const Span first = span(0);
  const MatrixXf part0 = decode(first);
  const bool along_rows = part0.rows() == (first.hi - first.lo) * per_frame;
  if (!along_rows && part0.rows() != 1) return decoder.forward(z, g);
  MatrixXf out =
      along_rows ? MatrixXf(frames * per_frame, part0.cols()) : MatrixXf(1, frames * per_frame);
  // Copies a window's own samples into out; false when its shape does not fit.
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
  if (!place(first, part0)) return decoder.forward(z, g);

  const int64_t windows = parallel::pieces(frames, window);
  std::atomic<bool> fits{true};
  const auto decodeAndPlace = [&](int64_t w) {
    const Span s = span(w);
    if (!place(s, decode(s))) fits = false;
  };
  if (windows - 1 >= kWindowsPerThread * parallel::teamSize()) {
    parallel::forEach(windows - 1, [&](int64_t w) { decodeAndPlace(w + 1); });
  } else {
    for (int64_t w = 1; w < windows && fits; ++w) decodeAndPlace(w);
  }
  return fits ? out : decoder.forward(z, g);
}
