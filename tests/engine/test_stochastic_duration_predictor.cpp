/*
 * Tests the stochastic duration predictor and its elementwise affine step against model blocks
 * written by hand. write() lays out a block as floats: the flow count, the affine parameters, the
 * main flows, an auxiliary chain that is read but never run, then the input, DDS and output
 * convolutions and an optional speaker convolution. expectedChain() builds the same modules in
 * that read order and runs the inference path by hand at noise 0, so the predictor's output can be
 * compared element by element. The other cases cover determinism, an unused speaker input, zero
 * and one phones, and refusal of malformed blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ConvFlow.h"
#include "DDSConv.h"
#include "ElementwiseAffine.h"
#include "ModelReader.h"
#include "StochasticDurationPredictor.h"
#include "block_writer.h"
#include "malformed_blocks.h"
#include "nn_activations.h"
#include "nn_conv1d.h"

namespace {

TEST(ElementwiseAffine, InverseSubtractsTheShiftAndDividesByTheScale) {
  // Two shifts, then two log scales, one pair per channel; the trailing 99 lies past the block, so
  // the cursor must stop at 4.
  std::vector<float> model = {0.5f, -1.0f, 0.0f, std::log(2.0f), 99.0f};
  ModelReader in(model.data(), model.size());
  ElementwiseAffine affine(in, 2);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.cursor(), 4);
  MatrixXf x(2, 2);
  // Columns are channels: column 0 gives (1.5 - 0.5) / 1 = 1 and (0.5 - 0.5) / 1 = 0, column 1
  // gives (1.0 + 1.0) / 2 = 1 and (-3.0 + 1.0) / 2 = -1.
  x << 1.5f, 1.0f, 0.5f, -3.0f;
  const MatrixXf y = affine.forward(x);
  EXPECT_FLOAT_EQ(y(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(y(0, 1), 1.0f);
  EXPECT_FLOAT_EQ(y(1, 0), 0.0f);
  EXPECT_FLOAT_EQ(y(1, 1), -1.0f);
}

struct SdpSpec {
  int n_flows = 3;
  int d = 4;
  int filters = 3;
  int speaker_width = 0;      // 0: no speaker convolution
  int spline_filters = -1;    // -1: filters, for the last main flow
  int dds_channels = -1;      // -1: filters
  int output_out = -1;        // -1: filters
  bool poison_flow0 = false;  // NaN bias in flow 0, which must never run
};

const float kAffine[4] = {0.3f, -0.2f, 0.1f, 0.4f};

std::vector<float> write(const SdpSpec& s) {
  std::vector<float> v = {float(s.n_flows)};
  v.insert(v.end(), kAffine, kAffine + 4);
  for (int i = 0; i < s.n_flows; ++i) {
    const int f = (i + 1 == s.n_flows && s.spline_filters > 0) ? s.spline_filters : s.filters;
    if (i == 0 && s.poison_flow0) {
      // Flow 0 is written from its parts so that the 29 biases of its last convolution can be NaN;
      // any run of it would make the output non-finite.
      blocks::sameConv(v, 1, f, 3, 1, 0.1f);
      blocks::dds(v, 1, 3, f, 0.2f);
      blocks::conv(v, f, 29, 1, 0, 1, blocks::pattern(f, 29, 0.3f),
                   MatrixXf::Constant(1, 29, std::numeric_limits<float>::quiet_NaN()));
    } else {
      blocks::convFlow(v, f, 0.5f * i);
    }
  }
  // The auxiliary chain: other widths on purpose, it is only read.
  blocks::sameConv(v, 2, 5, 3, 1, 2.0f);
  blocks::sameConv(v, 5, 5, 1, 1, 2.1f);
  blocks::dds(v, 1, 3, 5, 2.2f);
  // Four floats stand where the auxiliary affine reads its two shifts and two log scales.
  v.insert(v.end(), {9.0f, 9.0f, 9.0f, 9.0f});
  for (int i = 0; i < 4; ++i) blocks::convFlow(v, 2, 3.0f + i);
  blocks::sameConv(v, s.d, s.filters, 3, 1, 4.0f);
  blocks::sameConv(v, s.filters, s.output_out < 0 ? s.filters : s.output_out, 1, 1, 4.1f);
  blocks::dds(v, 2, 3, s.dds_channels < 0 ? s.filters : s.dds_channels, 4.2f);
  // Written only for a positive width; a block without it must be refused when the predictor is
  // built with ms 1.
  if (s.speaker_width > 0) blocks::conv(v, s.speaker_width, s.filters, 1, 0, 1, 4.3f);
  return v;
}

// The chain as stated, from the same block read piece by piece, at noise 0.
MatrixXf expectedChain(const std::vector<float>& model, const SdpSpec& s, const MatrixXf& x,
                       const MatrixXf& g) {
  ModelReader in(model.data(), model.size(), 1);
  ElementwiseAffine affine(in, 2);
  std::vector<std::unique_ptr<ConvFlow>> flows;
  for (int i = 0; i < s.n_flows; ++i) flows.push_back(std::make_unique<ConvFlow>(in));
  nn_conv1d aux_in(in), aux_out(in);
  DDSConv aux_dds(in);
  ElementwiseAffine aux_affine(in, 2);
  // The four auxiliary flows are built only to move the reader past them.
  for (int i = 0; i < 4; ++i) ConvFlow skipped(in);
  nn_conv1d input_conv(in), output_conv(in);
  DDSConv dds(in);
  MatrixXf h = input_conv.forward(x);
  if (s.speaker_width > 0) {
    nn_conv1d speaker(in);
    // The speaker convolution's single output row is added to every phone row of h.
    h.rowwise() += speaker.forward(g).row(0);
  }
  EXPECT_TRUE(in.ok()) << in.error();
  h = output_conv.forward(dds.forward(h, MatrixXf(), 0));
  // At noise 0 the starting latent is all zeros: two rows, with one column per phone.
  MatrixXf z = MatrixXf::Zero(2, x.rows());
  MatrixXf p;
  // The flows run from the last down to 1. Each output is flipped and transposed into the next
  // input, and flow 0 is left out.
  for (int i = s.n_flows - 1; i >= 1; --i) {
    p = nn_flip(flows[i]->forward(z, h), 1);
    z = p.transpose();
  }
  // The main affine acts on the last flipped output, and its first column holds one duration per
  // phone.
  return affine.forward(p).col(0);
}

TEST(StochasticDurationPredictor, RunsTheChainLastFlowFirstAndNeverFlowZero) {
  for (int ms : {0, 1}) {
    SdpSpec spec;
    spec.poison_flow0 = true;
    if (ms == 1) spec.speaker_width = 2;
    std::vector<float> model = write(spec);
    // A float past the block shows that construction stops exactly at the block's end.
    model.push_back(-7.0f);
    ModelReader in(model.data(), model.size());
    StochasticDurationPredictor dp(in, ms);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), static_cast<int>(model.size()) - 1) << "the auxiliary chain is read";
    dp.setMSSpk(ms, ms == 1 ? 2 : 0);
    EXPECT_EQ(dp.getInputChannels(), 4);
    EXPECT_EQ(dp.getSpeakerChannels(), ms == 1 ? 2 : 0);

    const MatrixXf x = blocks::pattern(6, 4, 0.6f, 1.5f);
    const MatrixXf g = blocks::pattern(1, 2, 0.9f, 1.0f);
    const MatrixXf y = dp.forward(x, g, 0.0f);
    ASSERT_EQ(y.rows(), 6);
    ASSERT_EQ(y.cols(), 1);
    // Flow 0 carries NaN biases, so a finite result shows that it was skipped.
    EXPECT_TRUE(y.allFinite()) << "flow 0 ran";
    const MatrixXf expected = expectedChain(model, spec, x, g);
    for (int r = 0; r < 6; ++r) EXPECT_NEAR(y(r, 0), expected(r, 0), 1e-5f) << "ms " << ms;
  }
}

TEST(StochasticDurationPredictor, NoiseScaleZeroGivesTheSameDurationsEveryCall) {
  std::vector<float> model = write(SdpSpec());
  ModelReader in(model.data(), model.size());
  StochasticDurationPredictor dp(in, 0);
  ASSERT_TRUE(in.ok()) << in.error();
  const MatrixXf x = blocks::pattern(5, 4, 0.1f, 1.0f);
  const MatrixXf first = dp.forward(x, MatrixXf(), 0.0f);
  EXPECT_EQ(dp.forward(x, MatrixXf(), 0.0f), first);
  // With noise the draws differ from call to call, so the results do.
  EXPECT_NE(dp.forward(x, MatrixXf(), 1.0f), dp.forward(x, MatrixXf(), 1.0f));
}

TEST(StochasticDurationPredictor, WithoutItsSpeakerConvolutionGIsNeverUsed) {
  std::vector<float> model = write(SdpSpec());
  ModelReader in(model.data(), model.size());
  StochasticDurationPredictor dp(in, 2);
  ASSERT_TRUE(in.ok()) << in.error();
  // With no speaker convolution written, ms 2 still reads the block to its end.
  EXPECT_EQ(in.cursor(), static_cast<int>(model.size()));
  const MatrixXf x = blocks::pattern(3, 4, 0.2f);
  const MatrixXf y = dp.forward(x, MatrixXf(), 0.0f);
  // A 7-wide speaker setting made after construction must not bring g into use, since no speaker
  // convolution was read.
  dp.setMSSpk(1, 7);
  EXPECT_EQ(dp.forward(x, MatrixXf::Constant(1, 7, 3.0f), 0.0f), y);
}

TEST(StochasticDurationPredictor, OneAndZeroPhones) {
  std::vector<float> model = write(SdpSpec());
  ModelReader in(model.data(), model.size());
  StochasticDurationPredictor dp(in, 0);
  ASSERT_TRUE(in.ok());
  for (int n : {0, 1}) {
    // Zero phones must still give a result of 0 rows by 1 column.
    const MatrixXf y = dp.forward(blocks::pattern(n, 4, 0.3f), MatrixXf(), 0.0f);
    EXPECT_EQ(y.rows(), n);
    EXPECT_EQ(y.cols(), 1);
  }
}

TEST(StochasticDurationPredictor, RefusesMalformedBlocks) {
  const auto none = blocks::unpatched;
  const auto same = blocks::unchanged<SdpSpec>;
  // Each case gives a name, the ms passed to the constructor, an edit to the spec and an edit to
  // the written floats.
  const std::vector<blocks::Malformed<SdpSpec>> cases = {
      {"one flow", 0, [](SdpSpec& s) { s.n_flows = 1; }, none},
      {"no flows", 0, [](SdpSpec& s) { s.n_flows = 0; }, none},
      {"NaN flow count", 0, same, [](std::vector<float>& v) { v[0] = std::nanf(""); }},
      {"spline flow of other filter width", 0, [](SdpSpec& s) { s.spline_filters = 4; }, none},
      {"DDSConv of other width", 0, [](SdpSpec& s) { s.dds_channels = 4; }, none},
      {"output convolution of other width", 0, [](SdpSpec& s) { s.output_out = 2; }, none},
      {"missing speaker convolution", 1, same, none},
      {"truncated", 0, same, [](std::vector<float>& v) { v.pop_back(); }},
  };
  blocks::expectRefused(
      cases, [](const SdpSpec& spec, int) { return write(spec); },
      [](ModelReader& in, int ms) { StochasticDurationPredictor dp(in, ms); });
}

}  // namespace
