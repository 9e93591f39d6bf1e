#include "random_gen.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>

namespace {

// Minimal-standard linear congruential engine (16807, 0, 2^31 - 1).
class MinStdEngine {
 public:
  explicit MinStdEngine(uint64_t seed) {
    state_ = seed % kModulus;
    if (state_ == 0) state_ = 1;
  }
  uint32_t next() {
    state_ = (state_ * 16807u) % kModulus;
    return static_cast<uint32_t>(state_);
  }

 private:
  static constexpr uint64_t kModulus = 2147483647u;
  uint64_t state_;
};

// Polar-method normal distribution that draws in pairs and keeps the spare.
class PolarNormal {
 public:
  PolarNormal(float mean, float stddev) : mean_(mean), stddev_(stddev) {}

  float draw(MinStdEngine& e) {
    float value;
    if (saved_available_) {
      saved_available_ = false;
      value = saved_;
    } else {
      float a, b, r;
      do {
        a = 2.0f * uniform(e) - 1.0f;
        b = 2.0f * uniform(e) - 1.0f;
        r = a * a + b * b;
      } while (r > 1.0f || r == 0.0f);
      const float f = std::sqrt(-2.0f * std::log(r) / r);
      saved_ = a * f;
      saved_available_ = true;
      value = b * f;
    }
    return value * stddev_ + mean_;
  }

 private:
  static float uniform(MinStdEngine& e) {
    const float u = static_cast<float>(e.next() - 1) * 0x1p-31f;
    return u >= 1.0f ? std::nextafter(1.0f, 0.0f) : u;
  }

  float mean_;
  float stddev_;
  float saved_ = 0.0f;
  bool saved_available_ = false;
};

}  // namespace

MatrixXf rand_gen(int rows, int cols, float mean, float stddev) {
  // Function-static: the first caller seeds and parameterises both. The lock
  // lets synthesizers on several threads share them; each call's draws are
  // one unbroken run of the process's stream, as on a single thread.
  static MinStdEngine engine(static_cast<uint64_t>(std::time(nullptr)) % 2147483647u);
  static PolarNormal normal(mean, stddev);
  static std::mutex mutex;
  MatrixXf out(rows, cols);
  const std::lock_guard<std::mutex> lock(mutex);
  float* p = out.data();
  for (int64_t i = 0, n = static_cast<int64_t>(rows) * cols; i < n; ++i) p[i] = normal.draw(engine);
  return out;
}
