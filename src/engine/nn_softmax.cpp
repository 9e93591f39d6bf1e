#include "nn_softmax.h"

#include <cmath>

namespace {

bool usable_sum(float s) { return std::isfinite(s) && s > 0.0f; }

// Softmax of one line (a row or a column) with its maximum subtracted.
template <typename Line>
void stable_line(Line out, const Eigen::Ref<const Eigen::RowVectorXf>& in) {
  const float top = in.maxCoeff();
  Eigen::RowVectorXf e = (in.array() - top).unaryExpr([](float v) { return std::exp(v); });
  out = e / e.sum();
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
      if (!usable_sum(sums(r))) stable_line(e.row(r), x.row(r));
    }
  } else {
    const Eigen::RowVectorXf sums = e.colwise().sum();
    e.array().rowwise() /= sums.array();
    for (Eigen::Index c = 0; c < x.cols(); ++c) {
      if (!usable_sum(sums(c))) stable_line(e.col(c).transpose(), x.col(c).transpose());
    }
  }
  return e;
}
