#include "nn_softmax.h"

#include <cmath>

namespace {

// Below float's normal range the vectorised exp is not exact: the generic one
// (SSE, AVX2, NEON) gives about 2^-128 for every argument under -88.72, and
// even an exact one keeps few bits in subnormals. Each such exponential is
// off by at most 2^-127, so a plain sum of at least n * 2^-102 over a line of
// n values is off by less than a quarter of its last place, and the plain
// form is exact to float rounding. A smaller sum (a line whose maximum lies
// below about -70.7 + ln n) takes the stable form, as does one that overflows.
bool usable_sum(float sum, Eigen::Index n) {
  return std::isfinite(sum) && sum >= static_cast<float>(n) * 0x1p-102f;
}

// Softmax of one line (a row or a column) with its maximum subtracted. The
// sum is taken in double precision: beside the top entry's 1, a long line of
// small ones would lose their last bits in a float sum.
Eigen::RowVectorXf stable_line(const Eigen::Ref<const Eigen::RowVectorXf>& in) {
  const float top = in.maxCoeff();
  const Eigen::RowVectorXf e = (in.array() - top).unaryExpr([](float v) { return std::exp(v); });
  const Eigen::RowVectorXd wide = e.cast<double>();
  return (wide / wide.sum()).cast<float>();
}

}  // namespace

MatrixXf nn_softmax(const MatrixXf& x, int axis) {
  if (x.size() == 0) return x;
  // Eigen's exp is vectorised (within an ulp of std::exp and ten times as
  // fast); attention's scores on a long text are mostly exponentials.
  MatrixXf e = x.array().exp().matrix();
  if (axis == 0) {
    const Eigen::VectorXf sums = e.rowwise().sum();
    e.array().colwise() /= sums.array();
    for (Eigen::Index r = 0; r < x.rows(); ++r) {
      if (!usable_sum(sums(r), x.cols())) e.row(r) = stable_line(x.row(r));
    }
  } else {
    const Eigen::RowVectorXf sums = e.colwise().sum();
    e.array().rowwise() /= sums.array();
    for (Eigen::Index c = 0; c < x.cols(); ++c) {
      if (!usable_sum(sums(c), x.rows())) e.col(c) = stable_line(x.col(c).transpose()).transpose();
    }
  }
  return e;
}
