/*
 * Tests ResidualCouplingBlock, its coupling layers and WN against small blocks. writeFlow writes a
 * two-float header and n_flows layers, each an input convolution from the half to the hidden
 * width, a WN, and an output convolution back to the half; FlowSpec's -1 fields are derived from
 * the others. Hand-built blocks with kernel-1 weights let the tests trace the flip order, the
 * gated shift of the second half and the WN's speaker slices exactly. The rest check flags, empty
 * inputs and shapes, and that malformed blocks leave the reader not ok.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ModelReader.h"
#include "ResidualCouplingBlock.h"
#include "ResidualCouplingLayer.h"
#include "WN.h"
#include "block_writer.h"
#include "malformed_blocks.h"

namespace {

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

MatrixXf scalar(float v) { return MatrixXf::Constant(1, 1, v); }

MatrixXf row(std::vector<float> values) {
  MatrixXf m(1, values.size());
  for (size_t i = 0; i < values.size(); ++i) m(0, i) = values[i];
  return m;
}

// Patterned flow blocks of a given geometry; tests change one field at a time.
struct FlowSpec {
  int half = 2;
  int hidden = 3;
  int layers = 2;  // WN layers
  int kernel = 5;
  int speaker_width = 0;  // 0: no speaker convolution
  // Default 2H * L + 1 columns, one more than the 2H slices of the L layers take.
  int speaker_out = -1;   // -1: 2H * L + 1
  int gate_kernel = -1;   // -1: kernel
  int last_res_out = -1;  // -1: hidden
  int output_out = -1;    // -1: half
  int wn_hidden = -1;     // -1: hidden
};

void writeWN(std::vector<float>& v, const FlowSpec& s, float seed) {
  const int h = s.wn_hidden < 0 ? s.hidden : s.wn_hidden;
  v.push_back(float(s.layers));
  v.push_back(float(s.kernel));
  const int gk = s.gate_kernel < 0 ? s.kernel : s.gate_kernel;
  // Stored padding and dilation are replaced, so write nonsense there.
  for (int i = 0; i < s.layers; ++i) blocks::conv(v, h, 2 * h, gk, 17, 9, seed + i);
  for (int i = 0; i < s.layers; ++i) {
    // Every residual-and-skip convolution outputs 2H, residual then skip, except the last, which
    // outputs only the H skip channels.
    const int out = i + 1 < s.layers ? 2 * h : (s.last_res_out < 0 ? h : s.last_res_out);
    blocks::sameConv(v, h, out, 1, 1, seed + 0.5f * i);
  }
  if (s.speaker_width > 0)
    blocks::conv(v, s.speaker_width, s.speaker_out < 0 ? 2 * h * s.layers + 1 : s.speaker_out, 1, 0,
                 1, seed + 3.0f);
}

void writeLayer(std::vector<float>& v, const FlowSpec& s, float seed) {
  blocks::sameConv(v, s.half, s.hidden, 3, 1, seed);
  writeWN(v, s, seed + 1.0f);
  blocks::sameConv(v, s.hidden, s.output_out < 0 ? s.half : s.output_out, 3, 1, seed + 2.0f);
}

std::vector<float> writeFlow(int n_flows, const FlowSpec& s) {
  // The second header float is read but given an arbitrary value here.
  std::vector<float> v = {float(n_flows), 12345.0f};
  for (int i = 0; i < n_flows; ++i) writeLayer(v, s, 0.7f * i);
  return v;
}

TEST(ResidualCouplingBlock, NoFlowsReadsTwoFloatsAndCopiesTheInput) {
  std::vector<float> model = {0.0f, -3.5f, 99.0f};
  ModelReader in(model.data(), model.size());
  ResidualCouplingBlock flow(in, 1, 0);
  ASSERT_TRUE(in.ok());
  // Exactly two floats are consumed; 99 is left unread.
  EXPECT_EQ(in.cursor(), 2);
  const MatrixXf x = blocks::pattern(4, 5, 0.1f);
  EXPECT_EQ(flow.forward(x, MatrixXf()), x);
}

// A coupling layer whose WN has no layers shifts by output_conv's bias only.
void writeBiasLayer(std::vector<float>& v, int half, float bias) {
  // input_conv sums the half into one hidden channel; a WN header of zero layers and kernel 3
  // follows; output_conv has zero weights, so its prediction is the bias in every frame.
  blocks::conv(v, half, 1, 1, 0, 1, MatrixXf::Ones(half, 1));
  v.insert(v.end(), {0.0f, 3.0f});
  blocks::conv(v, 1, half, 1, 0, 1, MatrixXf::Zero(1, half), MatrixXf::Constant(1, half, bias));
}

TEST(ResidualCouplingBlock, LastLayerRunsFirstAfterAReversalAndTheResultStaysReversed) {
  std::vector<float> model = {2.0f, 0.0f};
  writeBiasLayer(model, 1, 10.0f);   // layer 0
  writeBiasLayer(model, 1, 100.0f);  // layer 1
  ModelReader in(model.data(), model.size());
  ResidualCouplingBlock flow(in, 1, 0);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), static_cast<int>(model.size()));
  MatrixXf x(2, 2);
  x << 1.0f, 2.0f, 3.0f, 4.0f;
  // [x0, x1] -> flip -> layer 1: [x1, x0 - 100] -> flip -> layer 0: [x0 - 100, x1 - 10].
  MatrixXf expected(2, 2);
  // Worked row (1, 2): the flip gives (2, 1), layer 1 gives (2, -99), the flip gives (-99, 2), and
  // layer 0 gives (-99, -8).
  expected << 1.0f - 100.0f, 2.0f - 10.0f, 3.0f - 100.0f, 4.0f - 10.0f;
  EXPECT_EQ(flow.forward(x, MatrixXf()), expected);
}

TEST(ResidualCouplingBlock, OneLayerShiftsTheSecondHalfByTheGatedPrediction) {
  // h = 1, H = 1, one WN layer, kernel-1 weights: m = o * r * tanh(p) * sigmoid(q)
  // with (p, q) = gate weights times a * (first half).
  const float a = 0.8f, wp = 1.5f, wq = -0.7f, r = 2.0f, o = 0.5f;
  for (int c : {2, 3}) {
    std::vector<float> model = {1.0f, 0.0f};
    blocks::conv(model, 1, 1, 1, 0, 1, scalar(a));
    model.insert(model.end(), {1.0f, 1.0f});
    // Padding 4 and dilation 2 are nonsense values, as in writeWN; with kernel 1 the gate sees one
    // frame.
    blocks::conv(model, 1, 2, 1, 4, 2, row({wp, wq}));
    blocks::conv(model, 1, 1, 1, 0, 1, scalar(r));
    blocks::conv(model, 1, 1, 1, 0, 1, scalar(o));
    ModelReader in(model.data(), model.size());
    ResidualCouplingBlock flow(in, 1, 0);
    ASSERT_TRUE(in.ok()) << in.error();
    const MatrixXf x = blocks::pattern(3, c, 0.4f, 2.0f);
    const MatrixXf y = flow.forward(x, MatrixXf());
    ASSERT_EQ(y.rows(), 3);
    ASSERT_EQ(y.cols(), c);
    for (int t = 0; t < 3; ++t) {
      const float kept = x(t, c - 1);  // the reversal brings the last channel first
      const float h = a * kept;
      const float m = o * r * std::tanh(wp * h) * sigmoid(wq * h);
      EXPECT_EQ(y(t, 0), kept);
      // The second half loses m, so the block runs the coupling in its subtracting direction.
      EXPECT_NEAR(y(t, 1), x(t, c - 2) - m, 1e-6f);
      if (c == 3) {
        EXPECT_EQ(y(t, 2), 0.0f) << "odd channel count leaves the last channel 0";
      }
    }
  }
}

TEST(WN, SpeakerRowGivesEachLayerItsSliceOfRowZero) {
  // H = 1, L = 2, kernel-1 gates; speaker conv of kernel 3 with padding 2
  // gives three rows for one speaker row, of which only row 0 counts (tap 2),
  // and five columns, of which the fifth is beyond 2H * L and unused.
  const float gp[2] = {1.1f, -0.4f}, gq[2] = {0.6f, 0.9f};
  std::vector<float> model = {2.0f, 1.0f};
  for (int i = 0; i < 2; ++i) blocks::conv(model, 1, 2, 1, 0, 1, row({gp[i], gq[i]}));
  blocks::conv(model, 1, 2, 1, 0, 1, row({0.5f, 2.0f}));  // residual 0.5, skip 2
  blocks::conv(model, 1, 1, 1, 0, 1, scalar(-1.5f));
  MatrixXf speaker_w = MatrixXf::Zero(3, 5);
  speaker_w.row(0) << 9, 9, 9, 9, 9;  // taps 0 and 1 only reach rows 1 and 2
  speaker_w.row(1) << 7, 7, 7, 7, 7;
  speaker_w.row(2) << 0.3f, -0.2f, 0.1f, 0.4f, 50.0f;
  blocks::conv(model, 1, 5, 3, 2, 1, speaker_w);
  ModelReader in(model.data(), model.size());
  WN wn(in, 1, 1);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), static_cast<int>(model.size()));
  EXPECT_EQ(wn.getSpeakerChannels(), 1);

  const float g = 2.0f;
  const MatrixXf x = blocks::pattern(4, 1, 0.2f, 1.5f);
  // Layer i reads speaker columns 2i and 2i + 1 of row 0: layer 0 gets 0.3 and -0.2, layer 1 gets
  // 0.1 and 0.4, and column 4's 50 never enters.
  const MatrixXf y = wn.forward(x, scalar(g));
  for (int t = 0; t < 4; ++t) {
    float v = x(t, 0);
    const float a0 = std::tanh(gp[0] * v + 0.3f * g) * sigmoid(gq[0] * v - 0.2f * g);
    float out = 2.0f * a0;
    // Only the first layer feeds a residual back into v; the last layer's output is all skip.
    v += 0.5f * a0;
    const float a1 = std::tanh(gp[1] * v + 0.1f * g) * sigmoid(gq[1] * v + 0.4f * g);
    out += -1.5f * a1;
    EXPECT_NEAR(y(t, 0), out, 1e-6f) << "row " << t;
  }
}

TEST(WN, WithoutSpeakerFlagOneReadsNoSpeakerConvolutionAndIgnoresG) {
  FlowSpec spec;
  std::vector<float> model;
  writeWN(model, spec, 0.3f);
  const MatrixXf x = blocks::pattern(6, 3, 0.9f);
  MatrixXf first;
  for (int flag : {0, 2}) {
    ModelReader in(model.data(), model.size());
    // Flags 0 and 2 must both read exactly the block, which has no speaker convolution, and give
    // the same result despite a g of 2 x 7.
    WN wn(in, 1, flag);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), static_cast<int>(model.size()));
    const MatrixXf y = wn.forward(x, MatrixXf::Constant(2, 7, 5.0f));
    if (first.size() == 0) first = y;
    EXPECT_EQ(y, first);
  }
}

TEST(WN, NoLayersGivesZeros) {
  std::vector<float> model = {0.0f, 3.0f};
  ModelReader in(model.data(), model.size());
  WN wn(in, 1, 0);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(wn.forward(blocks::pattern(3, 4, 0.1f), MatrixXf()), MatrixXf::Zero(3, 4));
}

TEST(ResidualCouplingBlock, KeepsShapesForOneAndZeroFrames) {
  FlowSpec spec;
  spec.speaker_width = 2;
  std::vector<float> model = writeFlow(3, spec);
  ModelReader in(model.data(), model.size());
  // Three flows with a width-2 speaker convolution under flag 1; inputs have 4 = 2 * half columns
  // and g is 1 x 2.
  ResidualCouplingBlock flow(in, 1, 1);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(flow.getHalfChannels(), 2);
  EXPECT_EQ(flow.getSpeakerChannels(), 2);
  const MatrixXf g = blocks::pattern(1, 2, 0.5f);
  for (int t : {0, 1, 7}) {
    const MatrixXf y = flow.forward(blocks::pattern(t, 4, 0.3f), g);
    EXPECT_EQ(y.rows(), t);
    EXPECT_EQ(y.cols(), 4);
    EXPECT_TRUE(y.allFinite());
  }
}

TEST(ResidualCouplingBlock, RefusesMalformedBlocks) {
  const auto none = blocks::unpatched;
  const auto same = blocks::unchanged<FlowSpec>;
  // Speaker output 11 is short of 2 * 3 * 2 + 1 = 13. The layer-count patch skips the two header
  // floats, then input_conv's six header floats, its 2 * 3 x 3 weights and 3 biases, landing on
  // the first WN's layer count. "Too many flows" claims 3 where writeFlow wrote 2, so the reader
  // runs out.
  const std::vector<blocks::Malformed<FlowSpec>> cases = {
      {"WN narrower than input_conv", 0, [](FlowSpec& s) { s.wn_hidden = 2; }, none},
      {"output_conv not back to the half", 0, [](FlowSpec& s) { s.output_out = 3; }, none},
      {"even gate kernel", 0, [](FlowSpec& s) { s.kernel = 4; }, none},
      {"gate kernel other than the WN's", 0, [](FlowSpec& s) { s.gate_kernel = 3; }, none},
      {"last residual-and-skip of 2H", 0, [](FlowSpec& s) { s.last_res_out = 6; }, none},
      {"speaker convolution too narrow", 1,
       [](FlowSpec& s) {
         s.speaker_width = 2;
         s.speaker_out = 11;
       },
       none},
      {"missing speaker convolution", 1, same, none},
      {"NaN n_flows", 0, same, [](std::vector<float>& v) { v[0] = std::nanf(""); }},
      {"negative n_flows", 0, same, [](std::vector<float>& v) { v[0] = -1; }},
      {"negative WN layer count", 0, same,
       [](std::vector<float>& v) { v[2 + 6 + 2 * 3 * 3 + 3] = -2; }},
      {"truncated", 0, same, [](std::vector<float>& v) { v.pop_back(); }},
      {"too many flows for the model", 0, same, [](std::vector<float>& v) { v[0] = 3; }},
  };
  blocks::expectRefused(
      cases, [](const FlowSpec& spec, int) { return writeFlow(2, spec); },
      [](ModelReader& in, int ms) { ResidualCouplingBlock flow(in, 1, ms); });
}

TEST(ResidualCouplingBlock, RefusesLayersOfDifferentWidths) {
  FlowSpec a, b;
  b.half = 3;
  // Two flows whose halves are 2 and 3; the block must refuse layers that disagree on the half
  // width.
  std::vector<float> model = {2.0f, 0.0f};
  writeLayer(model, a, 0.1f);
  writeLayer(model, b, 0.2f);
  ModelReader in(model.data(), model.size());
  ResidualCouplingBlock flow(in, 1, 0);
  EXPECT_FALSE(in.ok());
}

}  // namespace
