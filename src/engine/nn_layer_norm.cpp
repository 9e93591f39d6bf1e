#include "nn_layer_norm.h"

#include <cmath>
#include <utility>

// Heap record of the layer (new/delete: it holds Eigen matrices).
struct layernorm_parameter {
  int channels = 0;
  MatrixXf gamma;  // 1 x channels
  MatrixXf beta;   // 1 x channels
  bool ok = false;
};

namespace {

bool shapes_fit(const layernorm_parameter& p) {
  return p.channels >= 1 && p.gamma.rows() == 1 && p.gamma.cols() == p.channels &&
         p.beta.rows() == 1 && p.beta.cols() == p.channels;
}

// Standard deviation of one row from a two-pass variance in double: used only
// for a row whose single-precision sum of squares overflowed (its variance
// may not even fit a float, its standard deviation does).
float stable_stddev(const MatrixXf& x, Eigen::Index r, double mean) {
  double sum = 0.0;
  for (Eigen::Index c = 0; c < x.cols(); ++c) {
    const double d = static_cast<double>(x(r, c)) - mean;
    sum += d * d;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(x.cols()) + 0.00001));
}

}  // namespace

nn_layer_norm::nn_layer_norm(ModelReader& in) : p_(new layernorm_parameter) {
  p_->channels = in.readInt("layer norm channels", 1);
  p_->gamma = in.readMatrix("layer norm gamma", 1, p_->channels);
  p_->beta = in.readMatrix("layer norm beta", 1, p_->channels);
  p_->ok = in.ok() && shapes_fit(*p_);
}

nn_layer_norm::nn_layer_norm(int channels, const MatrixXf& gamma, const MatrixXf& beta)
    : p_(new layernorm_parameter) {
  p_->channels = channels;
  p_->gamma = gamma;
  p_->beta = beta;
  p_->ok = shapes_fit(*p_);
}

nn_layer_norm::~nn_layer_norm() { delete p_; }

nn_layer_norm::nn_layer_norm(nn_layer_norm&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }

nn_layer_norm& nn_layer_norm::operator=(nn_layer_norm&& other) noexcept {
  std::swap(p_, other.p_);
  return *this;
}

MatrixXf nn_layer_norm::forward(const MatrixXf& x) {
  // x: T x channels -> T x channels, each row normalised on its own.
  const layernorm_parameter& p = *p_;
  const Eigen::Index rows = x.rows();
  const int n = p.channels;
  MatrixXf out(rows, n);
  if (rows == 0 || !p.ok) return out;

  // Row sums accumulate column after column, i.e. in channel order per row.
  const Eigen::VectorXf sums = x.rowwise().sum();
  const Eigen::VectorXf squares = x.array().square().matrix().rowwise().sum();
  const float inv_n = static_cast<float>(1.0 / static_cast<float>(n));
  Eigen::VectorXf mean(rows);
  Eigen::VectorXf stddev(rows);
  for (Eigen::Index r = 0; r < rows; ++r) {
    mean(r) = sums(r) / static_cast<float>(n);
    float var = std::fma(squares(r), inv_n, -(mean(r) * mean(r)));
    if (!std::isfinite(var) && std::isfinite(mean(r))) {
      stddev(r) = stable_stddev(x, r, mean(r));
      continue;
    }
    // Rounding can push the difference of two close values below zero.
    if (var < 0.0f) var = 0.0f;
    stddev(r) = static_cast<float>(std::sqrt(static_cast<double>(var) + 0.00001));
  }
  for (int c = 0; c < n; ++c) {
    const float g = p.gamma(0, c);
    const float b = p.beta(0, c);
    const float* in_col = x.col(c).data();
    float* out_col = out.col(c).data();
    for (Eigen::Index r = 0; r < rows; ++r) {
      out_col[r] = std::fma(g, (in_col[r] - mean(r)) / stddev(r), b);
    }
  }
  return out;
}

int nn_layer_norm::get_channels() const { return p_->channels; }
bool nn_layer_norm::ok() const { return p_ != nullptr && p_->ok; }
