// The text encoder against the reference: one phone, repeated ids, an odd
// projection with an even feed-forward kernel, no attention layers and a
// scale stored as a fraction.
#include <vector>

#include "TextEncoder.h"
#include "reference_fixture.h"

namespace {

// Two attention layers, two feed-forward blocks, four layer norms and the
// projection in float32: measured errors are below 1e-6; 1e-4 is the bound.
constexpr double kTolerance = 1e-4;

class ReferenceTextEncoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceTextEncoder, MatchesReference) {
  for (const ref::Case& c : ref::casesOf("text_encoder")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    TextEncoder encoder(in);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    const std::vector<int> ids = c.ints("ids");
    MatrixXf m_p, logs_p;
    const MatrixXf x = encoder.forward(ids.data(), static_cast<int>(ids.size()), m_p, logs_p);
    ref::expectClose(x, c.matrix("x"), kTolerance, "text encoder x " + c.name());
    ref::expectClose(m_p, c.matrix("m_p"), kTolerance, "text encoder m_p " + c.name());
    ref::expectClose(logs_p, c.matrix("logs_p"), kTolerance, "text encoder logs_p " + c.name());
  }
}

}  // namespace
