/*
 * Checks multi_head_attention, read from a block of floats: a header, relative-position
 * embeddings, then four projection convolutions, query first and key second. The main test
 * compares the layer's banded attention with a reference that goes through the T x (2T - 1)
 * relative layout using the layer's own conversion helpers. Those helpers are in turn checked
 * against literal flatten, pad and reshape code. Further tests cover embedding padding and
 * slicing, a window-0 block, shapes for empty sequences, and blocks that must be refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ModelReader.h"
#include "block_writer.h"
#include "multi_head_attention.h"
#include "nn_softmax.h"

namespace {

using blocks::pattern;

// Members are initialised in declaration order: block owns the floats before reader points at
// them, and reader exists before attention reads from it.
struct Built {
  std::vector<float> block;
  ModelReader reader;
  multi_head_attention attention;
  explicit Built(std::vector<float> b)
      : block(std::move(b)),
        reader(block.data(), static_cast<int64_t>(block.size())),
        attention(reader) {}
};

std::vector<float> attention_block(int channels, int heads, int window, float seed = 0.0f) {
  std::vector<float> block;
  blocks::attention(block, channels, heads, window, seed);
  return block;
}

// The layout conversions exactly as the padded formulation states them:
// append, flatten row by row, pad, reshape row by row, slice.
MatrixXf literal_relative_to_absolute(const MatrixXf& x) {
  // x is T x (2T - 1). Appending a zero to each row and reshaping rows of 2T floats into rows of
  // 2T - 1 shifts row i right by i, so result(i, j) = x(i, T - 1 + j - i). For T = 2, result(0, 0)
  // = x(0, 1) and result(1, 0) = x(1, 0).
  const int t = static_cast<int>(x.rows());
  std::vector<float> flat;
  for (int i = 0; i < t; ++i) {
    for (int j = 0; j < 2 * t - 1; ++j) flat.push_back(x(i, j));
    flat.push_back(0.0f);
  }
  // The T - 1 trailing zeros let the last reshaped row be read whole.
  flat.resize(flat.size() + t - 1, 0.0f);
  MatrixXf result(t, t);
  for (int i = 0; i < t; ++i)
    for (int j = 0; j < t; ++j) result(i, j) = flat[i * (2 * t - 1) + (t - 1) + j];
  return result;
}

MatrixXf literal_absolute_to_relative(const MatrixXf& x) {
  const int t = static_cast<int>(x.rows());
  // The T leading zeros and the T - 1 zeros after each row shift row i left by i: x(i, j) lands at
  // column T - 1 - i + j, which undoes the function above.
  std::vector<float> flat(t, 0.0f);
  for (int i = 0; i < t; ++i) {
    for (int j = 0; j < t; ++j) flat.push_back(x(i, j));
    for (int j = 0; j < t - 1; ++j) flat.push_back(0.0f);
  }
  MatrixXf result(t, 2 * t - 1);
  for (int i = 0; i < t; ++i)
    for (int k = 0; k < 2 * t - 1; ++k) result(i, k) = flat[i * 2 * t + 1 + k];
  return result;
}

// Attention through the padded T x (2T - 1) layout, built from the layer's
// own helpers: the banded attention must give the same values.
MatrixXf padded_attention(const multi_head_attention& a, const MatrixXf& q, const MatrixXf& k,
                          const MatrixXf& v, const MatrixXf& rel_k, const MatrixXf& rel_v) {
  const int t = static_cast<int>(k.rows());
  const int heads = a.get_heads();
  const int d = static_cast<int>(q.cols()) / heads;
  const float s = std::sqrt(static_cast<float>(a.get_head_channels()));
  MatrixXf result(heads * d, t);
  for (int h = 0; h < heads; ++h) {
    const MatrixXf qh = q.middleCols(h * d, d).array() / s;
    MatrixXf scores = qh * k.middleCols(h * d, d).transpose();
    if (a.get_window() > 0) {
      // Relative key logits are T x (2T - 1) per head and are moved into the absolute T x T layout
      // before being added.
      const MatrixXf logits = qh * a.get_relative_embeddings(rel_k, t).transpose();
      // The helper takes one matrix per head, so the same logits are repeated and entry h is
      // taken.
      scores += a.relative_position_to_absolute_position(std::vector<MatrixXf>(heads, logits))[h];
    }
    const MatrixXf p = nn_softmax(scores, 0);
    MatrixXf o = p * v.middleCols(h * d, d);
    if (a.get_window() > 0) {
      const MatrixXf w =
          a.absolute_position_to_relative_position(std::vector<MatrixXf>(heads, p))[h];
      o += w * a.get_relative_embeddings(rel_v, t);
    }
    // The result is channels x T, with the heads stacked along the rows.
    result.middleRows(h * d, d) = o.transpose();
  }
  return result;
}

TEST(multi_head_attention, BandedAttentionEqualsThePaddedForm) {
  struct Case {
    int channels, heads, window, t;
  };
  const Case cases[] = {
      {8, 2, 0, 1},
      {8, 2, 0, 7},
      {8, 2, 4, 1},
      {8, 2, 4, 2},
      {8, 2, 4, 4},
      {8, 2, 4, 5},
      {8, 2, 4, 50},
      {6, 1, 1, 3},
      {6, 3, 2, 9},
      {12, 4, 3, 50},
      // Several blocks of query rows; a short last block joins the one before.
      {8, 2, 4, 241},
      {6, 3, 2, 530},
      {8, 2, 0, 520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "window " << c.window << ", T " << c.t << ", heads " << c.heads);
    const int d = c.channels / c.heads;
    // For the comparison to hold, these must equal the embeddings blocks::attention stores for
    // this window; with window 0 they are not used.
    const MatrixXf rel_k = pattern(2 * c.window + 1, d, 0.0f, 0.5f);
    const MatrixXf rel_v = pattern(2 * c.window + 1, d, 3.0f, 0.5f);
    Built built(attention_block(c.channels, c.heads, c.window));
    ASSERT_TRUE(built.reader.ok()) << built.reader.error();
    const MatrixXf q = pattern(c.t, c.channels, 1.0f, 2.0f);
    const MatrixXf k = pattern(c.t, c.channels, 2.0f, 2.0f);
    const MatrixXf v = pattern(c.t, c.channels, 4.0f, 1.0f);
    const MatrixXf got = built.attention.attention(q, k, v);
    ASSERT_EQ(got.rows(), c.channels);
    ASSERT_EQ(got.cols(), c.t);
    EXPECT_LT(
        (got - padded_attention(built.attention, q, k, v, rel_k, rel_v)).cwiseAbs().maxCoeff(),
        1e-5f);
  }
}

TEST(multi_head_attention, LayoutConversionsFollowTheReshapes) {
  Built built(attention_block(4, 1, 2));
  for (int t : {1, 2, 3, 6}) {
    SCOPED_TRACE(t);
    const MatrixXf rel = pattern(t, 2 * t - 1, 0.5f, 1.0f);
    const MatrixXf abs = pattern(t, t, 1.5f, 1.0f);
    EXPECT_EQ(built.attention.relative_position_to_absolute_position({rel})[0],
              literal_relative_to_absolute(rel));
    EXPECT_EQ(built.attention.absolute_position_to_relative_position({abs})[0],
              literal_absolute_to_relative(abs));
  }
  // T = 3: row i of the relative matrix lands on columns 2 - i .. 4 - i.
  MatrixXf abs(3, 3);
  abs << 1, 2, 3, 4, 5, 6, 7, 8, 9;
  MatrixXf want(3, 5);
  want << 0, 0, 1, 2, 3,  //
      0, 4, 5, 6, 0,      //
      7, 8, 9, 0, 0;
  EXPECT_EQ(built.attention.absolute_position_to_relative_position({abs})[0], want);
}

TEST(multi_head_attention, RelativeEmbeddingsArePaddedOrSliced) {
  struct Case {
    int window, length, first_stored_row, zero_rows_each_side;
  };
  const Case cases[] = {
      {2, 10, 0, 7},  // 7 zero rows, the 5 stored rows, 7 zero rows
      {4, 3, 2, 0},   // rows 2 .. 6 of 9
      {4, 5, 0, 0},   // all 9
      {4, 1, 4, 0},   // only the middle row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "window " << c.window << ", length " << c.length);
    Built built(attention_block(4, 2, c.window));
    ASSERT_TRUE(built.reader.ok());
    const MatrixXf e = pattern(2 * c.window + 1, 2, 0.0f, 1.0f);
    // Stored rows number 2 * window + 1 and the rows needed 2 * length - 1. A longer need adds
    // length - 1 - window zero rows on each side, 7 for window 2 and length 10. A shorter one
    // starts at row window - (length - 1), row 2 for window 4 and length 3.
    const MatrixXf got = built.attention.get_relative_embeddings(e, c.length);
    ASSERT_EQ(got.rows(), 2 * c.length - 1);
    const int z = c.zero_rows_each_side;
    EXPECT_TRUE(got.topRows(z).isZero());
    EXPECT_TRUE(got.bottomRows(z).isZero());
    const int kept = 2 * c.length - 1 - 2 * z;
    EXPECT_EQ(got.middleRows(z, kept), e.middleRows(c.first_stored_row, kept));
  }
}

TEST(multi_head_attention, BlockWithoutWindowAndEqualLogits) {
  // Window 0: 4 header floats, then the projections. Zero query weights make
  // every logit equal, so each output row is the mean of the value rows.
  std::vector<float> block = {4, 0, 2, 0};
  // The query projection has zero weights.
  blocks::conv(block, 4, 4, 1, 0, 1, MatrixXf::Zero(4, 4), pattern(1, 4, 0.5f, 0.1f));
  // The remaining three projections, with the key second.
  for (int i = 0; i < 3; ++i) blocks::conv(block, 4, 4, 1, 0, 1, 1.0f + i);
  // A sentinel that the reader must leave unread.
  block.push_back(123.0f);
  ModelReader reader(block.data(), static_cast<int64_t>(block.size()));
  multi_head_attention attention(reader);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(reader.cursor(), static_cast<int>(block.size()) - 1);
  const MatrixXf k = pattern(5, 4, 1.0f, 1.0f);
  const MatrixXf v = pattern(5, 4, 2.0f, 1.0f);
  // attention() uses the queries as given, here all zero, so every logit is 0. The softmax is then
  // uniform and each of the 5 output columns is the mean of v's rows.
  const MatrixXf a = attention.attention(MatrixXf::Zero(5, 4), k, v);
  for (int i = 0; i < 5; ++i) {
    EXPECT_LT((a.col(i).transpose() - v.colwise().mean()).cwiseAbs().maxCoeff(), 1e-6f);
  }
}

TEST(multi_head_attention, ForwardShapesIncludingEmptySequences) {
  Built built(attention_block(6, 2, 2));
  ASSERT_TRUE(built.reader.ok());
  for (int t : {0, 1, 3, 20}) {
    SCOPED_TRACE(t);
    const MatrixXf x = pattern(t, 6, 0.3f, 1.0f);
    // forward() returns T x channels, including for T = 0.
    const MatrixXf y = built.attention.forward(x, x);
    EXPECT_EQ(y.rows(), t);
    EXPECT_EQ(y.cols(), 6);
    EXPECT_TRUE(y.allFinite());
  }
}

TEST(multi_head_attention, RefusesBlocksThatDoNotFit) {
  struct Case {
    const char* name;
    std::vector<float> block;
  };
  std::vector<Case> cases;
  // 4 heads do not divide 6 channels.
  cases.push_back({"heads_do_not_divide_channels", attention_block(6, 4, 0)});
  {
    // Embedding rows of a window-1 layer, header says window 2.
    std::vector<float> b = attention_block(4, 2, 1);
    b[3] = 2.0f;
    cases.push_back({"embedding_rows_wrong", b});
  }
  {
    std::vector<float> b = {4, 0, 2, 0};
    blocks::conv(b, 4, 4, 1, 0, 1, 0.0f);
    blocks::conv(b, 4, 3, 1, 0, 1, 0.0f);  // key maps 4 -> 3
    blocks::conv(b, 4, 4, 1, 0, 1, 0.0f);
    blocks::conv(b, 4, 4, 1, 0, 1, 0.0f);
    cases.push_back({"key_projection_channels", b});
  }
  {
    std::vector<float> b = {4, 0, 2, 0};
    blocks::conv(b, 4, 4, 3, 0, 1, 0.0f);  // shortens the sequence
    for (int i = 0; i < 3; ++i) blocks::conv(b, 4, 4, 1, 0, 1, 0.0f);
    cases.push_back({"query_projection_shortens", b});
  }
  {
    std::vector<float> b = attention_block(4, 2, 2);
    // Dropping the final float leaves the block one value short.
    b.resize(b.size() - 1);
    cases.push_back({"cut_short", b});
  }
  // NaN in the heads field of the header.
  cases.push_back({"nan_heads", {4, 0, std::nanf(""), 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built(c.block);
    EXPECT_FALSE(built.reader.ok());
    // The layer reports the reader's failure through its own ok().
    EXPECT_FALSE(built.attention.ok());
  }
  // A negative window still reads its embeddings (any shape) and uses none.
  std::vector<float> b = {4, 0, 2, -1, 1, 1, 0.5f, 2, 1, 0.5f, 0.25f};
  for (int i = 0; i < 4; ++i) blocks::conv(b, 4, 4, 1, 0, 1, 1.0f);
  Built negative(b);
  ASSERT_TRUE(negative.reader.ok()) << negative.reader.error();
  // The cursor at the end shows that every float, embeddings included, was read.
  EXPECT_EQ(negative.reader.cursor(), static_cast<int>(b.size()));
}

}  // namespace
