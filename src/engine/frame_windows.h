#pragma once
#include <cstdint>
#include <functional>

#include "matrix.h"

// Running a network over overlapping windows of frames, for networks whose
// output for a frame depends only on the frames within a fixed context of it
// (the flow, the decoders): on a long input their memory stays bounded by
// the window instead of growing with the text.

// The network on a run of consecutive frames (rows of the input).
using FrameForward = std::function<MatrixXf(const MatrixXf& frames)>;

// Frames per window for a setting as SynthesizerTrn::setDecoderWindow takes
// it: the setting itself when positive, else sized from the context so the
// recomputed overlap costs a few per cent; 0 when the setting asks for one
// pass (negative) or the network's context is unknown (negative).
Eigen::Index windowFrames(int window_setting, int context);

// forward(z), computed window by window: window w keeps the per_frame output
// rows (or, for a one-row output, columns) of its own frames and is computed
// with `context` frames on either side. The windows depend on the input
// alone, never on the thread count: with enough of them to keep every thread
// busy they run concurrently, each on one thread with its own buffers, else
// one after the other, each layer sharing its pieces among the threads.
// Falls back to one pass when the input fits in one window or a window's
// output has an unexpected shape.
MatrixXf forwardInWindows(const MatrixXf& z, Eigen::Index window, int context, int64_t per_frame,
                          const FrameForward& forward);
