#include "nn_activations.h"

#include <cmath>
#include <limits>

#include "parallel.h"

namespace {

// Values per piece of an element-wise map shared among the threads.
constexpr int64_t kPieceValues = 1 << 14;

// f of every value, in pieces of the storage; each value is computed alone,
// so the pieces do not change it.
template <typename F>
MatrixXf mapped(const MatrixXf& x, F f) {
  MatrixXf out(x.rows(), x.cols());
  const float* src = x.data();
  float* dst = out.data();
  parallel::forRanges(x.size(), kPieceValues, [&](int64_t first, int64_t n) {
    for (int64_t i = first; i < first + n; ++i) dst[i] = f(src[i]);
  });
  return out;
}

// exp as the exponential forms need it: an overflow becomes 1e10.
float capped_exp(float v) {
  const float e = std::exp(v);
  return e == std::numeric_limits<float>::infinity() ? 1e10f : e;
}

float exp_tanh(float v) {
  const float plus = capped_exp(v);
  const float minus = capped_exp(-v);
  return (plus - minus) / std::fmax(plus + minus, 1e-8f);
}

}  // namespace

MatrixXf nn_relu(const MatrixXf& x) {
  return mapped(x, [](float v) { return v < 0.0f ? 0.0f : v; });
}

MatrixXf nn_leaky_relu(const MatrixXf& x, float slope) {
  return mapped(x, [slope](float v) { return nn_leaky_relu(v, slope); });
}

MatrixXf nn_leaky_relu(const MatrixXf& x) { return nn_leaky_relu(x, 0.01f); }

MatrixXf nn_clamp_min(const MatrixXf& x, float bound) {
  return x.unaryExpr([bound](float v) { return v < bound ? bound : v; });
}

MatrixXf nn_sigmoid(const MatrixXf& x) {
  return mapped(x, [](float v) { return 1.0f / (std::exp(-v) + 1.0f); });
}

MatrixXf nn_tanh(const MatrixXf& x) { return mapped(x, &exp_tanh); }

MatrixXf nn_gelu(const MatrixXf& x) {
  return x.unaryExpr([](float v) {
    const float u = std::fma(std::pow(v, 3.0f), 0.044715f, v) * 0.7978846f;
    return ((exp_tanh(u) + 1.0f) * v) * 0.5f;
  });
}

MatrixXf nn_softplus(const MatrixXf& x) {
  return x.unaryExpr([](float v) { return std::log(std::exp(v) + 1.0f); });
}

MatrixXf nn_cumsum(const MatrixXf& x, int axis) {
  MatrixXf out = x;
  if (axis == 0) {
    for (Eigen::Index r = 1; r < out.rows(); ++r) out.row(r) += out.row(r - 1);
  } else {
    for (Eigen::Index c = 1; c < out.cols(); ++c) out.col(c) += out.col(c - 1);
  }
  return out;
}

MatrixXf nn_flip(const MatrixXf& x, int axis) {
  if (axis == 1) return x.rowwise().reverse();
  return x.colwise().reverse();
}
