// What every fuzz target shares: the deliberate fatal exits of the segmenter
// (limonp FATAL reports) and of the normalizer (glog fatal messages) turned
// into counted outcomes, input splitting, and streams over input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "membuf.h"

namespace fuzz {

enum class Outcome {
  done,             // the input ran to its end
  segmenter_fatal,  // a limonp FATAL report (malformed segmenter resource)
  glog_fatal,       // a glog fatal message or failed CHECK (normalizer)
};

// Installs the fatal hooks and the exit summary; call once from
// LLVMFuzzerInitialize (or the replay driver) with the target's name.
void initialize(const char* target_name);

// Runs body; a deliberate fatal exit inside it jumps back here instead of
// ending the process. The objects it left behind are told to the leak
// checker as expected (the real program would have ended there), nothing
// else is hidden. Every call is counted for the exit summary.
Outcome runGuarded(void (*body)(void* context), void* context);

template <typename F>
Outcome guarded(F&& body) {
  return runGuarded([](void* f) { (*static_cast<F*>(f))(); }, &body);
}

// Between the parts of a many-part input (resource streams, a text).
inline const std::string kPartSeparator = "\n~~~~\n";

// The input cut at every occurrence of separator, at most max_parts parts
// (the last one takes the rest).
std::vector<std::string> split(const uint8_t* data, size_t size, const std::string& separator,
                               size_t max_parts);

// A read-only istream over bytes the caller keeps, through the model
// reader's own membuf (no seeking, no telling).
class ByteStream {
 public:
  explicit ByteStream(const std::string& bytes)
      : buf_(bytes.data(), bytes.data() + bytes.size()), stream_(&buf_) {}
  std::istream& get() { return stream_; }

 private:
  membuf buf_;
  std::istream stream_;
};

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// The input as a float array (aligned copy, zero-padded to whole floats).
std::vector<float> asFloats(const uint8_t* data, size_t size);

}  // namespace fuzz
