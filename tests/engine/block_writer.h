#pragma once
// Writes model blocks for the module tests in the stored layout, with either
// given or patterned weights: convolutions, transposed convolutions, layer
// norms, attention layers and stacks, and the duration and decoder pieces.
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

// weight: (in * k) x out; bias: 1 x out, written only under a flag of 1
// (any other flag means no bias).
inline void conv(std::vector<float>& v, int in, int out, int k, int pad, int dil,
                 const MatrixXf& weight, const MatrixXf& bias, float bias_flag) {
  v.insert(v.end(), {float(out), float(in), float(k), float(pad), float(dil), bias_flag});
  put(v, weight);
  if (bias_flag == 1.0f) put(v, bias);
}

// bias: 1 x out or empty for none.
inline void conv(std::vector<float>& v, int in, int out, int k, int pad, int dil,
                 const MatrixXf& weight, const MatrixXf& bias = MatrixXf()) {
  conv(v, in, out, k, pad, dil, weight, bias, bias.size() > 0 ? 1.0f : 0.0f);
}

inline void conv(std::vector<float>& v, int in, int out, int k, int pad, int dil, float seed) {
  conv(v, in, out, k, pad, dil, pattern(in * k, out, seed), pattern(1, out, seed + 0.5f, 0.1f));
}

// A length-keeping convolution (odd k, padding (k - 1) * dil / 2).
inline void sameConv(std::vector<float>& v, int in, int out, int k, int dil, float seed) {
  conv(v, in, out, k, (k - 1) * dil / 2, dil, seed);
}

// weight: in x (k * out), column k + K * o; bias as for conv.
inline void tconv(std::vector<float>& v, int in, int out, int k, int stored_pad, int dil,
                  int stored_stride, const MatrixXf& weight, const MatrixXf& bias,
                  float bias_flag) {
  v.insert(v.end(), {float(out), float(in), float(k), float(stored_pad), float(dil), bias_flag,
                     float(stored_stride)});
  put(v, weight);
  if (bias_flag == 1.0f) put(v, bias);
}

inline void tconv(std::vector<float>& v, int in, int out, int k, int stored_pad, int stored_stride,
                  const MatrixXf& weight, const MatrixXf& bias = MatrixXf()) {
  tconv(v, in, out, k, stored_pad, 1, stored_stride, weight, bias, bias.size() > 0 ? 1.0f : 0.0f);
}

inline void tconv(std::vector<float>& v, int in, int out, int k, float seed) {
  tconv(v, in, out, k, 99, 99, pattern(in, k * out, seed), pattern(1, out, seed + 0.5f, 0.1f));
}

inline void layerNorm(std::vector<float>& v, int n, float seed) {
  v.push_back(float(n));
  put(v, (pattern(1, n, seed, 0.2f).array() + 1.0f).matrix());
  put(v, pattern(1, n, seed + 0.3f, 0.2f));
}

// A relative-position attention layer: channels, a reserved 0, heads and
// window, the key and value embeddings of (2 * window + 1) x (channels /
// heads) when window != 0, then the query, key, value and output
// projections.
inline void attention(std::vector<float>& v, int channels, int heads, int window, float seed) {
  v.insert(v.end(), {float(channels), 0.0f, float(heads), float(window)});
  if (window != 0) {
    const int rows = 2 * window + 1;
    const int cols = channels / heads;
    for (int e = 0; e < 2; ++e) {
      v.insert(v.end(), {float(rows), float(cols)});
      put(v, pattern(rows, cols, seed + 3.0f * e, 0.5f));
    }
  }
  for (int i = 0; i < 4; ++i) conv(v, channels, channels, 1, 0, 1, seed + 7.0f * i);
}

// A feed-forward block: kernel, then two unpadded convolutions.
inline void ffn(std::vector<float>& v, int channels, int filter, int k, float seed) {
  v.push_back(float(k));
  conv(v, channels, filter, k, 0, 1, seed);
  conv(v, filter, channels, k, 0, 1, seed + 2.0f);
}

// An attention stack: layer count, then the attention layers, their norms,
// the feed-forward blocks and theirs, each kind for every layer in turn.
inline void stack(std::vector<float>& v, int layers, int channels, int heads, int window,
                  int filter, int k, float seed) {
  v.push_back(float(layers));
  for (int i = 0; i < layers; ++i) attention(v, channels, heads, window, seed + i);
  for (int i = 0; i < layers; ++i) layerNorm(v, channels, seed + 10.0f + i);
  for (int i = 0; i < layers; ++i) ffn(v, channels, filter, k, seed + 20.0f + i);
  for (int i = 0; i < layers; ++i) layerNorm(v, channels, seed + 30.0f + i);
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

inline MatrixXf identity(int n, float scale = 1.0f) { return MatrixXf::Identity(n, n) * scale; }

}  // namespace blocks
