#pragma once
// Common base of the waveform decoders, so the model header can choose one
// and the synthesizer runs it without knowing which.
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
};
