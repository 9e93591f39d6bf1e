// Crafted transducers inside a small Chinese model: the synthesizer's
// constructor hands them to the normalizer, which must refuse them before
// anything reads outside them.
#include <fst/fstlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SynthesizerTrn.h"

namespace {

using fst::StdArc;
using fst::StdVectorFst;

std::string file_bytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string binary(const StdVectorFst& fst) {
  std::ostringstream out;
  fst.Write(out, fst::FstWriteOptions("test"));
  return out.str();
}

// "a" -> "x", anything else has no path.
StdVectorFst small_tagger() {
  StdVectorFst tagger;
  tagger.AddStates(2);
  tagger.SetStart(0);
  tagger.AddArc(0, StdArc('a', 'x', StdArc::Weight::One(), 1));
  tagger.SetFinal(1, StdArc::Weight::One());
  return tagger;
}

// The base model with a normalizer group: the two lengths as floats, the
// bytes, padding to a multiple of 4.
std::vector<float> model_with(const std::string& tagger, const std::string& verbalizer) {
  std::string bytes = file_bytes(ZH_BASE_MODEL);
  const float lengths[] = {static_cast<float>(tagger.size()),
                           static_cast<float>(verbalizer.size())};
  bytes.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
  bytes += tagger + verbalizer;
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  std::vector<float> model(bytes.size() / 4);
  std::memcpy(model.data(), bytes.data(), bytes.size());
  return model;
}

bool builds(std::vector<float> model) {
  SynthesizerTrn synthesizer(model.data(), static_cast<int>(model.size() * 4));
  return synthesizer.isBuilt();
}

// Offsets in the header of a binary vector FST with standard arcs.
constexpr size_t kStartOffset = 4 + 4 + 6 + 4 + 8 + 4 + 4 + 8;
constexpr size_t kHeaderBytes = kStartOffset + 8 + 8 + 8;

std::string with_start(std::string bytes, int64_t start) {
  bytes.replace(kStartOffset, 8, reinterpret_cast<const char*>(&start), 8);
  return bytes;
}

TEST(TnModelTransducers, ASmallTaggerBuildsTheModel) {
  EXPECT_TRUE(builds(model_with(binary(small_tagger()), binary(small_tagger()))));
}

TEST(TnModelTransducersDeathTest, CraftedTransducersEndTheConstructionInAnOrderlyWay) {
  const std::string good = binary(small_tagger());
  // The magic number, then a type-string length of 2^31 - 1.
  std::string eight_bytes = good.substr(0, 4);
  const int32_t huge = 0x7fffffff;
  eight_bytes.append(reinterpret_cast<const char*>(&huge), 4);
  std::string bare = with_start(good, -2).substr(0, kHeaderBytes);
  const int64_t no_states = 0;
  bare.replace(kStartOffset + 8, 8, reinterpret_cast<const char*>(&no_states), 8);
  struct Case {
    const char* name;
    std::string tagger;
    const char* log_line;
  };
  const Case cases[] = {
      {"66-byte header, start -2, no states", bare, "start state -2 is not among the 0 states"},
      {"start -2", with_start(good, -2), "start state -2 is not among the 2 states"},
      {"start 621512884304", with_start(good, 621512884304), "start state 621512884304 is no"},
      {"8 bytes, type length 2^31 - 1", eight_bytes, "FST type length 2147483647 exceeds"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(builds(model_with(c.tagger, good)),
                 std::string(c.log_line) + "(.|\n)*Failed to read the tagger transducer")
        << c.name;
    EXPECT_DEATH(builds(model_with(good, c.tagger)),
                 std::string(c.log_line) + "(.|\n)*Failed to read the verbalizer transducer")
        << c.name;
  }
}

}  // namespace
