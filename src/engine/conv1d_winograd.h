#pragma once
// The fast form of a one-dimensional convolution (stride 1, zero padding,
// dilation): its taps in groups of three, each group computed with the
// Winograd transform F(4, 3), which gives four outputs of a three-tap
// correlation from six products instead of twelve. Taps beyond the last full
// group are added directly. The products run channel-major (channels x time),
// so every transform step is a contiguous column operation.
//
// The result equals the direct sum within float rounding: the transforms'
// coefficients (1/4, 1/6, 1/12, 1/24 and small integers) cost a few units in
// the last place, far below the 16-bit output step.
#include <vector>

#include "matrix.h"

class conv1d_winograd {
 public:
  // Channel counts below this make the transforms cost more than they save.
  static constexpr int kMinChannels = 16;
  // True for the layers this form serves: not depthwise, three taps or more,
  // at least kMinChannels channels in and out.
  static bool suits(int in_channels, int out_channels, int kernel_size, bool depthwise);

  // weight: (in_channels * kernel_size) x out_channels, row k * in_channels + c
  // holding tap k of input channel c. Only the transformed copy is kept.
  conv1d_winograd(const Eigen::Ref<const MatrixXf>& weight, int in_channels, int out_channels,
                  int kernel_size, int padding, int dilation);
  ~conv1d_winograd();
  conv1d_winograd(const conv1d_winograd&) = delete;
  conv1d_winograd& operator=(const conv1d_winograd&) = delete;

  // out (L x out_channels, L the layer's output length for x's rows) gets
  // the convolution of x (T x in_channels) added; with input_slope >= 0 the
  // convolution reads leaky_relu(x, input_slope) instead of x.
  void addTo(const MatrixXf& x, MatrixXf& out, float input_slope) const;
  // The same with both sides channel-major: xt is in_channels x T, out_t
  // out_channels x L. Saves the two transposes when layers follow each other.
  void addToChannelMajor(const MatrixXf& xt, MatrixXf& out_t, float input_slope) const;

 private:
  // The tiled computation; fill(first_row, count, slab) writes input rows
  // first_row .. first_row + count - 1 channel-major into slab, and
  // emit(t0, y) adds the channel-major outputs y from row t0 on.
  template <typename Fill, typename Emit>
  void run(Eigen::Index rows, Eigen::Index length, Fill fill, Emit emit) const;

  int in_channels_;
  int out_channels_;
  int kernel_size_;
  int padding_;
  int dilation_;
  int groups_;                 // full groups of three taps
  std::vector<MatrixXf> u_t_;  // six matrices, out x (groups * in): G g per group
  MatrixXf tail_t_;            // out x (tail taps * in): the taps after the groups
};
