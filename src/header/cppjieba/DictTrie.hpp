#ifndef CPPJIEBA_DICT_TRIE_HPP
#define CPPJIEBA_DICT_TRIE_HPP

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <streambuf>
#include <iterator>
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
    // Sorting the weights alone orders them exactly as WeightCompare orders
    // the entries, without copying every entry.
    std::vector<double> x;
    x.reserve(static_node_infos_.size());
    for (const DictUnit& unit : static_node_infos_) {
      x.push_back(unit.weight);
    }
    std::sort(x.begin(), x.end());
    min_weight_ = x[0];
    max_weight_ = x[x.size() - 1];
    median_weight_ = x[x.size() / 2];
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

  // Inserts the entries in vector order, straight from the entries: a list
  // of copied keys would only add megabytes that are touched once.
  void CreateTrie(const std::vector<DictUnit>& dictUnits) {
    assert(dictUnits.size());
    trie_ = new Trie(std::vector<Unicode>(), std::vector<const DictUnit*>());
    for (size_t i = 0; i < dictUnits.size(); ++i) {
      trie_->InsertNode(dictUnits[i].word, &dictUnits[i]);
    }
  }

 private:
  // Both texts are taken in first so that the entry storage can be sized
  // once: growing it line by line would touch several times its size in
  // fresh memory, which dominates the construction time.
  void Init(std::istream& dict, std::istream& user_dict, UserWordWeightOption option) {
    const std::string dict_text = ReadAll(dict);
    const std::string user_text = ReadAll(user_dict);
    static_node_infos_.reserve(CountLines(dict_text, false) + CountLines(user_text, true));
    TextBuf dict_buf(dict_text);
    std::istream dict_in(&dict_buf);
    LoadDict(dict_in);
    freq_sum_ = CalcFreqSum(static_node_infos_);
    CalculateWeight(static_node_infos_, freq_sum_);
    SetStaticWordWeights(option);
    TextBuf user_buf(user_text);
    std::istream user_in(&user_buf);
    LoadUserDict(user_in);
    Shrink(static_node_infos_);
    CreateTrie(static_node_infos_);
  }

  // Reads a text without copying it again.
  class TextBuf : public std::streambuf {
   public:
    explicit TextBuf(const std::string& text) {
      char* begin = const_cast<char*>(text.data());
      setg(begin, begin, begin + text.size());
    }
  };

  static std::string ReadAll(std::istream& in) {
    std::string text;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
      text.append(chunk, size_t(in.gcount()));
    }
    return text;
  }

  // The lines that std::getline yields; empty ones only when they count.
  static size_t CountLines(const std::string& text, bool skip_empty) {
    size_t lines = 0;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        end = text.size();
      }
      if (!(skip_empty && end == start)) {
        ++lines;
      }
      start = end + 1;
    }
    return lines;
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
    if (units.capacity() == units.size()) {
      return;
    }
    std::vector<DictUnit> temp(std::make_move_iterator(units.begin()),
                               std::make_move_iterator(units.end()));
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
