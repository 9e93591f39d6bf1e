#include "iStft.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "hann.h"
#include "parallel.h"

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

  // Every frame windowed, in passes of kChunkFrames frames (the pieces shared
  // among the threads).
  MatrixXf windowed(frames, n_fft);
  const Eigen::Index chunk = std::min(kChunkFrames, frames);
  const auto make = [&] { return MatrixXf(chunk, 2 * bins); };  // real parts, then imaginary
  parallel::forEach(parallel::pieces(frames, chunk), make, [&](int64_t piece, MatrixXf& spectra) {
    const Eigen::Index f0 = piece * chunk;
    const Eigen::Index n = std::min(chunk, frames - f0);
    const auto mag = magnitude.block(f0, 0, n, bins).array();
    const auto phi = phase.block(f0, 0, n, bins).array();
    spectra.topLeftCorner(n, bins) = (phi.cos() * mag).matrix();
    spectra.block(0, bins, n, bins) = (phi.sin() * mag).matrix();
    windowed.middleRows(f0, n).noalias() = spectra.topRows(n) * state_->windowed_basis;
  });

  MatrixXf out(1, samples);
  const Eigen::Index trim = n_fft / 2;
  if (n_fft % hop != 0) {
    // Frame by frame into one column, then divided by the envelope.
    MatrixXf y = MatrixXf::Zero(n_fft + samples, 1), e = MatrixXf::Zero(n_fft + samples, 1);
    for (Eigen::Index i = 0; i < frames; ++i) {
      y.middleRows(i * hop, n_fft) += windowed.row(i).transpose();
      e.middleRows(i * hop, n_fft) += state_->window_sq.transpose();
    }
    normalise(y, e);
    out = y.middleRows(trim, samples).transpose();
    return out;
  }

  // Frame i, viewed as hop-long blocks, covers blocks i .. i + N / hop - 1.
  // With the blocks as rows, each piece of rows sums its frames' blocks
  // from the last block to the first, so every sample is summed as frame 0
  // + frame 1 + ..., then divides by the squared-window envelope summed the
  // same way and writes its samples in order, trimmed by N / 2 at the start.
  const Eigen::Index per_frame = n_fft / hop;
  const Eigen::Index rows = frames + per_frame - 1;
  const Eigen::Index piece_rows = std::min(rows, kChunkFrames);
  const auto make_rows = [&] {
    return std::make_pair(MatrixXf(piece_rows, hop), MatrixXf(piece_rows, hop));
  };
  parallel::forEach(
      parallel::pieces(rows, piece_rows), make_rows,
      [&](int64_t piece, std::pair<MatrixXf, MatrixXf>& buffers) {
        const Eigen::Index a = piece * piece_rows, n = std::min(piece_rows, rows - a);
        auto y = buffers.first.topRows(n);
        auto e = buffers.second.topRows(n);
        y.setZero();
        e.setZero();
        for (Eigen::Index q = per_frame - 1; q >= 0; --q) {
          // Rows p with a <= p < a + n and frame p - q in 0 .. frames - 1.
          const Eigen::Index lo = std::max(a, q), hi = std::min(a + n, q + frames);
          if (hi <= lo) continue;
          y.middleRows(lo - a, hi - lo) += windowed.block(lo - q, q * hop, hi - lo, hop);
          e.middleRows(lo - a, hi - lo).rowwise() += state_->window_sq.segment(q * hop, hop);
        }
        y.array() = (e.array().cast<double>() > 1e-14).select(y.array() / e.array(), y.array());
        for (Eigen::Index p = a; p < a + n; ++p) {
          for (Eigen::Index c = 0; c < hop; ++c) {
            const Eigen::Index at = p * hop + c - trim;
            if (at >= 0 && at < samples) out(0, at) = y(p - a, c);
          }
        }
      });
  return out;
}
