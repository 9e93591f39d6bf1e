/*
 * Builds the HiFi-GAN decoder from the model array in block order: rate and kernel counts, input
 * convolution, up-sampling stages, output convolution, then the speaker convolution when
 * multi_speaker is 1. The chain of channel counts is checked only after all of these are read.
 * forward runs the same order: input convolution, the speaker row added to every time row, the
 * up-sampling stack, leaky ReLU, output convolution and tanh. contextFrames and outputLength walk
 * the parts in that order as well, turning reaches and lengths from frames into output rows.
 */
#include "Generator_hifigan.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "UpsampleStack.h"
#include "nn_activations.h"
#include "nn_conv1d.h"

struct Generator_hifiGanState {
  int multi_speaker = 0;  // 1: speaker_conv is held and used
  UpsampleStack stack{"decoder"};
  std::unique_ptr<nn_conv1d> input_conv;
  std::unique_ptr<nn_conv1d> output_conv;
  std::unique_ptr<nn_conv1d> speaker_conv;  // only for multi_speaker 1
};

namespace {

// Channel counts must chain from the input convolution through every stage
// to the output convolution; the speaker row is added after input_conv.
void checkChain(ModelReader& in, const Generator_hifiGanState& s) {
  // The stack starts from the input convolution's output width and returns the width left after
  // its last stage.
  const int channels = s.stack.checkChain(in, s.input_conv->get_out_channels_num());
  in.check(s.output_conv->get_in_channels_num() == channels,
           "decoder output convolution expects " +
               std::to_string(s.output_conv->get_in_channels_num()) + " channels but receives " +
               std::to_string(channels));
  if (s.speaker_conv) {
    in.check(s.speaker_conv->get_out_channels_num() == s.input_conv->get_out_channels_num(),
             "decoder speaker convolution does not give the input convolution's channels");
    // forward takes row 0 of the speaker convolution's output for a one-row g, so that output must
    // have at least one row.
    in.check(s.speaker_conv->output_length(1) >= 1,
             "decoder speaker convolution gives no row for one speaker vector");
  }
}

}  // namespace

Generator_hifiGan::Generator_hifiGan(ModelReader& in, int multi_speaker)
    : s_(new Generator_hifiGanState) {
  Generator_hifiGanState& s = *s_;
  s.multi_speaker = multi_speaker;
  s.stack.readCounts(in);
  s.input_conv = std::make_unique<nn_conv1d>(in);
  s.stack.readStages(in);
  s.output_conv = std::make_unique<nn_conv1d>(in);
  if (multi_speaker == 1) s.speaker_conv = std::make_unique<nn_conv1d>(in);
  // Runs only when every read succeeded; otherwise the first failure is already recorded and a
  // later check would add nothing.
  if (in.ok()) checkChain(in, s);
}

Generator_hifiGan::~Generator_hifiGan() { delete s_; }

MatrixXf Generator_hifiGan::forward(const MatrixXf& x, const MatrixXf& g) {
  // x: T x latent channels -> L x output channels.
  Generator_hifiGanState& s = *s_;
  MatrixXf y = s.input_conv->forward(x);
  // Broadcasts the single speaker row over all T rows, which is why its width must match
  // input_conv's output (checked above).
  if (s.speaker_conv) y.rowwise() += s.speaker_conv->forward(g).row(0);
  y = s.stack.forward(std::move(y));
  return nn_tanh(s.output_conv->forward(nn_leaky_relu(y)));
}

int Generator_hifiGan::getInputChannels() const { return s_->input_conv->get_in_channels_num(); }

int Generator_hifiGan::getSpeakerChannels() const {
  return s_->speaker_conv ? s_->speaker_conv->get_in_channels_num() : 0;
}

int Generator_hifiGan::contextFrames() const {
  const Generator_hifiGanState& s = *s_;
  double frames = s.input_conv->reach();
  int64_t rate = 1;
  s.stack.addContext(frames, rate);
  // The output convolution's reach is counted in output rows, so dividing by the total rate turns
  // it into frames: a reach of 3 at rate 256 adds 3/256 of a frame.
  frames += static_cast<double>(s.output_conv->reach()) / rate;
  return wholeFrames(frames);
}

int64_t Generator_hifiGan::outputLength(int64_t t) const {
  // The convolutions take int lengths, so longer inputs saturate at the int maximum instead of
  // wrapping.
  const auto clamp = [](int64_t v) {
    return static_cast<int>(std::min<int64_t>(v, std::numeric_limits<int>::max()));
  };
  const int64_t rows = s_->stack.outputLength(s_->input_conv->output_length(clamp(t)));
  return s_->output_conv->output_length(clamp(rows));
}
