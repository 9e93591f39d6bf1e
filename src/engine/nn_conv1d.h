#pragma once
// One-dimensional convolution, stride 1, with zero padding, dilation, an
// optional depthwise mode and an optional bias.
//
// Model block (floats, counts truncated toward zero):
//   out_channels, in_channels, kernel_size, padding, dilation, bias flag,
//   weight (in_channels * K) x out_channels column by column,
//   bias (out_channels floats, only when the bias flag is 1).
// Row m * in_channels + ch of the weight is tap m of input channel ch.
#include <string>

#include "ModelReader.h"
#include "matrix.h"

struct conv1d_parameter;

class nn_conv1d {
 public:
  // Reads the block; padding and dilation are the stored ones, not depthwise.
  explicit nn_conv1d(ModelReader& in);
  // Reads the block, then replaces padding and dilation; depthwise != 0 makes
  // each channel use its own column of taps (the block's in_channels must be 1).
  nn_conv1d(ModelReader& in, int padding, int dilation, int depthwise);
  // From parameters; weight and bias are copied. A shape that does not fit
  // leaves the layer !ok() (it then yields zero-row outputs).
  nn_conv1d(int in_channels, int out_channels, int kernel_size, int padding, int dilation,
            int bias_flag, const MatrixXf& weight, const MatrixXf& bias);
  ~nn_conv1d();
  nn_conv1d(const nn_conv1d&) = delete;
  nn_conv1d& operator=(const nn_conv1d&) = delete;
  nn_conv1d(nn_conv1d&& other) noexcept;
  nn_conv1d& operator=(nn_conv1d&& other) noexcept;

  // x: T x in_channels (out_channels for a depthwise layer)
  //   -> max(0, T + 2 * padding - dilation * (K - 1)) x out_channels.
  MatrixXf forward(MatrixXf x);
  // Adds the layer's output for x to out, which must already have the
  // output's shape (anything else leaves out unchanged); with
  // input_slope >= 0 the layer reads leaky_relu(x, input_slope). Lets a
  // residual stack accumulate in place, with no activated copy of x.
  void addForward(const MatrixXf& x, float input_slope, MatrixXf& out);
  // The same on channel-major matrices (xt: in_channels x T, out_t:
  // out_channels x L), for layers with hasChannelMajorForm(); chains of such
  // layers then need no transposes between them.
  bool hasChannelMajorForm() const;
  void addForwardChannelMajor(const MatrixXf& xt, float input_slope, MatrixXf& out_t);

  // Output rows for an input of t rows (never negative).
  int output_length(int t) const;
  // Input rows on either side of an output row's own that it reads.
  int reach() const;

  int get_in_channels_num() const;
  int get_out_channels_num() const;
  int get_kernel_size() const;
  int get_padding() const;
  int get_dilation() const;
  bool is_depthwise() const;
  bool has_bias() const;

  // False when the layer was built from parameters that do not fit, or from
  // a block the reader refused; error() then says why.
  bool ok() const;
  const std::string& error() const;

  void print_p();

 private:
  conv1d_parameter* p_ = nullptr;
};
