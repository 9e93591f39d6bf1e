/*
 * Adds finer words for search indexing. Each word of the mixed cut is preceded by every two-rune
 * and then every three-rune dictionary word found inside it, and then comes the word itself. As a
 * result, the same text can appear more than once in the output.
 */
#ifndef CPPJIEBA_QUERY_SEGMENT_HPP
#define CPPJIEBA_QUERY_SEGMENT_HPP

#include <cassert>
#include <string>
#include <vector>

#include "cppjieba/DictTrie.hpp"
#include "cppjieba/HMMModel.hpp"
#include "cppjieba/MixSegment.hpp"
#include "cppjieba/PreFilter.hpp"
#include "cppjieba/SegmentBase.hpp"

namespace cppjieba {

// The mixed cut, with the dictionary words found inside long words listed
// before them (for search indexing).
class QuerySegment : public SegmentBase {
 public:
  // trie_ is the same borrowed dictionary the mixed cut uses, and it must outlive this segment.
  QuerySegment(const DictTrie* dictTrie, const HMMModel* model)
      : mixSeg_(dictTrie, model), trie_(dictTrie) {}
  ~QuerySegment() override {}
  QuerySegment(const QuerySegment&) = delete;
  QuerySegment& operator=(const QuerySegment&) = delete;

  void Cut(const std::string& sentence, std::vector<std::string>& words) const override {
    Cut(sentence, words, true);
  }

  void Cut(const std::string& sentence, std::vector<std::string>& words, bool hmm) const {
    std::vector<Word> tmp;
    Cut(sentence, tmp, hmm);
    GetStringsFromWords(tmp, words);
  }

  void Cut(const std::string& sentence, std::vector<Word>& words, bool hmm = true) const {
    CutText(sentence, words,
            [&](RuneStrArray::const_iterator b, RuneStrArray::const_iterator e,
                std::vector<WordRange>& wrs) { Cut(b, e, wrs, hmm); });
  }

  void Cut(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end,
           std::vector<WordRange>& res, bool hmm) const {
    std::vector<WordRange> mixRes;
    mixSeg_.Cut(begin, end, mixRes, hmm);
    for (const WordRange& wr : mixRes) {
      const size_t n = wr.Length();
      AppendSubWords(wr, n, 2, res);
      AppendSubWords(wr, n, 3, res);
      res.push_back(wr);
    }
  }

 private:
  // Every dictionary word of `len` runes inside a word longer than `len`.
  void AppendSubWords(const WordRange& wr, size_t n, size_t len,
                      std::vector<WordRange>& res) const {
    // A word of exactly len runes is not repeated as its own sub word: a two-rune word gets none,
    // and a three-rune word gets only two-rune ones.
    if (n <= len) {
      return;
    }
    // A word of 4 runes tests three two-rune windows (starting at 0, 1 and 2) and two three-rune
    // windows (starting at 0 and 1). Find is non-null only for a dictionary word.
    for (size_t i = 0; i + len <= n; i++) {
      RuneStrArray::const_iterator first = wr.left + i;
      if (trie_->Find(first, first + len) != NULL) {
        res.push_back(WordRange(first, first + len - 1));
      }
    }
  }

  MixSegment mixSeg_;
  const DictTrie* trie_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_QUERY_SEGMENT_HPP
