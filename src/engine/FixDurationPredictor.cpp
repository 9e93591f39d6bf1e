/*
 * Reads five layers in a fixed order, plus a speaker convolution when multi_speaker is 1, then
 * checks that their channel counts chain. forward can add a projected speaker row to every phone
 * row. It then runs two stages of convolution, ReLU and norm, and projects to one value per phone.
 * setMSSpk only records the flag and the width; conditioning also needs the speaker convolution
 * that was read at construction.
 */
#include "FixDurationPredictor.h"

#include <memory>
#include <string>
#include <utility>

#include "nn_activations.h"
#include "nn_conv1d.h"
#include "nn_layer_norm.h"

struct FixDurationPredictorState {
  int ms_flag = 0;  // 1: the speaker row is added to x
  // Stored by setMSSpk; forward does not read it.
  int speaker_width = 0;
  std::unique_ptr<nn_conv1d> first_conv;       // d -> F
  std::unique_ptr<nn_layer_norm> first_norm;   // F
  std::unique_ptr<nn_conv1d> second_conv;      // F -> F
  std::unique_ptr<nn_layer_norm> second_norm;  // F
  std::unique_ptr<nn_conv1d> output_conv;      // F -> 1
  std::unique_ptr<nn_conv1d> speaker_conv;     // width -> d; only for multi_speaker 1
};

namespace {

// Checks the chain d -> F -> F -> 1, and that each convolution gives one output row per input row,
// so that forward returns one value per phone.
void checkShapes(ModelReader& in, const FixDurationPredictorState& s) {
  const int filters = s.first_conv->get_out_channels_num();
  in.check(s.first_norm->get_channels() == filters,
           "duration predictor first norm does not match the first convolution's channels");
  in.check(s.second_conv->get_in_channels_num() == filters &&
               s.second_conv->get_out_channels_num() == filters,
           "duration predictor second convolution does not map F channels to F");
  in.check(s.second_norm->get_channels() == filters,
           "duration predictor second norm does not match the filter channels");
  in.check(s.output_conv->get_in_channels_num() == filters,
           "duration predictor output convolution does not take the filter channels");
  in.check(s.first_conv->output_length(1) == 1 && s.second_conv->output_length(1) == 1 &&
               s.output_conv->output_length(1) == 1,
           "duration predictor convolution does not keep one row per phone");
  // The speaker output is added to every row of x, so its channels must equal first_conv's inputs.
  // forward takes its row 0, so it must give at least one row.
  if (s.speaker_conv) {
    in.check(s.speaker_conv->get_out_channels_num() == s.first_conv->get_in_channels_num(),
             "duration predictor speaker convolution does not give the text channels");
    in.check(s.speaker_conv->output_length(1) >= 1,
             "duration predictor speaker convolution gives no row for one speaker vector");
  }
}

}  // namespace

FixDurationPredictor::FixDurationPredictor(ModelReader& in, int multi_speaker)
    : s_(new FixDurationPredictorState) {
  FixDurationPredictorState& s = *s_;
  s.ms_flag = multi_speaker;
  s.first_conv = std::make_unique<nn_conv1d>(in);
  s.first_norm = std::make_unique<nn_layer_norm>(in);
  s.second_conv = std::make_unique<nn_conv1d>(in);
  s.second_norm = std::make_unique<nn_layer_norm>(in);
  s.output_conv = std::make_unique<nn_conv1d>(in);
  // In the block, the speaker convolution follows the output convolution, and it exists only for
  // multi_speaker exactly 1.
  if (multi_speaker == 1) s.speaker_conv = std::make_unique<nn_conv1d>(in);
  // Shapes are checked only after a clean read, when every layer is present.
  if (in.ok()) checkShapes(in, s);
}

FixDurationPredictor::~FixDurationPredictor() { delete s_; }

void FixDurationPredictor::setMSSpk(int flag, int width) {
  s_->ms_flag = flag;
  s_->speaker_width = width;
}

MatrixXf FixDurationPredictor::forward(const MatrixXf& x, const MatrixXf& g, float) {
  // x: n x d -> n x 1. Conditioning needs the speaker convolution, so a flag
  // set on a predictor built without one is ignored.
  FixDurationPredictorState& s = *s_;
  MatrixXf y = x;
  // Only row 0 of the speaker projection is used, and it is broadcast over all n phones. For
  // example, with n = 12 the same d-wide row is added to each of the 12 rows.
  if (s.ms_flag == 1 && s.speaker_conv) y.rowwise() += s.speaker_conv->forward(g).row(0);
  y = s.first_norm->forward(nn_relu(s.first_conv->forward(std::move(y))));
  y = s.second_norm->forward(nn_relu(s.second_conv->forward(std::move(y))));
  return s.output_conv->forward(std::move(y));
}

int FixDurationPredictor::getInputChannels() const { return s_->first_conv->get_in_channels_num(); }

int FixDurationPredictor::getSpeakerChannels() const {
  return s_->speaker_conv ? s_->speaker_conv->get_in_channels_num() : 0;
}
