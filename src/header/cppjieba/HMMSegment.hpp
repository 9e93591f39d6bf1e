/*
 * Cuts a rune range into words without a dictionary. Cut over a range walks it once. Each ASCII
 * rune starts a word taken by the letter rule, else by the number rule, else alone. Every stretch
 * of non-ASCII runes between those words goes to InternalCut, which labels each rune B, E, M or S
 * with Viterbi over the shared HMMModel and closes a word at each E or S. The string overloads
 * reach the range cut through CutText, which first splits the text at the separators.
 */
#ifndef CPPJIEBA_HMM_SEGMENT_HPP
#define CPPJIEBA_HMM_SEGMENT_HPP

#include <cassert>
#include <string>
#include <vector>

#include "cppjieba/HMMModel.hpp"
#include "cppjieba/PreFilter.hpp"
#include "cppjieba/SegmentBase.hpp"
#include "cppjieba/Unicode.hpp"

namespace cppjieba {

// Groups characters the dictionary could not join: ASCII letters and digits
// by fixed rules, every other run through the four-state Viterbi search.
class HMMSegment : public SegmentBase {
 public:
  // Borrows the model: the constructor leaves isNeedDestroy_ false, so the destructor does not
  // delete it and the model must outlive this segment.
  explicit HMMSegment(const HMMModel* model) : model_(model), isNeedDestroy_(false) {}
  ~HMMSegment() override {
    if (isNeedDestroy_) {
      delete model_;
    }
  }
  HMMSegment(const HMMSegment&) = delete;
  HMMSegment& operator=(const HMMSegment&) = delete;

  void Cut(const std::string& sentence, std::vector<std::string>& words) const override {
    std::vector<Word> tmp;
    Cut(sentence, tmp);
    GetStringsFromWords(tmp, words);
  }

  void Cut(const std::string& sentence, std::vector<Word>& words) const {
    CutText(sentence, words,
            [this](RuneStrArray::const_iterator b, RuneStrArray::const_iterator e,
                   std::vector<WordRange>& wrs) { Cut(b, e, wrs); });
  }

  // Ranges are inclusive, so a word of runes left..right-1 is stored as WordRange(left, right -
  // 1). For "ab12-中国" the rules give "ab12" (letters then digits) and "-" (no rule matches, so one
  // rune). "中国" stays pending between left and right until an ASCII rune or the end, then goes to
  // InternalCut.
  void Cut(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end,
           std::vector<WordRange>& res) const {
    RuneStrArray::const_iterator left = begin;
    RuneStrArray::const_iterator right = begin;
    while (right != end) {
      // An ASCII rune first flushes the non-ASCII stretch before it. Each of the three branches
      // moves right at least one rune past left, so the loop always ends.
      if (right->rune < 0x80) {
        if (left != right) {
          InternalCut(left, right, res);
        }
        left = right;
        right = SequentialLetterRule(left, end);
        if (right == left) {
          right = NumbersRule(left, end);
        }
        if (right == left) {
          right = left + 1;
        }
        res.push_back(WordRange(left, right - 1));
        left = right;
      } else {
        right++;
      }
    }
    // A trailing non-ASCII stretch has no ASCII rune after it to flush it.
    if (left != right) {
      InternalCut(left, right, res);
    }
  }

  // One state per rune of a non-empty run; the run ends in E or S.
  void Viterbi(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end,
               std::vector<size_t>& status) const {
    const size_t Y = HMMModel::STATUS_SUM;
    const size_t X = end - begin;
    assert(X > 0);
    // Both tables hold X * Y cells; for X = 2, the cell (1, S) sits at 1 + 3 * 2 = 7. weight holds
    // the best log-probability of a state path ending in state y at rune x, and path holds the
    // state before it on that path.
    const size_t XYSize = X * Y;
    std::vector<int> path(XYSize);
    std::vector<double> weight(XYSize);

    // Tables are stored state by state: entry (x, y) at x + y * X.
    for (size_t y = 0; y < Y; y++) {
      // First rune: start weight plus emission, where a rune the state never emits gets the floor
      // weight. The -1 in path marks the start and is never followed.
      weight[y * X] = model_->startProb[y] +
                      model_->GetEmitProb(model_->emitProbVec[y], begin->rune, MIN_DOUBLE);
      path[y * X] = -1;
    }

    for (size_t x = 1; x < X; x++) {
      for (size_t y = 0; y < Y; y++) {
        const size_t now = x + y * X;
        weight[now] = MIN_DOUBLE;
        // E stays as the back pointer when no predecessor total rises above MIN_DOUBLE.
        path[now] = HMMModel::E;
        const double emitProb =
            model_->GetEmitProb(model_->emitProbVec[y], (begin + x)->rune, MIN_DOUBLE);
        for (size_t preY = 0; preY < Y; preY++) {
          const size_t old = x - 1 + preY * X;
          // Sum in log space: the best weight at the previous rune in preY, the move from preY to
          // y, and this rune's emission under y.
          const double tmp = weight[old] + model_->transProb[preY][y] + emitProb;
          if (tmp > weight[now]) {
            weight[now] = tmp;
            path[now] = int(preY);
          }
        }
      }
    }

    const double endE = weight[X - 1 + HMMModel::E * X];
    const double endS = weight[X - 1 + HMMModel::S * X];
    // A word cannot end inside B or M, so only E and S compete for the last rune; a tie picks E.
    size_t stat = endE >= endS ? HMMModel::E : HMMModel::S;

    status.resize(X);
    // Walks back through the pointers: each rune gets its state, then the state of the rune before
    // it is read from path. At x = 0 the -1 is read, but the loop ends before it is used.
    for (int x = int(X) - 1; x >= 0; x--) {
      status[x] = stat;
      stat = size_t(path[x + stat * X]);
    }
  }

 private:
  // A letter followed by letters and digits.
  static RuneStrArray::const_iterator SequentialLetterRule(RuneStrArray::const_iterator begin,
                                                           RuneStrArray::const_iterator end) {
    // For "ab12x" this takes all five runes. A run that starts with a digit is left to
    // NumbersRule, so "12ab" gives "12" and then "ab".
    if (!IsAsciiLetter(begin->rune)) {
      return begin;
    }
    RuneStrArray::const_iterator it = begin + 1;
    while (it != end && (IsAsciiLetter(it->rune) || IsAsciiDigit(it->rune))) {
      it++;
    }
    return it;
  }

  // A digit followed by digits and points.
  static RuneStrArray::const_iterator NumbersRule(RuneStrArray::const_iterator begin,
                                                  RuneStrArray::const_iterator end) {
    // Takes "3.14" as one word, and also "1.2.3" or "5.", since points are accepted anywhere after
    // the first digit.
    if (!IsAsciiDigit(begin->rune)) {
      return begin;
    }
    RuneStrArray::const_iterator it = begin + 1;
    while (it != end && (IsAsciiDigit(it->rune) || it->rune == '.')) {
      it++;
    }
    return it;
  }

  static bool IsAsciiLetter(Rune x) { return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z'); }
  static bool IsAsciiDigit(Rune x) { return x >= '0' && x <= '9'; }

  // Every rune in state E or S closes a word.
  void InternalCut(RuneStrArray::const_iterator begin, RuneStrArray::const_iterator end,
                   std::vector<WordRange>& res) const {
    std::vector<size_t> status;
    Viterbi(begin, end, status);
    RuneStrArray::const_iterator left = begin;
    for (size_t i = 0; i < status.size(); i++) {
      // For states B E S the words are runes 0..1 and 2. Viterbi ends on E or S, so the last rune
      // always closes a word and every rune lands in exactly one word.
      if (status[i] % 2) {  // E = 1, S = 3
        RuneStrArray::const_iterator right = begin + i + 1;
        res.push_back(WordRange(left, right - 1));
        left = right;
      }
    }
  }

  const HMMModel* model_;
  bool isNeedDestroy_;
};

}  // namespace cppjieba

#endif  // CPPJIEBA_HMM_SEGMENT_HPP
