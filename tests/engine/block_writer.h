#pragma once
// Writes model blocks for the module tests: convolution, transposed
// convolution and layer-norm blocks in the stored layout, with either given
// or patterned weights.
#include <cmath>
#include <vector>

#include "matrix.h"

namespace blocks {

// Deterministic weights in [-scale, scale] so every tap and channel matters.
inline MatrixXf pattern(int rows, int cols, float seed, float scale = 0.3f) {
  MatrixXf m(rows, cols);
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) m(r, c) = scale * std::sin(seed + 0.71f * r + 1.37f * c);
  return m;
}

inline void put(std::vector<float>& v, const MatrixXf& m) {
  v.insert(v.end(), m.data(), m.data() + m.size());
}

// weight: (in * k) x out; bias: 1 x out or empty for none.
inline void conv(std::vector<float>& v, int in, int out, int k, int pad, int dil,
                 const MatrixXf& weight, const MatrixXf& bias = MatrixXf()) {
  v.insert(v.end(), {float(out), float(in), float(k), float(pad), float(dil),
                     bias.size() > 0 ? 1.0f : 0.0f});
  put(v, weight);
  put(v, bias);
}

inline void conv(std::vector<float>& v, int in, int out, int k, int pad, int dil, float seed) {
  conv(v, in, out, k, pad, dil, pattern(in * k, out, seed), pattern(1, out, seed + 0.5f, 0.1f));
}

// A length-keeping convolution (odd k, padding (k - 1) * dil / 2).
inline void sameConv(std::vector<float>& v, int in, int out, int k, int dil, float seed) {
  conv(v, in, out, k, (k - 1) * dil / 2, dil, seed);
}

// weight: in x (k * out), column k + K * o.
inline void tconv(std::vector<float>& v, int in, int out, int k, int stored_pad, int stored_stride,
                  const MatrixXf& weight, const MatrixXf& bias = MatrixXf()) {
  v.insert(v.end(), {float(out), float(in), float(k), float(stored_pad), 1.0f,
                     bias.size() > 0 ? 1.0f : 0.0f, float(stored_stride)});
  put(v, weight);
  put(v, bias);
}

inline void tconv(std::vector<float>& v, int in, int out, int k, float seed) {
  tconv(v, in, out, k, 99, 99, pattern(in, k * out, seed), pattern(1, out, seed + 0.5f, 0.1f));
}

inline void layerNorm(std::vector<float>& v, int n, float seed) {
  v.push_back(float(n));
  put(v, (pattern(1, n, seed, 0.2f).array() + 1.0f).matrix());
  put(v, pattern(1, n, seed + 0.3f, 0.2f));
}

// A DDSConv block: layer count, kernel, depthwise convolutions (stored
// padding and dilation are replaced, so nonsense is written there),
// pointwise convolutions, first and second norms.
inline void dds(std::vector<float>& v, int layers, int k, int channels, float seed) {
  v.push_back(float(layers));
  v.push_back(float(k));
  for (int i = 0; i < layers; ++i) conv(v, 1, channels, k, 77, 5, seed + i);
  for (int i = 0; i < layers; ++i) sameConv(v, channels, channels, 1, 1, seed + 0.3f * i);
  for (int i = 0; i < 2 * layers; ++i) layerNorm(v, channels, seed + 0.1f * i);
}

// A ConvFlow block over `filters` channels with patterned weights.
inline void convFlow(std::vector<float>& v, int filters, float seed) {
  sameConv(v, 1, filters, 3, 1, seed);
  dds(v, 2, 3, filters, seed + 0.4f);
  conv(v, filters, 29, 1, 0, 1, pattern(filters, 29, seed + 0.8f), pattern(1, 29, seed + 0.9f));
}

// The up-sampling stack's counts: rates, the reserved value, kernel sizes,
// residual kernel sizes and dilations, each list after its length.
inline void upsampleCounts(std::vector<float>& v, const std::vector<float>& rates, float reserved,
                           const std::vector<float>& up_kernels,
                           const std::vector<float>& res_kernels,
                           const std::vector<float>& res_dilations) {
  v.push_back(float(rates.size()));
  v.insert(v.end(), rates.begin(), rates.end());
  v.push_back(reserved);
  v.push_back(float(up_kernels.size()));
  v.insert(v.end(), up_kernels.begin(), up_kernels.end());
  v.push_back(float(res_kernels.size()));
  v.insert(v.end(), res_kernels.begin(), res_kernels.end());
  v.push_back(float(res_dilations.size() / 3));
  v.insert(v.end(), res_dilations.begin(), res_dilations.end());
}

inline MatrixXf identity(int n, float scale = 1.0f) {
  return MatrixXf::Identity(n, n) * scale;
}

}  // namespace blocks
