// GCC 12 reports false "(maybe) uninitialized" values inside its own AVX-512
// intrinsics (the self-initialised __Y of avx512fintrin.h) when Eigen inlines them.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "iStft.h"

#include <cmath>

#include "hann.h"

struct iStftState {
  int fft_size;
  int hop_size;
  int window_size;
  // Windowed real inverse DFT as one matrix, N x 2(N/2 + 1): applied to the
  // stacked real and imaginary parts of bins 0..N/2 it gives the windowed
  // frame. Only those bins enter a real inverse transform, so the mirrored
  // upper half of the spectrum needs no storage.
  MatrixXf windowed_basis;
  Eigen::VectorXf window_sq;  // N entries of hann_w_pow
};

namespace {

// x[n] = (1/N) (Re X0 + (-1)^n Re X[N/2] + 2 sum_k (Re Xk cos - Im Xk sin)),
// times w[n]; built in double precision and rounded once.
MatrixXf windowedInverseDft(int n_fft) {
  const int half = n_fft / 2;
  const int bins = half + 1;
  MatrixXf basis(n_fft, 2 * bins);
  const double two_pi = 2.0 * 3.14159265358979323846;
  for (int k = 0; k < bins; ++k) {
    // Bin 0 and, for even N, the Nyquist bin have no mirrored partner.
    const bool single = (k == 0) || (n_fft % 2 == 0 && k == half);
    const double gain = single ? 1.0 : 2.0;
    for (int n = 0; n < n_fft; ++n) {
      const double angle = two_pi * static_cast<double>(k) * n / n_fft;
      const double w = hann_w[n] / static_cast<double>(n_fft);
      basis(n, k) = static_cast<float>(gain * std::cos(angle) * w);
      basis(n, bins + k) = single ? 0.0f : static_cast<float>(-gain * std::sin(angle) * w);
    }
  }
  return basis;
}

}  // namespace

iStft::iStft(int fft_size, int hop_size, int window_size)
    : state_(new iStftState{fft_size, hop_size, window_size, MatrixXf(), Eigen::VectorXf()}) {
  if (fft_size >= 1 && fft_size <= kHannLength) {
    state_->windowed_basis = windowedInverseDft(fft_size);
    state_->window_sq = Eigen::Map<const Eigen::VectorXf>(hann_w_pow, fft_size);
  }
}

iStft::~iStft() { delete state_; }

int iStft::fftSize() const { return state_->fft_size; }
int iStft::hopSize() const { return state_->hop_size; }
int iStft::windowSize() const { return state_->window_size; }

bool iStft::accepts(int fft_size, int hop_size, int bins) {
  return fft_size >= 1 && fft_size <= kHannLength && hop_size >= 1 && bins <= fft_size &&
         2 * bins >= fft_size + 1;
}

MatrixXf iStft::forward(const MatrixXf& magnitude, const MatrixXf& phase) const {
  const int n_fft = state_->fft_size;
  const int hop = state_->hop_size;
  const Eigen::Index frames = magnitude.rows();
  const Eigen::Index bins_given = magnitude.cols();
  if (!accepts(n_fft, hop, static_cast<int>(bins_given)) || phase.rows() < frames ||
      phase.cols() < bins_given || frames < 2) {
    return MatrixXf(1, 0);  // one frame (or none) leaves nothing after the trim
  }
  const int bins = n_fft / 2 + 1;

  // Spectra, one frame per column: real parts above imaginary parts.
  const Eigen::ArrayXXf mag = magnitude.leftCols(bins).transpose().array();
  const Eigen::ArrayXXf phi = phase.topLeftCorner(frames, bins).transpose().array();
  MatrixXf spectra(2 * bins, frames);
  spectra.topRows(bins) = (phi.cos() * mag).matrix();
  spectra.bottomRows(bins) = (phi.sin() * mag).matrix();
  const MatrixXf windowed = state_->windowed_basis * spectra;  // N x F

  // Overlap-add of the frames and of the squared window, frame by frame in
  // order so every sum is formed as frame 0 + frame 1 + ...
  const Eigen::Index total = n_fft + (frames - 1) * hop;
  Eigen::VectorXf signal, envelope;
  if (n_fft % hop == 0) {
    // Viewed as hop-long blocks, frame i covers blocks i..i + N/hop - 1, so
    // block q of every frame lands in one strided add.
    const Eigen::Index blocks_per_frame = n_fft / hop;
    MatrixXf y = MatrixXf::Zero(hop, frames + blocks_per_frame - 1);
    MatrixXf e = MatrixXf::Zero(hop, frames + blocks_per_frame - 1);
    for (Eigen::Index q = blocks_per_frame - 1; q >= 0; --q) {
      y.middleCols(q, frames) += windowed.middleRows(q * hop, hop);
      e.middleCols(q, frames).colwise() += state_->window_sq.segment(q * hop, hop);
    }
    signal = Eigen::Map<const Eigen::VectorXf>(y.data(), total);
    envelope = Eigen::Map<const Eigen::VectorXf>(e.data(), total);
  } else {
    signal = Eigen::VectorXf::Zero(total);
    envelope = Eigen::VectorXf::Zero(total);
    for (Eigen::Index i = 0; i < frames; ++i) {
      signal.segment(i * hop, n_fft) += windowed.col(i);
      envelope.segment(i * hop, n_fft) += state_->window_sq;
    }
  }

  // Divide only where the envelope is not vanishingly small (the edges).
  const Eigen::ArrayXf y = signal.array();
  const Eigen::ArrayXf e = envelope.array();
  const Eigen::ArrayXf normalised = (e.cast<double>() > 1e-14).select(y / e, y);
  return normalised.segment(n_fft / 2, (frames - 1) * hop).matrix().transpose();
}
