#pragma once
// Stochastic duration predictor: runs a chain of spline flows and an affine
// flow backwards from scaled noise, conditioned on features of the text
// encoder's output (and the speaker row), to one log-duration per phone.
//
// Model block: n_flows (>= 2), the main affine flow (4 floats), n_flows
// ConvFlow blocks, an auxiliary chain that synthesis never runs (two
// convolutions, a DDSConv, an affine flow, 4 ConvFlows; read and kept so the
// cursor lands right), input_conv (d -> F), output_conv (F -> F), the
// DDSConv (F) and, for multi_speaker 1, speaker_conv (width -> F).
#include "DurationPredictor_base.h"
#include "ModelReader.h"
#include "matrix.h"

struct StochasticDurationPredictorState;

class StochasticDurationPredictor : public DurationPredictor_base {
 public:
  StochasticDurationPredictor(ModelReader& in, int multi_speaker);
  ~StochasticDurationPredictor() override;
  StochasticDurationPredictor(const StochasticDurationPredictor&) = delete;
  StochasticDurationPredictor& operator=(const StochasticDurationPredictor&) = delete;

  // x: n x d; g: 1 x speaker width (used only with the flag set by
  // setMSSpk). Draws 2n numbers from rand_gen on every call, noise scale 0
  // included. Returns n x 1 log-durations.
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g, float noise_scale) override;
  void setMSSpk(int flag, int width) override;

  int getInputChannels() const override;
  int getSpeakerChannels() const override;

 private:
  StochasticDurationPredictorState* s_ = nullptr;
};
