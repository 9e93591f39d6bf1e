#ifndef CPPJIEBA_DICT_TRIE_HPP
#define CPPJIEBA_DICT_TRIE_HPP

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <string>
#include <unordered_set>
#include <vector>

#include "cppjieba/Trie.hpp"
#include "cppjieba/Unicode.hpp"
#include "limonp/Logging.hpp"
#include "limonp/StringUtil.hpp"

namespace cppjieba {

const size_t DICT_COLUMN_NUM = 3;
const char* const UNKNOWN_TAG = "";

// The weighted dictionary: main-dictionary entries, then user words, indexed
// by a rune trie. Built once, read-only afterwards.
class DictTrie {
 public:
  enum UserWordWeightOption {
    WordWeightMin,
    WordWeightMedian,
    WordWeightMax,
  };

  DictTrie(std::istream& dict, std::istream& user_dict,
           UserWordWeightOption user_word_weight_opt = WordWeightMedian) {
    Init(dict, user_dict, user_word_weight_opt);
  }
  ~DictTrie() { delete trie_; }
  DictTrie(const DictTrie&) = delete;
  DictTrie& operator=(const DictTrie&) = delete;

  const DictUnit* Find(RuneStrArray::const_iterator begin,
                       RuneStrArray::const_iterator end) const {
    return trie_->Find(begin, end);
  }

  void Find(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end,
            std::vector<Dag>& res, size_t max_word_len = MAX_WORD_LENGTH) const {
    trie_->Find(begin, end, res, max_word_len);
  }

  bool IsUserDictSingleChineseWord(const Rune& word) const {
    return user_dict_single_chinese_word_.count(word) != 0;
  }

  double GetMinWeight() const { return min_weight_; }
  double GetMaxWeight() const { return max_weight_; }
  double GetMedianWeight() const { return median_weight_; }
  double GetFreqSum() const { return freq_sum_; }
  double GetUserWordDefaultWeight() const { return user_word_default_weight_; }
  const std::vector<DictUnit>& GetStaticNodeInfos() const { return static_node_infos_; }

  // Fills `node_info` from a word text; on a word that does not decode it
  // reports, leaves the word empty and keeps the old weight and tag.
  bool MakeNodeInfo(DictUnit& node_info, const std::string& word, double weight,
                    const std::string& tag) {
    if (!DecodeRunesInString(word, node_info.word)) {
      XLOG(ERROR) << "Decode " << word << " failed.";
      return false;
    }
    node_info.weight = weight;
    node_info.tag = tag;
    return true;
  }

  void LoadDict(std::istream& ifs) {
    std::string line;
    std::vector<std::string> buf;
    // One record serves every line, so an undecodable word carries the
    // frequency and tag of the line before it.
    DictUnit node_info;
    while (std::getline(ifs, line)) {
      limonp::Split(line, buf, " ");
      XCHECK(buf.size() == DICT_COLUMN_NUM) << "split result illegal, line:" << line;
      node_info.word.clear();
      MakeNodeInfo(node_info, buf[0], std::strtod(buf[1].c_str(), nullptr), buf[2]);
      static_node_infos_.push_back(node_info);
    }
  }

  static bool WeightCompare(const DictUnit& lhs, const DictUnit& rhs) {
    return lhs.weight < rhs.weight;
  }

  void SetStaticWordWeights(UserWordWeightOption option) {
    XCHECK(!static_node_infos_.empty());
    std::vector<DictUnit> x = static_node_infos_;
    std::sort(x.begin(), x.end(), WeightCompare);
    min_weight_ = x[0].weight;
    max_weight_ = x[x.size() - 1].weight;
    median_weight_ = x[x.size() / 2].weight;
    switch (option) {
      case WordWeightMin:
        user_word_default_weight_ = min_weight_;
        break;
      case WordWeightMedian:
        user_word_default_weight_ = median_weight_;
        break;
      default:
        user_word_default_weight_ = max_weight_;
        break;
    }
  }

  void CreateTrie(const std::vector<DictUnit>& dictUnits) {
    assert(dictUnits.size());
    std::vector<Unicode> words;
    std::vector<const DictUnit*> valuePointers;
    words.reserve(dictUnits.size());
    valuePointers.reserve(dictUnits.size());
    for (size_t i = 0; i < dictUnits.size(); ++i) {
      words.push_back(dictUnits[i].word);
      valuePointers.push_back(&dictUnits[i]);
    }
    trie_ = new Trie(words, valuePointers);
  }

 private:
  void Init(std::istream& dict, std::istream& user_dict, UserWordWeightOption option) {
    LoadDict(dict);
    freq_sum_ = CalcFreqSum(static_node_infos_);
    CalculateWeight(static_node_infos_, freq_sum_);
    SetStaticWordWeights(option);
    LoadUserDict(user_dict);
    Shrink(static_node_infos_);
    CreateTrie(static_node_infos_);
  }

  void LoadUserDict(std::istream& ifs) {
    std::string line;
    while (std::getline(ifs, line)) {
      if (line.empty()) {
        continue;
      }
      InserUserDictNode(line);
    }
  }

  void InserUserDictNode(const std::string& line) {
    std::vector<std::string> buf;
    DictUnit node_info;
    limonp::Split(line, buf, " ");
    if (buf.size() == 1) {
      MakeNodeInfo(node_info, buf[0], user_word_default_weight_, UNKNOWN_TAG);
    } else if (buf.size() == 2) {
      MakeNodeInfo(node_info, buf[0], user_word_default_weight_, buf[1]);
    } else if (buf.size() == 3) {
      const int32_t freq = static_cast<int32_t>(std::strtol(buf[1].c_str(), nullptr, 10));
      MakeNodeInfo(node_info, buf[0], UserWordWeight(buf[0], freq), buf[2]);
    }
    static_node_infos_.push_back(node_info);
    if (node_info.word.size() == 1) {
      user_dict_single_chinese_word_.insert(node_info.word[0]);
    }
  }

  // A frequency of 0 or less has no logarithm; such a word takes the median
  // weight rather than minus infinity or not-a-number.
  double UserWordWeight(const std::string& word, int32_t freq) const {
    if (freq <= 0) {
      XLOG(ERROR) << "user word " << word << " has frequency " << freq
                  << ", not greater than 0; the median weight is used.";
      return median_weight_;
    }
    return std::log(1.0 * freq / freq_sum_);
  }

  // strtod also accepts "inf" and "nan"; neither is a usable frequency.
  static double CalcFreqSum(const std::vector<DictUnit>& node_infos) {
    double sum = 0.0;
    for (size_t i = 0; i < node_infos.size(); ++i) {
      sum += node_infos[i].weight;
    }
    XCHECK(sum > 0.0);
    XCHECK(std::isfinite(sum)) << "frequencies must be finite numbers";
    return sum;
  }

  static void CalculateWeight(std::vector<DictUnit>& node_infos, double sum) {
    for (size_t i = 0; i < node_infos.size(); ++i) {
      DictUnit& node_info = node_infos[i];
      XCHECK(node_info.weight > 0.0);
      node_info.weight = std::log(node_info.weight / sum);
    }
  }

  // The trie keeps pointers into the entries, so their storage is trimmed to
  // its final size first and never touched again.
  static void Shrink(std::vector<DictUnit>& units) {
    std::vector<DictUnit> temp(units.begin(), units.end());
    units.swap(temp);
  }

  std::vector<DictUnit> static_node_infos_;
  Trie* trie_ = nullptr;
  double freq_sum_ = 0.0;
  double min_weight_ = 0.0;
  double max_weight_ = 0.0;
  double median_weight_ = 0.0;
  double user_word_default_weight_ = 0.0;
  std::unordered_set<Rune> user_dict_single_chinese_word_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_DICT_TRIE_HPP
