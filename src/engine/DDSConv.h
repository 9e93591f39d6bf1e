#pragma once
// Stack of dilated depthwise-separable convolutions: per layer a depthwise
// convolution of dilation k^i, layer norm, GELU, a pointwise convolution,
// layer norm, GELU, added to the layer's input.
//
// Model block: layer count L, kernel size k (odd), L depthwise convolutions
// (one input channel per tap; stored padding and dilation are replaced),
// L pointwise convolutions (C -> C), L first norms, L second norms.
#include "ModelReader.h"
#include "matrix.h"

struct DDSConvState;

class DDSConv {
 public:
  explicit DDSConv(ModelReader& in);
  ~DDSConv();
  DDSConv(const DDSConv&) = delete;
  DDSConv& operator=(const DDSConv&) = delete;

  // x: T x C -> T x C. With flag 1, g (T x C) is added to x first; with any
  // other flag g is not read.
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g, int flag);

  // C; 0 for a stack of no layers, which accepts any width.
  int getChannels() const;
  int getLayerCount() const;

 private:
  DDSConvState* s_ = nullptr;
};
