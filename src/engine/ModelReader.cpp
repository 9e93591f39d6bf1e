/*
 * Reads floats from the model array through a cursor, refusing any read that would pass the end or
 * that holds an out-of-range count. Only the first failure is kept; once it is set, take refuses
 * every read, so all readers return neutral values and the cursor stops moving.
 */
#include "ModelReader.h"

#include <climits>
#include <cmath>

// A negative count or a null array gives an empty view; a cursor outside [0, size] is put at the
// end and recorded as a failure.
ModelReader::ModelReader(const float* data, int64_t float_count, int64_t cursor)
    : data_(data), size_(float_count < 0 ? 0 : float_count), cursor_(cursor) {
  if (data_ == nullptr) size_ = 0;
  if (cursor_ < 0 || cursor_ > size_) {
    cursor_ = size_;
    fail("cursor outside the model");
  }
}

bool ModelReader::fail(const std::string& what) {
  // Later failures are dropped so the message names the first cause and the cursor where it
  // happened.
  if (error_.empty()) {
    error_ = what + " (at float " + std::to_string(cursor_) + ")";
  }
  return false;
}

bool ModelReader::check(bool condition, const std::string& what) {
  if (!condition) fail(what);
  // Returns false also when the condition holds but an earlier failure is recorded.
  return condition && ok();
}

bool ModelReader::take(const char* name, int64_t n) {
  if (!ok()) return false;
  if (n < 0 || n > remaining()) {
    return fail(std::string(name) + " needs " + std::to_string(n) + " floats but the model has " +
                std::to_string(remaining()) + " left");
  }
  return true;
}

int ModelReader::readInt(const char* name, int lo, int hi) {
  if (!take(name, 1)) return lo;
  const float v = data_[cursor_];
  // Compare as float first: converting NaN or a huge value to int is undefined.
  const double d = v;
  // The float bounds are one wider than the int ones so that truncation can still land inside; the
  // int check below is needed too: with lo 2, 1.5 passes here but truncates to 1 and is refused.
  if (!(std::isfinite(d) && d > lo - 1.0 && d < hi + 1.0)) {
    fail(std::string(name) + " is " + std::to_string(v) + ", outside " + std::to_string(lo) + ".." +
         std::to_string(hi));
    return lo;
  }
  const int64_t value = static_cast<int64_t>(v);  // truncation toward zero
  if (value < lo || value > hi) {
    fail(std::string(name) + " is " + std::to_string(value) + ", outside " + std::to_string(lo) +
         ".." + std::to_string(hi));
    return lo;
  }
  // The cursor moves only on success, so on failure it still points at the refused float.
  ++cursor_;
  return static_cast<int>(value);
}

float ModelReader::readFloat(const char* name) {
  if (!take(name, 1)) return 0.0f;
  return data_[cursor_++];
}

namespace {

int keptInt(float v) {
  const double d = v;
  // NaN fails both comparisons and becomes 0, as do values beyond the int range.
  if (!(d > INT_MIN - 1.0 && d < INT_MAX + 1.0)) return 0;
  return static_cast<int>(v);
}

}  // namespace

int ModelReader::readUnusedInt(const char* name) { return keptInt(readFloat(name)); }

std::vector<int> ModelReader::readUnusedInts(const char* name, int64_t n) {
  // After a failure the matrix is empty, so the result is an empty vector.
  const MatrixXf values = readMatrix(name, n, 1);
  std::vector<int> out;
  out.reserve(static_cast<size_t>(values.size()));
  for (Eigen::Index i = 0; i < values.size(); ++i) out.push_back(keptInt(values(i)));
  return out;
}

MatrixXf ModelReader::readMatrix(const char* name, int64_t rows, int64_t cols) {
  return viewMatrix(name, rows, cols);
}

Eigen::Map<const MatrixXf> ModelReader::viewMatrix(const char* name, int64_t rows, int64_t cols) {
  const Eigen::Map<const MatrixXf> none(nullptr, 0, 0);
  if (!ok()) return none;
  // Refuses a product rows * cols that would overflow int64 before take compares it with what
  // remains.
  if (rows < 0 || cols < 0 || (rows > 0 && cols > INT64_MAX / rows)) {
    fail(std::string(name) + " has an impossible shape");
    return none;
  }
  if (!take(name, rows * cols)) return none;
  // Points into the array itself; readMatrix copies it into an owned matrix.
  const Eigen::Map<const MatrixXf> m(data_ + cursor_, rows, cols);
  cursor_ += rows * cols;
  return m;
}

bool ModelReader::skip(const char* name, int64_t n) {
  if (!take(name, n)) return false;
  cursor_ += n;
  return true;
}

ModelReader ModelReader::rest() const {
  ModelReader sub(data_ + cursor_, remaining());
  // Carries an earlier failure into the new reader so that its ok() is false too.
  if (!ok()) sub.fail(error_);
  return sub;
}
