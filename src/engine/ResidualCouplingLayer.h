#pragma once
// One coupling layer of the flow, inverse direction only: keeps the first
// half of the channels and subtracts from the second half a shift predicted
// from the first.
//
// Model block: input_conv (h -> H), the WN block, output_conv (H -> h).
#include "ModelReader.h"
#include "matrix.h"

struct ResidualCouplingLayerState;

class ResidualCouplingLayer {
 public:
  ResidualCouplingLayer(ModelReader& in, int dilation_rate, int multi_speaker);
  ~ResidualCouplingLayer();
  ResidualCouplingLayer(const ResidualCouplingLayer&) = delete;
  ResidualCouplingLayer& operator=(const ResidualCouplingLayer&) = delete;

  // x: T x c with c / 2 == getHalfChannels() -> T x c; for odd c the last
  // column comes out 0.
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g);

  // h, the channels kept and the channels shifted.
  int getHalfChannels() const;
  // in_channels of the WN's speaker convolution; 0 when there is none.
  int getSpeakerChannels() const;
  // Frames on either side of a frame that its output can depend on.
  int contextFrames() const;

 private:
  ResidualCouplingLayerState* s_ = nullptr;
};
