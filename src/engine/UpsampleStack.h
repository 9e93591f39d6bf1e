#pragma once
// The up-sampling stack that the HiFi-GAN and the spectral decoders share.
//
// Model block, in two parts around the decoder's input convolution:
//   counts: n_up; the n_up up-sampling rates; a reserved value; n_k and n_k
//     up-sampling kernel sizes (n_k >= n_up); n_rk and n_rk residual kernel
//     sizes; n_rd and 3 * n_rd residual dilations (only n_rk is used);
//   stages: n_up transposed convolutions, then n_up * n_rk residual blocks
//     (stage by stage).
// Stage i: leaky ReLU (0.1), transposed convolution with rate u_i and padding
// floor((k_i - u_i) / 2), then the mean of the stage's residual blocks.
#include <cstdint>
#include <string>

#include "ModelReader.h"
#include "matrix.h"

struct UpsampleStackState;

class UpsampleStack {
 public:
  // Largest product of the up-sampling rates accepted.
  static constexpr int kMaxUpsampling = 1 << 12;

  // `owner` names the decoder in refusal messages.
  explicit UpsampleStack(const std::string& owner);
  ~UpsampleStack();
  UpsampleStack(const UpsampleStack&) = delete;
  UpsampleStack& operator=(const UpsampleStack&) = delete;

  void readCounts(ModelReader& in);
  void readStages(ModelReader& in);
  // Refuses stages that do not chain from `channels` (the input
  // convolution's output); returns the channels of the last stage.
  int checkChain(ModelReader& in, int channels) const;

  // y: T x channels -> T' x last stage's channels.
  MatrixXf forward(MatrixXf y);
  // Rows after the stages for `rows` input rows.
  int64_t outputLength(int64_t rows) const;
  // Adds to `frames` the input frames on either side that the stages let a
  // row depend on; `rate` (rows per frame at the stack's input) becomes the
  // rate at its output.
  void addContext(double& frames, int64_t& rate) const;

  int stageCount() const;
  int residualKernelCount() const;

 private:
  UpsampleStackState* s_ = nullptr;
};
