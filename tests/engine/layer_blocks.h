#pragma once
// Builders of small model blocks for the layer tests: each appends one
// block, in the model file's float layout, to a float vector.
#include <cmath>
#include <vector>

#include "matrix.h"

namespace layer_blocks {

// Deterministic values that differ from element to element.
inline MatrixXf filled(int rows, int cols, float seed, float amplitude = 1.0f) {
  MatrixXf m(rows, cols);
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r)
      m(r, c) = amplitude * std::sin(seed + 0.37f * r + 1.13f * c + 0.011f * r * c);
  return m;
}

inline void append(std::vector<float>& out, const MatrixXf& m) {
  out.insert(out.end(), m.data(), m.data() + m.size());
}

// nn_conv1d with bias; weight (in * k) x out.
inline void conv(std::vector<float>& out, int in, int outs, int k, int padding, float seed,
                 float amplitude = 0.3f) {
  const float head[] = {float(outs), float(in), float(k), float(padding), 1.0f, 1.0f};
  out.insert(out.end(), head, head + 6);
  append(out, filled(in * k, outs, seed, amplitude));
  append(out, filled(1, outs, seed + 5.0f, 0.1f));
}

inline void layer_norm(std::vector<float>& out, int channels, float seed) {
  out.push_back(float(channels));
  append(out, MatrixXf::Ones(1, channels) + filled(1, channels, seed, 0.2f));
  append(out, filled(1, channels, seed + 1.0f, 0.1f));
}

// Relative embeddings of (2 * window + 1) x (channels / heads) when window != 0.
inline void attention(std::vector<float>& out, int channels, int heads, int window, float seed) {
  const float head[] = {float(channels), 0.0f, float(heads), float(window)};
  out.insert(out.end(), head, head + 4);
  if (window != 0) {
    const int rows = 2 * window + 1;
    const int cols = channels / heads;
    for (int e = 0; e < 2; ++e) {
      out.push_back(float(rows));
      out.push_back(float(cols));
      append(out, filled(rows, cols, seed + 3.0f * e, 0.5f));
    }
  }
  for (int i = 0; i < 4; ++i) conv(out, channels, channels, 1, 0, seed + 7.0f * i);
}

inline void ffn(std::vector<float>& out, int channels, int filter, int k, float seed) {
  out.push_back(float(k));
  conv(out, channels, filter, k, 0, seed);
  conv(out, filter, channels, k, 0, seed + 2.0f);
}

inline void stack(std::vector<float>& out, int layers, int channels, int heads, int window,
                  int filter, int k, float seed) {
  out.push_back(float(layers));
  for (int i = 0; i < layers; ++i) attention(out, channels, heads, window, seed + i);
  for (int i = 0; i < layers; ++i) layer_norm(out, channels, seed + 10.0f + i);
  for (int i = 0; i < layers; ++i) ffn(out, channels, filter, k, seed + 20.0f + i);
  for (int i = 0; i < layers; ++i) layer_norm(out, channels, seed + 30.0f + i);
}

}  // namespace layer_blocks
