#ifndef CPPJIEBA_SEGMENT_BASE_HPP
#define CPPJIEBA_SEGMENT_BASE_HPP

#include <string>
#include <unordered_set>
#include <vector>

#include "cppjieba/PreFilter.hpp"
#include "cppjieba/Unicode.hpp"
#include "limonp/Logging.hpp"

namespace cppjieba {

// Blank, tab, line feed, U+FF0C and U+3002: each is a word of its own.
const char* const SPECIAL_SEPARATORS = " \t\n\xEF\xBC\x8C\xE3\x80\x82";

class SegmentBase {
 public:
  SegmentBase() { XCHECK(ResetSeparators(SPECIAL_SEPARATORS)); }
  virtual ~SegmentBase() {}

  virtual void Cut(const std::string& sentence, std::vector<std::string>& words) const = 0;

  // Replaces the separator set by the runes of `s`; false (with an ERROR
  // report) when `s` does not decode or names a rune twice.
  bool ResetSeparators(const std::string& s) {
    symbols_.clear();
    RuneStrArray runes;
    if (!DecodeRunesInString(s, runes)) {
      XLOG(ERROR) << "decode " << s << " failed";
      return false;
    }
    for (size_t i = 0; i < runes.size(); i++) {
      if (!symbols_.insert(runes[i].rune).second) {
        XLOG(ERROR) << s.substr(runes[i].offset, runes[i].len) << " already exists";
        return false;
      }
    }
    return true;
  }

  // The separator set a text is split at before cutting (see PreFilter).
  const std::unordered_set<Rune>& GetSeparators() const { return symbols_; }

 protected:
  // The text-level cut every segment shares: the text is split into ranges at
  // the separators, each range is cut by cut_range(begin, end, ranges) into
  // one list of word ranges (reserved to half the byte length), and the
  // ranges become the words.
  template <class RangeCut>
  void CutText(const std::string& sentence, std::vector<Word>& words, RangeCut cut_range) const {
    PreFilter pre_filter(symbols_, sentence);
    std::vector<WordRange> wrs;
    wrs.reserve(sentence.size() / 2);
    while (pre_filter.HasNext()) {
      RuneStrLite range = pre_filter.Next();
      cut_range(range.begin, range.end, wrs);
    }
    words.clear();
    words.reserve(wrs.size());
    GetWordsFromWordRanges(sentence, wrs, words);
  }

  std::unordered_set<Rune> symbols_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_SEGMENT_BASE_HPP
