// The segmenter's five resource streams (dictionary, HMM model, user
// dictionary, IDF list, stop words) and a text, separated by
// fuzz::kPartSeparator. A resource the segmenter cannot use ends in its
// FATAL report, a counted outcome; a built segmenter cuts the text, and the
// words must give it back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cppjieba/Jieba.hpp"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initialize("fuzz_segmenter");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzz::split(data, size, fuzz::kPartSeparator, 6);
  parts.resize(6);
  fuzz::guarded([&] {
    fuzz::ByteStream dict(parts[0]), hmm(parts[1]), user(parts[2]), idf(parts[3]), stop(parts[4]);
    cppjieba::Jieba jieba(dict.get(), hmm.get(), user.get(), idf.get(), stop.get());
    std::vector<std::string> words;
    jieba.Cut(parts[5], words, true);
    std::string joined;
    for (const std::string& word : words) joined += word;
    if (!words.empty() && joined != parts[5]) {
      std::fprintf(stderr, "fuzz_segmenter: the words do not give back the text\n");
      std::abort();
    }
  });
  return 0;
}
