/*
 * Full-mode word listing over a borrowed dictionary. Both text overloads hand the sentence to
 * CutText, passing the rune-range Cut as the callback. That Cut reads the dictionary's word graph
 * and emits rune ranges, and the string overload then turns the resulting words into strings. The
 * segmenter only holds the dictionary pointer, so the dictionary must outlive it.
 */
#ifndef CPPJIEBA_FULL_SEGMENT_HPP
#define CPPJIEBA_FULL_SEGMENT_HPP

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "cppjieba/DictTrie.hpp"
#include "cppjieba/PreFilter.hpp"
#include "cppjieba/SegmentBase.hpp"

namespace cppjieba {

// Lists every dictionary word of two or more runes, overlapping ones too, and
// single runes only where no listed word covers them.
class FullSegment : public SegmentBase {
 public:
  explicit FullSegment(const DictTrie* dictTrie) : dictTrie_(dictTrie), isNeedDestroy_(false) {
    assert(dictTrie_);
  }
  ~FullSegment() override {
    if (isNeedDestroy_) {
      delete dictTrie_;
    }
  }
  FullSegment(const FullSegment&) = delete;
  FullSegment& operator=(const FullSegment&) = delete;

  void Cut(const std::string& sentence, std::vector<std::string>& words) const override {
    std::vector<Word> tmp;
    Cut(sentence, tmp);
    GetStringsFromWords(tmp, words);
  }

  void Cut(const std::string& sentence, std::vector<Word>& words) const {
    CutText(sentence, words,
            [this](RuneStrArray::const_iterator b, RuneStrArray::const_iterator e,
                   std::vector<WordRange>& wrs) { Cut(b, e, wrs); });
  }

  // Walks the word graph by start rune. maxIdx is one past the furthest rune any earlier candidate
  // reached, whether that candidate was listed or not. Example: with runes A B C and words A and
  // AB, at rune 0 the two-rune word is listed but the single A is not, because two candidates
  // exist. B is skipped because maxIdx is 2. C is the sole candidate at rune 2 and is listed.
  void Cut(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end,
           std::vector<WordRange>& res) const {
    std::vector<Dag> dags;
    assert(dictTrie_);
    dictTrie_->Find(begin, end, dags, MAX_WORD_LENGTH);
    size_t maxIdx = 0;  // runes before it are covered by a listed word
    size_t wordLen = 0;
    for (size_t i = 0; i < dags.size(); i++) {
      for (size_t k = 0; k < dags[i].nexts.size(); k++) {
        const size_t nextoffset = dags[i].nexts[k].first;
        assert(nextoffset < dags.size());
        const DictUnit* du = dags[i].nexts[k].second;
        // A one-rune candidate counts as alone only when it is the sole candidate at i and no
        // earlier candidate reaches past rune i-1.
        const bool alone = dags[i].nexts.size() == 1 && maxIdx <= i;
        if (du == NULL) {
          wordLen = 1;
          if (alone) {
            res.push_back(WordRange(begin + i, begin + nextoffset));
          }
        } else {
          wordLen = du->word.size();
          if (wordLen >= 2 || alone) {
            res.push_back(WordRange(begin + i, begin + nextoffset));
          }
        }
        maxIdx = std::max(maxIdx, i + wordLen);
      }
    }
  }

 private:
  const DictTrie* dictTrie_;
  bool isNeedDestroy_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_FULL_SEGMENT_HPP
