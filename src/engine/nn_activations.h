#pragma once
// Element-wise operations of the layer library. Each takes its input by
// constant reference and returns a new matrix of the same shape.
#include "matrix.h"
#include "nn_softmax.h"

// 0 where x < 0, else x (0, -0 and NaN pass unchanged).
MatrixXf nn_relu(const MatrixXf& x);
// x * slope where x < 0, else x.
MatrixXf nn_leaky_relu(const MatrixXf& x, float slope);
// The same for one value, for layers that apply it while copying.
inline float nn_leaky_relu(float v, float slope) { return v < 0.0f ? v * slope : v; }
// Slope 0.01.
MatrixXf nn_leaky_relu(const MatrixXf& x);
// bound where x < bound, else x.
MatrixXf nn_clamp_min(const MatrixXf& x, float bound);
// 1 / (exp(-x) + 1).
MatrixXf nn_sigmoid(const MatrixXf& x);
// (E+ - E-) / max(E+ + E-, 1e-8) with E+ = exp(x), E- = exp(-x), and an
// exponential that overflows replaced by 1e10.
MatrixXf nn_tanh(const MatrixXf& x);
// Tanh approximation: 0.5 * x * (1 + nn_tanh(0.7978846 * (x + 0.044715 * x^3))).
MatrixXf nn_gelu(const MatrixXf& x);
// log(exp(x) + 1), without a linear cut-over (overflows to +inf above ~88.7).
MatrixXf nn_softplus(const MatrixXf& x);
// axis 0: running sum down each column; any other axis: along each row.
MatrixXf nn_cumsum(const MatrixXf& x, int axis);
// axis 1: column order reversed; any other axis: row order reversed.
MatrixXf nn_flip(const MatrixXf& x, int axis);
