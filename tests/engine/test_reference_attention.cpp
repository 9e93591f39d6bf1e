// Relative-position attention against the reference, which forms every
// offset's embedding directly (no padded layout conversions): windows 0 and
// positive, sequences shorter than, equal to and longer than the window.
#include "multi_head_attention.h"
#include "reference_fixture.h"

namespace {

// Four projections, a softmax and the relative terms in float32: measured
// errors are about 1e-7; 1e-5 is the bound.
constexpr double kTolerance = 1e-5;

class ReferenceAttention : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceAttention, MatchesReference) {
  for (const ref::Case& c : ref::casesOf("attention")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    multi_head_attention attention(in);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    ref::expectClose(attention.forward(c.matrix("x"), c.matrix("c")), c.matrix("y"), kTolerance,
                     "attention " + c.name());
  }
}

}  // namespace
