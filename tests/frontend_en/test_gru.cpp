// The GRU step and sequence: against torch.nn.GRUCell / torch.nn.GRU, and
// the gate order on a one-unit cell.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "gru.h"

namespace {

// EN_TEST_DATA_DIR is supplied to the compiler. The reference files are read from that folder.
const std::string kData = EN_TEST_DATA_DIR;

// Reads column-major matrices one after another from a float file.
class FloatCursor {
 public:
  // Only a reference is kept, so the vector must outlive the cursor.
  explicit FloatCursor(const std::vector<float>& data) : data_(data) {}
  // Counts are stored as floats and truncated to int. vector::at throws std::out_of_range on a
  // short file instead of reading past it.
  int count() { return static_cast<int>(data_.at(at_++)); }
  // The values fill the matrix column by column: a 2 × 3 matrix takes (0,0), (1,0), (0,1) and so
  // on.
  MatrixXf matrix(int rows, int cols) {
    MatrixXf m(rows, cols);
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r) m(r, c) = data_.at(at_++);
    return m;
  }
  // The tests assert this after reading, so a file whose layout differs from the order of reads is
  // caught.
  bool atEnd() const { return at_ == data_.size(); }

 private:
  const std::vector<float>& data_;
  size_t at_ = 0;
};

// float32 implementations differ by a few ulps per step; states are in (-1, 1).
constexpr float kTolerance = 1e-5f;

TEST(GruCell, MatchesTorchGruCell) {
  const std::vector<float> data = en_test::readFloatFile(kData + "/gru_cell.f32");
  ASSERT_FALSE(data.empty());
  FloatCursor in(data);
  const int I = in.count(), H = in.count();
  const MatrixXf x = in.matrix(1, I), h = in.matrix(1, H);
  const MatrixXf w_ih = in.matrix(3 * H, I), w_hh = in.matrix(3 * H, H);
  const MatrixXf b_ih = in.matrix(1, 3 * H), b_hh = in.matrix(1, 3 * H);
  const MatrixXf expected = in.matrix(1, H);
  ASSERT_TRUE(in.atEnd());
  const MatrixXf got = gru_cell(x, h, w_ih, w_hh, b_ih, b_hh);
  ASSERT_EQ(got.rows(), 1);
  ASSERT_EQ(got.cols(), H);
  const float error = (got - expected).cwiseAbs().maxCoeff();
  std::cout << "gru_cell max abs error " << error << "\n";
  EXPECT_LT(error, kTolerance);
}

TEST(Gru, MatchesTorchGru) {
  const std::vector<float> data = en_test::readFloatFile(kData + "/gru_seq.f32");
  ASSERT_FALSE(data.empty());
  FloatCursor in(data);
  // The sequence file adds the step count T at the front and ends with the T × H states, one row
  // per step.
  const int T = in.count(), I = in.count(), H = in.count();
  const MatrixXf xs = in.matrix(T, I), h0 = in.matrix(1, H);
  const MatrixXf w_ih = in.matrix(3 * H, I), w_hh = in.matrix(3 * H, H);
  const MatrixXf b_ih = in.matrix(1, 3 * H), b_hh = in.matrix(1, 3 * H);
  const MatrixXf expected = in.matrix(T, H);
  ASSERT_TRUE(in.atEnd());
  const MatrixXf got = gru(xs, T, w_ih, w_hh, b_ih, b_hh, h0);
  ASSERT_EQ(got.rows(), T);
  ASSERT_EQ(got.cols(), H);
  const float error = (got - expected).cwiseAbs().maxCoeff();
  std::cout << "gru max abs error over " << T << " steps " << error << "\n";
  EXPECT_LT(error, kTolerance);
}

// One unit: the 3 gate rows are r, z, n. The bias of z saturates the gate.
struct OneUnit {
  MatrixXf x = MatrixXf::Constant(1, 1, 0.5f);
  MatrixXf h = MatrixXf::Constant(1, 1, 0.3f);
  MatrixXf w_ih = (MatrixXf(3, 1) << 0.7f, -0.4f, 1.1f).finished();
  MatrixXf w_hh = (MatrixXf(3, 1) << -0.2f, 0.6f, 0.9f).finished();
  MatrixXf b_ih = (MatrixXf(1, 3) << 0.1f, 0.0f, -0.3f).finished();
  MatrixXf b_hh = (MatrixXf(1, 3) << 0.05f, 0.0f, 0.25f).finished();

  // r is sigmoid(0.7·0.5 + 0.1 − 0.2·0.3 + 0.05), which uses the first gate row of both weights
  // and both biases.
  float r() const { return 1.0f / (1.0f + std::exp(-(0.7f * 0.5f + 0.1f - 0.2f * 0.3f + 0.05f))); }
  // The reset gate scales the hidden-side term with its bias.
  float n() const { return std::tanh(1.1f * 0.5f - 0.3f + r() * (0.9f * 0.3f + 0.25f)); }
  MatrixXf step() const { return gru_cell(x, h, w_ih, w_hh, b_ih, b_hh); }
};

TEST(GruCell, GateOrderIsResetUpdateCandidate) {
  OneUnit cell;
  // z uses the second rows, whose biases are 0 here. The new state is z·h + (1 − z)·n, so a
  // swapped gate order would give a different value.
  const float z = 1.0f / (1.0f + std::exp(-(-0.4f * 0.5f + 0.6f * 0.3f)));
  EXPECT_NEAR(cell.step()(0, 0), z * 0.3f + (1 - z) * cell.n(), 1e-6f);
}

TEST(GruCell, UpdateGateOneKeepsTheState) {
  OneUnit cell;
  // A bias of 100 makes sigmoid round to exactly 1.0f, so 1 − z is 0 and the state comes back as
  // exactly 0.3f. That is why the check can be exact.
  cell.b_ih(0, 1) = 100.0f;
  EXPECT_EQ(cell.step()(0, 0), 0.3f);
}

TEST(GruCell, UpdateGateZeroGivesTheCandidate) {
  OneUnit cell;
  // A bias of −100 leaves z tiny but possibly not zero, so the check compares against n within a
  // tolerance.
  cell.b_ih(0, 1) = -100.0f;
  EXPECT_NEAR(cell.step()(0, 0), cell.n(), 1e-6f);
}

TEST(Gru, RunsOnlyTheGivenStepsAndNeverPastTheInput) {
  OneUnit cell;
  const MatrixXf xs = MatrixXf::Constant(3, 1, 0.5f);
  // With zero steps the result is the input's row count of zeros. Two steps fill two rows and
  // leave the third at zero, and asking for 9 steps gives the same result as 3.
  const MatrixXf none = gru(xs, 0, cell.w_ih, cell.w_hh, cell.b_ih, cell.b_hh, cell.h);
  EXPECT_EQ(none, MatrixXf::Zero(3, 1));
  const MatrixXf two = gru(xs, 2, cell.w_ih, cell.w_hh, cell.b_ih, cell.b_hh, cell.h);
  EXPECT_FLOAT_EQ(two(0, 0), cell.step()(0, 0));
  EXPECT_NE(two(1, 0), 0.0f);
  EXPECT_EQ(two(2, 0), 0.0f);
  const MatrixXf all = gru(xs, 3, cell.w_ih, cell.w_hh, cell.b_ih, cell.b_hh, cell.h);
  EXPECT_EQ(gru(xs, 9, cell.w_ih, cell.w_hh, cell.b_ih, cell.b_hh, cell.h), all);
}

}  // namespace
