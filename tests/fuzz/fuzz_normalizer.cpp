// The normalizer's two transducers (tagger, verbalizer) and a text,
// separated by fuzz::kPartSeparator. A transducer that cannot be read ends
// in the normalizer's glog fatal message, a counted outcome; a built
// normalizer tags and verbalizes the text.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "processor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initialize("fuzz_normalizer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzz::split(data, size, fuzz::kPartSeparator, 3);
  parts.resize(3);
  fuzz::guarded([&] {
    fuzz::ByteStream tagger(parts[0]), verbalizer(parts[1]);
    wetext::Processor processor(tagger.get(), verbalizer.get());
    processor.verbalize(processor.tag(parts[2]));
  });
  return 0;
}
