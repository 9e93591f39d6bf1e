// Convolution layers against the reference: stored and replaced padding and
// dilation, depthwise taps, bias flags, transposed strides and crops.
#include <memory>
#include <utility>

#include "nn_conv1d.h"
#include "nn_conv1d_transposed.h"
#include "reference_fixture.h"

namespace {

// One layer of at most 16 x 5 products per output in float32 against a
// double-precision reference: rounding is ~1e-7 relative; 1e-5 leaves a
// wide margin while a wrong tap or channel gives errors of order 1.
constexpr double kLayerTolerance = 1e-5;

std::unique_ptr<nn_conv1d> buildConv(const ref::Case& c, ModelReader& in) {
  const auto ctor = c.values("ctor");
  if (!ctor.empty() && ctor[0] == "override")
    return std::make_unique<nn_conv1d>(in, std::stoi(ctor[1]), std::stoi(ctor[2]),
                                       std::stoi(ctor[3]));
  return std::make_unique<nn_conv1d>(in);
}

class ReferenceConv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ref::ensureCases(); }
};

TEST_F(ReferenceConv, Conv1dMatchesReference) {
  for (const ref::Case& c : ref::casesOf("conv1d")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    auto conv = buildConv(c, in);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    ref::expectClose(conv->forward(c.matrix("x")), c.matrix("y"), kLayerTolerance,
                     "conv1d " + c.name());
  }
}

TEST_F(ReferenceConv, TransposedConv1dMatchesReference) {
  for (const ref::Case& c : ref::casesOf("conv1d_transposed")) {
    SCOPED_TRACE(c.name());
    ref::BlockFile block(c);
    ModelReader in = block.reader();
    nn_conv1d_transposed conv(in, c.integer("ctor", 0), c.integer("ctor", 1));
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(in.cursor(), block.expected_end);
    ref::expectClose(conv.forward(c.matrix("x")), c.matrix("y"), kLayerTolerance,
                     "conv1d_transposed " + c.name());
  }
}

// The comparison must be able to fail: reversing the taps of every output
// channel in the model bytes has to break it.
TEST_F(ReferenceConv, FlippedKernelFailsTheComparison) {
  const ref::Case c(ref::casesRoot() + "/conv1d/k5_dil3_no_bias");
  ref::BlockFile block(c);
  const int in_ch = c.integer("shape", 0), out_ch = c.integer("shape", 1), k = c.integer("shape", 2);
  constexpr int kWeightStart = 6;
  for (int o = 0; o < out_ch; ++o)
    for (int m = 0; m < k / 2; ++m)
      for (int ch = 0; ch < in_ch; ++ch) {
        const int base = kWeightStart + o * in_ch * k + ch;
        std::swap(block.floats[base + m * in_ch], block.floats[base + (k - 1 - m) * in_ch]);
      }
  ModelReader in = block.reader();
  nn_conv1d conv(in);
  ASSERT_TRUE(in.ok()) << in.error();
  const double ratio = ref::reportRatio(conv.forward(c.matrix("x")), c.matrix("y"),
                                        "conv1d with flipped kernel", kLayerTolerance);
  EXPECT_GT(ratio, 0.1) << "a flipped kernel went unnoticed";
}

}  // namespace
