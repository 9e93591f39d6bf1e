// The valid small model a text target runs its inputs through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SynthesizerTrn.h"
#include "fuzz_support.h"

namespace fuzz {

// Builds the synthesizer of the model file at path, whose floats stay in
// model; a model that does not build ends the target, as no input could
// then be run.
inline std::unique_ptr<SynthesizerTrn> buildValidModel(const char* target_name, const char* path,
                                                       std::vector<float>& model) {
  const std::string bytes = readFile(path);
  model = asFloats(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto synthesizer = std::make_unique<SynthesizerTrn>(model.data(), static_cast<int>(bytes.size()));
  if (!synthesizer->isBuilt()) {
    std::fprintf(stderr, "%s: the model %s does not build\n", target_name, path);
    std::abort();
  }
  return synthesizer;
}

}  // namespace fuzz
