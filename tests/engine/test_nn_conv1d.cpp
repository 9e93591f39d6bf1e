/*
 * Checks nn_conv1d and nn_conv1d_transposed against direct double-precision loops that follow the
 * convolution definitions. Most tests write a parameter block with the blocks writer, read it back
 * through ModelReader into a layer, and check that the reader's cursor lands at the block's end.
 * They then compare forward or addForward with the direct loop. Cases cover narrow layers and wide
 * ones of 16 or more channels, which the comments tie to a transformed form. They also cover
 * malformed headers and shapes that both the layer and the reader must refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ModelReader.h"
#include "block_writer.h"
#include "nn_conv1d.h"
#include "nn_conv1d_transposed.h"

namespace {

// Deterministic non-trivial values so that every tap and channel matters.
MatrixXf filled(int rows, int cols, float seed) {
  // Entry (r, c) is sin(seed + 0.37 r + 1.13 c), so values stay in [-1, 1] and differ across rows
  // and columns. A different seed gives the weight, the bias and the input distinct contents.
  MatrixXf m(rows, cols);
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) m(r, c) = std::sin(seed + 0.37f * r + 1.13f * c);
  return m;
}

// The blocks are reserved in full: GCC 12 reports a false overflow
// (-Wstringop-overflow) where the first write into an empty vector grows it.
std::vector<float> conv_block(int in, int out, int k, int pad, int dil, float bias_flag,
                              const MatrixXf& w, const MatrixXf& b) {
  std::vector<float> block;
  block.reserve(6 + w.size() + b.size());
  // The block is a header of six floats, then the weight, then a bias when the flag asks for one.
  blocks::conv(block, in, out, k, pad, dil, w, b, bias_flag);
  return block;
}

// The convolution as the definition states it: zero-padded input, taps at
// multiples of the dilation, one dot product per output element.
MatrixXf direct_conv(const MatrixXf& x, const MatrixXf& w, const MatrixXf* b, int in, int k,
                     int pad, int dil, bool depthwise) {
  const int t = static_cast<int>(x.rows());
  const int out = static_cast<int>(w.cols());
  // Output length is t + 2 pad - dil (k - 1), floored at 0. For example, t = 6, pad 0, k 3, dil 1
  // gives 4 rows, and t = 2 with k 5 gives a negative length clamped to 0.
  const int length = std::max(0, t + 2 * pad - dil * (k - 1));
  MatrixXf y = MatrixXf::Zero(length, out);
  auto at = [&](int row, int ch) {
    // Reads the zero-padded input: the output row index is shifted back by pad, and rows outside
    // [0, t) read as zero.
    const int src = row - pad;
    return src >= 0 && src < t ? double(x(src, ch)) : 0.0;
  };
  for (int r = 0; r < length; ++r)
    for (int o = 0; o < out; ++o) {
      // A null bias pointer starts the sum at zero, matching a layer built without a bias.
      double s = b ? (*b)(0, o) : 0.0;
      for (int m = 0; m < k; ++m) {
        if (depthwise) {
          // Depthwise: output channel o reads only input channel o with tap column o, so w has k
          // rows rather than in * k.
          s += at(r + m * dil, o) * w(m, o);
        } else {
          // Full form: weight row m * in + ch holds tap m of input channel ch, so rows group by
          // tap first and channel second.
          for (int ch = 0; ch < in; ++ch) s += at(r + m * dil, ch) * w(m * in + ch, o);
        }
      }
      y(r, o) = static_cast<float>(s);
    }
  return y;
}

struct ConvCase {
  const char* name;
  int in, out, k, pad, dil, t;
  bool bias;
  int expected_rows;
};

TEST(nn_conv1d, ForwardMatchesTheDefinition) {
  // Fields are in, out, k, pad, dil, t, bias, expected rows. For example, padding_beyond_span
  // gives 5 + 8 - 2 = 11 rows, wide_shorter_than_kernel gives 4 + 10 - 10 = 4, and
  // longer_than_one_chunk gives 4500 + 12 - 12 = 4500.
  const ConvCase cases[] = {
      {"dilated_length_keeping", 3, 4, 3, 2, 2, 10, true, 10},
      {"kernel_one", 2, 3, 1, 0, 1, 5, true, 5},
      {"kernel_five_padded", 4, 2, 5, 2, 1, 7, false, 7},
      {"unpadded_shortens", 3, 2, 3, 0, 1, 6, true, 4},
      {"single_row", 2, 2, 3, 1, 1, 1, true, 1},
      {"too_short_gives_no_rows", 2, 2, 5, 0, 1, 2, true, 0},
      {"empty_input", 2, 2, 3, 1, 1, 0, true, 0},
      {"longer_than_one_chunk", 3, 5, 5, 6, 3, 4500, true, 4500},
      // Padding beyond the span: the outer rows see only zeros.
      {"padding_beyond_span", 3, 2, 3, 4, 1, 5, true, 11},
      {"kernel_one_padded", 2, 3, 1, 2, 1, 5, true, 9},
      {"single_row_padding_beyond_span", 2, 2, 5, 6, 1, 1, true, 9},
      // Wide enough for the transformed form: whole groups of three taps,
      // leftover taps, dilations whose tiles interleave, lengths that end
      // inside a tile, and inputs shorter than one tile or the kernel.
      {"wide_three_taps", 16, 24, 3, 1, 1, 37, true, 37},
      {"wide_five_taps_unpadded", 20, 16, 5, 0, 1, 23, false, 19},
      {"wide_seven_taps_dilated", 16, 16, 7, 9, 3, 50, true, 50},
      {"wide_eleven_taps_dilated", 16, 17, 11, 25, 5, 61, true, 61},
      {"wide_single_row", 16, 16, 3, 1, 1, 1, true, 1},
      {"wide_shorter_than_kernel", 16, 16, 11, 5, 1, 4, true, 4},
      {"wide_several_chunks", 16, 16, 7, 3, 1, 1500, true, 1500},
      {"wide_several_dilated_chunks", 18, 16, 3, 5, 5, 2100, false, 2100},
      {"wide_padding_beyond_span", 16, 16, 3, 3, 1, 20, true, 24},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The weight is in * k by out, the layout direct_conv reads when depthwise is off.
    const MatrixXf w = filled(c.in * c.k, c.out, 0.5f);
    const MatrixXf b = filled(1, c.out, 2.0f);
    const std::vector<float> block =
        conv_block(c.in, c.out, c.k, c.pad, c.dil, c.bias ? 1.0f : 0.0f, w, b);
    ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
    nn_conv1d conv(reader);
    ASSERT_TRUE(reader.ok()) << reader.error();
    // The layer must consume exactly header, weight and bias, leaving nothing of the block unread.
    EXPECT_EQ(reader.cursor(), static_cast<int>(block.size()));
    const MatrixXf x = filled(c.t, c.in, 1.0f);
    const MatrixXf y = conv.forward(x);
    ASSERT_EQ(y.rows(), c.expected_rows);
    ASSERT_EQ(y.cols(), c.out);
    const MatrixXf want = direct_conv(x, w, c.bias ? &b : nullptr, c.in, c.k, c.pad, c.dil, false);
    // maxCoeff needs at least one entry, so cases with zero output rows stop after the shape
    // checks.
    if (y.size() > 0) {
      // The bound is relative to the largest reference magnitude, and never tighter than 1e-5
      // absolute.
      EXPECT_LT((y - want).cwiseAbs().maxCoeff(),
                1e-5f * std::max(1.0f, want.cwiseAbs().maxCoeff()));
    }
  }
}

// addForward adds to what out holds and can read leaky_relu(x); a shape
// that does not fit leaves out as it was.
TEST(nn_conv1d, AddForwardAccumulatesAndActivatesTheInput) {
  for (int channels : {3, 16}) {  // the direct form and the transformed one
    SCOPED_TRACE(channels);
    const int k = 7, pad = 3, t = 29;
    const MatrixXf w = filled(channels * k, channels, 0.5f);
    const MatrixXf b = filled(1, channels, 2.0f);
    const std::vector<float> block = conv_block(channels, channels, k, pad, 1, 1.0f, w, b);
    ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
    nn_conv1d conv(reader);
    ASSERT_TRUE(reader.ok()) << reader.error();
    const MatrixXf x = filled(t, channels, 1.0f);
    // The reference applies leaky_relu with slope 0.1 before convolving, while the layer receives
    // the raw x together with that slope.
    const MatrixXf activated = x.unaryExpr([](float v) { return v < 0.0f ? 0.1f * v : v; });
    const MatrixXf want = direct_conv(activated, w, &b, channels, k, pad, 1, false);

    MatrixXf out = x;  // a residual already in place
    conv.addForward(x, 0.1f, out);
    const float scale = std::max(1.0f, want.cwiseAbs().maxCoeff());
    // Expected out is the residual x already in place plus the convolution of the activated input.
    EXPECT_LT((out - (x + want)).cwiseAbs().maxCoeff(), 1e-5f * scale);

    MatrixXf wrong_rows = MatrixXf::Ones(t - 1, channels);
    // With k 7 and pad 3 the output keeps 29 rows, so a 28-row target does not fit and must come
    // back untouched.
    conv.addForward(x, 0.1f, wrong_rows);
    EXPECT_EQ(wrong_rows, MatrixXf::Ones(t - 1, channels));

    // Wide layers also run channel-major, with the same result.
    EXPECT_EQ(conv.hasChannelMajorForm(), channels >= 16);
    if (conv.hasChannelMajorForm()) {
      MatrixXf out_t = x.transpose();
      // The channel-major call takes and fills matrices that are channels by time. Transposing the
      // result back must give the same sums as the row-major call.
      conv.addForwardChannelMajor(x.transpose(), 0.1f, out_t);
      EXPECT_LT((out_t.transpose() - (x + want)).cwiseAbs().maxCoeff(), 1e-5f * scale);
    }
  }
}

TEST(nn_conv1d, KernelOneIsARowProduct) {
  const MatrixXf w = filled(3, 2, 0.1f);
  const MatrixXf b = filled(1, 2, 0.2f);
  // Argument order, as the calls in this file use it, is in, out, kernel, padding, dilation, bias
  // flag, weight, bias.
  nn_conv1d conv(3, 2, 1, 0, 1, 1, w, b);
  ASSERT_TRUE(conv.ok()) << conv.error();
  const MatrixXf x = filled(4, 3, 0.3f);
  // With kernel one and no padding the convolution is a plain x * w with the bias added to each
  // row.
  const MatrixXf want = (x * w).rowwise() + b.row(0);
  EXPECT_LT((conv.forward(x) - want).cwiseAbs().maxCoeff(), 1e-6f);
}

TEST(nn_conv1d, BiasFlagOtherThanOneReadsNoBias) {
  const MatrixXf w = filled(2, 1, 0.0f);
  // The test expects only a flag of 1 to read a bias, so 0, 2, -1 and NaN must all leave it out.
  for (float flag : {0.0f, 2.0f, -1.0f, std::nanf("")}) {
    SCOPED_TRACE(flag);
    std::vector<float> block = conv_block(2, 1, 1, 0, 1, flag, w, MatrixXf());
    block.push_back(99.0f);  // would be a bias if one were read
    ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
    nn_conv1d conv(reader);
    ASSERT_TRUE(reader.ok()) << reader.error();
    // Six header floats plus the 2x1 weight make 8, so the appended 99 stays unread.
    EXPECT_EQ(reader.cursor(), 8);
    EXPECT_FALSE(conv.has_bias());
    // Zero input without a bias must give zero output, which also shows the 99 never acts as a
    // bias.
    EXPECT_EQ(conv.forward(MatrixXf::Zero(3, 2)), MatrixXf::Zero(3, 1));
  }
}

TEST(nn_conv1d, ArgumentsReplaceStoredPaddingAndDilation) {
  const MatrixXf w = filled(3, 2, 0.7f);
  const MatrixXf b = filled(1, 2, 0.4f);
  // Stored padding/dilation are nonsense; the caller's values replace them.
  const std::vector<float> block = conv_block(1, 2, 3, -7, -7, 1.0f, w, b);
  ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
  // The extra arguments are padding, dilation and depthwise flag. They override the stored -7
  // values, while the kernel size still comes from the block.
  nn_conv1d conv(reader, 2, 2, 0);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(conv.get_padding(), 2);
  EXPECT_EQ(conv.get_dilation(), 2);
  EXPECT_EQ(conv.get_kernel_size(), 3);
  const MatrixXf x = filled(9, 1, 0.9f);
  EXPECT_LT((conv.forward(x) - direct_conv(x, w, &b, 1, 3, 2, 2, false)).cwiseAbs().maxCoeff(),
            1e-5f);
}

TEST(nn_conv1d, DepthwiseKeepsChannelsApart) {
  const int channels = 4;
  const MatrixXf w = filled(3, channels, 0.2f);  // one column of taps per channel
  const MatrixXf b = filled(1, channels, 0.6f);
  // The block claims one input channel and four outputs. With depthwise set, its 3x4 weight serves
  // as one tap column per channel.
  const std::vector<float> block = conv_block(1, channels, 3, 0, 1, 1.0f, w, b);
  for (int dilation : {1, 3}) {
    SCOPED_TRACE(dilation);
    ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
    // Padding equals dilation, so with k = 3 the length stays 11 + 2d - 2d = 11.
    nn_conv1d conv(reader, dilation, dilation, 1);
    ASSERT_TRUE(reader.ok()) << reader.error();
    const MatrixXf x = filled(11, channels, 1.5f);
    const MatrixXf y = conv.forward(x);
    ASSERT_EQ(y.rows(), 11);
    EXPECT_LT((y - direct_conv(x, w, &b, 1, 3, dilation, dilation, true)).cwiseAbs().maxCoeff(),
              1e-5f);
  }
}

struct BadBlock {
  const char* name;
  // From the refusal cases, the stored header reads out channels, in channels, kernel, padding,
  // dilation, bias flag.
  std::vector<float> head;  // the six header floats
  int weight_floats;        // floats after the header
  bool with_arguments;      // use the (padding, dilation, depthwise) constructor
  int padding, dilation, depthwise;
};

TEST(nn_conv1d, RefusesMalformedBlocks) {
  const float nan = std::nanf("");
  const BadBlock cases[] = {
      {"negative_out_channels", {-2, 1, 1, 0, 1, 0}, 12, false, 0, 0, 0},
      {"zero_in_channels", {2, 0, 1, 0, 1, 0}, 12, false, 0, 0, 0},
      {"nan_kernel", {2, 1, nan, 0, 1, 0}, 12, false, 0, 0, 0},
      {"huge_kernel", {2, 1, 3e9f, 0, 1, 0}, 12, false, 0, 0, 0},
      {"zero_dilation", {2, 1, 3, 1, 0, 0}, 12, false, 0, 0, 0},
      {"negative_padding", {2, 1, 3, -1, 1, 0}, 12, false, 0, 0, 0},
      {"weight_runs_past_the_end", {2, 1, 3, 1, 1, 0}, 5, false, 0, 0, 0},
      {"depthwise_with_two_inputs", {2, 2, 3, 1, 1, 0}, 12, true, 1, 1, 1},
      {"argument_padding_negative", {2, 1, 3, 1, 1, 0}, 12, true, -1, 1, 0},
  };
  for (const BadBlock& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> block = c.head;
    // Twelve floats cover in * k * out for every header here (at most 2 * 3 * 2). Five falls short
    // of the 1 * 3 * 2 = 6 that weight_runs_past_the_end needs.
    block.resize(block.size() + c.weight_floats, 0.5f);
    ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
    if (c.with_arguments) {
      nn_conv1d conv(reader, c.padding, c.dilation, c.depthwise);
      EXPECT_FALSE(conv.ok());
    } else {
      nn_conv1d conv(reader);
      EXPECT_FALSE(conv.ok());
    }
    // A refusal must show on the layer and on the reader alike, and the reader must carry a
    // non-empty message.
    EXPECT_FALSE(reader.ok());
    EXPECT_FALSE(reader.error().empty());
  }
}

TEST(nn_conv1d, ParameterConstructorRefusesMismatchedWeights) {
  // The weight must be in * k by out (6x3) and the bias 1 by out. A bias flag of 0 accepts an
  // empty bias, and kernel 0 is refused.
  EXPECT_TRUE(nn_conv1d(2, 3, 3, 1, 1, 1, filled(6, 3, 0), filled(1, 3, 0)).ok());
  EXPECT_FALSE(nn_conv1d(2, 3, 3, 1, 1, 1, filled(5, 3, 0), filled(1, 3, 0)).ok());
  EXPECT_FALSE(nn_conv1d(2, 3, 3, 1, 1, 1, filled(6, 3, 0), filled(1, 2, 0)).ok());
  EXPECT_TRUE(nn_conv1d(2, 3, 3, 1, 1, 0, filled(6, 3, 0), MatrixXf()).ok());
  EXPECT_FALSE(nn_conv1d(2, 3, 0, 0, 1, 0, filled(0, 3, 0), MatrixXf()).ok());
}

// ---- transposed ----

std::vector<float> transposed_block(int in, int out, int k, int pad, int dil, float bias_flag,
                                    int stride, const MatrixXf& w, const MatrixXf& b) {
  std::vector<float> block;
  // The transposed header holds seven floats, as the cursor check of 7 + 12 further down confirms.
  block.reserve(7 + w.size() + b.size());
  blocks::tconv(block, in, out, k, pad, dil, stride, w, b, bias_flag);
  return block;
}

// Output row t collects tap k of input row i where stride * i + dilation * k
// equals t + padding; column k + K * o of the weight is tap k of channel o.
MatrixXf direct_transposed(const MatrixXf& x, const MatrixXf& w, const MatrixXf* b, int k, int pad,
                           int dil, int stride) {
  const int t = static_cast<int>(x.rows());
  // The weight columns hold k taps for each output channel, so the channel count is cols / k.
  const int out = static_cast<int>(w.cols()) / k;
  // Length is stride (t - 1) + dil (k - 1) - 2 pad + 1. For decoder_upsampling that is 8 * 9 + 15
  // - 8 + 1 = 80.
  const int length = t == 0 ? 0 : stride * (t - 1) + dil * (k - 1) - 2 * pad + 1;
  MatrixXf y(length, out);
  for (int r = 0; r < length; ++r)
    for (int o = 0; o < out; ++o) {
      double s = b ? (*b)(0, o) : 0.0;
      for (int i = 0; i < t; ++i)
        for (int tap = 0; tap < k; ++tap)
          if (stride * i + dil * tap == r + pad) s += x.row(i).dot(w.col(tap + k * o));
      y(r, o) = static_cast<float>(s);
    }
  return y;
}

struct TransposedCase {
  const char* name;
  int in, out, k, pad, stride, t;
  int expected_rows;
};

TEST(nn_conv1d_transposed, ForwardMatchesTheDefinition) {
  // Fields are in, out, k, pad, stride, t, expected rows. For example, kernel_shorter_than_stride
  // gives 8 * 3 + 2 + 1 = 27 rows, its cropped form gives 27 - 2 = 25, and kernel_one gives 4 * 4
  // + 1 = 17.
  const TransposedCase cases[] = {
      {"decoder_upsampling", 3, 2, 16, 4, 8, 10, 80},
      {"kernel_equals_stride", 2, 3, 4, 0, 4, 5, 20},
      {"odd_kernel", 2, 2, 7, 2, 3, 6, 18},
      {"single_row", 2, 2, 4, 1, 2, 1, 2},
      {"empty_input", 2, 2, 16, 4, 8, 0, 0},
      {"longer_than_one_chunk", 2, 3, 4, 1, 2, 1300, 2600},
      // A kernel shorter than the stride leaves rows between its taps that
      // hold only the bias.
      {"kernel_shorter_than_stride", 2, 2, 3, 0, 8, 4, 27},
      {"kernel_shorter_than_stride_cropped", 2, 2, 3, 1, 8, 4, 25},
      {"kernel_one", 2, 3, 1, 0, 4, 5, 17},
  };
  for (const TransposedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The transposed weight is in by k * out, unlike the in * k by out weight of the forward
    // layer.
    const MatrixXf w = filled(c.in, c.k * c.out, 0.3f);
    const MatrixXf b = filled(1, c.out, 1.7f);
    // Stored stride and padding differ from the arguments, which win.
    const std::vector<float> block = transposed_block(c.in, c.out, c.k, 99, 1, 1.0f, 99, w, b);
    ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
    nn_conv1d_transposed conv(reader, c.stride, c.pad);
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_EQ(reader.cursor(), static_cast<int>(block.size()));
    EXPECT_EQ(conv.get_stride(), c.stride);
    EXPECT_EQ(conv.get_padding(), c.pad);
    const MatrixXf x = filled(c.t, c.in, 0.8f);
    const MatrixXf y = conv.forward(x);
    ASSERT_EQ(y.rows(), c.expected_rows);
    ASSERT_EQ(y.cols(), c.out);
    if (y.size() > 0) {
      EXPECT_LT((y - direct_transposed(x, w, &b, c.k, c.pad, 1, c.stride)).cwiseAbs().maxCoeff(),
                1e-5f);
    }
  }
}

TEST(nn_conv1d_transposed, KernelEqualToStrideFillsOneBlockPerInputRow) {
  // One input channel, one output channel, taps 1..4: row i's block is x(i) * taps.
  MatrixXf w(1, 4);
  w << 1, 2, 3, 4;
  // Stride 4 and kernel 4 with no padding: each input row writes its own four output rows with no
  // overlap. So input 1 gives 1, 2, 3, 4 and input -2 gives -2, -4, -6, -8.
  nn_conv1d_transposed conv(1, 1, 4, 0, 1, 0, 4, w, MatrixXf());
  ASSERT_TRUE(conv.ok()) << conv.error();
  MatrixXf x(2, 1);
  x << 1, -2;
  MatrixXf want(8, 1);
  want << 1, 2, 3, 4, -2, -4, -6, -8;
  EXPECT_EQ(conv.forward(x), want);
}

TEST(nn_conv1d_transposed, StoredDilationAndBiasFlagStay) {
  const MatrixXf w = filled(2, 3 * 2, 0.1f);
  // The block stores padding 0, dilation 2, bias flag 2 and stride 1. The arguments replace stride
  // and padding with 2 and 1, while dilation and the flag keep their stored values.
  const std::vector<float> block = transposed_block(2, 2, 3, 0, 2, 2.0f, 1, w, MatrixXf());
  ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
  nn_conv1d_transposed conv(reader, 2, 1);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(conv.get_dilation(), 2);
  EXPECT_FALSE(conv.has_bias());
  // Seven header floats plus the 2x6 weight, with no bias read.
  EXPECT_EQ(reader.cursor(), 7 + 12);
  // Dilated taps sit dilation rows apart: L = 2 * 3 + 2 * 2 - 2 + 1 = 9.
  const MatrixXf x = filled(4, 2, 0.4f);
  const MatrixXf y = conv.forward(x);
  ASSERT_EQ(y.rows(), 9);
  EXPECT_LT((y - direct_transposed(x, w, nullptr, 3, 1, 2, 2)).cwiseAbs().maxCoeff(), 1e-5f);
}

TEST(nn_conv1d_transposed, RefusesShapesThatCannotWork) {
  struct Case {
    const char* name;
    int in, out, k, pad, dil, stride;
    int weight_cols;
  };
  // With k 4 and stride 2, one input row yields 3 - 2 pad + 1 rows. Padding 2 leaves 0 and padding
  // 3 leaves -2, and a 7-column weight misses the k * out = 8 the shape needs.
  const Case cases[] = {
      {"crop_leaves_no_row_for_one_input_row", 2, 2, 4, 2, 1, 2, 8},
      {"crop_longer_than_output", 2, 2, 4, 3, 1, 2, 8},
      {"zero_stride", 2, 2, 4, 0, 1, 0, 8},
      {"negative_padding", 2, 2, 4, -1, 1, 2, 8},
      {"weight_columns_wrong", 2, 2, 4, 0, 1, 2, 7},
      {"negative_channels", 2, -2, 4, 0, 1, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nn_conv1d_transposed conv(c.in, c.out, c.k, c.pad, c.dil, 0, c.stride,
                              filled(c.in, c.weight_cols, 0), MatrixXf());
    EXPECT_FALSE(conv.ok());
    // A refused layer returns no rows instead of computing an output.
    EXPECT_EQ(conv.forward(filled(3, c.in, 0)).rows(), 0);
  }
  // The same refusal through the reader records the failure there.
  const std::vector<float> block = transposed_block(2, 2, 4, 0, 1, 0, 1, filled(2, 8, 0), {});
  ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
  // Stride 8 and padding 2 give a single input row 0 + 3 - 4 + 1 = 0 rows, and the reader must
  // report that by name.
  nn_conv1d_transposed conv(reader, 8, 2);
  EXPECT_FALSE(reader.ok());
  EXPECT_NE(reader.error().find("no output row"), std::string::npos) << reader.error();
  // A block that ends inside its weight.
  std::vector<float> cut = block;
  // Dropping the last float leaves the weight one short. Stride 2 with padding 1 is a valid shape,
  // so only the cut can cause the refusal.
  cut.resize(cut.size() - 1);
  ModelReader short_reader(cut.data(), static_cast<int64_t>(cut.size()));
  nn_conv1d_transposed short_conv(short_reader, 2, 1);
  EXPECT_FALSE(short_reader.ok());
  EXPECT_FALSE(short_conv.ok());
}

}  // namespace
