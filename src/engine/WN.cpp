/*
 * Computes the gated dilated-convolution stack used inside the flow, from T x H rows to T x H
 * rows. The constructor reads the layer and kernel counts, and the dilation grows by dilation_rate
 * from layer to layer. It then reads the gate convolutions, the residual-and-skip convolutions
 * and, for multi_speaker 1, a speaker convolution, and checks every shape once all reads have
 * succeeded. forward passes a residual stream through the layers while adding each layer's skip
 * part into the output. contextFrames sums the reach of all the convolutions for windowed runs.
 */
#include "WN.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nn_activations.h"
#include "nn_conv1d.h"

struct WNState {
  int multi_speaker = 0;  // 1: speaker_conv is held and used
  int layer_count = 0;
  int hidden_channels = 0;  // H; 0 when there are no layers
  int kernel_size = 0;
  std::vector<std::unique_ptr<nn_conv1d>> gate_convs;      // H -> 2H
  std::vector<std::unique_ptr<nn_conv1d>> res_skip_convs;  // H -> 2H, the last H -> H
  std::unique_ptr<nn_conv1d> speaker_conv;                 // width -> >= 2H * L
};

namespace {

std::string layerName(const char* what, int i) {
  return std::string("flow WN ") + what + " convolution " + std::to_string(i);
}

void checkConv(ModelReader& in, const nn_conv1d& conv, int in_channels, int out_channels,
               const std::string& name) {
  in.check(conv.get_in_channels_num() == in_channels && conv.get_out_channels_num() == out_channels,
           name + " maps " + std::to_string(conv.get_in_channels_num()) + " channels to " +
               std::to_string(conv.get_out_channels_num()) + ", expected " +
               std::to_string(in_channels) + " to " + std::to_string(out_channels));
  // A one-frame input giving one frame means the padding keeps the length, the same as it does for
  // T frames.
  in.check(conv.output_length(1) == 1, name + " does not keep the frame count");
}

void checkShapes(ModelReader& in, const WNState& s) {
  const int h = s.hidden_channels;
  for (int i = 0; i < s.layer_count; ++i) {
    checkConv(in, *s.gate_convs[i], h, 2 * h, layerName("gate", i));
    // The last layer has no residual half, so all of its H outputs go to the skip sum.
    const int res_out = i + 1 < s.layer_count ? 2 * h : h;
    checkConv(in, *s.res_skip_convs[i], h, res_out, layerName("residual-and-skip", i));
  }
  if (s.speaker_conv) {
    // Layer i reads speaker columns 2H * i up to 2H * i + 2H - 1, so L layers need at least 2H * L
    // outputs. The product is taken in 64 bits.
    in.check(s.speaker_conv->get_out_channels_num() >= int64_t{2} * h * s.layer_count,
             "flow WN speaker convolution has fewer than 2H * L outputs");
    in.check(s.speaker_conv->output_length(1) >= 1,
             "flow WN speaker convolution gives no row for one speaker vector");
  }
}

}  // namespace

WN::WN(ModelReader& in, int dilation_rate, int multi_speaker) : s_(new WNState) {
  WNState& s = *s_;
  s.multi_speaker = multi_speaker;
  s.layer_count = in.readInt("flow WN layer count");
  s.kernel_size = in.readInt("flow WN kernel size", 1);
  in.check(dilation_rate >= 1, "flow WN dilation rate below 1");
  int64_t dilation = 1;
  for (int i = 0; i < s.layer_count && in.ok(); ++i) {
    // This is dilation * (k - 1) / 2. For example, kernel 5 with rate 2 gives paddings 2, 4 and 8
    // for dilations 1, 2 and 4.
    const int64_t padding = (dilation * s.kernel_size - dilation) / 2;
    s.gate_convs.push_back(
        std::make_unique<nn_conv1d>(in, static_cast<int>(padding), static_cast<int>(dilation), 0));
    // The next layer's dilation must stay a sane int.
    if (i + 1 < s.layer_count) {
      dilation *= dilation_rate;
      // The check also stops the growth before it could overflow.
      in.check(dilation * s.kernel_size <= ModelReader::kMaxCount,
               "flow WN dilation grows too large");
    }
  }
  // H is taken from the first gate convolution, and checkShapes then holds every other convolution
  // to it.
  if (!s.gate_convs.empty()) s.hidden_channels = s.gate_convs[0]->get_in_channels_num();
  for (int i = 0; i < s.layer_count && in.ok(); ++i)
    s.res_skip_convs.push_back(std::make_unique<nn_conv1d>(in));
  // Only the value 1 reads a speaker convolution; any other value reads none.
  if (multi_speaker == 1) s.speaker_conv = std::make_unique<nn_conv1d>(in);
  if (in.ok()) {
    checkShapes(in, s);
  } else {
    s.layer_count = 0;  // never run a half-read stack
  }
}

WN::~WN() { delete s_; }

MatrixXf WN::forward(const MatrixXf& x_in, const MatrixXf& g) {
  // x: T x H -> T x H.
  WNState& s = *s_;
  const int h = s.hidden_channels;
  // The result starts at zero, so a stack with no layers returns T x H zeros.
  MatrixXf out = MatrixXf::Zero(x_in.rows(), x_in.cols());
  if (s.layer_count == 0) return out;
  MatrixXf x = x_in;
  MatrixXf speaker;
  // Only the first row of the speaker convolution's output is kept, and it is added to every
  // frame.
  if (s.speaker_conv) speaker = s.speaker_conv->forward(g).topRows(1);
  // An empty matrix has no rows, so fused_add_tanh_sigmoid_multiply adds nothing.
  const MatrixXf no_condition;
  for (int i = 0; i < s.layer_count; ++i) {
    const MatrixXf a = s.gate_convs[i]->forward(x);
    const MatrixXf acts = s.speaker_conv ? fused_add_tanh_sigmoid_multiply(
                                               a, speaker.middleCols(int64_t{2} * h * i, 2 * h), h)
                                         : fused_add_tanh_sigmoid_multiply(a, no_condition, h);
    const MatrixXf r = s.res_skip_convs[i]->forward(acts);
    if (i + 1 < s.layer_count) {
      // For the layers before the last, the left H columns feed the next layer's input and the
      // right H columns go to the skip sum.
      x += r.leftCols(h);
      out += r.rightCols(h);
    } else {
      out += r;
    }
  }
  return out;
}

int WN::contextFrames() const {
  const WNState& s = *s_;
  int64_t frames = 0;
  for (int i = 0; i < s.layer_count; ++i)
    frames += s.gate_convs[i]->reach() + s.res_skip_convs[i]->reach();
  // Clamped so that a very deep or wide stack reports the largest int rather than wrapping.
  return static_cast<int>(std::min<int64_t>(frames, std::numeric_limits<int>::max()));
}

int WN::getHiddenChannels() const { return s_->hidden_channels; }
int WN::getLayerCount() const { return s_->layer_count; }
int WN::getSpeakerChannels() const {
  return s_->speaker_conv ? s_->speaker_conv->get_in_channels_num() : 0;
}

// Adds row 0 of b to every row of a, if b has a row. It then multiplies tanh of the first n
// columns by the sigmoid of the remaining columns. The product needs those to be n columns as
// well, so a is T x 2n and the result T x n.
MatrixXf fused_add_tanh_sigmoid_multiply(const MatrixXf& a, const MatrixXf& b, int n) {
  MatrixXf u = a;
  if (b.rows() > 0) u.rowwise() += b.row(0);
  const MatrixXf t = nn_tanh(u.leftCols(n));
  const MatrixXf sg = nn_sigmoid(u.rightCols(u.cols() - n));
  return (t.array() * sg.array()).matrix();
}
