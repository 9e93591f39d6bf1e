// Every network module against the independent PyTorch implementation. One
// row per module names its cases, how it is built and run, and the
// tolerance on error RMS over signal RMS with the reason for it; one runner
// serves every row. Properties the ratio cannot show follow the table.
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ConvFlow.h"
#include "DDSConv.h"
#include "FixDurationPredictor.h"
#include "Generator_Istft.h"
#include "Generator_MBB.h"
#include "Generator_MS.h"
#include "Generator_hifigan.h"
#include "ResidualCouplingBlock.h"
#include "StochasticDurationPredictor.h"
#include "TextEncoder.h"
#include "iStft.h"
#include "multi_head_attention.h"
#include "nn_conv1d.h"
#include "nn_conv1d_transposed.h"
#include "nn_layer_norm.h"
#include "pqmf.h"
#include "reference_fixture.h"

namespace {

// One layer of at most 16 x 5 products per output in float32 against a
// double-precision reference: rounding is ~1e-7 relative; 1e-5 leaves a
// wide margin while a wrong tap or channel gives errors of order 1.
constexpr double kLayerTolerance = 1e-5;
// Softmax, cumulative sums and the quadratic root in float32, knots up to 5:
// measured output errors are below 5e-7; 1e-5 is the bound.
constexpr double kSplineTolerance = 1e-5;
// The trunk's convolutions, exp and sin of the spectra and the 16-point
// transforms in float32: measured errors are below 1e-6; 1e-4 is the bound.
constexpr double kSpectralDecoderTolerance = 1e-4;
// Stacks of a few convolutions and layer norms: measured below 1e-6.
constexpr double kStackTolerance = 1e-4;

constexpr int kSpeakerWidth = 5;  // the generator's speaker rows

// A module's outputs for one case, each under the name of the reference
// matrix it is compared with.
using Outputs = std::vector<std::pair<std::string, MatrixXf>>;

struct Module {
  std::string name;
  std::string family;              // the folder of cases
  std::vector<std::string> cases;  // only these cases; every one when empty
  // Built from the case's block.bin, which it must read exactly to its end.
  bool reads_block;
  std::function<Outputs(const ref::Case&, ModelReader&)> run;
  double tolerance;
};

void PrintTo(const Module& module, std::ostream* out) { *out << module.name; }

std::unique_ptr<nn_conv1d> buildConv(const ref::Case& c, ModelReader& in) {
  const auto ctor = c.values("ctor");
  if (!ctor.empty() && ctor[0] == "override")
    return std::make_unique<nn_conv1d>(in, std::stoi(ctor[1]), std::stoi(ctor[2]),
                                       std::stoi(ctor[3]));
  return std::make_unique<nn_conv1d>(in);
}

// Duration predictors at noise scale 0; multi-speaker ones read g.
template <class Predictor>
Outputs predictDurations(const ref::Case& c, ModelReader& in) {
  const int ms = c.integer("multi_speaker");
  Predictor dp(in, ms);
  dp.setMSSpk(ms == 1 ? 1 : 0, ms == 1 ? kSpeakerWidth : 0);
  return {{"logw", dp.forward(c.matrix("x"), c.matrix("g"), 0.0f)}};
}

template <class Decoder>
Outputs decode(const ref::Case& c, ModelReader& in) {
  Decoder decoder(in, c.integer("multi_speaker"));
  return {{"y", decoder.forward(c.matrix("x"), c.matrix("g"))}};
}

struct SplineInputs {
  explicit SplineInputs(const ref::Case& c)
      : x(c.matrix("x")), W(c.matrix("W")), H(c.matrix("H")), D(c.matrix("D")) {}
  MatrixXf run(MatrixXf& logdet) const {
    return unconstrained_rational_quadratic_spline(x, W, H, D, ConvFlow::kTailBound, logdet);
  }
  MatrixXf x, W, H, D;
};

const Module kModules[] = {
    // Four projections, a softmax and the relative terms in float32:
    // measured errors are about 1e-7; 1e-5 is the bound. Windows 0 and
    // positive, sequences shorter than, equal to and longer than the window.
    {"attention",
     "attention",
     {},
     true,
     [](const ref::Case& c, ModelReader& in) -> Outputs {
       multi_head_attention attention(in);
       return {{"y", attention.forward(c.matrix("x"), c.matrix("c"))}};
     },
     1e-5},
    // Stored and replaced padding and dilation, depthwise taps, bias flags.
    {"conv1d",
     "conv1d",
     {},
     true,
     [](const ref::Case& c, ModelReader& in) -> Outputs {
       return {{"y", buildConv(c, in)->forward(c.matrix("x"))}};
     },
     kLayerTolerance},
    // Transposed strides and crops.
    {"conv1d_transposed",
     "conv1d_transposed",
     {},
     true,
     [](const ref::Case& c, ModelReader& in) -> Outputs {
       nn_conv1d_transposed conv(in, c.integer("ctor", 0), c.integer("ctor", 1));
       return {{"y", conv.forward(c.matrix("x"))}};
     },
     kLayerTolerance},
    // Mean of squares minus squared mean in float32 loses about
    // eps * (mean / std)^2 relative; the offset cases keep mean / std <= 2,
    // so errors stay below 1e-6; 1e-5 is the bound. Includes a row of equal
    // values (which gives beta) and one channel.
    {"layer_norm",
     "layer_norm",
     {},
     true,
     [](const ref::Case& c, ModelReader& in) -> Outputs {
       nn_layer_norm norm(in);
       return {{"y", norm.forward(c.matrix("x"))}};
     },
     1e-5},
    // Two attention layers, two feed-forward blocks, four layer norms and the
    // projection in float32: measured errors are below 1e-6; 1e-4 is the
    // bound. One phone, repeated ids, an odd projection with an even
    // feed-forward kernel, no attention layers and a scale stored as a
    // fraction.
    {"text_encoder",
     "text_encoder",
     {},
     true,
     [](const ref::Case& c, ModelReader& in) -> Outputs {
       TextEncoder encoder(in);
       const std::vector<int> ids = c.ints("ids");
       MatrixXf m_p, logs_p;
       MatrixXf x = encoder.forward(ids.data(), static_cast<int>(ids.size()), m_p, logs_p);
       return {{"x", std::move(x)}, {"m_p", std::move(m_p)}, {"logs_p", std::move(logs_p)}};
     },
     1e-4},
    // Three coupling layers of three gated layers each in float32 (inverse
    // direction): measured errors are below 1e-6; 1e-4 is the bound.
    // Single- and multi-speaker, a flag of 2 that must ignore g, an odd
    // channel count, one frame and no layers.
    {"flow",
     "flow",
     {},
     true,
     [](const ref::Case& c, ModelReader& in) -> Outputs {
       ResidualCouplingBlock flow(in, 1, c.integer("multi_speaker"));
       return {{"y", flow.forward(c.matrix("x"), c.matrix("g"))}};
     },
     1e-4},
    // Three convolutions and two layer norms in float32: measured errors are
    // below 1e-6; 1e-4 is the bound. Single- and multi-speaker, a flag of 2
    // that must ignore g, one phone.
    {"fix_dp", "fix_dp", {}, true, predictDurations<FixDurationPredictor>, 1e-4},
    // Conditioning stack, three spline flows and the affine flow in float32:
    // measured errors are below 3e-6; 1e-4 is the bound. Single- and
    // multi-speaker, the shortest chain (two flows) with one phone, and a
    // flag of 2 that must ignore g.
    {"sdp", "sdp", {}, true, predictDurations<StochasticDurationPredictor>, 1e-4},
    // The inverse spline on its identity case, on random bins with values in
    // the tails and on the bounds, and as the inverse of the reference's
    // forward spline.
    {"spline",
     "spline",
     {},
     false,
     [](const ref::Case& c, ModelReader&) -> Outputs {
       MatrixXf logdet;
       return {{"y", SplineInputs(c).run(logdet)}};
     },
     kSplineTolerance},
    // The log-determinants difference two logarithms: measured 2e-6, bound 1e-4.
    {"spline_logdet",
     "spline",
     {"random"},
     false,
     [](const ref::Case& c, ModelReader&) -> Outputs {
       MatrixXf logdet;
       SplineInputs(c).run(logdet);
       return {{"logdet", logdet}};
     },
     1e-4},
    // The dilated depthwise-separable stack.
    {"dds",
     "dds",
     {},
     true,
     [](const ref::Case& c, ModelReader& in) -> Outputs {
       DDSConv dds(in);
       return {{"y", dds.forward(c.matrix("x"), c.matrix("g"), c.integer("flag"))}};
     },
     kStackTolerance},
    // The whole spline flow.
    {"conv_flow",
     "conv_flow",
     {},
     true,
     [](const ref::Case& c, ModelReader& in) -> Outputs {
       ConvFlow flow(in);
       return {{"y", flow.forward(c.matrix("z"), c.matrix("c"))}};
     },
     kStackTolerance},
    // About 20 convolution layers in float32 with residual sums: measured
    // errors are below 1e-6; 1e-4 is the bound. Single- and multi-speaker,
    // an odd up-sampling stage (kernel 3, rate 2) and a kernel-16 rate-8
    // stage.
    {"decoder_hifigan", "decoder_hifigan", {}, true, decode<Generator_hifiGan>, 1e-4},
    // The spectral decoders against torch.istft for the spectra and a direct
    // correlation for the filter bank, each with a one-row trunk output that
    // the reflection pad fills with zeros.
    {"decoder_istft",
     "decoder_istft",
     {},
     true,
     decode<Generator_Istft>,
     kSpectralDecoderTolerance},
    {"decoder_ms", "decoder_ms", {}, true, decode<Generator_MS>, kSpectralDecoderTolerance},
    {"decoder_mbb", "decoder_mbb", {}, true, decode<Generator_MBB>, kSpectralDecoderTolerance},
    // torch.istft with the same periodic Hann window (N = 16, hop 4, centred
    // frames). 16-point transforms and a 4-frame overlap-add in float32:
    // ~1e-7 relative.
    {"istft",
     "istft",
     {},
     false,
     [](const ref::Case& c, ModelReader&) -> Outputs {
       const iStft istft(16, 4, 16);
       const MatrixXf magnitude = c.matrix("magnitude");
       MatrixXf y = istft.forward(magnitude, c.matrix("phase"));
       EXPECT_EQ(y.size(), 4 * (magnitude.rows() - 1));
       return {{"y", std::move(y)}};
     },
     1e-5},
    // The synthesis filters against their cosine modulation. Cosine arguments
    // up to 22 rad formed in float32 carry ~1e-6 absolute error; 1e-5 is the
    // bound.
    {"pqmf_filters",
     "pqmf",
     {"prototype"},
     false,
     [](const ref::Case&, ModelReader&) -> Outputs {
       const pqmf bank(4);
       const MatrixXf& weights = bank.filterWeights();
       EXPECT_EQ(weights.rows(), 63 * 4);
       if (weights.rows() != 63 * 4) return {};
       MatrixXf got(63, 4);  // 63 taps x 4 bands
       for (int n = 0; n < 63; ++n)
         for (int k = 0; k < 4; ++k) got(n, k) = weights(n * 4 + k, 0);
       return {{"filters", got}};
     },
     1e-5},
    // The synthesis against a direct correlation of the up-sampled bands:
    // 252 products per sample in float32: ~1e-7; 1e-5 is the bound.
    {"pqmf_synthesis",
     "pqmf",
     {"random_bands", "impulse_band2"},
     false,
     [](const ref::Case& c, ModelReader&) -> Outputs {
       const pqmf bank(4);
       return {{"out", bank.forward(c.matrix("y"))}};
     },
     1e-5},
};

class ReferenceModule : public ref::CasesTest, public ::testing::WithParamInterface<Module> {};

TEST_P(ReferenceModule, MatchesReference) {
  const Module& module = GetParam();
  const std::vector<ref::Case> cases = module.cases.empty()
                                           ? ref::casesOf(module.family)
                                           : ref::casesOf(module.family, module.cases);
  for (const ref::Case& c : cases) {
    SCOPED_TRACE(c.name());
    Outputs outputs;
    if (module.reads_block) {
      const ref::BlockFile block(c);
      ModelReader in = block.reader();
      outputs = module.run(c, in);
      ASSERT_TRUE(in.ok()) << in.error();
      EXPECT_EQ(in.cursor(), block.expected_end);
    } else {
      ModelReader nothing(nullptr, 0);
      outputs = module.run(c, nothing);
    }
    for (const auto& [name, got] : outputs)
      ref::expectClose(got, c.matrix(name), module.tolerance,
                       module.name + " " + name + " " + c.name());
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, ReferenceModule, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<Module>& info) {
                           return info.param.name;
                         });

using ReferenceProperties = ref::CasesTest;

// The comparison must be able to fail: reversing the taps of every output
// channel in the model bytes has to break it.
TEST_F(ReferenceProperties, FlippedKernelFailsTheComparison) {
  const ref::Case c(ref::casesRoot() + "/conv1d/k5_dil3_no_bias");
  ref::BlockFile block(c);
  const int in_ch = c.integer("shape", 0), out_ch = c.integer("shape", 1),
            k = c.integer("shape", 2);
  constexpr int kWeightStart = 6;
  for (int o = 0; o < out_ch; ++o)
    for (int m = 0; m < k / 2; ++m)
      for (int ch = 0; ch < in_ch; ++ch) {
        const int base = kWeightStart + o * in_ch * k + ch;
        std::swap(block.floats[base + m * in_ch], block.floats[base + (k - 1 - m) * in_ch]);
      }
  ModelReader in = block.reader();
  nn_conv1d conv(in);
  ASSERT_TRUE(in.ok()) << in.error();
  const double ratio = ref::reportRatio(conv.forward(c.matrix("x")), c.matrix("y"),
                                        "conv1d with flipped kernel", kLayerTolerance);
  EXPECT_GT(ratio, 0.1) << "a flipped kernel went unnoticed";
}

// The PQMF prototype against a Kaiser-windowed sinc evaluated in double
// precision.
TEST_F(ReferenceProperties, PqmfPrototypeIsTheKaiserWindowedSinc) {
  const ref::Case c(ref::casesRoot() + "/pqmf/prototype");
  const MatrixXf h = c.matrix("h");
  ASSERT_EQ(h.size(), kPrototypeTaps);
  for (int n = 0; n < kPrototypeTaps; ++n) {
    // The table holds the formula rounded to float32 (half an ulp), tap 7
    // and 55 one ulp off; two ulps (2.4e-7 relative) bound both.
    EXPECT_NEAR(h_filter[n], h(n), 2.4e-7 * std::fabs(h(n)) + 1e-12) << "tap " << n;
    EXPECT_EQ(h_filter[n], h_filter[kPrototypeTaps - 1 - n]) << "tap " << n;
  }
}

TEST_F(ReferenceProperties, SplineIdentityCaseKeepsZeroLogDeterminants) {
  const ref::Case c(ref::casesRoot() + "/spline/identity");
  const SplineInputs in(c);
  MatrixXf logdet;
  in.run(logdet);
  ASSERT_EQ(logdet.rows(), in.x.rows());
  // Zero up to the rounding of the knots (float32 at 5: 5e-7).
  for (Eigen::Index r = 0; r < logdet.rows(); ++r) EXPECT_NEAR(logdet(r, 0), 0.0f, 1e-5f) << r;
}

TEST_F(ReferenceProperties, SplineTailsPassUnchanged) {
  const ref::Case c(ref::casesRoot() + "/spline/random");
  const SplineInputs in(c);
  MatrixXf logdet;
  const MatrixXf y = in.run(logdet);
  ASSERT_EQ(y.rows(), in.x.rows());
  ASSERT_EQ(logdet.rows(), in.x.rows());
  for (Eigen::Index r = 0; r < in.x.rows(); ++r) {
    if (std::fabs(in.x(r, 0)) < ConvFlow::kTailBound) continue;
    EXPECT_EQ(y(r, 0), in.x(r, 0)) << "tail row " << r;
    EXPECT_EQ(logdet(r, 0), 0.0f) << "tail row " << r;
  }
}

}  // namespace
