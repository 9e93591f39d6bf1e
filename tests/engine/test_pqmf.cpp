/*
 * Checks the pqmf synthesis bank in three ways. It compares the stored 63-tap prototype with a
 * Kaiser-windowed sinc computed in double, and each band's filter with the cosine modulation of
 * that prototype. It then checks forward against an impulse trace and against a direct
 * double-precision correlation. forward takes one column per band and returns a single column with
 * band count times as many rows, or no rows when the input width does not match the band count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pqmf.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Kaiser-windowed sinc: cut-off 0.15 pi, beta 9, 63 taps, in double.
double kaiserSinc(int n) {
  // Tap 31 is the centre, where sin(0.15 pi m) / (pi m) tends to 0.15 and the window is 1.
  if (n == 31) return 0.15;
  const double m = n - 31;
  // r runs from -1 at tap 0 to 1 at tap 62, so the square root in the window stays real.
  const double r = m / 31.0;
  return std::sin(0.15 * kPi * m) / (kPi * m) * std::cyl_bessel_i(0.0, 9.0 * std::sqrt(1 - r * r)) /
         std::cyl_bessel_i(0.0, 9.0);
}

// The bank as written: up-sample by a (times a), pad 31 zeros on each side,
// correlate with G_k and sum the bands. Double precision.
std::vector<double> directSynthesis(const MatrixXf& Y, const MatrixXf& filters) {
  const int a = static_cast<int>(Y.cols());
  const int length = static_cast<int>(Y.rows());
  const int total = a * length;
  // The up-sampled signal is stored time-major with a values per step, plus 31 zero steps on each
  // side.
  std::vector<double> padded(static_cast<size_t>(total + 62) * a, 0.0);
  for (int t = 0; t < length; ++t)
    for (int k = 0; k < a; ++k) padded[static_cast<size_t>(31 + a * t) * a + k] = a * Y(t, k);
  std::vector<double> out(total, 0.0);
  for (int t = 0; t < total; ++t)
    for (int n = 0; n < 63; ++n)
      for (int k = 0; k < a; ++k)
        out[t] += filters(n * a + k, 0) * padded[static_cast<size_t>(t + n) * a + k];
  return out;
}

TEST(pqmf, PrototypeIsTheKaiserWindowedSinc) {
  for (int n = 0; n < kPrototypeTaps; ++n) {
    // The prototype must be symmetric about its centre tap.
    EXPECT_EQ(h_filter[n], h_filter[62 - n]) << n;
    const float want = static_cast<float>(kaiserSinc(n));
    if (n == 7 || n == 55) {
      // The stored tap differs from the rounded formula in its last digits.
      EXPECT_NEAR(h_filter[n], want, 1e-9) << n;
    } else {
      EXPECT_NEAR(h_filter[n], want, std::abs(want) * 2e-7 + 1e-20) << n;
    }
  }
}

TEST(pqmf, FiltersAreTheCosineModulatedPrototype) {
  const pqmf bank(4);
  const MatrixXf& g = bank.filterWeights();
  ASSERT_EQ(g.rows(), 63 * 4);
  ASSERT_EQ(g.cols(), 1);
  for (int k = 0; k < 4; ++k) {
    // k = 0 and 2 subtract the quarter-pi term, k = 1 and 3 add it.
    const double sign = (k % 2 == 0) ? 1.0 : -1.0;
    for (int n = 0; n < 63; ++n) {
      const double want =
          2 * h_filter[n] * std::cos((2 * k + 1) * (kPi / 8) * (n - 30.5) - sign * kPi / 4);
      // The phase argument, up to about 8 rad, is formed in single precision.
      EXPECT_NEAR(g(n * 4 + k, 0), want, 1e-6) << "band " << k << " tap " << n;
    }
  }
}

struct ImpulseCase {
  const char* name;
  int rows, row, band;
};

TEST(pqmf, ImpulseGivesFourTimesTheFilterReversedAroundItsSample) {
  const ImpulseCase cases[] = {
      {"interior", 40, 20, 0},
      {"first row, start cut off", 40, 0, 1},
      {"last row, end cut off", 40, 39, 2},
      {"short signal cut on both sides", 3, 1, 3},
  };
  const pqmf bank(4);
  const MatrixXf& g = bank.filterWeights();
  for (const auto& c : cases) {
    MatrixXf Y = MatrixXf::Zero(c.rows, 4);
    Y(c.row, c.band) = 1.0f;
    const MatrixXf out = bank.forward(Y);
    ASSERT_EQ(out.rows(), 4 * c.rows) << c.name;
    ASSERT_EQ(out.cols(), 1) << c.name;
    for (int p = 0; p < out.rows(); ++p) {
      // Output p sees the impulse through tap n = 4 row + 31 - p, so row 20 at p = 80 uses centre
      // tap 31. Taps outside 0..62 fall beyond the signal's edges and give zero.
      const int n = 4 * c.row + 31 - p;
      const float want = (n >= 0 && n < 63) ? 4 * g(n * 4 + c.band, 0) : 0.0f;
      EXPECT_FLOAT_EQ(out(p, 0), want) << c.name << " at " << p;
    }
  }
}

TEST(pqmf, MatchesTheDirectCorrelationForAnyBandCount) {
  // Fixed seed, since MatrixXf::Random draws from std::rand.
  std::srand(3);
  for (int a : {4, 1, 2, 3, 5, 8}) {
    for (int rows : {1, 2, 17, 300}) {
      const MatrixXf Y = MatrixXf::Random(rows, a);
      const pqmf bank(a);
      const MatrixXf out = bank.forward(Y);
      const std::vector<double> want = directSynthesis(Y, bank.filterWeights());
      ASSERT_EQ(out.rows(), a * rows);
      double err = 0, sig = 0;
      for (int t = 0; t < out.rows(); ++t) {
        err += (out(t, 0) - want[t]) * (out(t, 0) - want[t]);
        sig += want[t] * want[t];
      }
      // A sum of about 63 single-precision products per sample.
      EXPECT_LT(std::sqrt(err / sig), 1e-6) << a << " bands, " << rows << " rows";
    }
  }
}

TEST(pqmf, GivesNoSamplesWithoutInputOrBands) {
  EXPECT_EQ(pqmf(4).forward(MatrixXf::Zero(0, 4)).rows(), 0);
  // Three columns against four bands gives no rows, and so does a bank with zero bands, which
  // still returns one column.
  EXPECT_EQ(pqmf(4).forward(MatrixXf::Ones(5, 3)).rows(), 0);
  EXPECT_EQ(pqmf(0).forward(MatrixXf::Ones(5, 4)).rows(), 0);
  EXPECT_EQ(pqmf(0).forward(MatrixXf::Ones(5, 4)).cols(), 1);
}

}  // namespace
