#pragma once
// One-dimensional transposed convolution (upsampling by the stride), cropped
// by the padding, with an optional bias.
//
// Model block (floats, counts truncated toward zero):
//   out_channels, in_channels, kernel_size, padding, dilation, bias flag,
//   stride, weight in_channels x (K * out_channels) column by column (column
//   k + K * o is tap k of output channel o), bias (out_channels floats, only
//   when the bias flag is 1).
#include <string>

#include "ModelReader.h"
#include "matrix.h"

struct conv1d_transposed_parameter;

class nn_conv1d_transposed {
 public:
  // Reads the block, then replaces the stored stride and padding.
  nn_conv1d_transposed(ModelReader& in, int stride, int padding);
  // From parameters; weight (in_channels x K * out_channels) and bias are
  // copied. A shape that does not fit leaves the layer !ok().
  nn_conv1d_transposed(int in_channels, int out_channels, int kernel_size, int padding,
                       int dilation, int bias_flag, int stride, const MatrixXf& weight,
                       const MatrixXf& bias);
  ~nn_conv1d_transposed();
  nn_conv1d_transposed(const nn_conv1d_transposed&) = delete;
  nn_conv1d_transposed& operator=(const nn_conv1d_transposed&) = delete;
  nn_conv1d_transposed(nn_conv1d_transposed&& other) noexcept;
  nn_conv1d_transposed& operator=(nn_conv1d_transposed&& other) noexcept;

  // x: T x in_channels -> L x out_channels,
  // L = stride * (T - 1) + dilation * (K - 1) - 2 * padding + 1 (0 when T is 0).
  MatrixXf forward(const MatrixXf& x);

  // Output rows for an input of t rows (never negative).
  int64_t output_length(int64_t t) const;
  // Input rows on either side of the one an output row lies under that can
  // reach it through a tap (a bound, counted in input rows).
  int reach() const;

  int get_in_channels_num() const;
  int get_out_channels_num() const;
  int get_kernel_size() const;
  int get_padding() const;
  int get_dilation() const;
  int get_stride() const;
  bool has_bias() const;

  bool ok() const;
  const std::string& error() const;

 private:
  conv1d_transposed_parameter* p_ = nullptr;
};
