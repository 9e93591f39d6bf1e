// English text through the English front end of a valid small English
// model. Every text gives symbol ids of the 178-symbol table.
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initialize("fuzz_english");
  g_synthesizer = fuzz::buildValidModel("fuzz_english", FUZZ_EN_MODEL, g_model);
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
