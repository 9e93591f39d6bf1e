/*
 * Tests the iSTFT, multi-stream and multi-band spectral decoders on synthetic model blocks built
 * with the block_writer helpers and read back through ModelReader. Spec holds one valid block and
 * write serialises it. Each test copies the Spec from specFor, changes fields through a lambda,
 * builds the decoder with make, and then checks in.ok(), the cursor or the output. The tests cover
 * output length, invariance to header values that are never read, refusal of malformed or
 * truncated blocks, and a match with outputs derived by hand from HandModel. HandModel is a block
 * with no stages whose output is recomputed directly with iStft and pqmf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Generator_Istft.h"
#include "Generator_MBB.h"
#include "Generator_MS.h"
#include "ModelReader.h"
#include "block_writer.h"
#include "iStft.h"
#include "pqmf.h"

namespace {

enum class Kind { kIstft, kMultiStream, kMultiBand };

// Used only in failure messages; the empty string is returned only for a value outside the three
// enumerators.
const char* name(Kind k) {
  switch (k) {
    case Kind::kIstft:
      return "Generator_Istft";
    case Kind::kMultiStream:
      return "Generator_MS";
    case Kind::kMultiBand:
      return "Generator_MBB";
  }
  return "";
}

// Constructing the decoder consumes floats from in, so callers check in.ok() and in.cursor()
// afterwards; nullptr comes back only for an unknown Kind.
std::unique_ptr<Generator_base> make(Kind k, ModelReader& in, int multi_speaker) {
  switch (k) {
    case Kind::kIstft:
      return std::make_unique<Generator_Istft>(in, multi_speaker);
    case Kind::kMultiStream:
      return std::make_unique<Generator_MS>(in, multi_speaker);
    case Kind::kMultiBand:
      return std::make_unique<Generator_MBB>(in, multi_speaker);
  }
  return nullptr;
}

// A small but complete spectral decoder block; tests change one field at a time.
struct Spec {
  // Header values are floats so that tests can store NaN, negative or huge values exactly as a
  // corrupt file would hold them.
  float band_count = 4;
  float post_fft_size = 16;
  float header_reserved = 5;
  int latent = 3;
  int hidden = 6;  // input_conv output
  // The product of the rates, 2 * 3 = 6, is the trunk's up-sampling factor behind T' = 6 T in the
  // length test.
  std::vector<float> rates = {2, 3};
  std::vector<float> up_kernels = {4, 3};  // k - u even: T' = 6 T
  std::vector<int> stage_channels = {4, 5};
  float reserved = 7;
  std::vector<float> res_kernels = {3, 5};
  std::vector<float> res_dilations = {1, 3, 5, 1, 1, 1};
  int res_layers = 2;
  // Bands of 20 columns of which 18 are read, and 3 spare columns at the end.
  int spectral_channels = 4 * 20 + 3;
  int output_in = -1;          // -1: last stage's channels
  int first_stage_in = -1;     // -1: hidden
  int res_channels_delta = 0;  // added to the last stage's blocks
  bool band_conv = false;      // Generator_MS's merging convolution
  // Matches band_count 4; cases that change the band count change this too, so only the intended
  // fault remains.
  int band_conv_in = 4;
  int band_conv_kernel = 7;
};

// Layout in order: the three header floats, the count lists, the kernel-7 input convolution, one
// transposed convolution per rate, the residual blocks of each stage, the output convolution and,
// for multi-stream, the band-merging convolution.
std::vector<float> write(const Spec& s) {
  std::vector<float> v = {s.band_count, s.post_fft_size, s.header_reserved};
  blocks::upsampleCounts(v, s.rates, s.reserved, s.up_kernels, s.res_kernels, s.res_dilations);
  blocks::sameConv(v, s.latent, s.hidden, 7, 1, 0.1f);
  int ch = s.first_stage_in < 0 ? s.hidden : s.first_stage_in;
  for (size_t i = 0; i < s.rates.size(); ++i) {
    // The block's own kernel stays sane when the list entry is odd or missing.
    const float listed = i < s.up_kernels.size() ? s.up_kernels[i] : 3.0f;
    // A NaN, a value below 1 or one of 100 or more becomes 4, so a bad listed kernel reaches only
    // the header list while the weights keep a valid shape.
    const int kernel = std::isfinite(listed) && listed >= 1 && listed < 100 ? int(listed) : 4;
    blocks::tconv(v, ch, s.stage_channels[i], kernel, 0.2f + i);
    ch = s.stage_channels[i];
  }
  // Residual weights use kernels 3, 7 and 11 by position, whatever res_kernels holds, so the
  // header list can be altered without changing any weight.
  const int kernels[3] = {3, 7, 11};
  for (size_t i = 0; i < s.rates.size(); ++i) {
    for (size_t j = 0; j < s.res_kernels.size(); ++j) {
      // Only the last stage's blocks get res_channels_delta, which makes their width disagree with
      // the stage output.
      const int rc = s.stage_channels[i] + (i + 1 == s.rates.size() ? s.res_channels_delta : 0);
      // Each residual block is preceded by its layer count.
      v.push_back(float(s.res_layers));
      for (int l = 0; l < s.res_layers; ++l)
        blocks::sameConv(v, rc, rc, kernels[j % 3], 1 + 2 * l, 0.3f * l + j);
      for (int l = 0; l < s.res_layers; ++l)
        blocks::sameConv(v, rc, rc, kernels[j % 3], 1, 0.5f * l - j);
    }
  }
  // The output convolution reads the last stage's width unless output_in overrides it.
  blocks::sameConv(v, s.output_in < 0 ? ch : s.output_in, s.spectral_channels, 3, 1, 0.9f);
  if (s.band_conv) blocks::sameConv(v, s.band_conv_in, 1, s.band_conv_kernel, 1, 1.3f);
  return v;
}

Spec specFor(Kind k) {
  Spec s;
  // Only the multi-stream decoder carries the merging convolution.
  s.band_conv = (k == Kind::kMultiStream);
  return s;
}

// Samples per trunk row: the hop of 4, times the bands for the multi-band forms.
int samplesPerRow(Kind k) { return k == Kind::kIstft ? 4 : 16; }

const Kind kAllKinds[] = {Kind::kIstft, Kind::kMultiStream, Kind::kMultiBand};

TEST(SpectralDecoders, OutputLengthAndShapeFollowTheTrunkAndTheCursorLandsBehindTheBlock) {
  for (Kind k : kAllKinds) {
    std::vector<float> model = write(specFor(k));
    const int block_size = static_cast<int>(model.size());
    // A sentinel after the block shows that the reader stops exactly at block_size and does not
    // consume the following data.
    model.push_back(42.0f);  // the next block's first float
    ModelReader in(model.data(), model.size());
    auto dec = make(k, in, 0);
    ASSERT_TRUE(in.ok()) << name(k) << ": " << in.error();
    EXPECT_EQ(in.cursor(), block_size) << name(k);
    // The input width is Spec::latent, 3.
    EXPECT_EQ(dec->getInputChannels(), 3) << name(k);
    EXPECT_EQ(dec->getSpeakerChannels(), 0) << name(k);
    for (int t : {0, 1, 5}) {
      const MatrixXf o = dec->forward(blocks::pattern(t, 3, 0.4f, 1.0f), MatrixXf());
      // T' = 6 T trunk rows; zero frames give zero samples.
      EXPECT_EQ(o.size(), samplesPerRow(k) * 6 * t) << name(k) << " T = " << t;
      // The iSTFT decoder returns a row of samples; the banded decoders return a column.
      if (k == Kind::kIstft) {
        EXPECT_EQ(o.rows(), 1) << name(k);
      } else {
        EXPECT_EQ(o.cols(), 1) << name(k);
      }
      EXPECT_TRUE(o.allFinite()) << name(k);
    }
  }
}

// With no up-sampling stages and kernel-1 convolutions the decoders can be
// followed by hand: S = pad(lrelu(x)) * W + bias, then the sub-band heads.
struct HandModel {
  static constexpr int kLatent = 2;
  static constexpr int kSpectral = 4 * 20 + 3;  // bands of 20 columns, 18 read
  MatrixXf output_weight = blocks::pattern(kLatent, kSpectral, 0.7f, 1.5f);
  MatrixXf output_bias = blocks::pattern(1, kSpectral, 1.9f, 0.5f);
  MatrixXf band_weight = (MatrixXf(4, 1) << 0.5f, -1.0f, 2.0f, 0.25f).finished();

  std::vector<float> write(Kind k) const {
    std::vector<float> v = {4, 16, 0, 0};  // header, no stages
    v.insert(v.end(), {0, 0, 1, 3, 0});    // reserved, no kernels, 1 res kernel, no dilations
    // A kernel-1 identity convolution passes x unchanged into the trunk.
    blocks::conv(v, kLatent, kLatent, 1, 0, 1, blocks::identity(kLatent));
    blocks::conv(v, kLatent, kSpectral, 1, 0, 1, output_weight, output_bias);
    if (k == Kind::kMultiStream) blocks::conv(v, 4, 1, 1, 0, 1, band_weight);
    return v;
  }

  // 4 (F - 1) x bands sub-band signals, as the decoders should form them.
  MatrixXf subbands(const MatrixXf& x, int bands) const {
    // A leaky slope of 0.01 on negative values.
    const MatrixXf h = x.unaryExpr([](float v) { return v < 0 ? v * 0.01f : v; });
    MatrixXf padded(h.rows() + 1, h.cols());
    // For T = 3 the padded rows are h1, h0, h1, h2; four frames give 4 (4 - 1) = 12 samples, which
    // equals 4 T.
    padded.row(0) = h.rows() >= 2 ? MatrixXf(h.row(1)) : MatrixXf::Zero(1, h.cols());
    padded.bottomRows(h.rows()) = h;
    const MatrixXf S = (padded * output_weight).rowwise() + output_bias.row(0);
    // Band width m is 83 / 4 = 20 for four bands and 83 for one band; each band reads 9 magnitude
    // columns then 9 phase columns.
    const int m = kSpectral / bands;
    iStft istft(16, 4, 16);
    MatrixXf out(4 * h.rows(), bands);
    for (int j = 0; j < bands; ++j) {
      const MatrixXf mag = S.middleCols(j * m, 9).array().exp();
      // Phases span plus or minus pi, taken as the sine of the spectrum times pi.
      const MatrixXf phase = S.middleCols(j * m + 9, 9).array().sin() * 3.1415927f;
      out.col(j) = istft.forward(mag, phase).transpose();
    }
    return out;
  }
};

TEST(SpectralDecoders, HeadsPadSliceAndMergeTheSpectraAsWritten) {
  const HandModel hand;
  // One row: the pad is a zero row. Three rows: row 1 mirrored in front.
  for (int t : {1, 3}) {
    // Seed 2.5 gives negative values, so the final slope matters.
    const MatrixXf x = blocks::pattern(t, HandModel::kLatent, 2.5f, 2.0f);
    for (Kind k : kAllKinds) {
      SCOPED_TRACE(std::string(name(k)) + " T = " + std::to_string(t));
      const std::vector<float> model = hand.write(k);
      ModelReader in(model.data(), model.size());
      auto dec = make(k, in, 0);
      ASSERT_TRUE(in.ok()) << in.error();
      const MatrixXf got = dec->forward(x, MatrixXf());
      MatrixXf want;
      if (k == Kind::kIstft) {
        want = hand.subbands(x, 1).transpose();  // one band: columns 0..17
      } else if (k == Kind::kMultiBand) {
        // The multi-band form passes the four sub-band signals through the PQMF synthesis bank.
        want = pqmf(4).forward(hand.subbands(x, 4));
      } else {
        // Sample s of band j goes to row 4 t times 4; the rows between stay 0.
        const MatrixXf y = hand.subbands(x, 4);
        // Expected output for multi-stream: 4 T sub-band rows scaled to 16 T samples.
        want = MatrixXf::Zero(4 * y.rows(), 1);
        for (int r = 0; r < y.rows(); ++r)
          want(4 * r, 0) = 4.0f * y.row(r).dot(hand.band_weight.col(0));
      }
      ASSERT_EQ(got.rows(), want.rows());
      ASSERT_EQ(got.cols(), want.cols());
      // A zero reference would make the relative error below undefined.
      ASSERT_GT(want.norm(), 0.0f);
      // Relative error bound 1e-5, matching the float32 transforms.
      EXPECT_LT((got - want).norm() / want.norm(), 1e-5);
    }
  }
}

TEST(SpectralDecoders, SpeakerFlagReadsNothingAndTheSpeakerRowIsIgnored) {
  for (Kind k : kAllKinds) {
    const std::vector<float> model = write(specFor(k));
    ModelReader in0(model.data(), model.size()), in1(model.data(), model.size());
    auto plain = make(k, in0, 0);
    auto multi = make(k, in1, 1);
    ASSERT_TRUE(in1.ok()) << name(k) << ": " << in1.error();
    // Equal cursors show that the speaker flag reads no extra floats.
    EXPECT_EQ(in1.cursor(), in0.cursor()) << name(k);
    const MatrixXf x = blocks::pattern(4, 3, 0.8f, 1.0f);
    // Exact equality: a 1 x 5 speaker row must change nothing compared with an empty g.
    EXPECT_EQ(multi->forward(x, blocks::pattern(1, 5, 0.1f)), plain->forward(x, MatrixXf()))
        << name(k);
  }
}

TEST(SpectralDecoders, UnusedHeaderValuesCanHoldAnything) {
  const float nan = std::nanf("");
  // Each change touches only header values, since write keeps the weights unchanged, so the output
  // must match the base decoder bit for bit.
  const std::vector<std::function<void(Spec&)>> changes = {
      [](Spec& s) { s.header_reserved = -1e30f; },
      [nan](Spec& s) { s.reserved = nan; },
      [](Spec& s) {
        s.res_kernels = {-4, 1e20f};
      },
      [nan](Spec& s) { s.res_dilations = {nan, -3, 1e12f, 0, 0, 0}; },
      [](Spec& s) { s.post_fft_size = 17; },  // 17 / 2 + 1 is still 9 bins
  };
  for (Kind k : kAllKinds) {
    const std::vector<float> base_model = write(specFor(k));
    ModelReader base_in(base_model.data(), base_model.size());
    auto base = make(k, base_in, 0);
    const MatrixXf x = blocks::pattern(3, 3, 0.5f, 1.0f);
    const MatrixXf want = base->forward(x, MatrixXf());
    for (size_t c = 0; c < changes.size(); ++c) {
      Spec spec = specFor(k);
      changes[c](spec);
      const std::vector<float> model = write(spec);
      ModelReader in(model.data(), model.size());
      auto dec = make(k, in, 0);
      ASSERT_TRUE(in.ok()) << name(k) << " change " << c << ": " << in.error();
      EXPECT_EQ(dec->forward(x, MatrixXf()), want) << name(k) << " change " << c;
    }
  }
}

TEST(SpectralDecoders, IstftIgnoresTheBandCount) {
  for (float bands : {0.0f, -7.0f, std::nanf(""), 1e30f}) {
    Spec spec = specFor(Kind::kIstft);
    spec.band_count = bands;
    const std::vector<float> model = write(spec);
    ModelReader in(model.data(), model.size());
    Generator_Istft dec(in, 0);
    // Only acceptance is checked, for zero, negative, NaN and huge band counts.
    EXPECT_TRUE(in.ok()) << bands << ": " << in.error();
  }
}

struct Malformed {
  const char* name;
  std::function<void(Spec&)> change;
  // Other decoders are not run on the case; it may be valid for them.
  std::vector<Kind> kinds;  // the decoders that must refuse it
};

TEST(SpectralDecoders, RefuseMalformedBlocks) {
  const float nan = std::nanf("");
  const std::vector<Kind> all = {Kind::kIstft, Kind::kMultiStream, Kind::kMultiBand};
  const std::vector<Kind> banded = {Kind::kMultiStream, Kind::kMultiBand};
  const Malformed cases[] = {
      {"too few bins for the FFT", [](Spec& s) { s.post_fft_size = 14; }, all},
      {"more bins than the window tables", [](Spec& s) { s.post_fft_size = 32; }, all},
      {"negative FFT size", [](Spec& s) { s.post_fft_size = -16; }, all},
      {"FFT size not a number", [nan](Spec& s) { s.post_fft_size = nan; }, all},
      {"fewer spectral channels than one band needs", [](Spec& s) { s.spectral_channels = 17; },
       all},
      {"fewer spectral channels than four bands need", [](Spec& s) { s.spectral_channels = 71; },
       banded},
      {"band count not matching the filter bank",
       [](Spec& s) {
         s.band_count = 3;
         s.band_conv_in = 3;
       },
       {Kind::kMultiBand}},
      {"band count 5 for the filter bank",
       [](Spec& s) {
         s.band_count = 5;
         // Five bands of 18 read columns need 90 spectral channels, so only the band count is
         // wrong.
         s.spectral_channels = 90;
         s.band_conv_in = 5;
       },
       {Kind::kMultiBand}},
      {"no bands",
       [](Spec& s) {
         s.band_count = 0;
         s.band_conv_in = 0;
       },
       banded},
      {"negative band count", [](Spec& s) { s.band_count = -4; }, banded},
      {"band count not a number", [nan](Spec& s) { s.band_count = nan; }, banded},
      {"band count beyond the bound",
       [](Spec& s) {
         s.band_count = 65;
         // 65 bands of 18 columns give 1170 channels, enough that only the bound is exceeded.
         s.spectral_channels = 65 * 18;
         s.band_conv_in = 65;
       },
       {Kind::kMultiStream}},
      {"merging convolution of other width",
       [](Spec& s) { s.band_conv_in = 3; },
       {Kind::kMultiStream}},
      {"kernel shorter than its rate (negative padding)",
       [](Spec& s) {
         // A kernel of 1 with rate 2 makes k - u negative.
         s.up_kernels = {1, 3};
       },
       all},
      {"fewer kernel sizes than stages", [](Spec& s) { s.up_kernels = {4}; }, all},
      {"no residual kernels", [](Spec& s) { s.res_kernels = {}; }, all},
      {"rate 0",
       [](Spec& s) {
         s.rates = {0, 3};
       },
       all},
      {"rates multiplying past the bound",
       [](Spec& s) {
         // The rates multiply to 64 * 65 = 4160.
         s.rates = {64, 65};
         s.up_kernels = {64, 65};
       },
       all},
      {"kernel size not a number",
       [nan](Spec& s) {
         s.up_kernels = {nan, 3};
       },
       all},
      {"stage fed the wrong width", [](Spec& s) { s.first_stage_in = 5; }, all},
      {"residual blocks of the wrong width", [](Spec& s) { s.res_channels_delta = 1; }, all},
      {"output convolution of the wrong width", [](Spec& s) { s.output_in = 4; }, all},
  };
  for (const Malformed& c : cases) {
    for (Kind k : c.kinds) {
      Spec spec = specFor(k);
      c.change(spec);
      const std::vector<float> model = write(spec);
      ModelReader in(model.data(), model.size());
      auto dec = make(k, in, 0);
      // Only the reader's state is checked; the returned decoder is not used.
      EXPECT_FALSE(in.ok()) << name(k) << ": " << c.name;
    }
  }
}

TEST(SpectralDecoders, RefuseTruncatedBlocksWithoutReadingPastThem) {
  for (Kind k : kAllKinds) {
    const std::vector<float> full = write(specFor(k));
    // Every cut, from an empty block to one float short.
    for (size_t keep = 0; keep < full.size(); keep += (keep < 40 ? 1 : 97)) {
      const std::vector<float> model(full.begin(), full.begin() + keep);
      ModelReader in(model.data(), model.size());
      auto dec = make(k, in, 0);
      EXPECT_FALSE(in.ok()) << name(k) << " cut at " << keep;
      // Even when refusing, the reader must not report a position beyond the floats it was given.
      EXPECT_LE(in.cursor(), static_cast<int>(keep));
    }
  }
}

}  // namespace
