/*
 * Checks iStft, which turns per-frame magnitude and phase into one row of samples, against a
 * step-by-step inverse FFT with overlap-add, and checks the Hann tables it uses. Further tests pin
 * the value of a constant spectrum and show that zero magnitude gives silence. They also show that
 * the window-size argument has no effect and that shapes iStft cannot use give an empty 1 x 0
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <unsupported/Eigen/FFT>
#include <vector>

#include "hann.h"
#include "iStft.h"

namespace {

// The transform step by step with Eigen's FFT: spectrum with the mirrored
// upper half, inverse FFT, window, overlap-add, envelope division, trim.
MatrixXf literalIstft(int n_fft, int hop, const MatrixXf& mag, const MatrixXf& phase) {
  // Frames are the rows and frequency bins the columns of both inputs.
  const int frames = static_cast<int>(mag.rows());
  const int bins = static_cast<int>(mag.cols());
  // Buffer length before trimming: 16 + 39 * 4 = 172 for 40 frames of size 16 with hop 4.
  const int total = n_fft + (frames - 1) * hop;
  std::vector<float> y(total, 0.0f), e(total, 0.0f);
  Eigen::FFT<float> fft;
  for (int i = 0; i < frames; ++i) {
    Eigen::VectorXcf spectrum = Eigen::VectorXcf::Ones(n_fft);
    for (int m = 0; m < bins; ++m) {
      spectrum[m] = std::exp(std::complex<float>(0.0f, phase(i, m))) * mag(i, m);
    }
    // Mirrors the conjugate into the bins not given: with 9 bins and n_fft 16, bin 9 takes bin 7
    // and bin 15 takes bin 1.
    for (int k = bins; k < n_fft; ++k) spectrum[k] = std::conj(spectrum[2 * bins - 2 - k]);
    Eigen::VectorXf x;
    // Eigen's inverse FFT scales its result by 1 / n_fft.
    fft.inv(x, spectrum);
    for (int n = 0; n < n_fft; ++n) {
      y[i * hop + n] += x[n] * hann_w[n];
      // e sums the squared window, so the division below removes the gain of the overlapping
      // windows.
      e[i * hop + n] += hann_w_pow[n];
    }
  }
  MatrixXf out(1, (frames - 1) * hop);
  for (int p = 0; p < total; ++p) {
    // Positions with almost no window weight are left undivided instead of being divided by a
    // value near zero.
    if (static_cast<double>(e[p]) > 1e-14) y[p] /= e[p];
  }
  // Skips n_fft / 2 samples at the start and keeps (frames - 1) * hop, 156 of the 172 above.
  for (int s = 0; s < out.cols(); ++s) out(0, s) = y[n_fft / 2 + s];
  return out;
}

// Norm of the difference relative to the reference; an all-zero reference falls back to the plain
// norm.
double relativeError(const MatrixXf& got, const MatrixXf& want) {
  const double signal = want.norm();
  return (got - want).norm() / (signal > 0 ? signal : 1.0);
}

TEST(hann, TablesAreThePeriodicHannWindowAndItsSquare) {
  for (int n = 0; n < kHannLength; ++n) {
    // sin^2(pi n / 16) is the periodic Hann window of length 16, and its square gives the sin^4
    // table.
    const double s = std::sin(3.14159265358979323846 * n / 16);
    EXPECT_NEAR(hann_w[n], s * s, 1e-7) << n;
    EXPECT_NEAR(hann_w_pow[n], s * s * s * s, 1e-7) << n;
    if (n > 0) {
      EXPECT_EQ(hann_w[n], hann_w[16 - n]) << n;
      EXPECT_EQ(hann_w_pow[n], hann_w_pow[16 - n]) << n;
    }
  }
}

struct IstftCase {
  const char* name;
  int fft_size, hop, bins, frames;
};

// Random spectra through the product form against the literal FFT steps.
TEST(iStft, MatchesTheStepByStepFftTransform) {
  const IstftCase cases[] = {
      {"decoder sizes", 16, 4, 9, 40},
      {"more bins than half the FFT: mirrored bins", 16, 4, 13, 12},
      {"hop not dividing the FFT", 16, 3, 9, 15},
      {"hop equal to the FFT", 16, 16, 9, 5},
      {"small FFT", 8, 2, 5, 9},
      {"FFT not a multiple of 4", 10, 5, 6, 7},
      {"two frames", 16, 4, 9, 2},
      {"long enough for several passes", 16, 4, 9, 1300},
      {"several passes, hop not dividing the FFT", 16, 3, 9, 700},
  };
  // Eigen's Random draws from std::rand, so this seed makes the spectra repeatable.
  std::srand(7);
  for (const auto& c : cases) {
    const MatrixXf mag = MatrixXf::Random(c.frames, c.bins).array().abs() * 3.0f;
    const MatrixXf phase = MatrixXf::Random(c.frames, c.bins) * 3.1415927f;
    iStft istft(c.fft_size, c.hop, c.fft_size);
    const MatrixXf got = istft.forward(mag, phase);
    const MatrixXf want = literalIstft(c.fft_size, c.hop, mag, phase);
    ASSERT_EQ(got.rows(), 1) << c.name;
    ASSERT_EQ(got.cols(), (c.frames - 1) * c.hop) << c.name;
    const double err = relativeError(got, want);
    // Single-precision rounding of a 16-point transform: ~1e-7 per value.
    EXPECT_LT(err, 2e-6) << c.name << ": error RMS / signal RMS = " << err;
  }
}

// Each frame's inverse FFT is a / 16 everywhere. Four overlapping windows sum to 2 and their
// squares to 1.5, so the result is (a / 16) * 2 / 1.5 = a / 12, which is 0.05 for a = 0.6.
TEST(iStft, ConstantBinZeroGivesATwelfthWhereFourFramesOverlap) {
  const float a = 0.6f;
  MatrixXf mag = MatrixXf::Zero(10, 9);
  mag.col(0).setConstant(a);
  const MatrixXf out = iStft(16, 4, 16).forward(mag, MatrixXf::Zero(10, 9));
  // 10 frames with hop 4 give 9 * 4 = 36 samples.
  ASSERT_EQ(out.cols(), 36);
  // Outside the first and last 4 output samples four frames overlap.
  for (int s = 4; s < 32; ++s) EXPECT_NEAR(out(0, s), a / 12, 1e-7) << s;
}

TEST(iStft, ZeroMagnitudeGivesSilenceWhateverThePhase) {
  const MatrixXf phase = MatrixXf::Random(6, 9) * 100.0f;
  // 6 frames give 20 samples; zero magnitude cancels any phase factor exactly.
  const MatrixXf out = iStft(16, 4, 16).forward(MatrixXf::Zero(6, 9), phase);
  ASSERT_EQ(out.cols(), 20);
  EXPECT_EQ(out.cwiseAbs().maxCoeff(), 0.0f);
}

TEST(iStft, WindowSizeDoesNotChangeTheResult) {
  const MatrixXf mag = MatrixXf::Random(8, 9).cwiseAbs();
  const MatrixXf phase = MatrixXf::Random(8, 9);
  // A window size of -3 gives the same samples as 16.
  EXPECT_EQ(iStft(16, 4, 16).forward(mag, phase), iStft(16, 4, -3).forward(mag, phase));
}

struct RefusedCase {
  const char* name;
  int fft_size, hop, mag_rows, mag_cols, phase_rows, phase_cols;
};

TEST(iStft, GivesNoSamplesForFramesItCannotUse) {
  const RefusedCase cases[] = {
      {"one frame", 16, 4, 1, 9, 1, 9},
      {"no frames", 16, 4, 0, 9, 0, 9},
      {"FFT longer than the window tables", 32, 4, 5, 17, 5, 17},
      {"FFT size 0", 0, 4, 5, 1, 5, 1},
      {"hop 0", 16, 0, 5, 9, 5, 9},
      {"bins below half the FFT", 16, 4, 5, 8, 5, 8},
      {"more bins than the FFT", 16, 4, 5, 17, 5, 17},
      {"phase with fewer frames", 16, 4, 5, 9, 4, 9},
      {"phase with fewer bins", 16, 4, 5, 9, 5, 8},
  };
  // Every such case yields 1 x 0 rather than an error or a crash.
  for (const auto& c : cases) {
    const MatrixXf out = iStft(c.fft_size, c.hop, 16)
                             .forward(MatrixXf::Ones(c.mag_rows, c.mag_cols),
                                      MatrixXf::Zero(c.phase_rows, c.phase_cols));
    EXPECT_EQ(out.rows(), 1) << c.name;
    EXPECT_EQ(out.cols(), 0) << c.name;
  }
  // accepts() needs bins = n_fft / 2 + 1: 9 passes for 16, while 8 does not.
  EXPECT_TRUE(iStft::accepts(16, 4, 9));
  EXPECT_FALSE(iStft::accepts(16, 4, 8));
  EXPECT_FALSE(iStft::accepts(17, 4, 9));
}

}  // namespace
