/*
 * Tests FixDurationPredictor on blocks written by write() from a FixSpec, whose -1 fields fall
 * back to the matching width or to a length-keeping padding. One hand-built block with kernel-1
 * layers pins down the stage order by comparing with a manual trace through norm2. The other tests
 * check that noise scale has no effect, that the speaker convolution's row is added to every phone
 * only when both the flag and the convolution are present, and that zero and one phones keep their
 * shapes. Malformed blocks must leave the reader not ok.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FixDurationPredictor.h"
#include "ModelReader.h"
#include "block_writer.h"
#include "malformed_blocks.h"

namespace {

struct FixSpec {
  int d = 4;
  int filters = 3;
  int kernel = 3;
  int speaker_width = 0;  // 0: no speaker convolution
  int first_norm = -1;    // -1: filters
  int second_in = -1;     // -1: filters
  int second_pad = -1;    // -1: length-keeping
  int speaker_out = -1;   // -1: d
};

// Layout: conv d -> F, norm, conv F -> F with padding (k - 1) / 2, norm, a kernel-1 projection F
// -> 1, then a speaker convolution to d channels only when speaker_width > 0.
std::vector<float> write(const FixSpec& s) {
  std::vector<float> v;
  blocks::sameConv(v, s.d, s.filters, s.kernel, 1, 0.1f);
  blocks::layerNorm(v, s.first_norm < 0 ? s.filters : s.first_norm, 0.2f);
  const int second_in = s.second_in < 0 ? s.filters : s.second_in;
  blocks::conv(v, second_in, s.filters, s.kernel,
               s.second_pad < 0 ? (s.kernel - 1) / 2 : s.second_pad, 1, 0.3f);
  blocks::layerNorm(v, s.filters, 0.4f);
  blocks::sameConv(v, s.filters, 1, 1, 1, 0.5f);
  if (s.speaker_width > 0)
    blocks::conv(v, s.speaker_width, s.speaker_out < 0 ? s.d : s.speaker_out, 1, 0, 1, 0.6f);
  return v;
}

// Layer norm of one row of two values with gamma 1 and beta 0.
void norm2(float& p, float& q) {
  const float mean = (p + q) / 2.0f;
  // Variance as E[x^2] - mean^2, with epsilon 1e-5 under the root; for p = 1, q = 0 the mean is
  // 0.5 and sd about 0.5, giving about 1 and -1.
  const float var = (p * p + q * q) / 2.0f - mean * mean;
  const float sd = static_cast<float>(std::sqrt(double(var) + 1e-5));
  p = (p - mean) / sd;
  q = (q - mean) / sd;
}

TEST(FixDurationPredictor, StagesAreConvolutionThenReluThenNorm) {
  // d = 1, F = 2, kernel-1 layers: (x, -x) -> relu -> norm -> swap -> relu ->
  // norm -> p + 2q + 0.1.
  std::vector<float> v;
  MatrixXf w1(1, 2);
  w1 << 1.0f, -1.0f;
  blocks::conv(v, 1, 2, 1, 0, 1, w1);
  // A norm written by hand: two channels, gamma 1, 1 and beta 0, 0.
  v.insert(v.end(), {2, 1, 1, 0, 0});
  MatrixXf swap(2, 2);
  swap << 0, 1, 1, 0;
  blocks::conv(v, 2, 2, 1, 0, 1, swap);
  v.insert(v.end(), {2, 1, 1, 0, 0});
  MatrixXf wo(2, 1);
  wo << 1.0f, 2.0f;
  blocks::conv(v, 2, 1, 1, 0, 1, wo, MatrixXf::Constant(1, 1, 0.1f));
  ModelReader in(v.data(), v.size());
  FixDurationPredictor dp(in, 0);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), static_cast<int>(v.size()));
  EXPECT_EQ(dp.getInputChannels(), 1);

  MatrixXf x(3, 1);
  x << -0.5f, 0.25f, 2.0f;
  const MatrixXf y = dp.forward(x, MatrixXf(), 0.0f);
  ASSERT_EQ(y.rows(), 3);
  ASSERT_EQ(y.cols(), 1);
  // Worked case x = 2: (2, 0) normalizes to about (1, -1); the swap and relu give (0, 1), the norm
  // gives about (-1, 1), so y is about -1 + 2 + 0.1 = 1.1. Traced the same way, x = -0.5 ends at
  // about -0.9.
  for (int r = 0; r < 3; ++r) {
    float p = std::fmax(x(r, 0), 0.0f), q = std::fmax(-x(r, 0), 0.0f);
    norm2(p, q);
    float p2 = std::fmax(q, 0.0f), q2 = std::fmax(p, 0.0f);
    norm2(p2, q2);
    EXPECT_NEAR(y(r, 0), p2 + 2.0f * q2 + 0.1f, 1e-5f) << "row " << r;
  }
}

TEST(FixDurationPredictor, NoiseScaleDoesNotMatter) {
  std::vector<float> model = write(FixSpec());
  ModelReader in(model.data(), model.size());
  FixDurationPredictor dp(in, 0);
  ASSERT_TRUE(in.ok()) << in.error();
  const MatrixXf x = blocks::pattern(5, 4, 0.3f, 1.0f);
  const MatrixXf y0 = dp.forward(x, MatrixXf(), 0.0f);
  // Outputs must be identical for noise 0, 1 and 0.8: the prediction never draws on noise.
  EXPECT_EQ(dp.forward(x, MatrixXf(), 1.0f), y0);
  EXPECT_EQ(dp.forward(x, MatrixXf(), 0.8f), y0);
}

TEST(FixDurationPredictor, SpeakerRowIsAddedToEveryPhoneBeforeTheFirstConvolution) {
  FixSpec spec;
  spec.speaker_width = 2;
  std::vector<float> with = write(spec);
  std::vector<float> without = write(FixSpec());
  ModelReader in1(with.data(), with.size()), in0(without.data(), without.size());
  FixDurationPredictor ms(in1, 1), plain(in0, 0);
  ASSERT_TRUE(in1.ok() && in0.ok()) << in1.error();
  EXPECT_EQ(in1.cursor(), static_cast<int>(with.size()));
  EXPECT_EQ(ms.getSpeakerChannels(), 2);
  // Conditioning on for the speaker model and off for the plain one.
  ms.setMSSpk(1, 2);
  plain.setMSSpk(0, 0);

  const MatrixXf x = blocks::pattern(4, 4, 0.7f, 1.0f);
  const MatrixXf g = blocks::pattern(1, 2, 0.2f, 1.0f);
  // The speaker convolution is kernel 1: its row is g * weight + bias.
  const MatrixXf weight = blocks::pattern(2, 4, 0.6f);
  const MatrixXf bias = blocks::pattern(1, 4, 1.1f, 0.1f);
  // The expected path adds the speaker row to every phone of x and runs the plain model; weight
  // and bias are regenerated here, so they must equal what blocks::conv wrote for seed 0.6.
  MatrixXf shifted = x;
  shifted.rowwise() += (g * weight + bias).row(0);
  const MatrixXf y = ms.forward(x, g, 0.0f);
  const MatrixXf expected = plain.forward(shifted, MatrixXf(), 0.0f);
  ASSERT_EQ(y.rows(), 4);
  for (int r = 0; r < 4; ++r) EXPECT_NEAR(y(r, 0), expected(r, 0), 1e-5f);

  ms.setMSSpk(0, 0);  // conditioning off: g is ignored
  EXPECT_EQ(ms.forward(x, g, 0.0f), plain.forward(x, MatrixXf(), 0.0f));
}

TEST(FixDurationPredictor, WithoutItsSpeakerConvolutionGIsNeverUsed) {
  std::vector<float> model = write(FixSpec());
  ModelReader in(model.data(), model.size());
  FixDurationPredictor dp(in, 2);  // header value 2: no speaker convolution
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.cursor(), static_cast<int>(model.size()));
  EXPECT_EQ(dp.getSpeakerChannels(), 0);
  const MatrixXf x = blocks::pattern(3, 4, 0.1f);
  const MatrixXf y = dp.forward(x, MatrixXf(), 0.0f);
  // Even a flag of 1 cannot make it condition on g: it has nothing to do so with.
  dp.setMSSpk(1, 5);
  EXPECT_EQ(dp.forward(x, MatrixXf::Constant(1, 5, 9.0f), 0.0f), y);
}

TEST(FixDurationPredictor, OneAndZeroPhones) {
  std::vector<float> model = write(FixSpec());
  ModelReader in(model.data(), model.size());
  FixDurationPredictor dp(in, 0);
  ASSERT_TRUE(in.ok());
  for (int n : {0, 1}) {
    // Zero and one phones through kernel-3 layers with padding 1 must keep the phone count and
    // give one output column.
    const MatrixXf y = dp.forward(blocks::pattern(n, 4, 0.1f), MatrixXf(), 0.0f);
    EXPECT_EQ(y.rows(), n);
    EXPECT_EQ(y.cols(), 1);
  }
}

TEST(FixDurationPredictor, RefusesMalformedBlocks) {
  const auto none = blocks::unpatched;
  const auto same = blocks::unchanged<FixSpec>;
  // Each case departs from the default spec in one way; the flag is 1 only for the speaker cases,
  // and "missing speaker convolution" writes none while the flag asks for one.
  const std::vector<blocks::Malformed<FixSpec>> cases = {
      {"norm of other width", 0, [](FixSpec& s) { s.first_norm = 2; }, none},
      {"second convolution of other width", 0, [](FixSpec& s) { s.second_in = 2; }, none},
      {"shortening convolution", 0, [](FixSpec& s) { s.second_pad = 0; }, none},
      {"even kernel", 0, [](FixSpec& s) { s.kernel = 4; }, none},
      {"speaker convolution of other width", 1,
       [](FixSpec& s) {
         s.speaker_width = 2;
         s.speaker_out = 3;
       },
       none},
      {"missing speaker convolution", 1, same, none},
      {"NaN channel count", 0, same, [](std::vector<float>& v) { v[1] = std::nanf(""); }},
      {"truncated", 0, same, [](std::vector<float>& v) { v.pop_back(); }},
  };
  // write ignores the flag; it reaches the predictor only through its constructor.
  blocks::expectRefused(
      cases, [](const FixSpec& spec, int) { return write(spec); },
      [](ModelReader& in, int ms) { FixDurationPredictor dp(in, ms); });
}

}  // namespace
