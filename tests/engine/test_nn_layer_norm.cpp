/*
 * Checks nn_layer_norm, which normalises each row over its channels and then applies a per-channel
 * gamma and beta. The tests cover the block layout read through ModelReader, agreement with the
 * reference formula using epsilon 1e-5, rows that must stay finite under overflowing squares or a
 * rounded variance, empty input, and malformed blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ModelReader.h"
#include "nn_layer_norm.h"

namespace {

TEST(nn_layer_norm, BlockOfFourChannelsTakesNineFloats) {
  // Layout: channel count, then four gammas, then four betas. The trailing 77 lies outside the
  // block, so the cursor must stop at 9.
  const std::vector<float> block = {4, 1, 2, 3, 4, 0.5f, 0.25f, -1, 2, 77};
  ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
  nn_layer_norm norm(reader);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(reader.cursor(), 9);
  EXPECT_EQ(norm.get_channels(), 4);

  MatrixXf x(3, 4);
  x << 2, 2, 2, 2,  // constant row: output is beta
      1, 2, 3, 4,   //
      -5, 0, 5, 10;
  const MatrixXf y = norm.forward(x);
  // A constant row has no deviation from its mean, so each output is that channel's beta: 0.5 for
  // the first channel and 2 for the last.
  EXPECT_FLOAT_EQ(y(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(y(0, 3), 2.0f);
  for (int r = 1; r < 3; ++r) {
    const double mean = x.row(r).cast<double>().mean();
    const double var = (x.row(r).cast<double>().array() - mean).square().mean();
    for (int c = 0; c < 4; ++c) {
      // gamma for channel c is block[1 + c] and beta is block[5 + c].
      const double want = block[1 + c] * (x(r, c) - mean) / std::sqrt(var + 1e-5) + block[5 + c];
      EXPECT_NEAR(y(r, c), want, 1e-5) << r << "," << c;
    }
  }
}

TEST(nn_layer_norm, OneChannelGivesBeta) {
  nn_layer_norm norm(1, MatrixXf::Constant(1, 1, 3.0f), MatrixXf::Constant(1, 1, -0.75f));
  ASSERT_TRUE(norm.ok());
  MatrixXf x(3, 1);
  x << 5, -2, 1e6f;
  // With one channel every row equals its own mean, so gamma drops out and each output is beta,
  // even for 1e6.
  EXPECT_EQ(norm.forward(x), MatrixXf::Constant(3, 1, -0.75f));
}

TEST(nn_layer_norm, RowsThatWouldGiveNanStayFinite) {
  nn_layer_norm norm(3, MatrixXf::Ones(1, 3), MatrixXf::Zero(1, 3));
  MatrixXf x(2, 3);
  x << 1e20f, -1e20f, 0,  // squares overflow
      1, 2, 3;            // ordinary row
  const MatrixXf y = norm.forward(x);
  EXPECT_TRUE(y.allFinite());
  // Row (1e20, -1e20, 0) has mean 0 and variance 2e40 / 3, so the extremes map to ±1 / sqrt(2/3) =
  // ±sqrt(1.5).
  EXPECT_NEAR(y(0, 0), std::sqrt(1.5), 1e-5);
  EXPECT_NEAR(y(0, 1), -std::sqrt(1.5), 1e-5);
  EXPECT_NEAR(y(1, 2), std::sqrt(1.5), 1e-4);

  // Constant rows of large values: mean of squares minus squared mean rounds
  // to either side of 0, by far more than the 1e-5 added before the root.
  int negative_seen = 0;
  for (float c = 1000.0f; c < 3000.0f; c += 0.37f) {
    const MatrixXf row = MatrixXf::Constant(1, 3, c);
    const float s = row.sum();
    const float mean = s / 3.0f;
    const float q = row.array().square().sum();
    // Counts rows where the single-precision one-pass variance, the sum of squares over 3 minus
    // the squared mean, falls below -1e-5.
    if (std::fma(q, static_cast<float>(1.0 / 3.0f), -(mean * mean)) < -1e-5f) ++negative_seen;
    const MatrixXf out = norm.forward(row);
    ASSERT_TRUE(out.allFinite()) << c;
    // A constant row must normalise to values near zero, not to large ones from a tiny or negative
    // variance.
    EXPECT_LT(out.cwiseAbs().maxCoeff(), 0.1f) << c;
  }
  EXPECT_GT(negative_seen, 0);  // the fixture does reach the clamp
}

TEST(nn_layer_norm, EmptyInputAndMalformedBlocks) {
  nn_layer_norm norm(2, MatrixXf::Ones(1, 2), MatrixXf::Zero(1, 2));
  EXPECT_EQ(norm.forward(MatrixXf(0, 2)).rows(), 0);
  EXPECT_EQ(norm.forward(MatrixXf(0, 2)).cols(), 2);

  // Refused blocks: a negative count, zero channels, a NaN count, and three channels with only two
  // betas.
  const std::vector<std::vector<float>> bad = {
      {-1, 1, 1}, {0}, {std::nanf(""), 1, 1}, {3, 1, 1, 1, 1, 1},  // beta cut short
  };
  for (const std::vector<float>& block : bad) {
    ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
    nn_layer_norm refused(reader);
    EXPECT_FALSE(reader.ok());
    EXPECT_FALSE(refused.ok());
  }
  // A two-wide gamma does not match three channels.
  EXPECT_FALSE(nn_layer_norm(3, MatrixXf::Ones(1, 2), MatrixXf::Zero(1, 3)).ok());
}

}  // namespace
