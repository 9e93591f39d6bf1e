#ifndef CPPJIEBA_PRE_FILTER_HPP
#define CPPJIEBA_PRE_FILTER_HPP

#include <string>
#include <unordered_set>

#include "cppjieba/Unicode.hpp"
#include "limonp/Logging.hpp"

namespace cppjieba {

// Splits a text into ranges at separator runes: every separator is a range
// of its own, and the runes between two separators form one range. A text
// that does not decode gives no range at all (reported at ERROR), so its
// word list is empty.
class PreFilter {
 public:
  PreFilter(const std::unordered_set<Rune>& symbols, const std::string& sentence)
      : symbols_(symbols) {
    if (!DecodeRunesInString(sentence, sentence_)) {
      XLOG(ERROR) << "decode failed. ";
    }
    cursor_ = sentence_.begin();
  }
  ~PreFilter() {}
  // The ranges point into this object's runes.
  PreFilter(const PreFilter&) = delete;
  PreFilter& operator=(const PreFilter&) = delete;

  bool HasNext() const { return cursor_ != sentence_.end(); }

  RuneStrLite Next() {
    RuneStrLite range;
    range.begin = cursor_;
    while (cursor_ != sentence_.end()) {
      if (IsIn(symbols_, cursor_->rune)) {
        if (range.begin == cursor_) {
          cursor_++;
        }
        range.end = cursor_;
        return range;
      }
      cursor_++;
    }
    range.end = sentence_.end();
    return range;
  }

 private:
  static bool IsIn(const std::unordered_set<Rune>& set, Rune rune) {
    return set.find(rune) != set.end();
  }

  RuneStrArray sentence_;
  const std::unordered_set<Rune>& symbols_;
  RuneStrArray::const_iterator cursor_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_PRE_FILTER_HPP
