#pragma once
// Common base of the duration predictors, so the model header can choose
// the stochastic or the fixed one.
#include "matrix.h"

class DurationPredictor_base {
 public:
  virtual ~DurationPredictor_base() {}

  // x: phones x text channels; g: the speaker row or empty. Returns one
  // log-duration per phone in column 0.
  virtual MatrixXf forward(const MatrixXf& x, const MatrixXf& g, float noise_scale) = 0;

  // Turns the speaker conditioning on (flag 1, with the table's width) or
  // off; called once, before any forward.
  virtual void setMSSpk(int flag, int width) = 0;

  // Channels the predictor expects in x; 0 (the default) means not known.
  virtual int getInputChannels() const { return 0; }

  // in_channels of the speaker convolution; 0 when the predictor holds none.
  virtual int getSpeakerChannels() const { return 0; }
};
