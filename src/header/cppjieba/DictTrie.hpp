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
//
// Main dictionary, one entry per line, fields separated by single blanks:
//   word frequency tag
// Every line must have exactly these three fields (a blank line has none);
// each frequency must be a finite number above 0. The weight of an entry is
// ln(frequency / sum of all frequencies).
//
// User dictionary, one word per line, blank lines skipped:
//   word                  median weight, no tag
//   word tag              median weight
//   word frequency tag    ln(frequency / main sum); integer frequency
// Lines with other field counts add no word. User words never change the
// main dictionary's sum or its weight statistics, and a later entry for the
// same word replaces an earlier one in the trie.
//
// Any unusable main dictionary ends the process through a FATAL report.
class DictTrie {
 public:
  // Weight of user words given without a frequency.
  enum UserWordWeightOption {
    WordWeightMin,
    WordWeightMedian,
    WordWeightMax,
  };

  // Loads and weighs the main dictionary, takes its statistics with the given
  // option, then adds the user words and builds the trie. Both streams are
  // read once, front to back, and not kept.
  DictTrie(std::istream& dict, std::istream& user_dict,
           UserWordWeightOption user_word_weight_opt = WordWeightMedian) {
    Init(dict, user_dict, user_word_weight_opt);
  }
  ~DictTrie() { delete trie_; }
  DictTrie(const DictTrie&) = delete;
  DictTrie& operator=(const DictTrie&) = delete;

  // The entry of exactly the word begin..end; none when the runes are only a
  // prefix of words, or no word at all.
  const DictUnit* Find(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end) const {
    return trie_->Find(begin, end);
  }

  // The word graph of begin..end: cell i lists the words that begin at rune
  // i, shortest first, none longer than max_word_len runes. A rune that
  // starts no word of its own still gets a pair, without entry.
  void Find(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end,
            std::vector<Dag>& res, size_t max_word_len = MAX_WORD_LENGTH) const {
    trie_->Find(begin, end, res, max_word_len);
  }

  // Whether some one-rune user word is this rune; the mixed cut never hands
  // such a rune to the HMM.
  bool IsUserDictSingleChineseWord(const Rune& word) const {
    return user_dict_single_chinese_word_.count(word) != 0;
  }

  // Statistics of the main dictionary, in natural logarithms.
  double GetMinWeight() const { return min_weight_; }
  double GetMaxWeight() const { return max_weight_; }
  double GetMedianWeight() const { return median_weight_; }
  double GetFreqSum() const { return freq_sum_; }
  double GetUserWordDefaultWeight() const { return user_word_default_weight_; }
  const std::vector<DictUnit>& GetStaticNodeInfos() const { return static_node_infos_; }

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

  // Reads a text without copying it again; like the model's buffers it
  // cannot seek.
  class TextBuf : public std::streambuf {
   public:
    explicit TextBuf(const std::string& text) {
      char* begin = const_cast<char*>(text.data());
      setg(begin, begin, begin + text.size());
    }
  };

  // The whole rest of a stream, read front to back.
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

  // Every line that is not empty is one user word (formats above).
  void LoadUserDict(std::istream& ifs) {
    std::string line;
    while (std::getline(ifs, line)) {
      if (line.empty()) {
        continue;
      }
      InserUserDictNode(line);
    }
  }

  // The record is appended even when it holds no word (another field count,
  // or a word that does not decode); such a record never reaches the trie.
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

  // strtod also accepts "inf" and "nan"; neither is a usable frequency, and
  // a sum that overflows to infinity is refused as well.
  static double CalcFreqSum(const std::vector<DictUnit>& node_infos) {
    double sum = 0.0;
    for (size_t i = 0; i < node_infos.size(); ++i) {
      sum += node_infos[i].weight;
    }
    XCHECK(sum > 0.0);
    XCHECK(std::isfinite(sum)) << "frequencies must be finite numbers";
    return sum;
  }

  // Raw frequencies become log weights; the first frequency not above 0
  // ends the process.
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

 public:
  // Fills `node_info` from a word text; on a word that does not decode it
  // reports, leaves the word empty and keeps the old weight and tag, which
  // the main dictionary's reused record then carries on.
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

  // A line without exactly three fields ends the process.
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

  // Ascending weight; only the weights take part, so sorting the weights
  // alone gives the same order.
  static bool WeightCompare(const DictUnit& lhs, const DictUnit& rhs) {
    return lhs.weight < rhs.weight;
  }

  // Inserts the entries in vector order, straight from the entries: a list
  // of copied keys would only add megabytes that are touched once. Entries
  // with an empty word are skipped by the trie; among equal words the last
  // one inserted wins, so user words override the main dictionary.
  void CreateTrie(const std::vector<DictUnit>& dictUnits) {
    assert(dictUnits.size());
    // The trie points into `dictUnits`, which must never move afterwards.
    trie_ = new Trie(std::vector<Unicode>(), std::vector<const DictUnit*>());
    for (size_t i = 0; i < dictUnits.size(); ++i) {
      trie_->InsertNode(dictUnits[i].word, &dictUnits[i]);
    }
  }

  // Minimum, maximum and median (index n / 2 of the sorted weights) of the
  // main dictionary, and from them the weight of user words that come
  // without a frequency: 0 minimum, 1 median, anything else maximum.
  void SetStaticWordWeights(UserWordWeightOption option) {
    // Construction never fails here (an empty dictionary was already refused
    // by its sum); the check guards direct callers.
    XCHECK(!static_node_infos_.empty());
    // Only the weights are copied and sorted, not the entries.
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

 private:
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
