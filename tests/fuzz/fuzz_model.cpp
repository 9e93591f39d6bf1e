// The model file: construction from any bytes, then, when it builds, the
// front end on a short text and a short synthesis.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "SynthesizerTrn.h"
#include "fuzz_support.h"
#include "utils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initialize("fuzz_model");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT_MAX) return 0;
  std::vector<float> model = fuzz::asFloats(data, size);
  fuzz::guarded([&] {
    SynthesizerTrn synthesizer(model.data(), static_cast<int>(size));
    if (!synthesizer.isBuilt()) return;
    synthesizer.getSpeakerNum();
    // Both scripts and a digit, so that every front end has work; a small
    // length scale keeps the synthesis short for the usual durations.
    float length_scale = 0.25f;
    std::vector<int> ids = synthesizer.phoneIds("你好，hi 7。", length_scale);
    if (ids.empty()) ids = {0, 1, 0};
    if (ids.size() > 12) ids.resize(12);
    int length = 0;
    int16_t* samples =
        synthesizer.inferIds(ids.data(), static_cast<int>(ids.size()), 0, length_scale, length);
    tts_free_data(samples);
    // One phone: the shortest input, whose convolutions read more padding
    // than rows.
    samples = synthesizer.inferIds(ids.data(), 1, 0, length_scale, length);
    tts_free_data(samples);
  });
  return 0;
}
