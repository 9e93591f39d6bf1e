// The PQMF bank against the reference: the prototype against a
// Kaiser-windowed sinc evaluated in double precision, the synthesis filters
// against their cosine modulation, and the synthesis against a direct
// correlation of the up-sampled bands.
#include <cmath>

#include "pqmf.h"
#include "reference_fixture.h"

namespace {

class ReferencePqmf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferencePqmf, PrototypeIsTheKaiserWindowedSinc) {
  const ref::Case c(ref::casesRoot() + "/pqmf/prototype");
  const MatrixXf h = c.matrix("h");
  ASSERT_EQ(h.size(), kPrototypeTaps);
  for (int n = 0; n < kPrototypeTaps; ++n) {
    // The table holds the formula rounded to float32 (half an ulp), tap 7
    // and 55 one ulp off; two ulps (2.4e-7 relative) bound both.
    EXPECT_NEAR(h_filter[n], h(n), 2.4e-7 * std::fabs(h(n)) + 1e-12) << "tap " << n;
    EXPECT_EQ(h_filter[n], h_filter[kPrototypeTaps - 1 - n]) << "tap " << n;
  }
}

TEST_F(ReferencePqmf, FiltersAreTheCosineModulatedPrototype) {
  const ref::Case c(ref::casesRoot() + "/pqmf/prototype");
  const MatrixXf want = c.matrix("filters");  // 63 taps x 4 bands
  const pqmf bank(4);
  const MatrixXf& weights = bank.filterWeights();
  ASSERT_EQ(weights.rows(), 63 * 4);
  MatrixXf got(63, 4);
  for (int n = 0; n < 63; ++n)
    for (int k = 0; k < 4; ++k) got(n, k) = weights(n * 4 + k, 0);
  // Cosine arguments up to 22 rad formed in float32 carry ~1e-6 absolute
  // error; 1e-5 is the bound.
  ref::expectClose(got, want, 1e-5, "pqmf filters");
}

TEST_F(ReferencePqmf, SynthesisMatchesDirectCorrelation) {
  const pqmf bank(4);
  for (const char* name : {"random_bands", "impulse_band2"}) {
    const ref::Case c(ref::casesRoot() + "/pqmf/" + name);
    // 252 products per sample in float32: ~1e-7; 1e-5 is the bound.
    ref::expectClose(bank.forward(c.matrix("y")), c.matrix("out"), 1e-5,
                     std::string("pqmf ") + name);
  }
}

}  // namespace
