/*
 * Checks the spline, DDSConv and ConvFlow modules against hand-built blocks and reference
 * computations. The spline tests drive unconstrained_rational_quadratic_spline through inverse()
 * with parameters from constantParams or patternedParams, and compare it with the tail rule, exact
 * identities and forwardSpline, a double-precision forward map whose output the module must map
 * back. The DDSConv and ConvFlow tests write float blocks with block_writer and read them through
 * a ModelReader. They compare forward results with the same layers composed by hand, or with the
 * spline fed the prediction. Malformed blocks must leave the reader not ok.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "ConvFlow.h"
#include "DDSConv.h"
#include "ModelReader.h"
#include "block_writer.h"
#include "nn_activations.h"
#include "nn_conv1d.h"
#include "nn_layer_norm.h"

namespace {

// Bins per spline: widths and heights take K columns each and inner slopes K - 1, so a ConvFlow
// prediction has 3K - 1 = 29 columns.
constexpr int K = 10;
// Raw slope parameter for both end knots in forwardSpline, whose slope there is log(exp(kKappa) +
// 1) + 0.001, about 1; constantParams(rows, kKappa) thus gives every knot that slope.
constexpr float kKappa = 0.5397424f;

// One row per value, the layout inverse() takes: each row is a separate spline input paired with
// the same row of the parameters.
MatrixXf column(std::vector<float> values) {
  MatrixXf m(values.size(), 1);
  for (size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
  return m;
}

// --- searchsorted -----------------------------------------------------------

TEST(ConvFlowSearch, InputsOnKnotsFallInTheBinToTheirRight) {
  struct Case {
    float x;
    float expected;
  };
  // The expected index is the count of knots at or below x, minus one, except that x exactly on
  // the last knot stays in bin 1: -6 gives -1, -0.001 gives 0, 0 gives 1, 5 gives 1, and only
  // 5.0001 reaches 2.
  const Case cases[] = {{5.0f, 1},    {-5.0f, 0}, {-6.0f, -1}, {0.0f, 1},
                        {-0.001f, 0}, {4.9f, 1},  {5.0001f, 2}};
  MatrixXf knots(1, 3);
  knots << -5.0f, 0.0f, 5.0f;
  for (const Case& c : cases) {
    EXPECT_EQ(searchsorted(knots, MatrixXf::Constant(1, 1, c.x))(0, 0), c.expected)
        << "x = " << c.x;
  }
}

// --- spline -------------------------------------------------------------------

struct SplineParams {
  MatrixXf w, h, d;
};

SplineParams constantParams(int rows, float slope_param) {
  return {MatrixXf::Zero(rows, K), MatrixXf::Zero(rows, K),
          MatrixXf::Constant(rows, K - 1, slope_param)};
}

// Logits of amplitude 2 from blocks::pattern, so bins and slopes differ between rows and within a
// row.
SplineParams patternedParams(int rows, float seed) {
  return {blocks::pattern(rows, K, seed, 2.0f), blocks::pattern(rows, K, seed + 1.0f, 2.0f),
          blocks::pattern(rows, K - 1, seed + 2.0f, 2.0f)};
}

// Tail bound 5; logdet comes back with one row per input row.
MatrixXf inverse(const MatrixXf& x, const SplineParams& p, MatrixXf& logdet) {
  return unconstrained_rational_quadratic_spline(x, p.w, p.h, p.d, 5.0f, logdet);
}

TEST(ConvFlowSpline, TailsPassUnchangedWithZeroLogDeterminant) {
  // Inputs with |x| >= 5, including exactly 5 and -5, must come back bit for bit; 4.999 is the
  // control just inside the bound.
  const MatrixXf x = column({5.0f, -5.0f, 7.5f, -1e6f, 4.999f});
  const SplineParams p = patternedParams(5, 0.3f);
  MatrixXf logdet;
  const MatrixXf y = inverse(x, p, logdet);
  ASSERT_EQ(logdet.rows(), 5);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(y(r, 0), x(r, 0));
    EXPECT_EQ(logdet(r, 0), 0.0f);
  }
  EXPECT_NE(y(4, 0), 4.999f) << "just inside the bound the spline applies";
  EXPECT_NE(logdet(4, 0), 0.0f);
}

TEST(ConvFlowSpline, UniformBinsWithUnitSlopesAreTheIdentity) {
  std::vector<float> values;
  // About 27 points from -4.99 in steps of 0.37, spread over all ten unit bins.
  for (float v = -4.99f; v < 5.0f; v += 0.37f) values.push_back(v);
  values.push_back(0.0f);
  values.push_back(3.0f);  // on an inner knot
  const MatrixXf x = column(values);
  MatrixXf logdet;
  const MatrixXf y = inverse(x, constantParams(x.rows(), kKappa), logdet);
  for (int r = 0; r < x.rows(); ++r) {
    EXPECT_NEAR(y(r, 0), x(r, 0), 2e-5f);
    EXPECT_NEAR(logdet(r, 0), 0.0f, 1e-5f);
  }
}

TEST(ConvFlowSpline, OtherInnerSlopesKeepOnlyTheKnotsFixed) {
  // Bin midpoints between equal slopes stay fixed by symmetry, so the moved
  // points are off-centre (or in the outer bins, whose end slope is 1).
  const MatrixXf x = column({-4.0f, -3.0f, -1.0f, 0.0f, 2.0f, 4.0f, 0.25f, -2.7f, -4.5f});
  MatrixXf logdet;
  const MatrixXf y = inverse(x, constantParams(x.rows(), 0.0f), logdet);
  // Rows 0 to 5 are knots of the uniform grid, where a rational-quadratic bin maps its ends to its
  // ends whatever the slopes.
  for (int r = 0; r < 6; ++r) EXPECT_NEAR(y(r, 0), x(r, 0), 2e-5f) << "knot " << x(r, 0);
  // 0.25 and -2.7 are off-centre in inner bins; -4.5 is the midpoint of an outer bin whose two
  // slopes differ (inner slope log 2 + 0.001, about 0.694, by forwardSpline's formula).
  for (int r = 6; r < 9; ++r) EXPECT_GT(std::fabs(y(r, 0) - x(r, 0)), 1e-3f) << x(r, 0);
}

// The forward spline, written from its definition in double precision.
double forwardSpline(double x, const SplineParams& p, int r) {
  // sigma keeps 0.001 per bin as a floor: with K = 10 the floors take 0.01 and the softmax share
  // 0.99, so the cumulative sum ends at 1 and maps onto [-bound, bound].
  const double bound = 5.0, sigma = 1.0 - 0.001 * K;
  auto knots = [&](const MatrixXf& raw, std::vector<double>& pos) {
    double sum = 0;
    for (int k = 0; k < K; ++k) sum += std::exp(double(raw(r, k)));
    pos.assign(K + 1, 0.0);
    double acc = 0;
    for (int k = 0; k < K; ++k) {
      acc += std::exp(double(raw(r, k))) / sum * sigma + 0.001;
      pos[k + 1] = acc * 2 * bound - bound;
    }
    // The ends are pinned to exactly -bound and bound, so rounding in acc cannot move the outer
    // knots.
    pos[0] = -bound;
    pos[K] = bound;
  };
  std::vector<double> cw, ch;
  knots(p.w, cw);
  knots(p.h, ch);
  std::vector<double> s(K + 1);
  for (int k = 0; k <= K; ++k) {
    // End knots take the fixed kKappa; inner knot k reads column k - 1 of d, which is why d has K
    // - 1 columns.
    const double param = (k == 0 || k == K) ? kKappa : p.d(r, k - 1);
    s[k] = std::log(std::exp(param) + 1.0) + 0.001;
  }
  int i = 0;
  while (i + 1 < K && x >= cw[i + 1]) ++i;
  const double w = cw[i + 1] - cw[i], h = ch[i + 1] - ch[i], delta = h / w;
  // theta is the position within bin i; at theta 0 and 1 the formula returns ch[i] and ch[i + 1],
  // with slopes s[i] and s[i + 1] at those ends.
  const double theta = (x - cw[i]) / w, t = theta * (1 - theta);
  return ch[i] +
         h * (delta * theta * theta + s[i] * t) / (delta + (s[i] + s[i + 1] - 2 * delta) * t);
}

TEST(ConvFlowSpline, InvertsTheForwardSpline) {
  const int rows = 40;
  const SplineParams p = patternedParams(rows, 1.3f);
  MatrixXf x(rows, 1), y(rows, 1);
  for (int r = 0; r < rows; ++r) {
    // Forty inputs from -4.95 to 4.95 in steps of 9.9 / 39, about 0.254, each row with its own
    // parameters and all inside the bound, so every one goes through the spline.
    x(r, 0) = -4.95f + 9.9f * r / (rows - 1);
    y(r, 0) = static_cast<float>(forwardSpline(x(r, 0), p, r));
  }
  MatrixXf logdet;
  const MatrixXf back = inverse(y, p, logdet);
  for (int r = 0; r < rows; ++r) EXPECT_NEAR(back(r, 0), x(r, 0), 1e-4f) << "row " << r;
}

TEST(ConvFlowSpline, NonFiniteParametersNeverIndexOutsideTheBins) {
  // Row 0 gets a NaN width logit, row 1 a NaN height logit, row 2 an infinite height logit and row
  // 3 an infinite inner slope.
  SplineParams p = patternedParams(4, 0.1f);
  p.w(0, 3) = std::numeric_limits<float>::quiet_NaN();
  p.h(1, 2) = std::numeric_limits<float>::quiet_NaN();
  p.h(2, 0) = std::numeric_limits<float>::infinity();
  p.d(3, 4) = std::numeric_limits<float>::infinity();
  MatrixXf logdet;
  const MatrixXf y = inverse(column({0.3f, -2.0f, 4.0f, 1.0f}), p, logdet);
  EXPECT_EQ(y.rows(), 4);  // values may be NaN; reaching here under the sanitizers is the check
}

TEST(ConvFlowSpline, ZeroRows) {
  MatrixXf logdet;
  const SplineParams p = constantParams(0, kKappa);
  EXPECT_EQ(inverse(MatrixXf(0, 1), p, logdet).rows(), 0);
  EXPECT_EQ(logdet.rows(), 0);
}

// --- DDSConv ------------------------------------------------------------------

void writeDDS(std::vector<float>& v, int layers, int k, int channels, float seed) {
  blocks::dds(v, layers, k, channels, seed);
}

TEST(DDSConv, LayerIUsesDilationKToTheIWithMatchingPadding) {
  std::vector<float> model;
  writeDDS(model, 3, 3, 2, 0.4f);
  ModelReader in(model.data(), model.size());
  DDSConv dds(in);
  ASSERT_TRUE(in.ok()) << in.error();
  // The cursor landing at the end shows DDSConv reads the whole block and stops there.
  EXPECT_EQ(in.cursor(), static_cast<int>(model.size()));

  // The same block read layer by layer with dilations 1, 3, 9 and paddings 1, 3, 9.
  ModelReader again(model.data(), model.size(), 2);
  std::vector<nn_conv1d> dw, pw;
  std::vector<nn_layer_norm> n1, n2;
  // Kernel 3 with dilation d spans 2d + 1 frames, so padding d on each side keeps the 20-frame
  // length for d = 1, 3 and 9.
  for (int d : {1, 3, 9}) dw.emplace_back(again, d, d, 1);
  for (int i = 0; i < 3; ++i) pw.emplace_back(again);
  for (int i = 0; i < 3; ++i) n1.emplace_back(again);
  for (int i = 0; i < 3; ++i) n2.emplace_back(again);
  ASSERT_TRUE(again.ok());

  const MatrixXf x = blocks::pattern(20, 2, 0.8f, 1.5f);
  const MatrixXf g = blocks::pattern(20, 2, 0.1f, 0.5f);
  // With flag 1 the conditioning g is added to x once, before the first layer; each layer then
  // adds its residual.
  MatrixXf y = x + g;
  for (int i = 0; i < 3; ++i) {
    MatrixXf t = nn_gelu(n1[i].forward(dw[i].forward(y)));
    t = nn_gelu(n2[i].forward(pw[i].forward(t)));
    y += t;
  }
  EXPECT_TRUE(dds.forward(x, g, 1).isApprox(y, 1e-6f));
}

TEST(DDSConv, OnlyFlagOneAddsTheConditioning) {
  std::vector<float> model;
  writeDDS(model, 2, 5, 3, 0.2f);
  ModelReader in(model.data(), model.size());
  DDSConv dds(in);
  ASSERT_TRUE(in.ok()) << in.error();
  const MatrixXf x = blocks::pattern(6, 3, 0.5f);
  const MatrixXf plain = dds.forward(x, MatrixXf(), 0);
  // Flag 2 with a g whose shape fits nothing must still give the plain result, so g is not read at
  // all.
  EXPECT_EQ(dds.forward(x, MatrixXf::Constant(2, 9, 4.0f), 2), plain);
  // With flag 1, zero x plus g = x gives the same sum as x alone, so the output must equal the
  // unconditioned one exactly.
  EXPECT_EQ(dds.forward(x - x, x, 1), plain);
  EXPECT_EQ(dds.forward(MatrixXf(0, 3), MatrixXf(0, 3), 1).rows(), 0);
}

// A one-layer, kernel-3 stack over two channels whose pieces may have other
// shapes than the stack's.
struct OneLayerShapes {
  int depthwise_in, depthwise_kernel, pointwise_out, second_norm;
};

// A one-layer, kernel-3 header, then depthwise, pointwise and two norms; each case below changes
// one field away from {1, 3, 2, 2}.
void writeOneLayerDDS(std::vector<float>& v, const OneLayerShapes& s) {
  v = {1, 3};
  blocks::conv(v, s.depthwise_in, 2, s.depthwise_kernel, 0, 1, 0.1f);
  blocks::sameConv(v, 2, s.pointwise_out, 1, 1, 0.2f);
  blocks::layerNorm(v, 2, 0.1f);
  blocks::layerNorm(v, s.second_norm, 0.1f);
}

TEST(DDSConv, RefusesMalformedBlocks) {
  struct Case {
    const char* name;
    std::function<void(std::vector<float>&)> write;
  };
  // With kernel 3, layer i dilates by 3^i; 25 layers reach 3^24, and int range is already passed
  // at 3^20, about 3.5e9.
  const Case cases[] = {
      {"even kernel", [](std::vector<float>& v) { writeDDS(v, 2, 4, 2, 0.1f); }},
      {"zero kernel",
       [](std::vector<float>& v) {
         v = {1, 0};
       }},
      {"negative kernel",
       [](std::vector<float>& v) {
         v = {1, -3};
       }},
      {"NaN layer count",
       [](std::vector<float>& v) {
         v = {std::nanf(""), 3};
       }},
      {"dilation power overflows", [](std::vector<float>& v) { writeDDS(v, 25, 3, 1, 0.1f); }},
      {"depthwise block of two input channels",
       [](std::vector<float>& v) {
         writeOneLayerDDS(v, {2, 3, 2, 2});
       }},
      {"depthwise kernel other than the stack's",
       [](std::vector<float>& v) {
         writeOneLayerDDS(v, {1, 5, 2, 2});
       }},
      {"pointwise of other width",
       [](std::vector<float>& v) {
         writeOneLayerDDS(v, {1, 3, 3, 2});
       }},
      {"norm of other width",
       [](std::vector<float>& v) {
         writeOneLayerDDS(v, {1, 3, 2, 3});
       }},
      {"truncated",
       [](std::vector<float>& v) {
         writeDDS(v, 2, 3, 2, 0.1f);
         // Dropping the last float leaves the last layer's second norm one value short.
         v.pop_back();
       }},
  };
  for (const Case& c : cases) {
    std::vector<float> model;
    c.write(model);
    ModelReader in(model.data(), model.size());
    DDSConv dds(in);
    EXPECT_FALSE(in.ok()) << c.name;
  }
}

// --- ConvFlow -----------------------------------------------------------------

// input_conv 1 -> F, a DDSConv, output_conv F -> outputs with the given bias.
std::vector<float> writeFlow(int filters, int outputs, const MatrixXf& out_weight,
                             const MatrixXf& out_bias, int input_in = 1, int dds_channels = -1) {
  std::vector<float> v;
  // input_conv has kernel 3 and dilation 1; input_in other than 1 and dds_channels other than
  // filters are used only by the refusal cases.
  blocks::sameConv(v, input_in, filters, 3, 1, 0.3f);
  writeDDS(v, 2, 3, dds_channels < 0 ? filters : dds_channels, 0.6f);
  // The output convolution has kernel 1, so with zero weights every frame's prediction is exactly
  // out_bias.
  blocks::conv(v, filters, outputs, 1, 0, 1, out_weight, out_bias);
  return v;
}

TEST(ConvFlow, SplitsThePredictionIntoScaledWidthsAndHeightsAndRawSlopes) {
  // Zero output weights: every frame's prediction is output_conv's bias.
  const int f = 4;
  // 29 = 3K - 1 columns: K width logits, K height logits and K - 1 inner slopes.
  const MatrixXf bias = blocks::pattern(1, 29, 0.9f, 2.0f);
  std::vector<float> model = writeFlow(f, 29, MatrixXf::Zero(f, 29), bias);
  // A trailing float the flow must not read; the cursor check below stops one short of it.
  model.push_back(-1.0f);
  ModelReader in(model.data(), model.size());
  ConvFlow flow(in);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), static_cast<int>(model.size()) - 1);
  EXPECT_EQ(flow.getFilterChannels(), f);

  const int t = 5;
  MatrixXf z(2, t);
  // z is channels by frames (channel 0: -6, -1, 0, 2.5, 4; channel 1: 0.7, -3.2, 1.9, 5.0, -0.4),
  // while the result is frames by channels; channel 1's 5.0 sits on the bound and so passes
  // through the tail.
  z << -6.0f, -1.0f, 0.0f, 2.5f, 4.0f, 0.7f, -3.2f, 1.9f, 5.0f, -0.4f;
  const MatrixXf c = blocks::pattern(t, f, 0.2f);
  const MatrixXf y = flow.forward(z, c);
  ASSERT_EQ(y.rows(), t);
  ASSERT_EQ(y.cols(), 2);

  SplineParams p;
  p.w = (bias.leftCols(K) / 2.0f).replicate(t, 1);  // sqrt(F) = 2
  p.h = (bias.middleCols(K, K) / 2.0f).replicate(t, 1);
  // Only widths and heights are scaled; the K - 1 slopes go in as written.
  p.d = bias.rightCols(K - 1).replicate(t, 1);
  MatrixXf logdet;
  // Channel 1 goes through the spline with the predicted parameters, frame r using row r.
  const MatrixXf expected = inverse(z.row(1).transpose(), p, logdet);
  for (int r = 0; r < t; ++r) {
    EXPECT_EQ(y(r, 0), z(0, r)) << "channel 0 passes through";
    EXPECT_FLOAT_EQ(y(r, 1), expected(r, 0));
  }
}

TEST(ConvFlow, PredictionDependsOnChannelZeroAndTheConditioning) {
  const int f = 3;
  std::vector<float> model = writeFlow(f, 29, blocks::pattern(f, 29, 0.4f), MatrixXf::Zero(1, 29));
  ModelReader in(model.data(), model.size());
  ConvFlow flow(in);
  ASSERT_TRUE(in.ok()) << in.error();
  MatrixXf z = blocks::pattern(2, 6, 0.3f, 2.0f);
  const MatrixXf c = blocks::pattern(6, f, 0.5f);
  const MatrixXf base = flow.forward(z, c);
  // Doubling the conditioning must change the transformed channel.
  EXPECT_NE(flow.forward(z, c * 2.0f).col(1), base.col(1));
  MatrixXf z2 = z;
  // Shifting only channel 0 must also change channel 1, since channel 0 feeds input_conv.
  z2.row(0).array() += 0.5f;
  EXPECT_NE(flow.forward(z2, c).col(1), base.col(1));
  // Zero frames, z of 2 x 0 and c of 0 x F, must give zero rows.
  EXPECT_EQ(flow.forward(MatrixXf(2, 0), MatrixXf(0, f)).rows(), 0);
}

TEST(ConvFlow, RefusesMalformedBlocks) {
  struct Case {
    const char* name;
    std::vector<float> model;
  };
  // Each case breaks one shape rule: 28 outputs instead of 3K - 1, an input_conv taking two
  // channels instead of channel 0 alone, or a DDSConv of 4 channels behind 3 filters.
  const Case cases[] = {
      {"28 outputs", writeFlow(3, 28, MatrixXf::Zero(3, 28), MatrixXf())},
      {"two input channels", writeFlow(3, 29, MatrixXf::Zero(3, 29), MatrixXf(), 2)},
      {"DDSConv of other width", writeFlow(3, 29, MatrixXf::Zero(3, 29), MatrixXf(), 1, 4)},
  };
  for (const Case& c : cases) {
    ModelReader in(c.model.data(), c.model.size());
    ConvFlow flow(in);
    EXPECT_FALSE(in.ok()) << c.name;
  }
}

}  // namespace
