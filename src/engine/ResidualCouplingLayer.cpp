/*
 * Builds one coupling layer from a ModelReader and runs it. The constructor reads three blocks in
 * file order and checks that their channel counts and frame counts chain. forward sends the first
 * half of the columns through input_conv, the WN block (conditioned on g) and output_conv, then
 * subtracts the result from the second half. contextFrames adds up how far each of the three
 * blocks reaches.
 */
#include "ResidualCouplingLayer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "WN.h"
#include "nn_conv1d.h"

// Owned through the raw pointer s_, which the destructor deletes; the class deletes its copy
// operations, so s_ has a single owner.
struct ResidualCouplingLayerState {
  int multi_speaker = 0;
  std::unique_ptr<nn_conv1d> input_conv;   // h -> H
  std::unique_ptr<WN> wn;                  // H -> H
  std::unique_ptr<nn_conv1d> output_conv;  // H -> h: the shift
};

ResidualCouplingLayer::ResidualCouplingLayer(ModelReader& in, int dilation_rate, int multi_speaker)
    : s_(new ResidualCouplingLayerState) {
  ResidualCouplingLayerState& s = *s_;
  s.multi_speaker = multi_speaker;
  // Reading advances the reader's cursor, so these three reads must stay in this order.
  s.input_conv = std::make_unique<nn_conv1d>(in);
  s.wn = std::make_unique<WN>(in, dilation_rate, multi_speaker);
  s.output_conv = std::make_unique<nn_conv1d>(in);
  // After a failed read the blocks may be only partly read, so the shape checks are skipped.
  if (!in.ok()) return;
  const int half = s.input_conv->get_in_channels_num();
  const int hidden = s.input_conv->get_out_channels_num();
  // A WN that reports 0 hidden channels passes this check.
  in.check(s.wn->getHiddenChannels() == 0 || s.wn->getHiddenChannels() == hidden,
           "flow WN has " + std::to_string(s.wn->getHiddenChannels()) +
               " hidden channels, the coupling layer's input convolution gives " +
               std::to_string(hidden));
  in.check(s.output_conv->get_in_channels_num() == hidden &&
               s.output_conv->get_out_channels_num() == half,
           "flow output convolution does not map the hidden channels back to the half");
  // A one-frame input must give one frame, so m has as many rows as x and the subtraction below
  // lines up.
  in.check(s.input_conv->output_length(1) == 1 && s.output_conv->output_length(1) == 1,
           "flow coupling convolution does not keep the frame count");
}

ResidualCouplingLayer::~ResidualCouplingLayer() { delete s_; }

MatrixXf ResidualCouplingLayer::forward(const MatrixXf& x, const MatrixXf& g) {
  // x: T x c -> T x c; columns [0, h) pass, [h, 2h) lose the predicted shift.
  ResidualCouplingLayerState& s = *s_;
  // For 5 columns, half is 2: columns 0–1 pass through, 2–3 are shifted and column 4 stays zero in
  // y.
  const Eigen::Index half = x.cols() / 2;
  const MatrixXf m =
      s.output_conv->forward(s.wn->forward(s.input_conv->forward(x.leftCols(half)), g));
  MatrixXf y = MatrixXf::Zero(x.rows(), x.cols());
  y.leftCols(half) = x.leftCols(half);
  y.middleCols(half, half) = x.middleCols(half, half) - m;
  return y;
}

int ResidualCouplingLayer::getHalfChannels() const { return s_->input_conv->get_in_channels_num(); }
int ResidualCouplingLayer::getSpeakerChannels() const { return s_->wn->getSpeakerChannels(); }

int ResidualCouplingLayer::contextFrames() const {
  const ResidualCouplingLayerState& s = *s_;
  // The sum is taken in 64 bits and clamped to INT_MAX, so three large reaches cannot overflow.
  const int64_t frames =
      int64_t{s.input_conv->reach()} + s.wn->contextFrames() + s.output_conv->reach();
  return static_cast<int>(std::min<int64_t>(frames, std::numeric_limits<int>::max()));
}
