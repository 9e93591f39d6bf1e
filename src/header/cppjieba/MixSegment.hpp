/*
 * Runs the dictionary cut, then passes each run of consecutive one-rune words through the HMM
 * segment so that unknown words can form. Longer words and one-rune words from the user dictionary
 * are kept as cut, and each of them breaks a run. With hmm false, the dictionary cut is returned
 * unchanged.
 */
#ifndef CPPJIEBA_MIX_SEGMENT_HPP
#define CPPJIEBA_MIX_SEGMENT_HPP

#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "cppjieba/HMMSegment.hpp"
#include "cppjieba/MPSegment.hpp"
#include "cppjieba/PosTagger.hpp"
#include "cppjieba/PreFilter.hpp"
#include "cppjieba/SegmentTagged.hpp"

namespace cppjieba {

// The dictionary cut, with runs of one-rune results re-cut by the HMM so that
// words missing from the dictionary can still form.
class MixSegment : public SegmentTagged {
 public:
  MixSegment(const DictTrie* dictTrie, const HMMModel* model) : mpSeg_(dictTrie), hmmSeg_(model) {}
  ~MixSegment() override {}
  MixSegment(const MixSegment&) = delete;
  MixSegment& operator=(const MixSegment&) = delete;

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
    if (!hmm) {
      mpSeg_.Cut(begin, end, res);
      return;
    }
    std::vector<WordRange> words;
    assert(end >= begin);
    // The dictionary cut gives at most one word per rune, so this reserve covers any cut.
    words.reserve(end - begin);
    mpSeg_.Cut(begin, end, words);

    std::vector<WordRange> hmmRes;
    hmmRes.reserve(end - begin);
    for (size_t i = 0; i < words.size(); i++) {
      if (words[i].left != words[i].right || IsUserSingle(words[i])) {
        res.push_back(words[i]);
        continue;
      }
      // A run of one-rune words that are not one-rune user words.
      size_t j = i;
      // Say the dictionary cuts 我 来 到 北京. The run is 我 来 到 (i = 0, j = 3), so the HMM gets the
      // range from 我 to just past 到, and 北京 is kept as it is.
      while (j < words.size() && words[j].left == words[j].right && !IsUserSingle(words[j])) {
        j++;
      }
      assert(j - 1 >= i);
      // The run's words are adjacent single runes, so one past the last one is the end of the
      // range.
      hmmSeg_.Cut(words[i].left, words[j - 1].left + 1, hmmRes);
      for (size_t k = 0; k < hmmRes.size(); k++) {
        res.push_back(hmmRes[k]);
      }
      hmmRes.clear();
      // The loop's i++ then resumes at j, the first word after the run.
      i = j - 1;
    }
  }

  const DictTrie* GetDictTrie() const override { return mpSeg_.GetDictTrie(); }

  bool Tag(const std::string& src,
           std::vector<std::pair<std::string, std::string> >& res) const override {
    return tagger_.Tag(src, res, *this);
  }

 private:
  bool IsUserSingle(const WordRange& word) const {
    return word.left == word.right && mpSeg_.IsUserDictSingleChineseWord(word.left->rune);
  }

  MPSegment mpSeg_;
  HMMSegment hmmSeg_;
  PosTagger tagger_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_MIX_SEGMENT_HPP
