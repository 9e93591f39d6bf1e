#pragma once
// The normalising flow between the prior sample and the decoder, inverse
// direction only: the stored coupling layers run last to first, each after
// a reversal of the channel order.
//
// Model block: n_flows, a reserved value, then n_flows coupling-layer blocks.
#include "ModelReader.h"
#include "matrix.h"

struct ResidualCouplingBlockState;

class ResidualCouplingBlock {
 public:
  // dilation_rate: growth of the WN gate dilations per layer (1 in every
  // model); multi_speaker 1: every WN holds and uses a speaker convolution.
  ResidualCouplingBlock(ModelReader& in, int dilation_rate, int multi_speaker);
  ~ResidualCouplingBlock();
  ResidualCouplingBlock(const ResidualCouplingBlock&) = delete;
  ResidualCouplingBlock& operator=(const ResidualCouplingBlock&) = delete;

  // x: T x c -> T x c; g: 1 x speaker width, read only for multi_speaker 1.
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g);

  // c / 2 for the c channels the flow accepts (c is 2h or 2h + 1); 0 when
  // there are no layers, which accept any c.
  int getHalfChannels() const;
  // in_channels of the speaker convolutions (equal in every layer); 0 when
  // the flow holds none.
  int getSpeakerChannels() const;
  int getFlowCount() const;
  // Frames on either side of a frame that its output can depend on: the
  // flow computed on a run of frames with this many more on either side
  // gives the run's rows of the whole input's result.
  int contextFrames() const;

 private:
  ResidualCouplingBlockState* s_ = nullptr;
};
