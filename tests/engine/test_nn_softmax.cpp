// Softmax on every build: the plain form where it is exact, the stable form on
// lines whose exponentials overflow or leave float's normal range. The
// portable copy of this binary (x86-64 without AVX-512) runs it on the
// generic vector exp, as AArch64 and older x86-64 builds do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nn_softmax.h"

namespace {

TEST(nn_softmax, AxisZeroNormalisesRowsOtherAxesColumns) {
  MatrixXf x(2, 3);
  x << 0.1f, -1.0f, 2.0f, 3.0f, 3.0f, 3.0f;
  const MatrixXf rows = nn_softmax(x, 0);
  EXPECT_NEAR(rows.row(0).sum(), 1.0f, 1e-6f);
  EXPECT_NEAR(rows.row(1).sum(), 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(rows(1, 0), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(rows(0, 2), std::exp(2.0f) / (std::exp(0.1f) + std::exp(-1.0f) + std::exp(2.0f)));
  const MatrixXf columns = nn_softmax(x, 1);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(columns.col(c).sum(), 1.0f, 1e-6f);
}

TEST(nn_softmax, OverflowingLineUsesTheStableFormAlone) {
  MatrixXf x(3, 2);
  x << 1000.0f, 999.0f,  // exp overflows
      -200.0f, -201.0f,  // exp underflows to a zero sum
      0.5f, 0.5f;        // ordinary row, plain form
  const MatrixXf y = nn_softmax(x, 0);
  const float first = 1.0f / (1.0f + std::exp(-1.0f));
  EXPECT_NEAR(y(0, 0), first, 1e-6f);
  EXPECT_NEAR(y(0, 1), 1.0f - first, 1e-6f);
  EXPECT_NEAR(y(1, 0), first, 1e-6f);
  EXPECT_EQ(y(2, 0), 0.5f);
  EXPECT_TRUE(y.allFinite());
  const MatrixXf t = nn_softmax(MatrixXf(x.transpose()), 1);
  EXPECT_NEAR(t(0, 0), first, 1e-6f);
  EXPECT_TRUE(t.allFinite());
}

// Softmax in double precision with the maximum subtracted.
std::vector<double> reference(const std::vector<float>& line) {
  const double top = *std::max_element(line.begin(), line.end());
  std::vector<double> out;
  double sum = 0;
  for (const float v : line) {
    out.push_back(std::exp(v - top));
    sum += out.back();
  }
  for (double& v : out) v /= sum;
  return out;
}

struct LowLine {
  const char* name;
  float rest;  // every entry but one
  float top;   // the one above the rest
  int n;       // entries; odd lengths leave a scalar tail after the vectors
};

TEST(nn_softmax, VeryLowLinesMatchTheReference) {
  const LowLine cases[] = {
      {"near -88, one 1 above", -88.0f, -87.0f, 17},
      {"near -88, one 10 above, long", -88.0f, -78.0f, 1001},
      {"16 at -101, one at -91", -101.0f, -91.0f, 16},
      {"1000 at -100, one at -80", -100.0f, -80.0f, 1000},
      {"near -200, one 1 above", -200.0f, -199.0f, 17},
      {"near -200, one 50 above, long", -200.0f, -150.0f, 1001},
      // Low, but still within the plain form: the rest's exponentials are
      // not exact, and too small to matter beside the top one.
      {"top at -60, the rest at -100", -100.0f, -60.0f, 1001},
      {"ordinary: 0 and 3", 0.0f, 3.0f, 17},
  };
  for (const LowLine& c : cases) {
    // The top entry first, in the middle and last (in a scalar tail).
    for (const int at : {0, c.n / 2, c.n - 1}) {
      SCOPED_TRACE(std::string(c.name) + ", top at " + std::to_string(at));
      std::vector<float> line(c.n, c.rest);
      line[at] = c.top;
      const std::vector<double> want = reference(line);
      const double largest = *std::max_element(want.begin(), want.end());
      const Eigen::Map<const Eigen::RowVectorXf> row(line.data(), c.n);
      // The same line as a row (axis 0) and as a column (axis 1).
      const MatrixXf as_row = nn_softmax(MatrixXf(row), 0);
      const MatrixXf as_column = nn_softmax(MatrixXf(row.transpose()), 1);
      int wrong = 0;
      double worst = 0;
      for (int i = 0; i < c.n; ++i) {
        for (const float got : {as_row(0, i), as_column(i, 0)}) {
          // Within a few roundings of the line's largest weight, and of its
          // own value where that is not negligible beside the largest.
          const double error = std::abs(got - want[i]);
          const bool ok = error <= 0x1p-22 * largest &&
                          (want[i] < 0x1p-20 * largest || error <= 1e-5 * want[i]);
          wrong += !ok;
          worst = std::max(worst, error / largest);
        }
      }
      EXPECT_EQ(wrong, 0) << "worst error " << worst << " of the largest weight; top weight "
                          << as_row(0, at) << " against " << want[at];
    }
  }
}

}  // namespace
