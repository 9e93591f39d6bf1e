/*
 * Tests HMMModel loading and HMMSegment cutting with the four-state model kHmm. Load reads a model
 * from a non-seeking stream. HMMCut wraps a segment over that model and exposes both the Viterbi
 * state sequence and the joined words, so state choices can be checked next to the words they
 * produce. Death tests pin down which check fails for each malformed model.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cppjieba/HMMModel.hpp"
#include "cppjieba/HMMSegment.hpp"
#include "segmenter_fixtures.hpp"

namespace {

using cppjieba::HMMModel;
using cppjieba::HMMSegment;
using cppjieba::RuneStrArray;
using segtest::FatalCheck;
using segtest::ResourceStream;

// The stream is destroyed when Load returns, so the model must be fully read by then.
std::unique_ptr<HMMModel> Load(const std::string& text) {
  ResourceStream s(text);
  return std::unique_ptr<HMMModel>(new HMMModel(s.get()));
}

// Lines starting with #, even when indented, and blank lines are skipped. emitProbVec points at
// the four per-state maps, and GetEmitProb returns the given default for a rune missing from a
// map.
TEST(HMMModel, ReadsNineContentLinesSkippingCommentsAndBlanks) {
  std::unique_ptr<HMMModel> model = Load(segtest::kHmm);
  EXPECT_EQ(model->startProb[HMMModel::B], -0.5);
  EXPECT_EQ(model->startProb[HMMModel::E], -3.14e100);
  EXPECT_EQ(model->startProb[HMMModel::S], -1.0);
  EXPECT_EQ(model->transProb[HMMModel::B][HMMModel::E], -0.5);
  EXPECT_EQ(model->transProb[HMMModel::M][HMMModel::M], -1.0);
  EXPECT_EQ(model->transProb[HMMModel::S][HMMModel::B], -0.7);
  EXPECT_EQ(model->emitProbB.at(0x7532), -0.5);  // 甲
  EXPECT_EQ(model->emitProbS.at(0x620A), -0.5);  // 戊
  EXPECT_EQ(model->emitProbVec[HMMModel::M], &model->emitProbM);
  EXPECT_EQ(model->GetEmitProb(&model->emitProbM, 0x4E00, -3.14e100), -3.14e100);
}

// Spaces, tabs and the carriage return are trimmed before splitting, so the first line still gives
// four values and S starts at 4. Reading stops after the ninth content line, so the last line is
// never parsed.
TEST(HMMModel, TrimsLinesAndIgnoresWhatFollowsTheNinthLine) {
  const std::string text =
      "  1 2 3 4 \t\r\n"
      "\t# indented comment\n"
      "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n"
      "甲:1\n乙:2\n丙:3\n丁:4,丁:5,\n"
      "this line is never parsed\n";
  std::unique_ptr<HMMModel> model = Load(text);
  EXPECT_EQ(model->startProb[HMMModel::S], 4.0);
  EXPECT_EQ(model->emitProbS.size(), 1u);       // trailing comma adds no pair
  EXPECT_EQ(model->emitProbS.at(0x4E01), 5.0);  // later pair replaces
}

// LoadEmitProb parses one comma-separated list of rune:value pairs. An empty line fails silently.
// Extra colons or an empty pair between commas log "emitProb illegal". A key that is not exactly
// one rune, including one with a trailing blank or an empty key, logs "TransCode failed".
TEST(HMMModel, LoadEmitProbReportsBadPairs) {
  std::unique_ptr<HMMModel> model = Load(segtest::kHmm);
  cppjieba::EmitProbMap map;
  struct Case {
    std::string line;
    bool ok;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"", false, ""},
      {"甲:1,乙:2", true, ""},
      {"甲:1:2", false, " ERROR emitProb illegal.\n"},
      {"甲:1,,乙:2", false, " ERROR emitProb illegal.\n"},
      {"甲乙:1", false, " ERROR TransCode failed.\n"},
      {"甲 :1", false, " ERROR TransCode failed.\n"},
      {":1", false, " ERROR TransCode failed.\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(model->LoadEmitProb(c.line, map), c.ok) << c.line;
    const std::string log = testing::internal::GetCapturedStderr();
    // Silent cases need an empty stderr, so any stray message also fails them.
    if (c.report.empty()) {
      EXPECT_EQ(log, "") << c.line;
    } else {
      EXPECT_NE(log.find("HMMModel.hpp:"), std::string::npos) << c.line;
      EXPECT_NE(log.find(c.report), std::string::npos) << c.line << ": " << log;
    }
  }
}

// Four valid transition rows of zeros, reused so that each case breaks exactly one other line.
const char* const kTransitions = "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n";

// Too few lines fail the line read, and a row without exactly four fields fails the status-count
// check. A bad emission line fails the LoadEmitProb check named for its state's map; the two-colon
// and two-character patterns also require the ERROR logged just before.
TEST(HMMModelDeathTest, MalformedModelsEndTheProcess) {
  struct Case {
    const char* name;
    std::string text;
    std::string report;
  };
  const std::string emissions = "甲:1\n甲:1\n甲:1\n甲:1\n";
  const std::vector<Case> cases = {
      {"empty stream", "", FatalCheck("HMMModel.hpp", "GetLine(ifile, line)")},
      {"start line of three", "1 2 3\n" + std::string(kTransitions) + emissions,
       FatalCheck("HMMModel.hpp", "tmp.size() == STATUS_SUM")},
      {"two blanks in the start line", "1  2 3 4\n" + std::string(kTransitions) + emissions,
       FatalCheck("HMMModel.hpp", "tmp.size() == STATUS_SUM")},
      {"transition row of five", "1 2 3 4\n0 0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n" + emissions,
       FatalCheck("HMMModel.hpp", "tmp.size() == STATUS_SUM")},
      {"missing transition row", "1 2 3 4\n0 0 0 0\n",
       FatalCheck("HMMModel.hpp", "GetLine(ifile, line)")},
      {"ends after the transitions", "1 2 3 4\n" + std::string(kTransitions),
       FatalCheck("HMMModel.hpp", "GetLine(ifile, line)")},
      {"missing S emissions", "1 2 3 4\n" + std::string(kTransitions) + "甲:1\n甲:1\n甲:1\n",
       FatalCheck("HMMModel.hpp", "GetLine(ifile, line)")},
      {"two colons", "1 2 3 4\n" + std::string(kTransitions) + "甲:1:2\n甲:1\n甲:1\n甲:1\n",
       "emitProb illegal\\.\n.*" + FatalCheck("HMMModel.hpp", "LoadEmitProb(line, emitProbB)")},
      {"two characters", "1 2 3 4\n" + std::string(kTransitions) + "甲:1\n甲:1\n甲乙:1\n甲:1\n",
       "TransCode failed\\.\n.*" + FatalCheck("HMMModel.hpp", "LoadEmitProb(line, emitProbM)")},
      {"double comma", "1 2 3 4\n" + std::string(kTransitions) + "甲:1\n甲:1,,乙:2\n甲:1\n甲:1\n",
       FatalCheck("HMMModel.hpp", "LoadEmitProb(line, emitProbE)")},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(Load(c.text), c.report) << c.name;
  }
}

// Every test gets a fresh model. segment_ is given model_.get(), and declaration order makes
// model_ exist before segment_ and outlive it.
class HMMCut : public ::testing::Test {
 protected:
  HMMCut() : model_(Load(segtest::kHmm)), segment_(model_.get()) {}

  std::string Cut(const std::string& text) const {
    RuneStrArray runes;
    EXPECT_TRUE(cppjieba::DecodeRunesInString(text, runes));
    std::vector<cppjieba::WordRange> ranges;
    segment_.Cut(runes.begin(), runes.end(), ranges);
    std::vector<cppjieba::Word> words;
    cppjieba::GetWordsFromWordRanges(text, ranges, words);
    std::vector<std::string> strings;
    cppjieba::GetStringsFromWords(words, strings);
    return segtest::Join(strings);
  }

  // Returns the raw Viterbi state index per rune, without turning states into words.
  std::vector<size_t> States(const std::string& text) const {
    RuneStrArray runes;
    EXPECT_TRUE(cppjieba::DecodeRunesInString(text, runes));
    std::vector<size_t> status;
    segment_.Viterbi(runes.begin(), runes.end(), status);
    return status;
  }

  std::unique_ptr<HMMModel> model_;
  HMMSegment segment_;
};

// In kHmm, B and M may move only to E or M, and E and S only to B or S. A run therefore pairs
// every B with a later E, and 丙 after 乙 is S.
TEST_F(HMMCut, ViterbiStates) {
  const size_t B = HMMModel::B, E = HMMModel::E, M = HMMModel::M, S = HMMModel::S;
  struct Case {
    std::string text;
    std::vector<size_t> states;
  };
  const std::vector<Case> cases = {
      {"甲乙", {B, E}},
      {"甲丁乙", {B, M, E}},
      {"甲丁丁乙丙", {B, M, M, E, S}},
      {"丙甲乙", {S, B, E}},
      // The run cannot end in B: the last rune falls back to E or S.
      {"丙甲", {S, S}},
      // 一 has no emission anywhere: every total stays at the floor, each
      // predecessor stays E, and the rune before it ends a word.
      {"甲乙一丙", {B, E, E, E}},
      {"一", {S}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(States(c.text), c.states) << c.text;
  }
}

// Unlike kHmm, every move is allowed here, so nothing stops B from following B.
TEST(HMMTies, EarliestPredecessorAndEndInEWinTies) {
  // Every start, move and emission weighs 0: all totals tie. The first
  // predecessor in B E M S order is kept, and the run ends in E.
  std::unique_ptr<HMMModel> model = Load(
      "0 0 0 0\n"
      "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n一:0\n一:0\n一:0\n一:0\n");
  HMMSegment segment(model.get());
  RuneStrArray runes;
  ASSERT_TRUE(cppjieba::DecodeRunesInString("一一一", runes));
  std::vector<size_t> status;
  segment.Viterbi(runes.begin(), runes.end(), status);
  EXPECT_EQ(status, (std::vector<size_t>{HMMModel::B, HMMModel::B, HMMModel::E}));
}

// Chinese runs are cut by Viterbi states, while ASCII is grouped by rule. A letter-led run takes
// digits (abc123, A1b2), and a digit run takes a dot (3.14, 2.) but stops at a letter. A dot after
// a letter stands alone. Blanks, commas and other symbols are single words, and runes with no
// emission, 一二三, become one-rune words.
TEST_F(HMMCut, WordsOfARange) {
  struct Case {
    std::string text;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"甲乙丙", "甲乙/丙"},
      {"甲丁乙", "甲丁乙"},
      {"丙", "丙"},
      {"甲", "甲"},  // one rune is one word whatever its state
      {"甲乙一丙", "甲乙/一/丙"},
      {"一二三", "一/二/三"},
      {"abc123", "abc123"},
      {"123abc", "123/abc"},
      {"3.14", "3.14"},
      {"2.", "2."},
      {"a.b", "a/./b"},
      {"A1b2", "A1b2"},
      {"甲乙 甲乙", "甲乙/ /甲乙"},
      {"甲乙,丙", "甲乙/,/丙"},
      {"x甲乙", "x/甲乙"},
      {"甲乙x", "甲乙/x"},
      {"!?", "!/?"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cut(c.text), c.words) << c.text;
  }
}

// The text-level Cut first breaks at the full-width comma and the newline, which become words of
// their own, then cuts each piece.
TEST_F(HMMCut, TextLevelCutSplitsAtSeparatorsFirst) {
  std::vector<std::string> words;
  segment_.Cut("甲乙，丙\n甲丁乙", words);
  EXPECT_EQ(segtest::Join(words), "甲乙/，/丙/\n/甲丁乙");
}

}  // namespace
