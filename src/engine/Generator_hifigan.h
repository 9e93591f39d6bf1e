#pragma once
// HiFi-GAN decoder: an input convolution, up-sampling stages of a transposed
// convolution followed by the mean of several residual blocks, and an output
// convolution with tanh.
//
// Model block: n_up, the n_up up-sampling rates, a reserved value, n_k and
// n_k up-sampling kernel sizes (n_k >= n_up), n_rk and n_rk residual kernel
// sizes, n_rd and 3 * n_rd residual dilations (only n_rk is used), then the
// input convolution, n_up transposed convolutions, n_up * n_rk residual
// blocks (stage by stage), the output convolution and, for multi_speaker 1,
// the speaker convolution.
#include "Generator_base.h"
#include "ModelReader.h"
#include "UpsampleStack.h"
#include "matrix.h"

struct Generator_hifiGanState;

class Generator_hifiGan : public Generator_base {
 public:
  // Largest product of the up-sampling rates accepted; real decoders use a
  // few hundred, this keeps the output of a long text within memory.
  static constexpr int kMaxUpsampling = UpsampleStack::kMaxUpsampling;

  Generator_hifiGan(ModelReader& in, int multi_speaker);
  ~Generator_hifiGan() override;
  Generator_hifiGan(const Generator_hifiGan&) = delete;
  Generator_hifiGan& operator=(const Generator_hifiGan&) = delete;

  // x: T x latent channels; g: 1 x speaker width, read only for
  // multi_speaker 1. Returns L x output channels (L = T * product of the
  // rates for length-keeping kernels), each value in [-1, 1].
  MatrixXf forward(const MatrixXf& x, const MatrixXf& g) override;

  int getInputChannels() const override;
  int getSpeakerChannels() const override;
  // Output rows for an input of t rows.
  int64_t outputLength(int64_t t) const override;
  int contextFrames() const override;

 private:
  Generator_hifiGanState* s_ = nullptr;
};
