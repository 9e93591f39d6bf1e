/*
 * Tests FFN, the attention_encoder stack and TextEncoder, each read from a float block written by
 * the blocks helpers. Most tests read a block whole and check that the reader stays ok and its
 * cursor reaches the block's end. They then read the same floats piece by piece from a second
 * reader that starts past the leading count, and recompute the expected output from those pieces.
 * Refusal tests build blocks whose sizes do not chain and expect both the reader and the built
 * object to report not ok.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ModelReader.h"
#include "TextEncoder.h"
#include "attention_encoder.h"
#include "ffn.h"
#include "block_writer.h"
#include "multi_head_attention.h"
#include "nn_activations.h"
#include "nn_conv1d.h"
#include "nn_layer_norm.h"

namespace {

using blocks::pattern;

ModelReader reader_of(const std::vector<float>& block) {
  return ModelReader(block.data(), static_cast<int64_t>(block.size()));
}

TEST(FFN, SamePaddingAddsZeroRowsAlongTime) {
  struct Case {
    int k, before, after;
  };
  // Padding before is (k - 1) / 2 rows and the rest goes after. So k = 4 gives 1 row before and 2
  // after, and an even kernel puts its extra row at the end.
  const Case cases[] = {{1, 0, 0}, {3, 1, 1}, {4, 1, 2}, {5, 2, 2}};
  const MatrixXf x = pattern(3, 2, 0.5f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const MatrixXf p = same_padding(x, c.k);
    ASSERT_EQ(p.rows(), 3 + c.before + c.after);
    ASSERT_EQ(p.cols(), 2);
    EXPECT_TRUE(p.topRows(c.before).isZero());
    EXPECT_TRUE(p.bottomRows(c.after).isZero());
    EXPECT_EQ(p.middleRows(c.before, 3), x);
  }
}

TEST(FFN, ForwardIsConvReluConvOnPaddedInputs) {
  for (int k : {1, 3, 4}) {
    SCOPED_TRACE(k);
    std::vector<float> block;
    blocks::ffn(block, 4, 6, k, 0.7f);
    ModelReader in = reader_of(block);
    FFN ffn(in);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), static_cast<int>(block.size()));

    // Skipping the leading float reaches the two convolutions themselves, read here on their own
    // to build the expected result.
    ModelReader parts(block.data() + 1, static_cast<int64_t>(block.size()) - 1);
    nn_conv1d first(parts);
    nn_conv1d second(parts);
    // Past 1024 rows a long input runs in windows of rows.
    for (int t : {0, 1, 9, 1040, 2500}) {
      const MatrixXf x = pattern(t, 4, 1.1f, 1.0f);
      const MatrixXf want =
          t == 0 ? MatrixXf(0, 4)
                 : second.forward(same_padding(nn_relu(first.forward(same_padding(x, k))), k));
      const MatrixXf got = ffn.forward(x);
      ASSERT_EQ(got.rows(), t);
      ASSERT_EQ(got.cols(), 4);
      EXPECT_TRUE(got.isApprox(want)) << "T " << t;
    }
  }
}

TEST(FFN, RefusesConvolutionsThatBreakTheLengthOrTheChain) {
  std::vector<float> padded = {3};
  blocks::conv(padded, 4, 6, 3, 1, 1, 0.0f);  // padding on top of same_padding
  blocks::conv(padded, 6, 4, 3, 0, 1, 0.0f);
  std::vector<float> unchained = {1};
  blocks::conv(unchained, 4, 6, 1, 0, 1, 0.0f);
  blocks::conv(unchained, 5, 4, 1, 0, 1, 0.0f);
  // One block pads inside the convolution on top of same_padding, which would change the length.
  // The other has a second convolution taking 5 channels after a first that gives 6.
  for (const std::vector<float>* block : {&padded, &unchained}) {
    ModelReader in = reader_of(*block);
    FFN ffn(in);
    EXPECT_FALSE(in.ok());
    EXPECT_FALSE(ffn.ok());
  }
}

TEST(attention_encoder, EmptyStackIsOneFloatAndCopiesItsInput) {
  // A leading count of 0 or below means no layers. Only that float is read, the 42 is left behind,
  // and forward returns its input unchanged.
  for (float n : {0.0f, -3.0f}) {
    const std::vector<float> block = {n, 42.0f};
    ModelReader in = reader_of(block);
    attention_encoder stack(in);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), 1);
    const MatrixXf x = pattern(3, 5, 0.2f, 1.0f);
    EXPECT_EQ(stack.forward(x), x);
  }
}

TEST(attention_encoder, LayersAreReadByKindAndAppliedPostNorm) {
  const int channels = 6;
  std::vector<float> block;
  blocks::stack(block, 2, channels, 2, 2, 8, 3, 0.4f);
  ModelReader in = reader_of(block);
  attention_encoder stack(in);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), static_cast<int>(block.size()));
  EXPECT_EQ(stack.get_channels(), channels);

  // The same block read piece by piece, in the stored order.
  ModelReader parts(block.data() + 1, static_cast<int64_t>(block.size()) - 1);
  multi_head_attention a0(parts), a1(parts);
  nn_layer_norm n0(parts), n1(parts);
  FFN f0(parts), f1(parts);
  nn_layer_norm m0(parts), m1(parts);
  ASSERT_TRUE(parts.ok()) << parts.error();
  multi_head_attention* attentions[] = {&a0, &a1};
  nn_layer_norm* norms[] = {&n0, &n1};
  FFN* ffns[] = {&f0, &f1};
  nn_layer_norm* ffn_norms[] = {&m0, &m1};

  for (int t : {0, 1, 7}) {
    SCOPED_TRACE(t);
    MatrixXf x = pattern(t, channels, 0.9f, 1.0f);
    const MatrixXf got = stack.forward(x);
    for (int i = 0; t > 0 && i < 2; ++i) {
      // Each layer adds attention of x over itself to x and normalises the sum, then adds the FFN
      // output and normalises again. Normalising after each sum is what makes the stack post-norm.
      x = norms[i]->forward(x + attentions[i]->forward(x, x));
      x = ffn_norms[i]->forward(x + ffns[i]->forward(x));
    }
    ASSERT_EQ(got.rows(), t);
    EXPECT_TRUE(got.isApprox(x) || t == 0);
  }
}

TEST(attention_encoder, RefusesLayersWhoseChannelsDiffer) {
  std::vector<float> block = {1};
  blocks::attention(block, 6, 2, 1, 0.0f);
  blocks::layerNorm(block, 5, 0.0f);  // 5 channels after a 6-channel attention
  blocks::ffn(block, 6, 8, 1, 0.0f);
  blocks::layerNorm(block, 6, 0.0f);
  ModelReader in = reader_of(block);
  attention_encoder stack(in);
  EXPECT_FALSE(in.ok());
  EXPECT_FALSE(stack.ok());
}

// Text encoder block with an empty stack unless `layers` is given.
std::vector<float> encoder_block(float scale, int vocab, int hidden, int prior_out,
                                 int layers = 0) {
  // The layout is scale, vocabulary size, hidden width, the vocab by hidden embedding, the stack
  // (a single 0 for none) and a kernel-1 projection from hidden to prior_out channels.
  std::vector<float> block = {scale, float(vocab), float(hidden)};
  blocks::put(block, pattern(vocab, hidden, 0.3f, 1.0f));
  if (layers == 0) {
    block.push_back(0.0f);
  } else {
    blocks::stack(block, layers, hidden, 2, 2, 2 * hidden, 3, 1.0f);
  }
  blocks::conv(block, hidden, prior_out, 1, 0, 1, 2.0f);
  return block;
}

TEST(TextEncoder, EmbedsScalesAndSplitsThePriorStatistics) {
  const int vocab = 7, hidden = 4, prior_out = 5;  // odd: the last column is unused
  const std::vector<float> block = encoder_block(192.7f, vocab, hidden, prior_out);
  ModelReader in = reader_of(block);
  TextEncoder encoder(in);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), static_cast<int>(block.size()));
  // Prior channels are prior_out / 2 rounded down, so 5 gives 2: m_p takes columns 0 and 1 and
  // logs_p columns 2 and 3.
  EXPECT_EQ(encoder.get_prior_channels(), 2);

  const int ids[] = {3, 0, 3, 6};
  MatrixXf m_p, logs_p;
  const MatrixXf x = encoder.forward(ids, 4, m_p, logs_p);
  const MatrixXf embedding = pattern(vocab, hidden, 0.3f, 1.0f);
  const float scale = std::sqrt(192.0f);  // the count is truncated before the root
  ASSERT_EQ(x.rows(), 4);
  ASSERT_EQ(x.cols(), hidden);
  // Each row is the embedding row of its id times sqrt(192), about 13.86.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(x.row(i).isApprox(embedding.row(ids[i]) * scale));
  EXPECT_EQ(x.row(0), x.row(2));

  // An offset of 3 + 7 * 4 + 1 = 32 skips the header, the embedding and the empty stack's single
  // float, reaching the projection alone.
  ModelReader projection_in(block.data() + 3 + vocab * hidden + 1,
                            static_cast<int64_t>(block.size()) - (3 + vocab * hidden + 1));
  nn_conv1d projection(projection_in);
  const MatrixXf stats = projection.forward(x);
  ASSERT_EQ(m_p.rows(), 4);
  ASSERT_EQ(m_p.cols(), 2);
  ASSERT_EQ(logs_p.cols(), 2);
  EXPECT_EQ(m_p, stats.leftCols(2));
  EXPECT_EQ(logs_p, stats.middleCols(2, 2));
}

TEST(TextEncoder, ZeroPhonesGiveZeroRowsAndBadIdsEmbedAsZero) {
  const std::vector<float> block = encoder_block(4.0f, 5, 6, 4, 2);
  ModelReader in = reader_of(block);
  TextEncoder encoder(in);
  ASSERT_TRUE(in.ok()) << in.error();

  // The outputs are filled 3 by 3 beforehand, so the zero-phone call must reshape them rather than
  // leave them as they were.
  MatrixXf m_p = MatrixXf::Ones(3, 3), logs_p = MatrixXf::Ones(3, 3);
  const MatrixXf x = encoder.forward(nullptr, 0, m_p, logs_p);
  EXPECT_EQ(x.rows(), 0);
  EXPECT_EQ(x.cols(), 6);
  EXPECT_EQ(m_p.rows(), 0);
  EXPECT_EQ(m_p.cols(), 2);
  EXPECT_EQ(logs_p.rows(), 0);

  for (int n : {1, 2, 50}) {
    SCOPED_TRACE(n);
    std::vector<int> ids(n);
    // Ids (i * 3) mod 5 stay within the 5-word vocabulary, so every row is a real embedding passed
    // through the two-layer stack.
    for (int i = 0; i < n; ++i) ids[i] = (i * 3) % 5;
    const MatrixXf y = encoder.forward(ids.data(), n, m_p, logs_p);
    EXPECT_EQ(y.rows(), n);
    EXPECT_EQ(m_p.rows(), n);
    EXPECT_TRUE(y.allFinite() && m_p.allFinite() && logs_p.allFinite());
  }

  // An id the model does not know reads nothing outside the embedding.
  EXPECT_FALSE(encoder.is_valid_id(5));
  EXPECT_FALSE(encoder.is_valid_id(-1));
  const std::vector<float> plain = encoder_block(1.0f, 5, 6, 4);
  ModelReader plain_in = reader_of(plain);
  TextEncoder no_stack(plain_in);
  // Without a stack the rows reach the output as scaled embeddings. So ids 5 and -1 show as zero
  // rows, while id 2 keeps its nonzero row.
  const int bad[] = {5, -1, 2};
  const MatrixXf z = no_stack.forward(bad, 3, m_p, logs_p);
  EXPECT_TRUE(z.row(0).isZero());
  EXPECT_TRUE(z.row(1).isZero());
  EXPECT_FALSE(z.row(2).isZero());
}

TEST(TextEncoder, RefusesBlocksWhoseChannelsDoNotChain) {
  struct Case {
    const char* name;
    std::vector<float> block;
  };
  std::vector<Case> cases;
  {
    // Stack of 6 channels under a 4-channel embedding.
    std::vector<float> b = {1, 3, 4};
    blocks::put(b, pattern(3, 4, 0, 1.0f));
    blocks::stack(b, 1, 6, 2, 1, 8, 1, 0);
    blocks::conv(b, 4, 4, 1, 0, 1, 0.0f);
    cases.push_back({"stack_channels", b});
  }
  {
    // The projection expects 5 input channels after a 4-channel embedding and an empty stack.
    std::vector<float> b = {1, 3, 4};
    blocks::put(b, pattern(3, 4, 0, 1.0f));
    b.push_back(0);
    blocks::conv(b, 5, 4, 1, 0, 1, 0.0f);
    cases.push_back({"projection_input", b});
  }
  {
    // A kernel of 3 with no padding would return fewer rows than there are phones.
    std::vector<float> b = {1, 3, 4};
    blocks::put(b, pattern(3, 4, 0, 1.0f));
    b.push_back(0);
    blocks::conv(b, 4, 4, 3, 0, 1, 0.0f);
    cases.push_back({"projection_shortens", b});
  }
  cases.push_back({"negative_vocabulary", {1, -3, 4}});
  cases.push_back({"negative_scale", encoder_block(-1.0f, 3, 4, 4)});
  {
    std::vector<float> b = encoder_block(1.0f, 3, 4, 4);
    // Dropping the last two floats cuts the projection short.
    b.resize(b.size() - 2);
    cases.push_back({"cut_short", b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelReader in = reader_of(c.block);
    TextEncoder encoder(in);
    EXPECT_FALSE(in.ok());
    EXPECT_FALSE(encoder.ok());
  }
}

}  // namespace
