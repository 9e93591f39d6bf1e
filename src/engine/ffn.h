#pragma once
// Position-wise feed-forward block of the attention stack: two convolutions
// with a ReLU between them, each input padded so that the length is kept.
//
// Model block: kernel_size, then the two nn_conv1d blocks.
#include "ModelReader.h"
#include "matrix.h"

struct ffn_parameter;

class FFN {
 public:
  // Refuses (through the reader) convolutions that do not chain or whose
  // padding together with same_padding would change the length.
  explicit FFN(ModelReader& in);
  ~FFN();
  FFN(const FFN&) = delete;
  FFN& operator=(const FFN&) = delete;

  // x: T x in_channels -> T x out_channels.
  MatrixXf forward(const MatrixXf& x);

  int get_in_channels() const;
  int get_out_channels() const;
  bool ok() const;

 private:
  // forward in one pass.
  MatrixXf forwardWhole(const MatrixXf& x);
  ffn_parameter* p_ = nullptr;
};

// x with floor((k - 1) / 2) zero rows before it and floor(k / 2) after it
// (a copy of x for k = 1).
MatrixXf same_padding(const MatrixXf& x, int kernel_size);
