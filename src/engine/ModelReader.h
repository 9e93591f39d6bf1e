#pragma once
// Bounded view of the model array with a cursor counted in floats.
//
// Every block reader goes through this class, so a malformed model is
// refused in one place: a count is checked while it is still a float (NaN,
// infinities and out-of-range values never reach an int conversion), every
// read is checked against the end of the array, and the first failure is
// recorded. After a failure every read returns a neutral value (the low
// bound, zero, an empty matrix) and reads nothing, so constructors can go on
// without branching and the caller tests ok() once at the end.
#include <cstdint>
#include <string>
#include <vector>

#include "matrix.h"

class ModelReader {
 public:
  // Largest count any block may hold; keeps products of counts far from
  // int overflow and allocations within reason.
  static constexpr int kMaxCount = 1 << 24;

  ModelReader(const float* data, int64_t float_count, int64_t cursor = 0);

  int cursor() const { return static_cast<int>(cursor_); }
  int64_t size() const { return size_; }
  int64_t remaining() const { return size_ - cursor_; }
  const float* data() const { return data_; }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Records the first failure (with the cursor where it happened); returns false.
  bool fail(const std::string& what);
  // Fails with `what` unless `condition` holds; returns condition && ok().
  bool check(bool condition, const std::string& what);

  // One float as an integer truncated toward zero, which must lie in [lo, hi].
  int readInt(const char* name, int lo = 0, int hi = kMaxCount);
  // One float, any value.
  float readFloat(const char* name);
  // One float that no operation uses, kept as an int: truncated when it
  // fits, else 0, so an odd stored value never reaches an undefined conversion.
  int readUnusedInt(const char* name);
  // n such floats.
  std::vector<int> readUnusedInts(const char* name, int64_t n);
  // rows x cols floats stored column by column.
  MatrixXf readMatrix(const char* name, int64_t rows, int64_t cols);
  // The same floats in place, without a copy (valid while the array is);
  // empty when refused.
  Eigen::Map<const MatrixXf> viewMatrix(const char* name, int64_t rows, int64_t cols);
  // Moves the cursor past n floats without reading them.
  bool skip(const char* name, int64_t n);

  // A reader over the rest of the array whose own cursor starts at 0.
  ModelReader rest() const;

 private:
  bool take(const char* name, int64_t n);

  const float* data_;
  int64_t size_;
  int64_t cursor_;
  std::string error_;
};
