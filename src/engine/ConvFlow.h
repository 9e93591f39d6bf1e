#pragma once
// Spline coupling flow of the stochastic duration predictor, inverse
// direction only: channel 0 passes through; channel 1 goes through the
// inverse of a monotonic rational-quadratic spline on (-5, 5), identity
// outside, whose bins and slopes are predicted from channel 0 and the
// conditioning features.
//
// Model block: input_conv (1 -> F), the DDSConv block (F channels),
// output_conv (F -> 29: 10 bin widths, 10 bin heights, 9 inner slopes).
#include "ModelReader.h"
#include "matrix.h"

struct ConvFlowState;

class ConvFlow {
 public:
  static constexpr int kBins = 10;
  static constexpr float kTailBound = 5.0f;

  explicit ConvFlow(ModelReader& in);
  ~ConvFlow();
  ConvFlow(const ConvFlow&) = delete;
  ConvFlow& operator=(const ConvFlow&) = delete;

  // z: 2 x T (channels in rows); c: T x F. Returns T x 2 (frames in rows):
  // column 0 is z's row 0, column 1 the spline inverse of row 1.
  MatrixXf forward(const MatrixXf& z, const MatrixXf& c);

  // F, the width of the conditioning features.
  int getFilterChannels() const;

 private:
  ConvFlowState* s_ = nullptr;
};

// Inverse of the rational-quadratic spline with linear tails, row by row.
// x: T x 1; widths, heights: T x K unnormalised; slopes: T x (K - 1)
// unnormalised inner knot slopes. Returns T x 1; logdet is resized to T x 1
// and receives the log-determinant of the inverse map (0 in the tails).
MatrixXf unconstrained_rational_quadratic_spline(const MatrixXf& x, const MatrixXf& widths,
                                                 const MatrixXf& heights, const MatrixXf& slopes,
                                                 float tail_bound, MatrixXf& logdet);

// Per row r: (number of knots k with x(r, 0) >= knots(r, k)) - 1, the last
// knot raised by 1e-6 first, so an input on a knot falls in the bin to its
// right and one on the last knot stays in the last bin. knots: T x (K + 1),
// ascending in each row; x: T x 1. Returns T x 1 (from -1 to K).
MatrixXf searchsorted(const MatrixXf& knots, const MatrixXf& x);
