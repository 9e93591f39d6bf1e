#pragma once
// Layer normalisation across the channels of each row (time step).
//
// Model block: N, gamma (N floats), beta (N floats).
#include "ModelReader.h"
#include "matrix.h"

struct layernorm_parameter;

class nn_layer_norm {
 public:
  explicit nn_layer_norm(ModelReader& in);
  // From parameters; gamma and beta (1 x channels) are copied. Shapes that do
  // not fit leave the layer !ok().
  nn_layer_norm(int channels, const MatrixXf& gamma, const MatrixXf& beta);
  ~nn_layer_norm();
  nn_layer_norm(const nn_layer_norm&) = delete;
  nn_layer_norm& operator=(const nn_layer_norm&) = delete;
  nn_layer_norm(nn_layer_norm&& other) noexcept;
  nn_layer_norm& operator=(nn_layer_norm&& other) noexcept;

  // x: T x channels -> T x channels.
  MatrixXf forward(const MatrixXf& x);

  int get_channels() const;
  bool ok() const;

 private:
  layernorm_parameter* p_ = nullptr;
};
