// The fixed duration predictor against the reference: single- and
// multi-speaker, a flag of 2 that must ignore g, one phone.
#include "FixDurationPredictor.h"
#include "reference_fixture.h"

namespace {

// Three convolutions and two layer norms in float32: measured errors are
// below 1e-6; 1e-4 is the bound.
constexpr double kTolerance = 1e-4;
constexpr int kSpeakerWidth = 5;  // the generator's speaker rows

class ReferenceFixDurationPredictor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceFixDurationPredictor, MatchesReference) {
  for (const ref::Case& c : ref::casesOf("fix_dp")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    const int ms = c.integer("multi_speaker");
    FixDurationPredictor dp(in, ms);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    dp.setMSSpk(ms == 1 ? 1 : 0, ms == 1 ? kSpeakerWidth : 0);
    ref::expectClose(dp.forward(c.matrix("x"), c.matrix("g"), 0.0f), c.matrix("logw"),
                     kTolerance, "fixed duration predictor " + c.name());
  }
}

}  // namespace
