#pragma once
// Gated, dilated residual stack of the flow's coupling layers, optionally
// conditioned on the speaker vector.
//
// Model block: layer count L, kernel size, L gate convolutions (H -> 2H;
// their stored padding and dilation are replaced), L residual-and-skip
// convolutions (H -> 2H, the last H -> H) and, for multi_speaker 1, the
// speaker convolution (speaker width -> at least 2H * L).
#include "ModelReader.h"
#include "matrix.h"

struct WNState;

class WN {
 public:
  // The gate convolutions of layer i use dilation dilation_rate^i.
  WN(ModelReader& in, int dilation_rate, int multi_speaker);
  ~WN();
  WN(const WN&) = delete;
  WN& operator=(const WN&) = delete;

  // x: T x H -> T x H; g: 1 x speaker width, read only for multi_speaker 1.
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g);

  // H; 0 for a stack of no layers, which accepts any width.
  int getHiddenChannels() const;
  int getLayerCount() const;
  // in_channels of the speaker convolution; 0 when there is none.
  int getSpeakerChannels() const;
  // Frames on either side of a frame that its output can depend on.
  int contextFrames() const;

 private:
  WNState* s_ = nullptr;
};

// tanh(first n columns of u) * sigmoid(the rest), u = a with row 0 of b added
// to every row; a b of no rows adds nothing. a: T x 2n -> T x n.
MatrixXf fused_add_tanh_sigmoid_multiply(const MatrixXf& a, const MatrixXf& b, int n);
