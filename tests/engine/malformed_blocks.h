#pragma once
// Blocks made malformed on purpose for the module tests: each case changes
// the description a block is written from, then patches the written floats;
// the module built from it must fail its reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ModelReader.h"

namespace blocks {

template <class Spec>
struct Malformed {
  const char* name;
  int multi_speaker;  // the flag the module is built with
  std::function<void(Spec&)> change;
  std::function<void(std::vector<float>&)> patch;
};

template <class Spec>
void unchanged(Spec&) {}
inline void unpatched(std::vector<float>&) {}

// write(spec, multi_speaker) gives the floats; build(reader, multi_speaker)
// builds the module from them.
template <class Spec, class Write, class Build>
void expectRefused(const std::vector<Malformed<Spec>>& cases, Write write, Build build) {
  for (const Malformed<Spec>& c : cases) {
    Spec spec;
    c.change(spec);
    std::vector<float> model = write(spec, c.multi_speaker);
    c.patch(model);
    ModelReader in(model.data(), static_cast<int64_t>(model.size()));
    build(in, c.multi_speaker);
    EXPECT_FALSE(in.ok()) << c.name;
  }
}

}  // namespace blocks
