// The front-end section of the model file: the English block, or up to three
// framed Chinese resource groups (normalizer, segmenter, polyphone
// dictionary), each handed to its loader through a stream over the model.
#include <cmath>
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "cppjieba/Jieba.hpp"
#include "EnglishText2Id.h"
#include "hanzi2phoneid.h"
#include "membuf.h"
#include "ModelReader.h"
#include "processor.h"
#include "SynthesizerTrn.h"
#include "SynthesizerTrnState.h"

// Only an English or a Chinese front end reads anything here; any other front-end type succeeds
// with nothing read. The cursor counts floats, so it is turned into a byte position before the
// Chinese groups are read.
bool SynthesizerTrn::readFrontEnd(const float* model, int size_bytes, ModelReader& in) {
  SynthesizerTrnState& s = *state_;
  if (s.frontend_type == FrontEndType::kEnglish) {
    // The English block is read only when more than four bytes lie past the cursor. Otherwise
    // english_frontend stays null and the model is still accepted.
    if ((static_cast<int64_t>(in.cursor()) + 1) * 4 < size_bytes) {
      ModelReader block = in.rest();
      s.english_frontend = new EnglishText2Id(block);
      // The block made by rest() keeps its own error state, so the constructor's failures show on
      // block, not on in. The object is already stored in the state when this check refuses the
      // model.
      if (!block.ok()) {
        logMalformedModel("English block: " + block.error());
        return false;
      }
    }
    return true;
  }
  if (s.frontend_type == FrontEndType::kChinese)
    return readChineseGroups(model, size_bytes, in.cursor());
  return true;
}

namespace {

// One framed resource group: n byte lengths as floats, the bytes back to
// back, padding to the next multiple of 4. Fails rather than read past the
// end of the array.
struct ResourceGroup {
  std::vector<std::pair<const char*, const char*>> ranges;
  int64_t end = 0;  // byte position after the padding
};

// position is a byte offset, and the lengths are read as floats at model[position / 4 + i], so it
// must be a multiple of 4. The callers keep that, because they pass 4 * cursor or a previous
// group's end. Example: n = 2 with lengths 5 and 6 at position 100 gives lengths_end 108, ranges
// 108..113 and 113..119, at = 119 and end = 120.
bool readGroup(const float* model, int64_t size_bytes, int64_t position, int n, const char* name,
               ResourceGroup& group, std::string& error) {
  const int64_t lengths_end = position + 4 * static_cast<int64_t>(n);
  if (lengths_end > size_bytes) {
    error = std::string(name) + " group: its lengths run past the end of the model";
    return false;
  }
  int64_t at = lengths_end;
  for (int i = 0; i < n; ++i) {
    const double length = model[position / 4 + i];
    // The negated form also refuses NaN, along with negatives, fractions and lengths above
    // 16777216, before the length is cast to an integer.
    if (!(length >= 0 && length <= 16777216.0 && length == std::floor(length))) {
      error = std::string(name) + " group: resource " + std::to_string(i) + " has length " +
              std::to_string(length);
      return false;
    }
    const int64_t bytes = static_cast<int64_t>(length);
    // The check subtracts instead of adding bytes to at, so a huge length cannot overflow. It is
    // sound because at never passes size_bytes.
    if (bytes > size_bytes - at) {
      error = std::string(name) + " group: resource " + std::to_string(i) +
              " runs past the end of the model";
      return false;
    }
    const char* begin = reinterpret_cast<const char*>(model) + at;
    group.ranges.emplace_back(begin, begin + bytes);
    at += bytes;
  }
  // Rounds up to a multiple of 4 so the next group's lengths can again be read as floats. For
  // example, 119 becomes 120 and 120 stays 120.
  group.end = (at + 3) / 4 * 4;
  return true;
}

}  // namespace

// The groups are optional and come in a fixed order. Each one is read only while at least two
// bytes remain past the position. The polyphone group is read only after a segmenter group, so a
// model ending after the normalizer has neither. A refusal partway through leaves the loaders
// built so far in the state.
bool SynthesizerTrn::readChineseGroups(const float* model, int size_bytes, int64_t cursor) {
  SynthesizerTrnState& s = *state_;
  int64_t position = 4 * cursor;
  std::string error;
  ResourceGroup group;

  // Each stream exists only while its loader's constructor runs.
  if (position + 1 < size_bytes) {
    if (!readGroup(model, size_bytes, position, 2, "normalizer", group, error)) {
      logMalformedModel(error);
      return false;
    }
    membuf tagger_buf(group.ranges[0].first, group.ranges[0].second);
    membuf verbalizer_buf(group.ranges[1].first, group.ranges[1].second);
    std::istream tagger(&tagger_buf), verbalizer(&verbalizer_buf);
    s.normalizer = new wetext::Processor(tagger, verbalizer);
    position = group.end;
  }
  bool have_segmenter = false;
  if (position + 1 < size_bytes) {
    // The group is reset because readGroup appends to ranges. Without the reset, ranges[0] and
    // ranges[1] would still be the normalizer's streams.
    group = ResourceGroup();
    if (!readGroup(model, size_bytes, position, 5, "segmenter", group, error)) {
      logMalformedModel(error);
      return false;
    }
    membuf b0(group.ranges[0].first, group.ranges[0].second);
    membuf b1(group.ranges[1].first, group.ranges[1].second);
    membuf b2(group.ranges[2].first, group.ranges[2].second);
    membuf b3(group.ranges[3].first, group.ranges[3].second);
    membuf b4(group.ranges[4].first, group.ranges[4].second);
    std::istream dict(&b0), hmm(&b1), user(&b2), idf(&b3), stop(&b4);
    s.segmenter = new cppjieba::Jieba(dict, hmm, user, idf, stop);
    have_segmenter = true;
    position = group.end;
  }
  if (have_segmenter && position + 1 < size_bytes) {
    group = ResourceGroup();
    if (!readGroup(model, size_bytes, position, 2, "polyphone", group, error)) {
      logMalformedModel(error);
      return false;
    }
    membuf words_buf(group.ranges[0].first, group.ranges[0].second);
    membuf readings_buf(group.ranges[1].first, group.ranges[1].second);
    std::istream words(&words_buf), readings(&readings_buf);
    s.hanzi_converter = new hanzi2phoneid(words, readings);
  }
  return true;
}
