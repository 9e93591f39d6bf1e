// The inverse STFT against torch.istft with the same periodic Hann window
// (N = 16, hop 4, centred frames).
#include "iStft.h"
#include "reference_fixture.h"

namespace {

// 16-point transforms and a 4-frame overlap-add in float32: ~1e-7 relative.
constexpr double kTolerance = 1e-5;

class ReferenceIstft : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceIstft, MatchesTorchIstft) {
  const iStft istft(16, 4, 16);
  for (const ref::Case& c : ref::casesOf("istft")) {
    SCOPED_TRACE(c.name());
    const MatrixXf magnitude = c.matrix("magnitude");
    const MatrixXf y = istft.forward(magnitude, c.matrix("phase"));
    EXPECT_EQ(y.size(), 4 * (magnitude.rows() - 1));
    ref::expectClose(y, c.matrix("y"), kTolerance, "istft " + c.name());
  }
}

}  // namespace
