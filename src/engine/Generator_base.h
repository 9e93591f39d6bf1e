#pragma once
// Common base of the waveform decoders, so the model header can choose one
// and the synthesizer runs it without knowing which.
#include <cmath>
#include <cstdint>

#include "matrix.h"

class Generator_base {
 public:
  virtual ~Generator_base() {}

  // x: frames x latent channels; g: the speaker row (1 x speaker width), or
  // empty for a single-speaker model. Returns the waveform, one column of
  // samples (or the decoder's output channels).
  virtual MatrixXf forward(const MatrixXf& x, const MatrixXf& g) = 0;

  // Channels the decoder expects in x, so the synthesizer can check that the
  // flow's output fits. 0 (the default) means not known: refuse.
  virtual int getInputChannels() const { return 0; }

  // in_channels of the speaker convolution; 0 when the decoder holds none.
  // The speaker width is only known once the speaker table (after every
  // block) is read, so the synthesizer compares the two afterwards.
  virtual int getSpeakerChannels() const { return 0; }

  // Output samples (rows, or columns of a one-row output) for `frames` input
  // frames; -1 when not known.
  virtual int64_t outputLength(int64_t /*frames*/) const { return -1; }

  // Frames on either side of a frame that its samples depend on: the
  // decoder may then run on overlapping windows of frames, each window's
  // middle giving the same samples as one pass over every frame. -1 when
  // the decoder cannot say.
  virtual int contextFrames() const { return -1; }

 protected:
  // A context summed in fractions of a frame, as whole frames with one to spare.
  static int wholeFrames(double frames) { return static_cast<int>(std::ceil(frames)) + 1; }
};
