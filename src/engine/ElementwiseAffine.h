#pragma once
// Per-channel affine flow, inverse direction: (x - shift) * exp(-log_scale).
//
// Model block: `channels` shift values, then `channels` log-scale values;
// the channel count comes from the caller, not the block.
#include "ModelReader.h"
#include "matrix.h"

struct ElementwiseAffineState;

class ElementwiseAffine {
 public:
  ElementwiseAffine(ModelReader& in, int channels);
  ~ElementwiseAffine();
  ElementwiseAffine(const ElementwiseAffine&) = delete;
  ElementwiseAffine& operator=(const ElementwiseAffine&) = delete;

  // x: T x channels -> T x channels.
  MatrixXf forward(const MatrixXf& x);

  int getChannels() const;

 private:
  ElementwiseAffineState* s_ = nullptr;
};
