// The spline coupling flow against the reference: the inverse spline on its
// identity case, on random bins with values in the tails and on the bounds,
// and as the inverse of the reference's forward spline; then the dilated
// depthwise-separable stack and the whole spline flow.
#include <cmath>

#include "ConvFlow.h"
#include "DDSConv.h"
#include "reference_fixture.h"

namespace {

// Softmax, cumulative sums and the quadratic root in float32, knots up to 5:
// measured output errors are below 5e-7; 1e-5 is the bound. The
// log-determinants difference two logarithms: measured 2e-6, bound 1e-4.
constexpr double kSplineTolerance = 1e-5;
constexpr double kLogdetTolerance = 1e-4;
// Stacks of a few convolutions and layer norms: measured below 1e-6.
constexpr double kStackTolerance = 1e-4;

struct SplineInputs {
  explicit SplineInputs(const ref::Case& c)
      : x(c.matrix("x")), W(c.matrix("W")), H(c.matrix("H")), D(c.matrix("D")) {}
  MatrixXf run(MatrixXf& logdet) const {
    return unconstrained_rational_quadratic_spline(x, W, H, D, ConvFlow::kTailBound, logdet);
  }
  MatrixXf x, W, H, D;
};

class ReferenceSpline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceSpline, IdentityCaseIsTheIdentity) {
  const ref::Case c(ref::casesRoot() + "/spline/identity");
  const SplineInputs in(c);
  MatrixXf logdet;
  ref::expectClose(in.run(logdet), c.matrix("y"), kSplineTolerance, "spline identity");
  ASSERT_EQ(logdet.rows(), in.x.rows());
  // Zero up to the rounding of the knots (float32 at 5: 5e-7).
  for (Eigen::Index r = 0; r < logdet.rows(); ++r) EXPECT_NEAR(logdet(r, 0), 0.0f, 1e-5f) << r;
}

TEST_F(ReferenceSpline, RandomBinsMatchReferenceAndTailsPassUnchanged) {
  const ref::Case c(ref::casesRoot() + "/spline/random");
  const SplineInputs in(c);
  MatrixXf logdet;
  const MatrixXf y = in.run(logdet);
  ref::expectClose(y, c.matrix("y"), kSplineTolerance, "spline random outputs");
  ref::expectClose(logdet, c.matrix("logdet"), kLogdetTolerance,
                   "spline random log-determinants");
  for (Eigen::Index r = 0; r < in.x.rows(); ++r) {
    if (std::fabs(in.x(r, 0)) < ConvFlow::kTailBound) continue;
    EXPECT_EQ(y(r, 0), in.x(r, 0)) << "tail row " << r;
    EXPECT_EQ(logdet(r, 0), 0.0f) << "tail row " << r;
  }
}

TEST_F(ReferenceSpline, InverseUndoesTheReferenceForwardSpline) {
  const ref::Case c(ref::casesRoot() + "/spline/round_trip");
  const SplineInputs in(c);
  MatrixXf logdet;
  ref::expectClose(in.run(logdet), c.matrix("y"), kSplineTolerance, "spline round trip");
}

TEST_F(ReferenceSpline, DdsConvMatchesReference) {
  for (const ref::Case& c : ref::casesOf("dds")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    DDSConv dds(in);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    ref::expectClose(dds.forward(c.matrix("x"), c.matrix("g"), c.integer("flag")), c.matrix("y"),
                     kStackTolerance, "dds " + c.name());
  }
}

TEST_F(ReferenceSpline, ConvFlowMatchesReference) {
  for (const ref::Case& c : ref::casesOf("conv_flow")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    ConvFlow flow(in);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    ref::expectClose(flow.forward(c.matrix("z"), c.matrix("c")), c.matrix("y"), kStackTolerance,
                     "conv flow " + c.name());
  }
}

}  // namespace
