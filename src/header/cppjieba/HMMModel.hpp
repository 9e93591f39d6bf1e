#ifndef CPPJIEBA_HMM_MODEL_HPP
#define CPPJIEBA_HMM_MODEL_HPP

#include <cstdlib>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

#include "cppjieba/Trie.hpp"
#include "cppjieba/Unicode.hpp"
#include "limonp/Logging.hpp"
#include "limonp/StringUtil.hpp"

namespace cppjieba {

typedef std::unordered_map<Rune, double> EmitProbMap;

// Four-state character model (B first, E last, M inside, S single) in log
// probabilities, read from a line-oriented text resource.
struct HMMModel {
  enum { B = 0, E = 1, M = 2, S = 3, STATUS_SUM = 4 };

  explicit HMMModel(std::istream& ifile) {
    for (size_t i = 0; i < STATUS_SUM; ++i) {
      startProb[i] = 0.0;
      for (size_t j = 0; j < STATUS_SUM; ++j) {
        transProb[i][j] = 0.0;
      }
    }
    emitProbVec.push_back(&emitProbB);
    emitProbVec.push_back(&emitProbE);
    emitProbVec.push_back(&emitProbM);
    emitProbVec.push_back(&emitProbS);
    LoadModel(ifile);
  }
  HMMModel(const HMMModel&) = delete;
  HMMModel& operator=(const HMMModel&) = delete;

  // Reads the nine content lines: start weights, four transition rows, four
  // emission lines. Anything after them is never read.
  void LoadModel(std::istream& ifile) {
    std::string line;
    std::vector<std::string> tmp;
    std::vector<std::string> tmp2;
    XCHECK(GetLine(ifile, line));
    limonp::Split(line, tmp, " ");
    XCHECK(tmp.size() == STATUS_SUM);
    for (size_t j = 0; j < tmp.size(); j++) {
      startProb[j] = std::strtod(tmp[j].c_str(), nullptr);
    }

    for (size_t i = 0; i < STATUS_SUM; i++) {
      XCHECK(GetLine(ifile, line));
      limonp::Split(line, tmp, " ");
      XCHECK(tmp.size() == STATUS_SUM);
      for (size_t j = 0; j < STATUS_SUM; j++) {
        transProb[i][j] = std::strtod(tmp[j].c_str(), nullptr);
      }
    }

    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbB));

    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbE));

    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbM));

    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbS));
  }

  double GetEmitProb(const EmitProbMap* ptMp, Rune key, double defVal) const {
    EmitProbMap::const_iterator cit = ptMp->find(key);
    if (cit == ptMp->end()) {
      return defVal;
    }
    return cit->second;
  }

  // The next line that is neither blank nor a "#" comment, trimmed.
  bool GetLine(std::istream& ifile, std::string& line) {
    while (std::getline(ifile, line)) {
      Trim(line);
      if (line.empty() || line[0] == '#') {
        continue;
      }
      return true;
    }
    return false;
  }

  // "char:number,char:number,..."; pairs stored before a bad pair stay.
  bool LoadEmitProb(const std::string& line, EmitProbMap& mp) {
    if (line.empty()) {
      return false;
    }
    std::vector<std::string> tmp, tmp2;
    Unicode unicode;
    limonp::Split(line, tmp, ",");
    for (size_t i = 0; i < tmp.size(); i++) {
      limonp::Split(tmp[i], tmp2, ":");
      if (2 != tmp2.size()) {
        XLOG(ERROR) << "emitProb illegal.";
        return false;
      }
      if (!DecodeRunesInString(tmp2[0], unicode) || unicode.size() != 1) {
        XLOG(ERROR) << "TransCode failed.";
        return false;
      }
      mp[unicode[0]] = std::strtod(tmp2[1].c_str(), nullptr);
    }
    return true;
  }

  double startProb[STATUS_SUM];
  double transProb[STATUS_SUM][STATUS_SUM];
  EmitProbMap emitProbB;
  EmitProbMap emitProbE;
  EmitProbMap emitProbM;
  EmitProbMap emitProbS;
  std::vector<EmitProbMap*> emitProbVec;

 private:
  static void Trim(std::string& s) {
    static const char* const kSpace = " \t\n\v\f\r";
    const size_t first = s.find_first_not_of(kSpace);
    if (first == std::string::npos) {
      s.clear();
      return;
    }
    const size_t last = s.find_last_not_of(kSpace);
    s = s.substr(first, last - first + 1);
  }
};

}  // namespace cppjieba

#endif  // CPPJIEBA_HMM_MODEL_HPP
