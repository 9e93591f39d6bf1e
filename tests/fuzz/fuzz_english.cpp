// English text through the English front end of a valid small English
// model. Every text gives symbol ids of the 178-symbol table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SynthesizerTrn.h"
#include "fuzz_support.h"

namespace {

std::vector<float> g_model;
std::unique_ptr<SynthesizerTrn> g_synthesizer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initialize("fuzz_english");
  const std::string bytes = fuzz::readFile(FUZZ_EN_MODEL);
  g_model = fuzz::asFloats(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  g_synthesizer = std::make_unique<SynthesizerTrn>(g_model.data(), static_cast<int>(bytes.size()));
  if (!g_synthesizer->isBuilt()) {
    std::fprintf(stderr, "fuzz_english: the model %s does not build\n", FUZZ_EN_MODEL);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::guarded([&] {
    float length_scale = 1.0f;
    for (const int id : g_synthesizer->phoneIds(text, length_scale)) {
      if (id < 0 || id >= 178) {
        std::fprintf(stderr, "fuzz_english: symbol id %d outside the symbol table\n", id);
        std::abort();
      }
    }
  });
  return 0;
}
