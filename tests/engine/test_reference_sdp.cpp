// The stochastic duration predictor against the reference at noise scale 0:
// single- and multi-speaker, the shortest chain (two flows) with one phone,
// and a flag of 2 that must ignore g.
#include "StochasticDurationPredictor.h"
#include "reference_fixture.h"

namespace {

// Conditioning stack, three spline flows and the affine flow in float32:
// measured errors are below 3e-6; 1e-4 is the bound.
constexpr double kTolerance = 1e-4;
constexpr int kSpeakerWidth = 5;  // the generator's speaker rows

class ReferenceStochasticDurationPredictor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceStochasticDurationPredictor, MatchesReference) {
  for (const ref::Case& c : ref::casesOf("sdp")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    const int ms = c.integer("multi_speaker");
    StochasticDurationPredictor dp(in, ms);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    dp.setMSSpk(ms == 1 ? 1 : 0, ms == 1 ? kSpeakerWidth : 0);
    ref::expectClose(dp.forward(c.matrix("x"), c.matrix("g"), 0.0f), c.matrix("logw"),
                     kTolerance, "stochastic duration predictor " + c.name());
  }
}

}  // namespace
