/*
 * Checks that ResBlock1 and Generator_hifiGan read their weights from a flat float array through
 * ModelReader and compute the expected outputs. Each test writes a block with the blocks:: writer
 * helpers, either directly or through write() and HifiSpec, then builds the layer from a reader.
 * It then checks ok(), where the cursor stopped, and forward() results against scalar formulas
 * worked by hand. A malformed block must leave the reader reporting !ok(), and the refusal tests
 * rely on that state rather than on exceptions. Matrices hold time steps in rows and channels in
 * columns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "Generator_hifigan.h"
#include "ModelReader.h"
#include "ResBlock1.h"
#include "block_writer.h"
#include "malformed_blocks.h"

namespace {

// Reference leaky ReLU: negative inputs are scaled by slope and the rest pass through. The tests
// use slope 0.1 inside stages and residual blocks, and 0.01 before the output tanh.
float lrelu(float v, float slope) { return v < 0 ? v * slope : v; }

// Builds a T x 1 input: one time step per value, in a single channel.
MatrixXf column(std::vector<float> values) {
  MatrixXf m(values.size(), 1);
  for (size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
  return m;
}

// A 1 x 1 weight for the single-channel kernel-1 convolutions, so each such layer reduces to
// multiplying by w.
MatrixXf scalar(float v) { return MatrixXf::Constant(1, 1, v); }

// --- ResBlock1 ------------------------------------------------------------

TEST(ResBlock1, NoLayersReadsOneFloatAndPassesInputThrough) {
  // A count of 0 means no layers. The reader consumes only that float, leaves 123 unread, and
  // forward() returns its input unchanged.
  std::vector<float> model = {0.0f, 123.0f};
  ModelReader in(model.data(), model.size());
  ResBlock1 block(in);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.cursor(), 1);
  const MatrixXf x = blocks::pattern(5, 3, 0.2f);
  EXPECT_EQ(block.forward(x), x);
}

TEST(ResBlock1, LayersAddTheirResidualInTurn) {
  // Scalar kernel-1 layers: y <- y + b * lrelu(a * lrelu(y)), slope 0.1.
  const float a[2] = {2.0f, -1.5f}, b[2] = {0.5f, 3.0f};
  // The block stores its layer count, then every layer of the first list (weights a), then every
  // layer of the second list (weights b); layer l pairs a[l] with b[l].
  std::vector<float> model = {2.0f};
  for (float w : a) blocks::conv(model, 1, 1, 1, 0, 1, scalar(w));
  for (float w : b) blocks::conv(model, 1, 1, 1, 0, 1, scalar(w));
  ModelReader in(model.data(), model.size());
  ResBlock1 block(in);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), static_cast<int>(model.size()));

  const MatrixXf x = column({-2.0f, -0.1f, 0.0f, 0.7f, 3.0f});
  const MatrixXf y = block.forward(x);
  ASSERT_EQ(y.rows(), 5);
  for (int r = 0; r < 5; ++r) {
    float v = x(r, 0);
    // Each layer adds to the running value, so layer 2 sees layer 1's result. For x = -2: lrelu
    // gives -0.2, times 2 is -0.4, lrelu gives -0.04, and times 0.5 adds -0.02 for -2.02. Then
    // lrelu gives -0.202, times -1.5 is 0.303, and times 3 adds 0.909 for -1.111.
    for (int l = 0; l < 2; ++l) v += b[l] * lrelu(a[l] * lrelu(v, 0.1f), 0.1f);
    EXPECT_FLOAT_EQ(y(r, 0), v) << "row " << r;
  }
}

TEST(ResBlock1, DilatedLayersKeepTheRowCount) {
  std::vector<float> model = {3.0f};
  const int kernels[3] = {3, 7, 11}, dilations[3] = {1, 3, 5};
  // The first list uses kernels 3, 7, 11 with dilations 1, 3, 5 and the second list uses dilation
  // 1. Same-length convolutions keep T rows so the residual sum stays aligned, also for T = 0.
  for (int l = 0; l < 3; ++l) blocks::sameConv(model, 4, 4, kernels[l], dilations[l], 0.1f * l);
  for (int l = 0; l < 3; ++l) blocks::sameConv(model, 4, 4, kernels[l], 1, 0.3f * l);
  ModelReader in(model.data(), model.size());
  ResBlock1 block(in);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(block.getChannels(), 4);
  for (int t : {0, 1, 9}) EXPECT_EQ(block.forward(blocks::pattern(t, 4, 1.0f)).rows(), t);
}

// Each case writes a block whose layer outputs could not be added to its input, or whose count or
// length cannot be used. Construction must then leave the reader failed.
TEST(ResBlock1, RefusesBlocksThatBreakTheResidualSum) {
  struct Case {
    const char* name;
    std::function<void(std::vector<float>&)> write;
  };
  const Case cases[] = {
      {"shortening convolution",
       [](std::vector<float>& v) {
         v.push_back(1);
         // Kernel 3 with no padding drops rows, so the residual sum would not line up.
         blocks::conv(v, 2, 2, 3, 0, 1, 0.1f);
         blocks::sameConv(v, 2, 2, 3, 1, 0.2f);
       }},
      {"even kernel",
       [](std::vector<float>& v) {
         v.push_back(1);
         blocks::sameConv(v, 2, 2, 3, 1, 0.1f);
         // An even kernel cannot keep the length with symmetric padding.
         blocks::conv(v, 2, 2, 4, 2, 1, 0.2f);
       }},
      {"channel change",
       [](std::vector<float>& v) {
         v.push_back(1);
         // The pair 2 -> 3 -> 2 would restore the width, but a layer that changes the channel
         // count is still refused.
         blocks::sameConv(v, 2, 3, 3, 1, 0.1f);
         blocks::sameConv(v, 3, 2, 3, 1, 0.2f);
       }},
      {"second layer of other width",
       [](std::vector<float>& v) {
         // Count 2, with layer widths 2 and then 3 in both lists: all layers of a block must share
         // one width.
         v.push_back(2);
         blocks::sameConv(v, 2, 2, 3, 1, 0.1f);
         blocks::sameConv(v, 3, 3, 3, 1, 0.1f);
         blocks::sameConv(v, 2, 2, 3, 1, 0.2f);
         blocks::sameConv(v, 3, 3, 3, 1, 0.2f);
       }},
      {"negative count", [](std::vector<float>& v) { v.push_back(-1); }},
      {"NaN count", [](std::vector<float>& v) { v.push_back(std::nanf("")); }},
      {"truncated",
       [](std::vector<float>& v) {
         v.push_back(1);
         blocks::sameConv(v, 2, 2, 3, 1, 0.1f);
         blocks::sameConv(v, 2, 2, 3, 1, 0.2f);
         // Dropping the final float leaves the last convolution one value short.
         v.pop_back();
       }},
      {"huge count", [](std::vector<float>& v) { v.push_back(1e7f); }},
  };
  // Each case gets a fresh array and reader, so one case's failure cannot leak into the next.
  for (const Case& c : cases) {
    std::vector<float> model;
    c.write(model);
    ModelReader in(model.data(), model.size());
    ResBlock1 block(in);
    EXPECT_FALSE(in.ok()) << c.name;
  }
}

// --- Generator_hifiGan ----------------------------------------------------

// A small but complete decoder block; tests change one field at a time.
struct HifiSpec {
  // Passed by the refusal test as the speaker flag; write() appends a speaker convolution only
  // when this is 1.
  int multi_speaker = 0;
  int latent = 3;
  int hidden = 6;  // input_conv output
  // Up-sampling rate per stage. The stage count is the list's size, and the output has T times the
  // product of the rates as rows, 6 here.
  std::vector<float> rates = {2, 3};
  std::vector<float> up_kernels = {4, 3};  // k - u even: length T * u
  // Output width of each stage's transposed convolution; that stage's residual blocks use the same
  // width.
  std::vector<int> stage_channels = {4, 2};
  // A header value the decoder reads but whose value does not change the output (see
  // UnusedHeaderValuesDoNotChangeTheOutput).
  float reserved = 7.0f;
  // For these two lists only the sizes matter: res_kernels.size() sets how many residual blocks
  // each stage gets, while the real kernels and dilations are chosen inside write().
  std::vector<float> res_kernels = {3, 5};
  std::vector<float> res_dilations = {1, 3, 5, 1, 1, 1};
  // Layers per residual block, written once in the first list and once in the second.
  int res_layers = 2;
  int out_channels = 1;
  int speaker_width = 2;
  int speaker_out = -1;  // -1: hidden
  int output_in = -1;    // -1: last stage's channels
  int res_channels_delta = 0;
  int first_stage_in = -1;  // -1: hidden
};

// Lays out the decoder block in the order the constructor reads it. The header comes first, then
// the input convolution from latent to hidden channels and one transposed convolution per stage.
// Next come res_kernels.size() residual blocks per stage and the output convolution, with the
// speaker convolution last.
std::vector<float> write(const HifiSpec& s) {
  std::vector<float> v;
  blocks::upsampleCounts(v, s.rates, s.reserved, s.up_kernels, s.res_kernels, s.res_dilations);
  blocks::sameConv(v, s.latent, s.hidden, 7, 1, 0.1f);
  // ch carries the width from stage to stage; first_stage_in lets a test break that chain at the
  // first stage.
  int ch = s.first_stage_in < 0 ? s.hidden : s.first_stage_in;
  for (size_t i = 0; i < s.rates.size(); ++i) {
    // A stage whose kernel size the list lacks still gets a block (kernel 3).
    const int kernel = i < s.up_kernels.size() ? int(s.up_kernels[i]) : 3;
    blocks::tconv(v, ch, s.stage_channels[i], kernel, 0.2f + i);
    ch = s.stage_channels[i];
  }
  // Residual kernels cycle through 3, 5, 7 whatever the header lists. This is why header kernel
  // sizes can be NaN without changing anything.
  const int kernels[3] = {3, 5, 7};
  for (size_t i = 0; i < s.rates.size(); ++i) {
    for (size_t j = 0; j < s.res_kernels.size(); ++j) {
      // The delta goes to the last stage only, so the check must look at every stage.
      const int rc = s.stage_channels[i] + (i + 1 == s.rates.size() ? s.res_channels_delta : 0);
      // Layer count first, as ResBlock1 reads it.
      v.push_back(float(s.res_layers));
      for (int l = 0; l < s.res_layers; ++l)
        blocks::sameConv(v, rc, rc, kernels[j % 3], 1 + 2 * l, 0.3f * l + j);
      for (int l = 0; l < s.res_layers; ++l)
        blocks::sameConv(v, rc, rc, kernels[j % 3], 1, 0.5f * l - j);
    }
  }
  // The output convolution takes the last stage's width unless output_in overrides it.
  blocks::sameConv(v, s.output_in < 0 ? ch : s.output_in, s.out_channels, 7, 1, 0.9f);
  // Only flag 1 appends a speaker convolution, from speaker_width to hidden channels by default.
  if (s.multi_speaker == 1)
    blocks::conv(v, s.speaker_width, s.speaker_out < 0 ? s.hidden : s.speaker_out, 1, 0, 1, 1.7f);
  return v;
}

TEST(Generator_hifiGan, StagesMultiplyTheLengthAndTheCursorLandsBehindTheBlock) {
  HifiSpec spec;
  std::vector<float> model = write(spec);
  const int block_size = static_cast<int>(model.size());
  // A sentinel float shows that the reader stops exactly at the end of the block.
  model.push_back(42.0f);  // the next block's first float
  ModelReader in(model.data(), model.size());
  Generator_hifiGan dec(in, 0);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), block_size);
  // The input width equals latent (3); with flag 0 there are no speaker channels.
  EXPECT_EQ(dec.getInputChannels(), 3);
  EXPECT_EQ(dec.getSpeakerChannels(), 0);
  for (int t : {0, 1, 5}) {
    const MatrixXf o = dec.forward(blocks::pattern(t, 3, 0.4f, 1.0f), MatrixXf());
    // Rates 2 and 3 give 6 output rows per input row, also for T = 0.
    EXPECT_EQ(o.rows(), t * 6) << "T = " << t;
    EXPECT_EQ(o.cols(), 1);
    EXPECT_EQ(dec.outputLength(t), t * 6);
    if (t > 0) {
      // The final tanh keeps every sample within [-1, 1].
      EXPECT_LE(o.maxCoeff(), 1.0f);
      EXPECT_GE(o.minCoeff(), -1.0f);
    }
  }
}

TEST(Generator_hifiGan, StagePaddingComesFromKernelAndRate) {
  struct Case {
    int kernel, rate, rows, expected;
  };
  // Each case is a single stage. The expected rows match (T - 1) * u + k - 2p with p = (k - u) / 2
  // rounded down. Kernel 16, rate 8 and 4 rows give 24 + 16 - 8 = 32. Kernel 3, rate 2 gives 6 + 3
  // - 0 = 9, one more than T * u because k - u is odd.
  const Case cases[] = {{16, 8, 4, 32}, {3, 2, 4, 9}, {4, 4, 3, 12}, {5, 2, 1, 3}};
  for (const Case& c : cases) {
    HifiSpec spec;
    spec.rates = {float(c.rate)};
    spec.up_kernels = {float(c.kernel), 99.0f};  // entries past the stages are unused
    spec.stage_channels = {2};
    std::vector<float> model = write(spec);
    ModelReader in(model.data(), model.size());
    Generator_hifiGan dec(in, 0);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(dec.forward(blocks::pattern(c.rows, 3, 0.1f), MatrixXf()).rows(), c.expected)
        << "kernel " << c.kernel << " rate " << c.rate;
  }
}

TEST(Generator_hifiGan, UnusedHeaderValuesDoNotChangeTheOutput) {
  HifiSpec a, b;
  // Only the reserved value and the entries, not the sizes, of the residual kernel and dilation
  // lists differ between a and b. Both decoders must still build and give identical output.
  b.reserved = -1e30f;
  b.res_kernels = {std::nanf(""), -4.0f};
  b.res_dilations = {1e20f, -2.5f, 0, 8, 8, 8};
  std::vector<float> ma = write(a), mb = write(b);
  ModelReader ia(ma.data(), ma.size()), ib(mb.data(), mb.size());
  Generator_hifiGan da(ia, 0), db(ib, 0);
  ASSERT_TRUE(ia.ok() && ib.ok()) << ib.error();
  const MatrixXf x = blocks::pattern(4, 3, 2.0f, 1.0f);
  EXPECT_EQ(da.forward(x, MatrixXf()), db.forward(x, MatrixXf()));
}

// One latent channel, no stages: tanh(lrelu(w_in * x + speaker row)).
std::vector<float> scalarDecoder(bool with_speaker) {
  std::vector<float> v = {0, 0, 0, 1, 3, 0};  // no stages, one residual kernel size
  // The input convolution doubles x. With no stages, no residual blocks follow, so the next
  // weight-1 convolution is the output convolution.
  blocks::conv(v, 1, 1, 1, 0, 1, scalar(2.0f));
  blocks::conv(v, 1, 1, 1, 0, 1, scalar(1.0f));
  if (with_speaker) {
    MatrixXf w(2, 1);
    // Speaker weights 1 and -1 add g0 - g1 to every row; with g = (0.75, 0.25) that is 0.5.
    w << 1.0f, -1.0f;
    blocks::conv(v, 2, 1, 1, 0, 1, w);
  }
  return v;
}

TEST(Generator_hifiGan, SpeakerRowIsAddedAfterTheInputConvolution) {
  std::vector<float> model = scalarDecoder(true);
  ModelReader in(model.data(), model.size());
  Generator_hifiGan dec(in, 1);
  ASSERT_TRUE(in.ok()) << in.error();
  // The cursor reaching the end shows that the speaker convolution was read after the output
  // convolution.
  EXPECT_EQ(in.cursor(), static_cast<int>(model.size()));
  EXPECT_EQ(dec.getSpeakerChannels(), 2);
  // g is one row, with one column per speaker channel.
  MatrixXf g(1, 2);
  g << 0.75f, 0.25f;
  const MatrixXf x = column({-1.0f, 0.0f, 0.3f});
  const MatrixXf o = dec.forward(x, g);
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(o(r, 0), std::tanh(lrelu(2.0f * x(r, 0) + 0.5f, 0.01f)), 1e-6f);
}

TEST(Generator_hifiGan, OtherSpeakerFlagsReadNoSpeakerConvolutionAndIgnoreG) {
  std::vector<float> model = scalarDecoder(false);
  // Flag 2 behaves like 0: no speaker convolution is read, so the cursor ends at the end of the
  // output convolution.
  for (int flag : {0, 2}) {
    ModelReader in(model.data(), model.size());
    Generator_hifiGan dec(in, flag);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), static_cast<int>(model.size()));
    EXPECT_EQ(dec.getSpeakerChannels(), 0);
    const MatrixXf x = column({-1.0f, 0.4f});
    const MatrixXf g = MatrixXf::Constant(3, 5, 100.0f);  // would change the result if used
    const MatrixXf o = dec.forward(x, g);
    for (int r = 0; r < 2; ++r)
      EXPECT_NEAR(o(r, 0), std::tanh(lrelu(2.0f * x(r, 0), 0.01f)), 1e-6f);
  }
}

TEST(Generator_hifiGan, StageOutputIsTheMeanOfItsBlocksOnTheSameInput) {
  // One rate-1 stage of identity up-sampling and two blocks: A adds
  // 0.5 * lrelu(2 * lrelu(y)), B has no layers.
  std::vector<float> v = {1, 1, 0, 1, 1, 2, 3, 5, 0};
  blocks::conv(v, 1, 1, 1, 0, 1, scalar(1.0f));
  // A kernel-1 transposed convolution with weight 1 and rate 1 copies its input, so the stage's
  // blocks see lrelu(x) directly.
  blocks::tconv(v, 1, 1, 1, 0, 1, scalar(1.0f));
  // Block A has one layer, with first weight 2 and second weight 0.5.
  v.push_back(1);
  blocks::conv(v, 1, 1, 1, 0, 1, scalar(2.0f));
  blocks::conv(v, 1, 1, 1, 0, 1, scalar(0.5f));
  // Block B has zero layers, so it returns its input unchanged.
  v.push_back(0);
  // The output convolution, with weight 1.
  blocks::conv(v, 1, 1, 1, 0, 1, scalar(1.0f));
  ModelReader in(v.data(), v.size());
  Generator_hifiGan dec(in, 0);
  ASSERT_TRUE(in.ok()) << in.error();
  const MatrixXf x = column({-3.0f, -0.2f, 0.6f, 2.0f});
  const MatrixXf o = dec.forward(x, MatrixXf());
  ASSERT_EQ(o.rows(), 4);
  for (int r = 0; r < 4; ++r) {
    // The stage applies lrelu with slope 0.1 before up-sampling.
    const float y = lrelu(x(r, 0), 0.1f);
    const float block_a = y + 0.5f * lrelu(2.0f * lrelu(y, 0.1f), 0.1f);
    // For x = -3: y = -0.3. Block A adds 0.5 * lrelu(-0.06) = -0.003, giving -0.303. The mean is
    // -0.3015 and the output is tanh(-0.003015).
    const float mean = (block_a + y) / 2.0f;
    EXPECT_NEAR(o(r, 0), std::tanh(lrelu(mean, 0.01f)), 1e-6f) << "row " << r;
  }
}

// Each case gives a name, a speaker flag, a change to the default spec and a patch to the written
// floats. The lambdas below write the changed spec with that flag and construct a decoder from the
// reader.
TEST(Generator_hifiGan, RefusesMalformedBlocks) {
  // none leaves the written floats as they are; same leaves the spec as it is.
  const auto none = blocks::unpatched;
  const auto same = blocks::unchanged<HifiSpec>;
  const std::vector<blocks::Malformed<HifiSpec>> cases = {
      {"kernel below rate", 0,
       [](HifiSpec& s) {
         // Kernel 1 is smaller than rate 2.
         s.up_kernels = {1, 3};
       },
       none},
      {"fewer kernel sizes than stages", 0, [](HifiSpec& s) { s.up_kernels = {4}; }, none},
      {"no residual kernels", 0, [](HifiSpec& s) { s.res_kernels = {}; }, none},
      {"rates multiply too far", 0,
       [](HifiSpec& s) {
         // Rates 64 and 128 multiply to 8192 output rows per input row.
         s.rates = {64, 128};
         s.up_kernels = {64, 128};
       },
       none},
      {"residual block of other width", 0, [](HifiSpec& s) { s.res_channels_delta = 1; }, none},
      {"output convolution of other width", 0, [](HifiSpec& s) { s.output_in = 3; }, none},
      {"speaker convolution of other width", 1, [](HifiSpec& s) { s.speaker_out = 5; }, none},
      {"stage input of other width", 0, [](HifiSpec& s) { s.first_stage_in = 5; }, none},
      {"NaN stage count", 0, same, [](std::vector<float>& v) { v[0] = std::nanf(""); }},
      {"negative stage count", 0, same, [](std::vector<float>& v) { v[0] = -2; }},
      {"zero rate", 0, same, [](std::vector<float>& v) { v[1] = 0; }},
      {"infinite kernel size", 0, same,
       [](std::vector<float>& v) { v[5] = std::numeric_limits<float>::infinity(); }},
      {"truncated", 0, same, [](std::vector<float>& v) { v.resize(v.size() - 3); }},
      {"missing speaker convolution", 1, same,
       [](std::vector<float>& v) { v.resize(v.size() - 2 * 6 - 6 - 6); }},
  };
  blocks::expectRefused(
      cases,
      [](HifiSpec spec, int ms) {
        spec.multi_speaker = ms;
        return write(spec);
      },
      [](ModelReader& in, int ms) { Generator_hifiGan dec(in, ms); });
}

}  // namespace
