#include "pqmf.h"

#include <cmath>

#include "parallel.h"

// Tap 7 (and 55) is stored as shipped with the trained models, not as the
// formula rounds it.
const float h_filter[kPrototypeTaps] = {
    8.36595336e-06f,  2.68017848e-05f, 5.05711141e-05f,  6.1348248e-05f,   2.752816e-05f,
    -8.62839952e-05f, -0.00029926846f, -0.000588389521f, -0.000867064635f, -0.000982905854f,
    -0.000747200218f, 8.04087643e-19f, 0.00130001234f,   0.00298798829f,   0.00464603957f,
    0.00563488621f,   0.00522586331f,  0.00282493443f,   -0.00175650988f,  -0.00806073472f,
    -0.0148622207f,   -0.0202404652f,  -0.0218780339f,   -0.0175512321f,   -0.00571474619f,
    0.0139652686f,    0.040284887f,    0.070502162f,     0.100706376f,     0.126503319f,
    0.143873006f,     0.150000006f,    0.143873006f,     0.126503319f,     0.100706376f,
    0.070502162f,     0.040284887f,    0.0139652686f,    -0.00571474619f,  -0.0175512321f,
    -0.0218780339f,   -0.0202404652f,  -0.0148622207f,   -0.00806073472f,  -0.00175650988f,
    0.00282493443f,   0.00522586331f,  0.00563488621f,   0.00464603957f,   0.00298798829f,
    0.00130001234f,   8.04087643e-19f, -0.000747200218f, -0.000982905854f, -0.000867064635f,
    -0.000588389521f, -0.00029926846f, -8.62839952e-05f, 2.752816e-05f,    6.1348248e-05f,
    5.05711141e-05f,  2.68017848e-05f, 8.36595336e-06f};

namespace {

constexpr int kCentre = 31;  // zero rows padded on each side of the up-sampled bands

// Sub-band rows per piece of the synthesis product.
constexpr Eigen::Index kPieceColumns = 4096;

// G_k[n] in single precision, the phase argument as one fused multiply-add.
MatrixXf modulatedFilters(int bands) {
  const float c = static_cast<float>(3.14159265358979323846 / (2.0 * bands));
  const float quarter_pi = 0.7853982f;
  MatrixXf weights(kPrototypeTaps * bands, 1);
  for (int n = 0; n < kPrototypeTaps; ++n) {
    const float t = (static_cast<float>(n) - 30.5f) * c;
    for (int k = 0; k < bands; ++k) {
      const float sign = (k % 2 == 0) ? 1.0f : -1.0f;
      const float arg = std::fma(static_cast<float>(2 * k + 1), t, -(sign * quarter_pi));
      weights(n * bands + k, 0) = 2.0f * h_filter[n] * std::cos(arg);
    }
  }
  return weights;
}

}  // namespace

// Only every a-th row of the up-sampled bands is non-zero, so output sample
// a * r + ph sees sub-band rows r + d through the taps n = 31 - ph + a * d.
// The bank is therefore run as one product with a polyphase weight of
// (taps_per_phase * a) x a, never touching the zeros.
struct pqmfState {
  int num_bands = 0;
  MatrixXf filter_weights;  // (63 * a) x 1, row n * a + k = G_k[n]
  int first_offset = 0;     // lowest d with a tap in some phase (<= 0)
  int offsets = 0;          // number of d values
  // Column ph, row (d - first_offset) * a + k holds G_k[31 - ph + a * d]
  // (0 where that tap lies outside the filter); used transposed.
  MatrixXf polyphase_t;  // a x (offsets * a)
};

pqmf::pqmf(int num_bands) : state_(new pqmfState) {
  if (num_bands < 1) return;
  pqmfState& s = *state_;
  const int a = num_bands;
  s.num_bands = a;
  s.filter_weights = modulatedFilters(a);
  // d ranges over ceil(-31 / a) .. floor((31 + a - 1) / a).
  s.first_offset = -(kCentre / a);
  const int last_offset = (kCentre + a - 1) / a;
  s.offsets = last_offset - s.first_offset + 1;
  s.polyphase_t = MatrixXf::Zero(a, int64_t{s.offsets} * a);
  for (int ph = 0; ph < a; ++ph) {
    for (int d = s.first_offset; d <= last_offset; ++d) {
      const int n = kCentre - ph + a * d;
      if (n < 0 || n >= kPrototypeTaps) continue;
      for (int k = 0; k < a; ++k) {
        s.polyphase_t(ph, int64_t{d - s.first_offset} * a + k) = s.filter_weights(n * a + k, 0);
      }
    }
  }
}

pqmf::~pqmf() { delete state_; }

int pqmf::numBands() const { return state_->num_bands; }
const MatrixXf& pqmf::filterWeights() const { return state_->filter_weights; }

MatrixXf pqmf::forward(const MatrixXf& Y) const {
  // Y: L x a -> (a * L) x 1.
  const pqmfState& s = *state_;
  const int a = s.num_bands;
  const Eigen::Index length = Y.rows();
  if (a < 1 || Y.cols() < a || length == 0) return MatrixXf(0, 1);

  // The up-sampled bands scaled by a, one sub-band row per column, with the
  // rows that the outermost taps reach past either end as zeros.
  const Eigen::Index before = -s.first_offset;
  const Eigen::Index padded_rows = length + s.offsets - 1;
  MatrixXf padded_t = MatrixXf::Zero(a, padded_rows);
  padded_t.middleCols(before, length) = Y.leftCols(a).transpose() * static_cast<float>(a);

  // Column r of this view is sub-band rows r .. r + offsets - 1 stacked, so
  // the windows overlap in memory and nothing is copied.
  const Eigen::Map<const MatrixXf, 0, Eigen::OuterStride<>> windows(
      padded_t.data(), int64_t{s.offsets} * a, length, Eigen::OuterStride<>(a));
  MatrixXf phases(a, length);  // column r holds samples a * r .. a * r + a - 1
  parallel::forRanges(length, kPieceColumns, [&](int64_t first, int64_t n) {
    phases.middleCols(first, n).noalias() = s.polyphase_t * windows.middleCols(first, n);
  });
  return Eigen::Map<const MatrixXf>(phases.data(), a * length, 1);
}
