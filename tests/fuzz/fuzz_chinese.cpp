// Chinese text through the front end of a valid small Chinese model: the
// normalizer's tagger and verbalizer, the segmenter's mixed cut and the
// polyphone choice. The word list must give back the cut text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "valid_model.h"

namespace {

std::vector<float> g_model;
std::unique_ptr<SynthesizerTrn> g_synthesizer;

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "fuzz_chinese: %s for the spoken text \"%s\"\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initialize("fuzz_chinese");
  g_synthesizer = fuzz::buildValidModel("fuzz_chinese", FUZZ_ZH_MODEL, g_model);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::guarded([&] {
    float length_scale = 1.0f;
    std::string spoken;
    const std::vector<int> ids = g_synthesizer->phoneIds(text, length_scale, &spoken);
    const std::vector<std::string>& words = g_synthesizer->words();
    std::string joined;
    for (const std::string& word : words) joined += word;
    if (!words.empty() && joined != spoken) fail("the words do not give back the text", spoken);
    for (const int id : ids) {
      if (id < 0 || id >= 219) fail("a phone id outside the phone table", spoken);
    }
  });
  return 0;
}
