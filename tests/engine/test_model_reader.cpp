/*
 * Checks ModelReader, which walks a float array with a cursor. Counts are stored as floats and
 * matrices column by column. The first failure sticks, so later reads return zeros or empty
 * matrices without moving the cursor, and rest() gives a reader over the floats not yet read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ModelReader.h"

namespace {

struct IntCase {
  const char* name;
  float stored;
  bool ok;
  int value;
};

// Counts are truncated toward zero, so 1.7 reads as 1 and -0.5 as 0. -1, NaN, infinity and
// anything above kMaxCount fail.
TEST(ModelReader, ReadsCountsByTruncationAndRefusesBadOnes) {
  const float inf = std::numeric_limits<float>::infinity();
  const IntCase cases[] = {
      {"whole", 7.0f, true, 7},
      {"truncates_up", 1.7f, true, 1},
      {"negative_fraction_is_zero", -0.5f, true, 0},
      {"negative", -1.0f, false, 0},
      {"nan", std::nanf(""), false, 0},
      {"inf", inf, false, 0},
      {"huge", 3e9f, false, 0},
      {"at_limit", static_cast<float>(ModelReader::kMaxCount), true, ModelReader::kMaxCount},
      {"past_limit", 2.0f * ModelReader::kMaxCount, false, 0},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    const float data[] = {c.stored};
    ModelReader in(data, 1);
    const int v = in.readInt("count");
    EXPECT_EQ(in.ok(), c.ok) << in.error();
    EXPECT_EQ(v, c.value);
    // A failed read leaves the cursor where it was.
    EXPECT_EQ(in.cursor(), c.ok ? 1 : 0);
  }
}

TEST(ModelReader, MatrixIsColumnMajorAndBounded) {
  const float data[] = {1, 2, 3, 4, 5, 6, 99};
  ModelReader in(data, 7);
  // Six floats fill the 2 x 3 matrix column by column: 1 and 2 in column 0, 5 and 6 in column 2.
  MatrixXf m = in.readMatrix("m", 2, 3);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(m(0, 0), 1);
  EXPECT_EQ(m(1, 0), 2);
  EXPECT_EQ(m(0, 2), 5);
  EXPECT_EQ(in.cursor(), 6);

  // Two floats are needed but only the 99 remains.
  MatrixXf too_big = in.readMatrix("m2", 1, 2);
  EXPECT_FALSE(in.ok());
  EXPECT_EQ(too_big.size(), 0);
  EXPECT_EQ(in.cursor(), 6);
}

TEST(ModelReader, FirstFailureWinsAndLaterReadsAreInert) {
  const float data[] = {-3, 5, 6};
  ModelReader in(data, 3);
  // -3 fails as a count, and the error message names the field.
  in.readInt("channels");
  const std::string first = in.error();
  EXPECT_NE(first.find("channels"), std::string::npos);
  EXPECT_EQ(in.readFloat("x"), 0.0f);
  EXPECT_EQ(in.readMatrix("w", 1, 1).size(), 0);
  // check() returns false once the reader has failed and keeps the first message.
  EXPECT_FALSE(in.check(false, "later"));
  EXPECT_EQ(in.error(), first);
}

TEST(ModelReader, ImpossibleShapesFailWithoutAllocating) {
  const float data[] = {0};
  ModelReader in(data, 1);
  // The product of rows and columns cannot be met by one float, and a negative row count fails as
  // well.
  EXPECT_EQ(in.readMatrix("w", INT64_MAX / 2, 4).size(), 0);
  EXPECT_FALSE(in.ok());
  ModelReader in2(data, 1);
  EXPECT_EQ(in2.readMatrix("w", -1, 4).size(), 0);
  EXPECT_FALSE(in2.ok());
}

TEST(ModelReader, RestStartsAtZero) {
  const float data[] = {1, 2, 3};
  ModelReader in(data, 3);
  // After skipping one float, rest() covers 2 and 3 with its own cursor at 0.
  in.skip("head", 1);
  ModelReader sub = in.rest();
  EXPECT_EQ(sub.cursor(), 0);
  EXPECT_EQ(sub.size(), 2);
  EXPECT_EQ(sub.readFloat("x"), 2.0f);
}

}  // namespace
