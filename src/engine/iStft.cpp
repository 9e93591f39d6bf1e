#include "iStft.h"

#include <algorithm>
#include <cmath>

#include "hann.h"

struct iStftState {
  int fft_size;
  int hop_size;
  int window_size;
  // Windowed real inverse DFT as one matrix, 2(N/2 + 1) x N: a row of the
  // real parts of bins 0..N/2 followed by their imaginary parts, times this
  // matrix, is the windowed frame. Only those bins enter a real inverse
  // transform, so the mirrored upper half of the spectrum needs no storage.
  MatrixXf windowed_basis;
  Eigen::RowVectorXf window_sq;  // N entries of hann_w_pow
};

namespace {

// Frames transformed per pass: keeps the spectra and frames of one pass in
// cache and the buffers' size independent of the length.
constexpr Eigen::Index kChunkFrames = 512;

// x[n] = (1/N) (Re X0 + (-1)^n Re X[N/2] + 2 sum_k (Re Xk cos - Im Xk sin)),
// times w[n]; built in double precision and rounded once.
MatrixXf windowedInverseDft(int n_fft) {
  const int half = n_fft / 2;
  const int bins = half + 1;
  MatrixXf basis(2 * bins, n_fft);
  const double two_pi = 2.0 * 3.14159265358979323846;
  for (int k = 0; k < bins; ++k) {
    // Bin 0 and, for even N, the Nyquist bin have no mirrored partner.
    const bool single = (k == 0) || (n_fft % 2 == 0 && k == half);
    const double gain = single ? 1.0 : 2.0;
    for (int n = 0; n < n_fft; ++n) {
      const double angle = two_pi * static_cast<double>(k) * n / n_fft;
      const double w = hann_w[n] / static_cast<double>(n_fft);
      basis(k, n) = static_cast<float>(gain * std::cos(angle) * w);
      basis(bins + k, n) = single ? 0.0f : static_cast<float>(-gain * std::sin(angle) * w);
    }
  }
  return basis;
}

// Divides by the envelope only where it is not vanishingly small (the edges).
void normalise(MatrixXf& y, const MatrixXf& e) {
  y.array() = (e.array().cast<double>() > 1e-14).select(y.array() / e.array(), y.array());
}

}  // namespace

iStft::iStft(int fft_size, int hop_size, int window_size)
    : state_(new iStftState{fft_size, hop_size, window_size, MatrixXf(), Eigen::RowVectorXf()}) {
  if (fft_size >= 1 && fft_size <= kHannLength) {
    state_->windowed_basis = windowedInverseDft(fft_size);
    state_->window_sq = Eigen::Map<const Eigen::RowVectorXf>(hann_w_pow, fft_size);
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
  // magnitude, phase: F x B -> 1 x (F - 1) * hop.
  const int n_fft = state_->fft_size;
  const int hop = state_->hop_size;
  const Eigen::Index frames = magnitude.rows();
  const Eigen::Index bins_given = magnitude.cols();
  if (!accepts(n_fft, hop, static_cast<int>(bins_given)) || phase.rows() < frames ||
      phase.cols() < bins_given || frames < 2) {
    return MatrixXf(1, 0);  // one frame (or none) leaves nothing after the trim
  }
  const int bins = n_fft / 2 + 1;
  const Eigen::Index samples = (frames - 1) * hop;

  // Frame i, viewed as hop-long blocks, covers blocks i .. i + N / hop - 1;
  // with the blocks as rows of y, block q of every frame of a pass lands in
  // one column-wise add. Other hops add frame by frame.
  const bool whole_blocks = n_fft % hop == 0;
  const Eigen::Index blocks_per_frame = whole_blocks ? n_fft / hop : 0;
  MatrixXf y = whole_blocks ? MatrixXf::Zero(frames + blocks_per_frame - 1, hop)
                            : MatrixXf::Zero(n_fft + samples, 1);

  const Eigen::Index chunk = std::min(kChunkFrames, frames);
  MatrixXf spectra(chunk, 2 * bins);  // real parts, then imaginary parts
  MatrixXf windowed(chunk, n_fft);
  // Passes in frame order, and within a pass the blocks from the last to the
  // first, so every sample is summed as frame 0 + frame 1 + ...
  for (Eigen::Index f0 = 0; f0 < frames; f0 += chunk) {
    const Eigen::Index n = std::min(chunk, frames - f0);
    const auto mag = magnitude.block(f0, 0, n, bins).array();
    const auto phi = phase.block(f0, 0, n, bins).array();
    spectra.topLeftCorner(n, bins) = (phi.cos() * mag).matrix();
    spectra.block(0, bins, n, bins) = (phi.sin() * mag).matrix();
    windowed.topRows(n).noalias() = spectra.topRows(n) * state_->windowed_basis;
    if (whole_blocks) {
      for (Eigen::Index q = blocks_per_frame - 1; q >= 0; --q)
        y.middleRows(f0 + q, n) += windowed.block(0, q * hop, n, hop);
    } else {
      for (Eigen::Index i = 0; i < n; ++i)
        y.middleRows((f0 + i) * hop, n_fft) += windowed.row(i).transpose();
    }
  }

  // The squared-window envelope, overlap-added the same way.
  MatrixXf e = MatrixXf::Zero(y.rows(), y.cols());
  if (whole_blocks) {
    for (Eigen::Index q = blocks_per_frame - 1; q >= 0; --q)
      e.middleRows(q, frames).rowwise() += state_->window_sq.segment(q * hop, hop);
  } else {
    for (Eigen::Index i = 0; i < frames; ++i)
      e.middleRows(i * hop, n_fft) += state_->window_sq.transpose();
  }
  normalise(y, e);

  // Back to sample order (block-major) and trimmed by N / 2 at the start.
  const MatrixXf flat = y.transpose();
  return Eigen::Map<const Eigen::RowVectorXf>(flat.data() + n_fft / 2, samples);
}
