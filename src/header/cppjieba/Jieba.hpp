#ifndef CPPJIEBA_JIEBA_HPP
#define CPPJIEBA_JIEBA_HPP

#include <istream>
#include <string>
#include <vector>

#include "cppjieba/DictTrie.hpp"
#include "cppjieba/FullSegment.hpp"
#include "cppjieba/HMMModel.hpp"
#include "cppjieba/HMMSegment.hpp"
#include "cppjieba/KeywordExtractor.hpp"
#include "cppjieba/MPSegment.hpp"
#include "cppjieba/MixSegment.hpp"
#include "cppjieba/QuerySegment.hpp"

namespace cppjieba {

// The word segmenter, built from its five text resources. Every stream is
// read once, front to back, and none is referred to after construction; a
// resource that cannot be used ends the process here.
class Jieba {
 public:
  Jieba(std::istream& dict, std::istream& model, std::istream& user_dict, std::istream& idf,
        std::istream& stop_word)
      : dict_trie_(dict, user_dict),
        model_(model),
        mp_seg_(&dict_trie_),
        hmm_seg_(&model_),
        mix_seg_(&dict_trie_, &model_),
        full_seg_(&dict_trie_),
        query_seg_(&dict_trie_, &model_),
        extractor_(&dict_trie_, &model_, idf, stop_word) {}
  ~Jieba() {}
  Jieba(const Jieba&) = delete;
  Jieba& operator=(const Jieba&) = delete;

  // The cut synthesis uses: mixed segmentation with the HMM.
  const MixSegment& GetMixSegment() const { return mix_seg_; }
  const MPSegment& GetMPSegment() const { return mp_seg_; }
  const HMMSegment& GetHMMSegment() const { return hmm_seg_; }
  const FullSegment& GetFullSegment() const { return full_seg_; }
  const QuerySegment& GetQuerySegment() const { return query_seg_; }
  const DictTrie* GetDictTrie() const { return &dict_trie_; }
  const HMMModel* GetHMMModel() const { return &model_; }
  const KeywordExtractor& GetKeywordExtractor() const { return extractor_; }

  void Cut(const std::string& sentence, std::vector<std::string>& words, bool hmm = true) const {
    mix_seg_.Cut(sentence, words, hmm);
  }

 private:
  DictTrie dict_trie_;
  HMMModel model_;
  MPSegment mp_seg_;
  HMMSegment hmm_seg_;
  MixSegment mix_seg_;
  FullSegment full_seg_;
  QuerySegment query_seg_;
  KeywordExtractor extractor_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_JIEBA_HPP
