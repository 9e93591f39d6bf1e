#pragma once
// Fixed, purely convolutional duration predictor: two stages of
// convolution, ReLU and layer normalisation, then a projection to one
// log-duration per phone.
//
// Model block: first_conv (d -> F), first_norm (F), second_conv (F -> F),
// second_norm (F), output_conv (F -> 1) and, for multi_speaker 1,
// speaker_conv (speaker width -> d). No header of its own.
#include "DurationPredictor_base.h"
#include "ModelReader.h"
#include "matrix.h"

struct FixDurationPredictorState;

class FixDurationPredictor : public DurationPredictor_base {
 public:
  FixDurationPredictor(ModelReader& in, int multi_speaker);
  ~FixDurationPredictor() override;
  FixDurationPredictor(const FixDurationPredictor&) = delete;
  FixDurationPredictor& operator=(const FixDurationPredictor&) = delete;

  // x: n x d; g: 1 x speaker width (used only with the flag set by
  // setMSSpk). The noise scale is not used. Returns n x 1 log-durations.
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g, float noise_scale) override;
  void setMSSpk(int flag, int width) override;

  int getInputChannels() const override;
  int getSpeakerChannels() const override;

 private:
  FixDurationPredictorState* s_ = nullptr;
};
