// Reading the English block: where the cursor ends, and the refusal of
// blocks that are malformed or do not fit the network.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "EnglishText2Id.h"
#include "ModelReader.h"
#include "block_fixture.h"

namespace {

using en_test::Tensor;

// The fixture's shapes here are G 31, E 5, H 3, P 80, D 2. The twelve tensors store 19 size
// floats: one for each of the five vectors and two for each of the seven matrices. The weights
// come to 155 + 45 + 27 + 4 × 9 + 160 + 18 + 27 + 222 + 74 = 764, so the cursor must stop at 783.
TEST(EnglishBlock, CursorEndsAfterSizesAndWeights) {
  const std::vector<Tensor> shapes = en_test::fittingShapes(31, 5, 3, 80, 2);
  std::vector<float> model = en_test::writeBlock(shapes);
  const int64_t block_floats = static_cast<int64_t>(model.size());
  // The three trailing floats let the test tell "stopped at the end of the block" apart from "read
  // to the end of the buffer".
  model.insert(model.end(), {7.0f, 7.0f, 7.0f});  // whatever follows is not read
  ModelReader in(model.data(), static_cast<int64_t>(model.size()));
  EnglishText2Id frontend(in);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), 19 + en_test::weightFloats(shapes));
  EXPECT_EQ(in.cursor(), block_floats);
}

TEST(EnglishBlock, EmptyVectorsAdvanceTheCursorByOne) {
  // A hidden width of 0: the four biases hold no values, fcWeight no columns.
  const std::vector<Tensor> shapes = en_test::fittingShapes(29, 3, 0, 74, 2);
  std::vector<float> model = en_test::writeBlock(shapes);
  ModelReader in(model.data(), static_cast<int64_t>(model.size()));
  EnglishText2Id frontend(in);
  ASSERT_TRUE(in.ok()) << in.error();
  // With H = 0 the four gate matrices have no rows and fcWeight has no columns, so only the size
  // floats, the two embeddings (29 × 3 and 74 × 2) and fcBias's 74 values move the cursor. Each
  // empty bias still costs its single length float.
  EXPECT_EQ(in.cursor(), 19 + 29 * 3 + 74 * 2 + 74);
  // The network still runs: its logits are fcBias alone.
  EXPECT_FALSE(frontend.getIPAId("frobnicate").empty());
}

// Sizes are truncated like every count of the model file: a block whose
// sizes are all stored as n + 0.7 reads as the one with whole numbers.
TEST(EnglishBlock, FractionalSizesAreTruncated) {
  const std::vector<Tensor> shapes = en_test::fittingShapes(31, 5, 3, 80, 2);
  std::vector<float> whole = en_test::writeBlock(shapes);
  std::vector<float> fractional = whole;
  // sizeIndex finds the first size float of tensor i. A vector has one size float (its length) and
  // a matrix has two (rows, cols), so each one becomes, for example, 31 → 31.7, which must read
  // back as 31.
  for (size_t i = 0; i < shapes.size(); ++i) {
    const size_t at = en_test::sizeIndex(shapes, i);
    for (size_t k = 0; k < (shapes[i].vector ? 1u : 2u); ++k) fractional[at + k] += 0.7f;
  }
  ModelReader whole_in(whole.data(), static_cast<int64_t>(whole.size()));
  ModelReader fractional_in(fractional.data(), static_cast<int64_t>(fractional.size()));
  // Both blocks hold the same weight values at the same positions, because writeBlock's pattern
  // depends only on the position in the block. Only the size floats differ, so equal ids show that
  // the fractional sizes built the same network.
  const EnglishText2Id from_whole(whole_in);
  const EnglishText2Id from_fractional(fractional_in);
  ASSERT_TRUE(fractional_in.ok()) << fractional_in.error();
  EXPECT_EQ(fractional_in.cursor(), whole_in.cursor());
  // Words missing from the lexicon run the network.
  for (const char* text : {"frobnicate", "quizzaciously", "hello world"})
    EXPECT_EQ(from_fractional.getIPAId(text), from_whole.getIPAId(text)) << text;
}

// reshape changes the shapes before the block is written, which gives a well-formed block that
// does not fit the network. patch edits the written floats to make sizes malformed or to cut the
// block short.
struct Malformed {
  const char* name;
  std::function<void(std::vector<Tensor>&)> reshape;  // applied before writing
  std::function<void(std::vector<float>&, const std::vector<Tensor>&)> patch;  // after
  const char* message;  // part of the reader's error
};

// `which` is 0 for rows (or a vector's length) and 1 for cols. Only the stored size changes, so
// the weights that follow still have the count of the unchanged shape.
void setSize(std::vector<float>& block, const std::vector<Tensor>& shapes, size_t tensor,
             size_t which, float value) {
  block[en_test::sizeIndex(shapes, tensor) + which] = value;
}

TEST(EnglishBlock, RefusesMalformedBlocksNamingTheFault) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto none = [](std::vector<Tensor>&) {};
  auto keep = [](std::vector<float>&, const std::vector<Tensor>&) {};
  const std::vector<Malformed> cases = {
      {"negative rows", none,
       [](std::vector<float>& b, const std::vector<Tensor>& s) { setSize(b, s, 0, 0, -1.0f); },
       "encEmbedding rows"},
      {"NaN length", none,
       [nan](std::vector<float>& b, const std::vector<Tensor>& s) { setSize(b, s, 3, 0, nan); },
       "encBiasIh length"},
      {"infinite cols", none,
       [inf](std::vector<float>& b, const std::vector<Tensor>& s) { setSize(b, s, 5, 1, inf); },
       "decEmbedding cols"},
      {"size beyond the count limit", none,
       [](std::vector<float>& b, const std::vector<Tensor>& s) { setSize(b, s, 6, 1, 1e8f); },
       "decWeightIh cols is 100000000.000000, outside"},
      {"huge sizes run past the end", none,
       [](std::vector<float>& b, const std::vector<Tensor>& s) {
         // Going by the expected message, each size of 1e7 is accepted on its own. The refusal
         // therefore has to come from 1e7 × 1e7 weights needing far more floats than remain.
         setSize(b, s, 1, 0, 1e7f);
         setSize(b, s, 1, 1, 1e7f);
       },
       "encWeightIh needs"},
      {"block cut short", none,
       [](std::vector<float>& b, const std::vector<Tensor>&) { b.pop_back(); }, "fcBias needs"},
      {"sizes cut off", none,
       [](std::vector<float>& b, const std::vector<Tensor>& s) {
         // sizeIndex(s, 10) is fcWeight's rows float, so keeping one float past it leaves the rows
         // float and cuts off the cols float.
         b.resize(en_test::sizeIndex(s, 10) + 1);
       },
       "fcWeight cols"},
      {"too few graphemes", [](std::vector<Tensor>& s) { s[0].rows = 28; }, keep,
       "encEmbedding has 28 rows"},
      {"gate rows not a multiple of 3", [](std::vector<Tensor>& s) { s[1].rows = 7; }, keep,
       "encWeightIh has 7 rows"},
      {"encoder input width", [](std::vector<Tensor>& s) { s[1].cols = 4; }, keep,
       "encWeightIh is 6 x 4, expected 3H x E = 6 x 3"},
      {"encoder hidden width", [](std::vector<Tensor>& s) { s[2].cols = 3; }, keep,
       "encWeightHh is 6 x 3"},
      {"encoder input bias", [](std::vector<Tensor>& s) { s[3].cols = 5; }, keep,
       "encBiasIh is 1 x 5"},
      {"encoder hidden bias", [](std::vector<Tensor>& s) { s[4].cols = 7; }, keep,
       "encBiasHh is 1 x 7"},
      {"too few phoneme rows", [](std::vector<Tensor>& s) { s[5].rows = 73; }, keep,
       "decEmbedding has 73 rows"},
      {"decoder input width", [](std::vector<Tensor>& s) { s[6].cols = 3; }, keep,
       "decWeightIh is 6 x 3, expected 3H x D = 6 x 4"},
      {"decoder hidden width differs",
       [](std::vector<Tensor>& s) {
         // The name field is never written to the block. Nine gate rows make the decoder's hidden
         // width 3, while the encoder's is 2.
         s[7] = {"", false, 9, 3};
       },
       keep, "decWeightHh is 9 x 3"},
      {"decoder input bias", [](std::vector<Tensor>& s) { s[8].cols = 9; }, keep,
       "decBiasIh is 1 x 9"},
      {"decoder hidden bias", [](std::vector<Tensor>& s) { s[9].cols = 0; }, keep,
       "decBiasHh is 1 x 0"},
      {"output rows", [](std::vector<Tensor>& s) { s[10].rows = 75; }, keep,
       "fcWeight is 75 x 2, expected 74 x H"},
      {"output width", [](std::vector<Tensor>& s) { s[10].cols = 3; }, keep, "fcWeight is 74 x 3"},
      {"output bias", [](std::vector<Tensor>& s) { s[11].cols = 73; }, keep, "fcBias is 1 x 73"},
  };
  // Each case starts again from the default fitting shapes (G 29, E 3, H 2, P 74, D 4), so exactly
  // one fault is present at a time.
  for (const Malformed& c : cases) {
    std::vector<Tensor> shapes = en_test::fittingShapes();
    c.reshape(shapes);
    std::vector<float> block = en_test::writeBlock(shapes);
    c.patch(block, shapes);
    ModelReader in(block.data(), static_cast<int64_t>(block.size()));
    EnglishText2Id frontend(in);
    EXPECT_FALSE(in.ok()) << c.name;
    EXPECT_NE(in.error().find(c.message), std::string::npos) << c.name << ": " << in.error();
    // Even when it fails, the reader must not move its cursor past the floats it was given.
    EXPECT_LE(in.cursor(), static_cast<int64_t>(block.size())) << c.name;
    // An unusable front end still answers without running its network.
    EXPECT_EQ(frontend.getIPAId("frobnicate"), (std::vector<int>{0, 16})) << c.name;
  }
}

// A single 29 would be a valid row count for encEmbedding, but it has no cols float after it. Both
// an empty and a one-float block must therefore fail at the first tensor.
TEST(EnglishBlock, RefusesAnEmptyOrOneFloatBlock) {
  for (size_t floats : {0u, 1u}) {
    std::vector<float> block(floats, 29.0f);
    ModelReader in(block.data(), static_cast<int64_t>(block.size()));
    EnglishText2Id frontend(in);
    EXPECT_FALSE(in.ok()) << floats;
    EXPECT_NE(in.error().find("encEmbedding"), std::string::npos) << in.error();
  }
}

// If the reader has already failed, the front end reads nothing: the cursor stays at 0 and the
// earlier message stays at the start of the error (rfind at position 0 tests for a prefix).
TEST(EnglishBlock, AFailedReaderBuildsNoNetwork) {
  std::vector<float> block = en_test::writeBlock(en_test::fittingShapes());
  ModelReader in(block.data(), static_cast<int64_t>(block.size()));
  in.fail("earlier block");
  EnglishText2Id frontend(in);
  EXPECT_EQ(in.error().rfind("earlier block", 0), 0u) << in.error();
  EXPECT_EQ(in.cursor(), 0);
}

}  // namespace
