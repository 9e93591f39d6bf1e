#ifndef CPPJIEBA_POS_TAGGER_HPP
#define CPPJIEBA_POS_TAGGER_HPP

#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "cppjieba/DictTrie.hpp"
#include "cppjieba/SegmentTagged.hpp"
#include "limonp/Logging.hpp"

namespace cppjieba {

const char* const POS_M = "m";
const char* const POS_ENG = "eng";
const char* const POS_X = "x";

// Tags cut words with the dictionary's tag, or one made up by rule.
class PosTagger {
 public:
  PosTagger() {}
  ~PosTagger() {}
  bool Tag(const std::string& src, std::vector<std::pair<std::string, std::string> >& res,
           const SegmentTagged& segment) const {
    std::vector<std::string> CutRes;
    segment.Cut(src, CutRes);
    for (std::vector<std::string>::iterator itr = CutRes.begin(); itr != CutRes.end(); ++itr) {
      res.push_back(make_pair(*itr, LookupTag(*itr, segment)));
    }
    return !res.empty();
  }
  std::string LookupTag(const std::string& str, const SegmentTagged& segment) const {
    const DictTrie* dict = segment.GetDictTrie();
    RuneStrArray runes;
    assert(dict != NULL);
    if (!DecodeRunesInString(str, runes)) {
      XLOG(ERROR) << "Decode failed.";
      return POS_X;
    }
    const DictUnit* tmp = dict->Find(runes.begin(), runes.end());
    if (tmp == NULL || tmp->tag.empty()) {
      return SpecialRule(runes);
    }
    return tmp->tag;
  }

 private:
  // Untagged words: "m" when the ASCII runes seen are all digits, "eng" when
  // some are not, "x" without ASCII. The look stops after n / 2 ASCII runes
  // and never runs past the word's last rune.
  static const char* SpecialRule(const RuneStrArray& unicode) {
    size_t m = 0;
    size_t eng = 0;
    for (size_t i = 0; i < unicode.size() && eng < unicode.size() / 2; i++) {
      if (unicode[i].rune < 0x80) {
        eng++;
        if ('0' <= unicode[i].rune && unicode[i].rune <= '9') {
          m++;
        }
      }
    }
    if (eng == 0) {
      return POS_X;
    }
    if (m == eng) {
      return POS_M;
    }
    return POS_ENG;
  }
};

}  // namespace cppjieba

#endif  // CPPJIEBA_POS_TAGGER_HPP
