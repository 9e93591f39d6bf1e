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
// probabilities, read from a line-oriented text resource:
//
//   start weights of B E M S          4 numbers, single blanks
//   transitions from B, E, M, S       4 lines of 4 numbers (to B E M S)
//   emissions of B, E, M, S           4 lines of "char:number" pairs,
//                                     separated by ","
//
// Lines are trimmed of white space; blank lines and lines starting with "#"
// are skipped. Numbers are read with strtod (C locale). A missing line or a
// malformed one ends the process through a FATAL report. Weights are natural
// logarithms; -3.14e100 stands for an impossible start or move. For example:
//
//   # B E M S
//   -0.26 -3.14e100 -3.14e100 -1.47
//   -3.14e100 -0.51 -0.92 -3.14e100
//   -0.59 -3.14e100 -3.14e100 -0.81
//   -3.14e100 -0.33 -1.26 -3.14e100
//   -0.72 -3.14e100 -3.14e100 -0.67
//   中:-5.1,国:-6.3
//   国:-4.8,人:-5.0
//   华:-6.2
//   的:-3.2,了:-4.0
struct HMMModel {
  enum { B = 0, E = 1, M = 2, S = 3, STATUS_SUM = 4 };

  // Sets the model up empty, then loads it from the stream, which is read
  // front to back up to its ninth content line and not kept.
  explicit HMMModel(std::istream& ifile) {
    Reset();
    LoadModel(ifile);
  }
  HMMModel(const HMMModel&) = delete;
  HMMModel& operator=(const HMMModel&) = delete;

  // Reads the nine content lines: start weights, four transition rows, four
  // emission lines. Anything after them is never read.
  void LoadModel(std::istream& ifile) {
    std::string line;
    std::vector<std::string> tmp;
    XCHECK(GetLine(ifile, line));
    limonp::Split(line, tmp, " ");
    XCHECK(tmp.size() == STATUS_SUM);
    for (size_t j = 0; j < tmp.size(); j++) {
      startProb[j] = std::strtod(tmp[j].c_str(), nullptr);
    }

    // Row i: from state i to B, E, M, S.
    for (size_t i = 0; i < STATUS_SUM; i++) {
      XCHECK(GetLine(ifile, line));
      limonp::Split(line, tmp, " ");
      XCHECK(tmp.size() == STATUS_SUM);
      for (size_t j = 0; j < STATUS_SUM; j++) {
        transProb[i][j] = std::strtod(tmp[j].c_str(), nullptr);
      }
    }

    // B
    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbB));

    // E
    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbE));

    // M
    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbM));

    // S
    XCHECK(GetLine(ifile, line));
    XCHECK(LoadEmitProb(line, emitProbS));
  }

  // All weights 0, the maps empty, the map list in state order: the state
  // a model is in before its resource is loaded.
  void Reset() {
    for (size_t i = 0; i < STATUS_SUM; ++i) {
      startProb[i] = 0.0;
      for (size_t j = 0; j < STATUS_SUM; ++j) {
        transProb[i][j] = 0.0;
      }
    }
    emitProbB.clear();
    emitProbE.clear();
    emitProbM.clear();
    emitProbS.clear();
    emitProbVec.clear();
    emitProbVec.push_back(&emitProbB);
    emitProbVec.push_back(&emitProbE);
    emitProbVec.push_back(&emitProbM);
    emitProbVec.push_back(&emitProbS);
  }

  // The emission weight of a rune, or defVal (the floor) when it has none.
  double GetEmitProb(const EmitProbMap* ptMp, Rune key, double defVal) const {
    EmitProbMap::const_iterator cit = ptMp->find(key);
    if (cit == ptMp->end()) {
      return defVal;
    }
    return cit->second;
  }

  // The next line that is neither blank nor a "#" comment, trimmed; false at
  // the end of the stream. Reads whole lines only, never seeks, so a stream
  // over an embedded buffer works.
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

  // Log-probability of each state at the first rune of a run.
  double startProb[STATUS_SUM];
  // transProb[from][to], log-probabilities.
  double transProb[STATUS_SUM][STATUS_SUM];
  // Log-probability that a state emits a rune; a rune that is missing
  // counts with the floor weight.
  EmitProbMap emitProbB;
  EmitProbMap emitProbE;
  EmitProbMap emitProbM;
  EmitProbMap emitProbS;
  // The four maps in state order, so that a state number selects its map.
  std::vector<EmitProbMap*> emitProbVec;

 private:
  // Removes blanks, tabs, line ends, vertical tabs and form feeds from both
  // ends.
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

 public:
  // Parses "char:number,char:number,..." into the map; a later pair for the
  // same rune replaces an earlier one. As the line is split at "," and ":",
  // a blank inside it belongs to the character part, and "," and ":"
  // themselves can have no entry. Pairs stored before a bad pair stay; the
  // caller's failed check ends the process anyway.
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
};

}  // namespace cppjieba

#endif  // CPPJIEBA_HMM_MODEL_HPP
