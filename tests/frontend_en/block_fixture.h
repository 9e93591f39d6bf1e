#pragma once
// English blocks for the tests: the twelve tensors' shapes as a list that a
// case can bend, written in the stored layout with patterned values.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace en_test {

struct Tensor {
  const char* name;
  bool vector;  // stored as n, then n floats (n is `cols`)
  int rows;
  int cols;
};

// Shapes that fit the network: G graphemes x E, hidden H, P phonemes x D, V = 74.
inline std::vector<Tensor> fittingShapes(int G = 29, int E = 3, int H = 2, int P = 74, int D = 4) {
  return {{"encEmbedding", false, G, E},    {"encWeightIh", false, 3 * H, E},
          {"encWeightHh", false, 3 * H, H}, {"encBiasIh", true, 1, 3 * H},
          {"encBiasHh", true, 1, 3 * H},    {"decEmbedding", false, P, D},
          {"decWeightIh", false, 3 * H, D}, {"decWeightHh", false, 3 * H, H},
          {"decBiasIh", true, 1, 3 * H},    {"decBiasHh", true, 1, 3 * H},
          {"fcWeight", false, 74, H},       {"fcBias", true, 1, 74}};
}

inline int64_t weightFloats(const std::vector<Tensor>& shapes) {
  int64_t n = 0;
  for (const Tensor& t : shapes) n += int64_t(t.rows) * t.cols;
  return n;
}

// Values follow a pattern so that every weight matters; `value` overrides
// them (for zero weights).
inline std::vector<float> writeBlock(const std::vector<Tensor>& shapes, float seed = 0.5f,
                                     const float* value = nullptr) {
  std::vector<float> block;
  for (const Tensor& t : shapes) {
    if (t.vector) {
      block.push_back(float(t.cols));
    } else {
      block.push_back(float(t.rows));
      block.push_back(float(t.cols));
    }
    for (int64_t i = 0; i < int64_t(t.rows) * t.cols; ++i) {
      block.push_back(value ? *value : 0.8f * std::sin(seed + 0.37f * float(block.size())));
    }
  }
  return block;
}

// Index of tensor i's first size float.
inline size_t sizeIndex(const std::vector<Tensor>& shapes, size_t i) {
  size_t at = 0;
  for (size_t k = 0; k < i; ++k) {
    at += (shapes[k].vector ? 1 : 2) + size_t(shapes[k].rows) * shapes[k].cols;
  }
  return at;
}

// A raw float32 file as written by the tools (little-endian, like the machine).
inline std::vector<float> readFloatFile(const std::string& path) {
  std::vector<float> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    float v;
    while (std::fread(&v, sizeof v, 1, f) == 1) data.push_back(v);
    std::fclose(f);
  }
  return data;
}

}  // namespace en_test
