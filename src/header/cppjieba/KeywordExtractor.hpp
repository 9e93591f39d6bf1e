#ifndef CPPJIEBA_KEYWORD_EXTRACTOR_HPP
#define CPPJIEBA_KEYWORD_EXTRACTOR_HPP

#include <cmath>
#include <cstdlib>
#include <istream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cppjieba/MixSegment.hpp"
#include "limonp/Logging.hpp"
#include "limonp/StringUtil.hpp"

namespace cppjieba {

// Holds the IDF list and the stop words; both are validated when loaded, so
// a model with unusable lists is refused while the segmenter is built.
class KeywordExtractor {
 public:
  KeywordExtractor(const DictTrie* dictTrie, const HMMModel* model, std::istream& idf,
                   std::istream& stopWord)
      : segment_(dictTrie, model) {
    LoadIdfDict(idf);
    LoadStopWordDict(stopWord);
  }
  ~KeywordExtractor() {}
  KeywordExtractor(const KeywordExtractor&) = delete;
  KeywordExtractor& operator=(const KeywordExtractor&) = delete;

  const std::unordered_map<std::string, double>& GetIdfMap() const { return idfMap_; }
  double GetIdfAverage() const { return idfAverage_; }
  const std::unordered_set<std::string>& GetStopWords() const { return stopWords_; }

 private:
  // "word idf" per line. Bad lines are reported and skipped but still count
  // in the average.
  void LoadIdfDict(std::istream& ifs) {
    std::string line;
    std::vector<std::string> buf;
    double idf = 0.0;
    double idfSum = 0.0;
    size_t lineno = 0;
    for (; std::getline(ifs, line); lineno++) {
      buf.clear();
      if (line.empty()) {
        XLOG(ERROR) << "lineno: " << lineno << " empty. skipped.";
        continue;
      }
      limonp::Split(line, buf, " ");
      if (buf.size() != 2) {
        XLOG(ERROR) << "line: " << line << ", lineno: " << lineno << " empty. skipped.";
        continue;
      }
      idf = std::strtod(buf[1].c_str(), NULL);
      // strtod accepts "inf" and "nan"; either would poison the average.
      XCHECK(std::isfinite(idf)) << "line: " << line << ", lineno: " << lineno;
      idfMap_[buf[0]] = idf;
      idfSum += idf;
    }
    XCHECK(lineno);
    idfAverage_ = idfSum / lineno;
    XCHECK(idfAverage_ > 0.0);
  }

  void LoadStopWordDict(std::istream& ifs) {
    std::string line;
    while (std::getline(ifs, line)) {
      stopWords_.insert(line);
    }
    XCHECK(stopWords_.size());
  }

  MixSegment segment_;
  std::unordered_map<std::string, double> idfMap_;
  double idfAverage_ = 0.0;
  std::unordered_set<std::string> stopWords_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_KEYWORD_EXTRACTOR_HPP
