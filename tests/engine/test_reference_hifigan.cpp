// The HiFi-GAN decoder against the reference: single- and multi-speaker,
// an odd up-sampling stage (kernel 3, rate 2) and a kernel-16 rate-8 stage.
#include "Generator_hifigan.h"
#include "reference_fixture.h"

namespace {

// About 20 convolution layers in float32 with residual sums: measured errors
// are below 1e-6; 1e-4 is the bound.
constexpr double kTolerance = 1e-4;

class ReferenceHifiGan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceHifiGan, MatchesReference) {
  for (const ref::Case& c : ref::casesOf("decoder_hifigan")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    Generator_hifiGan decoder(in, c.integer("multi_speaker"));
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    ref::expectClose(decoder.forward(c.matrix("x"), c.matrix("g")), c.matrix("y"), kTolerance,
                     "hifigan " + c.name());
  }
}

}  // namespace
