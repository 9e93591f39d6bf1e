#include "decoder_windows.h"

#include "frame_windows.h"

// The decoder's windows are exact only where its output length is a whole
// number of samples per frame for the window, a window with its context and
// the whole input; otherwise it decodes in one pass.
MatrixXf decodeInWindows(Generator_base& decoder, const MatrixXf& z, const MatrixXf& g,
                         int window_setting) {
  const auto forward = [&](const MatrixXf& frames) { return decoder.forward(frames, g); };
  const int context = decoder.contextFrames();
  const Eigen::Index window = windowFrames(window_setting, context);
  if (window == 0 || z.rows() <= window + 2 * context) return forward(z);
  const int64_t per_frame = decoder.outputLength(window) / window;
  for (const Eigen::Index n : {window, window + 2 * Eigen::Index{context}, z.rows()}) {
    if (per_frame <= 0 || decoder.outputLength(n) != per_frame * n) return forward(z);
  }
  return forwardInWindows(z, window, context, per_frame, forward);
}
