// Layer normalisation against the reference, including a row of equal
// values (which gives beta) and one channel.
#include "nn_layer_norm.h"
#include "reference_fixture.h"

namespace {

// Mean of squares minus squared mean in float32 loses about
// eps * (mean / std)^2 relative; the offset cases keep mean / std <= 2, so
// errors stay below 1e-6; 1e-5 is the bound.
constexpr double kTolerance = 1e-5;

class ReferenceLayerNorm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceLayerNorm, MatchesReference) {
  for (const ref::Case& c : ref::casesOf("layer_norm")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    nn_layer_norm norm(in);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    ref::expectClose(norm.forward(c.matrix("x")), c.matrix("y"), kTolerance,
                     "layer_norm " + c.name());
  }
}

}  // namespace
