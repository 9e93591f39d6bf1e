#pragma once
// Pseudo-quadrature-mirror synthesis filter bank: merges `a` critically
// sampled sub-band signals into one full-band signal. Band k is up-sampled
// by a (a * sample, then a - 1 zeros) and filtered with the cosine-modulated
// prototype G_k[n] = 2 h[n] cos((2k + 1) (pi / 2a) (n - 30.5) - (-1)^k pi / 4);
// the bands' outputs are summed.
#include "matrix.h"

constexpr int kPrototypeTaps = 63;

// Kaiser-window low-pass prototype (63 taps, cut-off 0.15 pi, beta 9),
// symmetric about tap 31.
extern const float h_filter[kPrototypeTaps];

struct pqmfState;

class pqmf {
 public:
  // num_bands >= 1; any other value builds a bank that yields no samples.
  explicit pqmf(int num_bands);
  ~pqmf();
  pqmf(const pqmf&) = delete;
  pqmf& operator=(const pqmf&) = delete;

  // Y: L x a sub-band samples -> (a * L) x 1 full-band samples,
  // out[t] = sum over bands k and taps n of G_k[n] * P[t + n, k], P being the
  // up-sampled bands with 31 zero rows before and after. A Y with fewer than
  // a columns gives 0 x 1.
  MatrixXf forward(const MatrixXf& Y) const;

  int numBands() const;
  // The synthesis filters, 63 * a rows x 1: row n * a + k holds G_k[n].
  const MatrixXf& filterWeights() const;

 private:
  pqmfState* state_;
};
