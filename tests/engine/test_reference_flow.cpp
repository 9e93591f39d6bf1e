// The normalising flow (inverse direction) against the reference: single-
// and multi-speaker, a flag of 2 that must ignore g, an odd channel count,
// one frame and no layers.
#include "ResidualCouplingBlock.h"
#include "reference_fixture.h"

namespace {

// Three coupling layers of three gated layers each in float32: measured
// errors are below 1e-6; 1e-4 is the bound.
constexpr double kTolerance = 1e-4;

class ReferenceFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceFlow, MatchesReference) {
  for (const ref::Case& c : ref::casesOf("flow")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    ResidualCouplingBlock flow(in, 1, c.integer("multi_speaker"));
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    ref::expectClose(flow.forward(c.matrix("x"), c.matrix("g")), c.matrix("y"), kTolerance,
                     "flow " + c.name());
  }
}

}  // namespace
