/*
 * Cuts a rune range by the dictionary alone. The trie lists, for each rune, the dictionary words
 * starting there, as one Dag per rune with words up to max_word_len runes. CalcDP then fills each
 * Dag from the end with its best word and best total weight. CutByDag walks from the front and
 * takes those words. The string overloads run this on each separator-free range through CutText,
 * and Tag hands the cut to PosTagger.
 */
#ifndef CPPJIEBA_MP_SEGMENT_HPP
#define CPPJIEBA_MP_SEGMENT_HPP

#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "cppjieba/DictTrie.hpp"
#include "cppjieba/PosTagger.hpp"
#include "cppjieba/PreFilter.hpp"
#include "cppjieba/SegmentTagged.hpp"

namespace cppjieba {

// Maximum-probability path through the dictionary's word graph.
class MPSegment : public SegmentTagged {
 public:
  // The trie is borrowed: isNeedDestroy_ is left false, so the destructor does not delete it and
  // the trie must outlive this segment.
  explicit MPSegment(const DictTrie* dictTrie) : dictTrie_(dictTrie), isNeedDestroy_(false) {
    assert(dictTrie_);
  }
  ~MPSegment() override {
    if (isNeedDestroy_) {
      delete dictTrie_;
    }
  }
  MPSegment(const MPSegment&) = delete;
  MPSegment& operator=(const MPSegment&) = delete;

  void Cut(const std::string& sentence, std::vector<std::string>& words) const override {
    Cut(sentence, words, MAX_WORD_LENGTH);
  }

  void Cut(const std::string& sentence, std::vector<std::string>& words,
           size_t max_word_len) const {
    std::vector<Word> tmp;
    Cut(sentence, tmp, max_word_len);
    GetStringsFromWords(tmp, words);
  }

  void Cut(const std::string& sentence, std::vector<Word>& words,
           size_t max_word_len = MAX_WORD_LENGTH) const {
    CutText(sentence, words,
            [&](RuneStrArray::const_iterator b, RuneStrArray::const_iterator e,
                std::vector<WordRange>& wrs) { Cut(b, e, wrs, max_word_len); });
  }

  // Each Dag's nexts pairs the index of a word's last rune with its dictionary entry. A null entry
  // stands for the lone rune, which CutByDag then takes as a one-rune word.
  void Cut(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end,
           std::vector<WordRange>& words, size_t max_word_len = MAX_WORD_LENGTH) const {
    std::vector<Dag> dags;
    dictTrie_->Find(begin, end, dags, max_word_len);
    CalcDP(dags);
    CutByDag(begin, end, dags, words);
  }

  const DictTrie* GetDictTrie() const override { return dictTrie_; }

  bool Tag(const std::string& src,
           std::vector<std::pair<std::string, std::string> >& res) const override {
    return tagger_.Tag(src, res, *this);
  }

  bool IsUserDictSingleChineseWord(const Rune& value) const {
    return dictTrie_->IsUserDictSingleChineseWord(value);
  }

 private:
  // From the last cell back: each cell keeps its best word and the best total
  // weight from it to the end. Only a strictly greater total replaces, so the
  // shortest word wins a tie.
  void CalcDP(std::vector<Dag>& dags) const {
    for (std::vector<Dag>::reverse_iterator rit = dags.rbegin(); rit != dags.rend(); rit++) {
      rit->pInfo = NULL;
      rit->weight = MIN_DOUBLE;
      assert(!rit->nexts.empty());
      for (const std::pair<size_t, const DictUnit*>& next : rit->nexts) {
        const size_t nextPos = next.first;
        const DictUnit* p = next.second;
        double val = 0.0;
        // A word ending at nextPos continues at cell nextPos + 1, and a word reaching the last
        // rune adds nothing more. Say cell 0 offers A (weight -8, ending at 0) and AB (weight -10,
        // ending at 1), cell 1 totals -12 and cell 2 totals -6. Then A scores -20 and AB scores
        // -16, so AB is kept.
        if (nextPos + 1 < dags.size()) {
          val += dags[nextPos + 1].weight;
        }
        if (p) {
          val += p->weight;
        } else {
          // A rune without a dictionary entry counts with the dictionary's least weight.
          val += dictTrie_->GetMinWeight();
        }
        if (val > rit->weight) {
          rit->pInfo = p;
          rit->weight = val;
        }
      }
    }
  }

  void CutByDag(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator,
                const std::vector<Dag>& dags, std::vector<WordRange>& words) const {
    size_t i = 0;
    // Advances by the chosen word's length, so words never overlap and every rune is covered once.
    while (i < dags.size()) {
      const DictUnit* p = dags[i].pInfo;
      if (p) {
        assert(p->word.size() >= 1);
        WordRange wr(begin + i, begin + i + p->word.size() - 1);
        words.push_back(wr);
        i += p->word.size();
      } else {
        WordRange wr(begin + i, begin + i);
        words.push_back(wr);
        i++;
      }
    }
  }

  const DictTrie* dictTrie_;
  bool isNeedDestroy_;
  PosTagger tagger_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_MP_SEGMENT_HPP
