/*
 * Checks the elementwise activations and the two axis operations against exact values, closed
 * forms written in double, and hand-built matrices, and checks that softmax keeps the free
 * dimension of empty shapes. The table cases pass a 1x1 matrix through each operation and compare
 * its single entry, so any callable that maps a matrix to a matrix fits the one loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "nn_activations.h"
#include "nn_softmax.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();

// Wraps a scalar as a 1x1 matrix, so each table case can call an operation and read the result
// back from entry (0, 0).
MatrixXf one(float v) { return MatrixXf::Constant(1, 1, v); }

struct PointCase {
  const char* name;
  // Lambdas fill this slot where an operation takes extra arguments, so nn_leaky_relu and
  // nn_clamp_min fit the one-argument signature.
  std::function<MatrixXf(const MatrixXf&)> op;
  float in;
  float out;
};

TEST(nn_activations, ValuesAtTheEdges) {
  // The default-slope case maps -2 to -0.02, so the slope these cases pin down is 0.01. Softplus
  // at 100 is expected to give infinity, not 100.
  const PointCase cases[] = {
      {"tanh_100_is_one", nn_tanh, 100.0f, 1.0f},
      {"tanh_minus_100_is_minus_one", nn_tanh, -100.0f, -1.0f},
      {"tanh_0", nn_tanh, 0.0f, 0.0f},
      {"tanh_past_exp_overflow", nn_tanh, 1e30f, 1.0f},
      {"sigmoid_0", nn_sigmoid, 0.0f, 0.5f},
      {"softplus_0_is_log2", nn_softplus, 0.0f, std::log(2.0f)},
      {"softplus_overflows", nn_softplus, 100.0f, kInf},
      {"gelu_0", nn_gelu, 0.0f, 0.0f},
      {"gelu_100", nn_gelu, 100.0f, 100.0f},
      {"relu_negative", nn_relu, -3.0f, 0.0f},
      {"relu_positive", nn_relu, 2.5f, 2.5f},
      {"leaky_default_slope", [](const MatrixXf& x) { return nn_leaky_relu(x); }, -2.0f, -0.02f},
      {"leaky_given_slope", [](const MatrixXf& x) { return nn_leaky_relu(x, 0.1f); }, -2.0f, -0.2f},
      {"clamp_below", [](const MatrixXf& x) { return nn_clamp_min(x, 1e-5f); }, -4.0f, 1e-5f},
      {"clamp_at_bound", [](const MatrixXf& x) { return nn_clamp_min(x, 1e-5f); }, 1e-5f, 1e-5f},
  };
  for (const PointCase& c : cases) {
    // Labels a failure with the case name, since every case reaches the same EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(c.op(one(c.in))(0, 0), c.out);
  }
}

TEST(nn_activations, TanhAndGeluFollowTheirClosedForms) {
  MatrixXf x(2, 4);
  x << -3.0f, -0.5f, 0.25f, 1.0f, 2.0f, 5.0f, -7.5f, 0.001f;
  const MatrixXf t = nn_tanh(x);
  const MatrixXf g = nn_gelu(x);
  const MatrixXf s = nn_sigmoid(x);
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const double v = x(i);
    EXPECT_NEAR(t(i), std::tanh(v), 2e-6) << v;
    // u is the argument of the tanh approximation. At v = 1 it is 0.797885 * 1.044715, about
    // 0.8336.
    const double u = std::sqrt(2.0 / M_PI) * (v + 0.044715 * v * v * v);
    EXPECT_NEAR(g(i), 0.5 * v * (1.0 + std::tanh(u)), 2e-6) << v;
    EXPECT_NEAR(s(i), 1.0 / (1.0 + std::exp(-v)), 1e-7) << v;
  }
}

TEST(nn_activations, SignedZeroAndNanPassReluUnchanged) {
  MatrixXf x(1, 3);
  x << 0.0f, -0.0f, std::nanf("");
  // All three variants must return +0 as 0, keep the sign bit of -0, and pass NaN through.
  for (const MatrixXf& y : {nn_relu(x), nn_leaky_relu(x), nn_leaky_relu(x, 0.1f)}) {
    EXPECT_EQ(y(0, 0), 0.0f);
    EXPECT_TRUE(std::signbit(y(0, 1)));
    EXPECT_TRUE(std::isnan(y(0, 2)));
  }
}

TEST(nn_activations, CumsumAndFlipFollowTheirAxes) {
  MatrixXf x(2, 3);
  x << 1, 2, 3, 4, 5, 6;
  MatrixXf along_rows(2, 3);
  along_rows << 1, 3, 6, 4, 9, 15;
  MatrixXf down_columns(2, 3);
  down_columns << 1, 2, 3, 5, 7, 9;
  // Axis 1 sums along each row (1, 1+2, 1+2+3). Axis 0 sums down each column, so 4 becomes 1+4 =
  // 5. A one-row matrix is its own cumsum down columns.
  EXPECT_EQ(nn_cumsum(x, 1), along_rows);
  EXPECT_EQ(nn_cumsum(x, 0), down_columns);
  EXPECT_EQ(nn_cumsum(x.topRows(1), 0), x.topRows(1));

  MatrixXf columns_reversed(2, 3);
  columns_reversed << 3, 2, 1, 6, 5, 4;
  MatrixXf rows_reversed(2, 3);
  rows_reversed << 4, 5, 6, 1, 2, 3;
  EXPECT_EQ(nn_flip(x, 1), columns_reversed);
  EXPECT_EQ(nn_flip(x, 0), rows_reversed);
  // Axis 2 is expected to reverse rows, as axis 0 does.
  EXPECT_EQ(nn_flip(x, 2), rows_reversed);
}

TEST(nn_activations, EmptyMatricesStayEmpty) {
  const MatrixXf none(0, 4);
  EXPECT_EQ(nn_tanh(none).rows(), 0);
  EXPECT_EQ(nn_cumsum(none, 0).cols(), 4);
  EXPECT_EQ(nn_flip(none, 1).cols(), 4);
  // Softmax must keep the 4 columns of a 0x4 input and the 3 rows of a 3x0 one.
  EXPECT_EQ(nn_softmax(none, 0).cols(), 4);
  EXPECT_EQ(nn_softmax(MatrixXf(3, 0), 0).rows(), 3);
}

}  // namespace
