#pragma once
// Residual block of the decoders: layers of two dilated convolutions, each
// preceded by a leaky ReLU (slope 0.1), whose result is added to the input.
//
// Model block: layer count n, then n first convolutions, then n second
// convolutions (convolution blocks, layer 0 first). Every convolution maps
// C channels to C channels and keeps the row count.
#include "ModelReader.h"
#include "matrix.h"

struct ResBlock1State;

class ResBlock1 {
 public:
  explicit ResBlock1(ModelReader& in);
  ~ResBlock1();
  ResBlock1(const ResBlock1&) = delete;
  ResBlock1& operator=(const ResBlock1&) = delete;

  // x: T x C -> T x C.
  MatrixXf forward(const MatrixXf& x);

  // C; 0 for a block of no layers, which passes any input through.
  int getChannels() const;
  int getLayerCount() const;
  // Rows on either side of a row that its output depends on.
  int reach() const;

  // True when every convolution has a channel-major form; forwardChannelMajor
  // then maps xt (C x T) to the block's output, also C x T.
  bool runsChannelMajor() const;
  MatrixXf forwardChannelMajor(const MatrixXf& xt);

 private:
  ResBlock1State* s_ = nullptr;
};
