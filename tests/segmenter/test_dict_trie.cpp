/*
 * Checks how DictTrie turns a main dictionary and a user dictionary, each read through a
 * non-seeking stream, into word weights, statistics and a word graph. Build and Lookup wrap
 * construction and a single exact search, and GraphEnds reduces the Dag cells that Find fills to
 * lists of word end indexes. The tests cover the weight arithmetic, the median and user-weight
 * options, duplicate and undecodable lines, user-line formats and graph limits. They also cover
 * the inputs whose failed checks end the process, matched against stderr through FatalCheck
 * patterns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cppjieba/DictTrie.hpp"
#include "segmenter_fixtures.hpp"

namespace {

using cppjieba::DictTrie;
using cppjieba::DictUnit;
using cppjieba::RuneStrArray;
using segtest::FatalCheck;
using segtest::ResourceStream;

// The returned trie outlives both local streams, so construction has to finish reading them before
// it returns; an empty user string gives no user words.
std::unique_ptr<DictTrie> Build(const std::string& dict, const std::string& user = "") {
  ResourceStream d(dict), u(user);
  return std::unique_ptr<DictTrie>(new DictTrie(d.get(), u.get()));
}

// Decodes the word to runes and asks for an exact entry, so a rune sequence that is only a prefix
// of a word gives nullptr. A decoding failure is recorded as a test failure, but the lookup still
// runs.
const DictUnit* Lookup(const DictTrie& trie, const std::string& word) {
  RuneStrArray runes;
  EXPECT_TRUE(cppjieba::DecodeRunesInString(word, runes));
  return trie.Find(runes.begin(), runes.end());
}

// Frequencies 1, 1 and 2 sum to 4, so the weights are ln 0.25, ln 0.25 and ln 0.5; several tests
// below rely on these numbers.
const char* const kThreeWords = "甲 1 n\n乙 1 v\n丙丁 2 a\n";

// Each weight is ln(frequency / sum): 甲 gets ln(1/4) and 丙丁 ln(2/4). Minimum, maximum and median
// are taken over these weights, and with no option set the default user weight equals the median.
TEST(DictTrie, WeightsAreLogRelativeFrequencies) {
  std::unique_ptr<DictTrie> trie = Build(kThreeWords);
  EXPECT_EQ(trie->GetFreqSum(), 4.0);
  EXPECT_DOUBLE_EQ(Lookup(*trie, "甲")->weight, std::log(0.25));
  EXPECT_DOUBLE_EQ(Lookup(*trie, "乙")->weight, std::log(0.25));
  EXPECT_DOUBLE_EQ(Lookup(*trie, "丙丁")->weight, std::log(0.5));
  EXPECT_EQ(Lookup(*trie, "丙丁")->tag, "a");
  EXPECT_DOUBLE_EQ(trie->GetMinWeight(), std::log(0.25));
  EXPECT_DOUBLE_EQ(trie->GetMaxWeight(), std::log(0.5));
  // n / 2 of three sorted weights: index 1.
  EXPECT_DOUBLE_EQ(trie->GetMedianWeight(), std::log(0.25));
  EXPECT_DOUBLE_EQ(trie->GetUserWordDefaultWeight(), std::log(0.25));
}

// The sum is 10, so the weights are ln 0.1, 0.2, 0.3 and 0.4. After sorting, index 4 / 2 = 2 is ln
// 0.3, the upper middle value rather than the mean of the two middle values.
TEST(DictTrie, MedianOfAnEvenCountIsTheUpperMiddle) {
  std::unique_ptr<DictTrie> trie = Build("甲 1 n\n乙 2 n\n丙 3 n\n丁 4 n\n");
  EXPECT_DOUBLE_EQ(trie->GetMedianWeight(), std::log(0.3));
}

// The option picks the default user weight: Min gives ln 0.25 and Max gives ln 0.5. A value
// outside the named options, cast from 7, also gives the maximum.
TEST(DictTrie, DefaultUserWeightFollowsTheOption) {
  ResourceStream d(kThreeWords), u("");
  DictTrie trie(d.get(), u.get());
  trie.SetStaticWordWeights(DictTrie::WordWeightMin);
  EXPECT_DOUBLE_EQ(trie.GetUserWordDefaultWeight(), std::log(0.25));
  trie.SetStaticWordWeights(DictTrie::WordWeightMax);
  EXPECT_DOUBLE_EQ(trie.GetUserWordDefaultWeight(), std::log(0.5));
  trie.SetStaticWordWeights(DictTrie::UserWordWeightOption(7));
  EXPECT_DOUBLE_EQ(trie.GetUserWordDefaultWeight(), std::log(0.5));
}

// Both 甲 lines add to the sum (1 + 1 + 2 = 4) and both stay among the three static units. The
// lookup finds the later line, with tag x and weight ln(2/4).
TEST(DictTrie, LaterEqualWordWinsAndBothCount) {
  std::unique_ptr<DictTrie> trie = Build("甲 1 n\n乙 1 v\n甲 2 x\n");
  EXPECT_EQ(trie->GetFreqSum(), 4.0);
  EXPECT_EQ(Lookup(*trie, "甲")->tag, "x");
  EXPECT_DOUBLE_EQ(Lookup(*trie, "甲")->weight, std::log(0.5));
  EXPECT_EQ(trie->GetStaticNodeInfos().size(), 3u);
}

// Stderr is captured around construction so the decode ERROR and its source file can be matched;
// the bad line still takes a slot among the static units.
TEST(DictTrie, UndecodableWordKeepsThePreviousLinesFrequencyAndTag) {
  testing::internal::CaptureStderr();
  std::unique_ptr<DictTrie> trie = Build("甲 1 n\nbad\xE4 5 v\n乙 2 a\n");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("DictTrie.hpp:"), std::string::npos);
  EXPECT_NE(log.find(" ERROR Decode bad\xE4 failed.\n"), std::string::npos) << log;
  // The undecodable line's 5 is lost; its record carries line 1's 1 and "n".
  EXPECT_EQ(trie->GetFreqSum(), 4.0);
  // The sum 4 is 1 + 1 + 2: the copied frequency is counted a second time, and 乙's 2 is read
  // normally.
  const std::vector<DictUnit>& units = trie->GetStaticNodeInfos();
  ASSERT_EQ(units.size(), 3u);
  // Index 1 is the undecodable line, between 甲 and 乙.
  EXPECT_TRUE(units[1].word.empty());
  EXPECT_DOUBLE_EQ(units[1].weight, std::log(0.25));
  EXPECT_EQ(units[1].tag, "n");
}

// One user-dictionary line and what the trie should hold afterwards; single_rune says whether the
// word's first rune is flagged as a one-rune user word.
struct UserLineCase {
  const char* name;
  std::string line;
  std::string word;  // "" when the line adds no word
  double weight;
  std::string tag;
  bool single_rune;
};

TEST(DictTrie, UserDictionaryLines) {
  // Main dictionary: frequencies 1, 1, 2 (sum 4, median ln 0.25).
  const double median = std::log(0.25);
  // With a frequency, a user word weighs ln(freq / 4), using the main sum: 10 gives ln 2.5, 3.7
  // truncates to 3 and gives ln 0.75, and 8 gives ln 2. Without a frequency the word takes the
  // median. Only one-rune words set the flag, including 甲, which replaces its main entry.
  const std::vector<UserLineCase> cases = {
      {"word only", "戊己", "戊己", median, "", false},
      {"word and tag", "戊己 nz", "戊己", median, "nz", false},
      {"word, frequency, tag", "戊己 10 nz", "戊己", std::log(10 / 4.0), "nz", false},
      {"fractional frequency truncates", "戊己 3.7 nz", "戊己", std::log(3 / 4.0), "nz", false},
      {"one-rune word", "戊", "戊", median, "", true},
      {"one-rune word with tag", "戊 n", "戊", median, "n", true},
      {"one-rune word with frequency", "戊 8 n", "戊", std::log(2.0), "n", true},
      {"user word overrides the dictionary", "甲 2 zz", "甲", std::log(0.5), "zz", true},
  };
  for (const UserLineCase& c : cases) {
    // Each case builds a fresh trie so an earlier line cannot affect the next one.
    std::unique_ptr<DictTrie> trie = Build(kThreeWords, c.line + "\n");
    const DictUnit* unit = Lookup(*trie, c.word);
    ASSERT_NE(unit, nullptr) << c.name;
    EXPECT_DOUBLE_EQ(unit->weight, c.weight) << c.name;
    EXPECT_EQ(unit->tag, c.tag) << c.name;
    RuneStrArray runes;
    cppjieba::DecodeRunesInString(c.word, runes);
    // For a two-rune word the flag is checked on its first rune and must stay unset.
    EXPECT_EQ(trie->IsUserDictSingleChineseWord(runes[0].rune), c.single_rune) << c.name;
    // User words never move the main dictionary's statistics.
    EXPECT_EQ(trie->GetFreqSum(), 4.0) << c.name;
    EXPECT_DOUBLE_EQ(trie->GetMedianWeight(), median) << c.name;
    EXPECT_DOUBLE_EQ(trie->GetMinWeight(), std::log(0.25)) << c.name;
  }
}

// A newline is appended to each case, so "" becomes one empty line and "\n\n" three. Four fields
// and a leading blank also add no entry for 戊.
TEST(DictTrie, UserLinesThatAddNoWord) {
  const std::vector<std::string> lines = {"戊 1 n extra", " 戊", "\n\n", ""};
  for (const std::string& line : lines) {
    std::unique_ptr<DictTrie> trie = Build(kThreeWords, line + "\n");
    EXPECT_EQ(Lookup(*trie, "戊"), nullptr) << line;
  }
}

// The single-rune flag reflects user words only, so a one-rune main entry leaves it unset.
TEST(DictTrie, MainDictionaryOneRuneWordIsNoUserWord) {
  std::unique_ptr<DictTrie> trie = Build(kThreeWords);
  EXPECT_FALSE(trie->IsUserDictSingleChineseWord(0x7532));  // 甲
}

// The main sum of 8 gives the weights ln 0.125, 0.25 and 0.625, and the median at index 1 is ln
// 0.25. A user frequency that is 0, negative or unparsable falls back to that median, stays finite
// and logs an ERROR naming the word.
TEST(DictTrie, UserFrequencyNotAboveZeroTakesTheMedian) {
  for (const std::string freq : {"0", "-5", "abc"}) {
    testing::internal::CaptureStderr();
    std::unique_ptr<DictTrie> trie = Build("甲 1 n\n乙 2 v\n丙 5 a\n", "戊 " + freq + " n\n");
    const std::string log = testing::internal::GetCapturedStderr();
    const DictUnit* unit = Lookup(*trie, "戊");
    ASSERT_NE(unit, nullptr);
    EXPECT_DOUBLE_EQ(unit->weight, std::log(0.25)) << freq;
    EXPECT_TRUE(std::isfinite(unit->weight));
    EXPECT_NE(log.find(" ERROR user word 戊 has frequency"), std::string::npos) << log;
  }
}

// Runs the graph search over the decoded text and keeps only the end rune index of each candidate
// per start, dropping the entry pointers; max_len caps word length in runes.
std::vector<std::vector<size_t>> GraphEnds(const DictTrie& trie, const std::string& text,
                                           size_t max_len = cppjieba::MAX_WORD_LENGTH) {
  RuneStrArray runes;
  EXPECT_TRUE(cppjieba::DecodeRunesInString(text, runes));
  std::vector<cppjieba::Dag> dags;
  trie.Find(runes.begin(), runes.end(), dags, max_len);
  std::vector<std::vector<size_t>> ends;
  for (const cppjieba::Dag& cell : dags) {
    std::vector<size_t> cell_ends;
    for (const auto& next : cell.nexts) {
      cell_ends.push_back(next.first);
    }
    ends.push_back(cell_ends);
  }
  return ends;
}

// Ends are rune indexes: from 中 at 0, the words 中, 中国 and 中国人 end at 0, 1 and 2, and a cap of 2
// drops the last. The rune 外, which is in no word, still lists itself, so every cell has a pair,
// while empty text gives no cells.
TEST(DictTrie, WordGraphListsWordsShortestFirst) {
  std::unique_ptr<DictTrie> trie =
      Build("中 3 f\n中国 5 ns\n中国人 2 n\n国人 1 n\n人 4 n\n国 2 n\n");
  using Ends = std::vector<std::vector<size_t>>;
  EXPECT_EQ(GraphEnds(*trie, "中国人"), (Ends{{0, 1, 2}, {1, 2}, {2}}));
  EXPECT_EQ(GraphEnds(*trie, "中国人", 2), (Ends{{0, 1}, {1, 2}, {2}}));
  EXPECT_EQ(GraphEnds(*trie, "外中国"), (Ends{{0}, {1, 2}, {2}}));
  EXPECT_TRUE(GraphEnds(*trie, "").empty());

  // Find also records each cell's rune and byte offset; 中 follows one three-byte rune, so its
  // offset is 3.
  RuneStrArray runes;
  cppjieba::DecodeRunesInString("外中", runes);
  std::vector<cppjieba::Dag> dags;
  trie->Find(runes.begin(), runes.end(), dags);
  EXPECT_EQ(dags[0].nexts[0].second, nullptr);  // a rune in no word
  EXPECT_EQ(dags[1].runestr.rune, 0x4E2Du);
  EXPECT_EQ(dags[1].runestr.offset, 3u);
}

// 中 is only a prefix of 中国, yet its cell gets a self pair with a null entry first and the 中国 pair
// second.
TEST(DictTrie, PrefixOnlyRuneGivesAPairWithoutEntry) {
  std::unique_ptr<DictTrie> trie = Build("中国 5 ns\n");
  RuneStrArray runes;
  cppjieba::DecodeRunesInString("中国", runes);
  std::vector<cppjieba::Dag> dags;
  trie->Find(runes.begin(), runes.end(), dags);
  ASSERT_EQ(dags[0].nexts.size(), 2u);
  EXPECT_EQ(dags[0].nexts[0].second, nullptr);
  EXPECT_NE(dags[0].nexts[1].second, nullptr);
  EXPECT_EQ(Lookup(*trie, "中"), nullptr);  // only a prefix
  EXPECT_EQ(Lookup(*trie, "中国人"), nullptr);
}

// w512 is 512 runes of 一 and w513 has one more; the dictionary holds 二 plus w513 (514 runes) and
// w512. Index 0 lists only itself, past the 512-rune limit. From indexes 1 and 2, w512 ends 511
// runes later, at 512 and 513.
TEST(DictTrie, NoWordLongerThan512RunesIsListed) {
  std::string w512, w513;
  for (int i = 0; i < 512; ++i) {
    w512 += "一";
  }
  w513 = w512 + "一";
  std::unique_ptr<DictTrie> trie = Build("二" + w513 + " 1 n\n" + w512 + " 1 n\n");
  const std::vector<std::vector<size_t>> ends = GraphEnds(*trie, "二" + w513);
  EXPECT_EQ(ends[0], (std::vector<size_t>{0}));  // the 514-rune word is never reached
  EXPECT_EQ(ends[1], (std::vector<size_t>{1, 512}));
  EXPECT_EQ(ends[2], (std::vector<size_t>{2, 513}));
}

// Passes if a trie holding one 300000-rune word can be built, searched and destroyed without the
// process failing.
TEST(DictTrie, VeryLongWordIsReleasedWithoutDeepRecursion) {
  std::string word;
  for (int i = 0; i < 300000; ++i) {
    word += "一";
  }
  std::unique_ptr<DictTrie> trie = Build(word + " 1 n\n");
  EXPECT_NE(Lookup(*trie, word), nullptr);
}

// A main dictionary that must end the process, with the regex its FATAL report must match.
struct FatalDictCase {
  const char* name;
  std::string dict;
  std::string report;
};

// Each case runs in a death-test child. Blank lines and doubled blanks fail the field count; the
// blank-line report ends right after "line:" because that line is empty. Zero, negative or
// unparsable frequencies fail the per-word check, while a zero or NaN sum fails the sum check and
// an overflowing one fails the finiteness check. An undecodable first word has no earlier line to
// copy, so its weight check fails.
TEST(DictTrieDeathTest, UnusableDictionariesEndTheProcess) {
  const std::vector<FatalDictCase> cases = {
      {"empty stream", "", FatalCheck("DictTrie.hpp", "sum > 0.0")},
      {"blank line", "甲 1 n\n\n乙 1 n\n",
       FatalCheck("DictTrie.hpp", "buf.size() == DICT_COLUMN_NUM", "split result illegal, line:") +
           "\n"},
      {"two blanks", "甲  1 n\n",
       FatalCheck("DictTrie.hpp", "buf.size() == DICT_COLUMN_NUM",
                  "split result illegal, line:甲  1 n")},
      {"two fields", "甲 1\n",
       FatalCheck("DictTrie.hpp", "buf.size() == DICT_COLUMN_NUM",
                  "split result illegal, line:甲 1")},
      {"frequency 0", "甲 1 n\n乙 0 n\n", FatalCheck("DictTrie.hpp", "node_info.weight > 0.0")},
      {"frequency not a number", "甲 1 n\n乙 x n\n",
       FatalCheck("DictTrie.hpp", "node_info.weight > 0.0")},
      {"negative frequency", "甲 3 n\n乙 -1 n\n",
       FatalCheck("DictTrie.hpp", "node_info.weight > 0.0")},
      {"frequency sum 0", "甲 0 n\n", FatalCheck("DictTrie.hpp", "sum > 0.0")},
      {"infinite frequency", "甲 1 n\n乙 inf n\n",
       FatalCheck("DictTrie.hpp", "std::isfinite(sum)")},
      {"not-a-number frequency", "甲 1 n\n乙 nan n\n", FatalCheck("DictTrie.hpp", "sum > 0.0")},
      {"sum overflows", "甲 1e308 n\n乙 1e308 n\n",
       FatalCheck("DictTrie.hpp", "std::isfinite(sum)")},
      {"undecodable first word", "bad\xE4 5 n\n乙 1 n\n",
       FatalCheck("DictTrie.hpp", "node_info.weight > 0.0")},
  };
  for (const FatalDictCase& c : cases) {
    EXPECT_DEATH(Build(c.dict), c.report) << c.name;
  }
}

}  // namespace
