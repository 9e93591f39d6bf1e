#include "ffn.h"

#include <cmath>

#include "frame_windows.h"
#include "nn_activations.h"
#include "nn_conv1d.h"

// Heap record of the block.
struct ffn_parameter {
  int kernel_size = 1;
  nn_conv1d* first_conv = nullptr;   // in_channels -> filter channels
  nn_conv1d* second_conv = nullptr;  // filter channels -> out_channels
  bool ok = false;
};

namespace {

// Rows per window on a long input: the two layers' wide temporaries then
// stay a few megabytes, and an input of this many rows still takes one pass.
constexpr Eigen::Index kWindowRows = 1024;

int left_padding(int k) { return static_cast<int>(std::floor((k - 1) * 0.5f)); }
int right_padding(int k) { return static_cast<int>(std::floor(k * 0.5f)); }

// same_padding adds k - 1 rows; the convolution must take exactly that many away.
bool keeps_length(const nn_conv1d& conv, int k) {
  return conv.ok() && !conv.is_depthwise() &&
         int64_t{left_padding(k)} + right_padding(k) + 2 * int64_t{conv.get_padding()} ==
             int64_t{conv.get_dilation()} * (conv.get_kernel_size() - 1);
}

}  // namespace

MatrixXf same_padding(const MatrixXf& x, int kernel_size) {
  if (kernel_size <= 1) return x;
  const int left = left_padding(kernel_size);
  const int right = right_padding(kernel_size);
  MatrixXf padded(x.rows() + left + right, x.cols());
  padded.topRows(left).setZero();
  padded.middleRows(left, x.rows()) = x;
  padded.bottomRows(right).setZero();
  return padded;
}

FFN::FFN(ModelReader& in) : p_(new ffn_parameter) {
  // Bounded so that the padding rows stay a small multiple of any model's kernel.
  p_->kernel_size = in.readInt("feed-forward kernel size", 1, 1 << 16);
  p_->first_conv = new nn_conv1d(in);
  p_->second_conv = new nn_conv1d(in);
  in.check(p_->first_conv->get_out_channels_num() == p_->second_conv->get_in_channels_num(),
           "feed-forward convolutions do not chain");
  in.check(keeps_length(*p_->first_conv, p_->kernel_size) &&
               keeps_length(*p_->second_conv, p_->kernel_size),
           "feed-forward convolutions do not keep the length with their kernel size");
  p_->ok = in.ok();
}

FFN::~FFN() {
  delete p_->second_conv;
  delete p_->first_conv;
  delete p_;
}

MatrixXf FFN::forward(const MatrixXf& x) {
  // x: T x in_channels -> T x out_channels. A row's output reads the rows
  // within both convolutions' spans of it, so a long input runs in windows.
  if (x.rows() == 0) return MatrixXf(0, p_->second_conv->get_out_channels_num());
  const auto span = [](const nn_conv1d& conv) {
    return int64_t{conv.get_dilation()} * (conv.get_kernel_size() - 1);
  };
  const int64_t context = span(*p_->first_conv) + span(*p_->second_conv);
  if (context > x.rows()) return forwardWhole(x);
  return forwardInWindows(x, kWindowRows, static_cast<int>(context), 1,
                          [this](const MatrixXf& rows) { return forwardWhole(rows); });
}

MatrixXf FFN::forwardWhole(const MatrixXf& x) {
  const MatrixXf hidden = nn_relu(p_->first_conv->forward(same_padding(x, p_->kernel_size)));
  return p_->second_conv->forward(same_padding(hidden, p_->kernel_size));
}

int FFN::get_in_channels() const { return p_->first_conv->get_in_channels_num(); }
int FFN::get_out_channels() const { return p_->second_conv->get_out_channels_num(); }
bool FFN::ok() const { return p_->ok; }
