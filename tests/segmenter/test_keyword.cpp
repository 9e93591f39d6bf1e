/*
 * Checks the IDF and stop-word lists read by the keyword extractor, along with the full, query,
 * HMM and MP segments and the tagger reached through Jieba. Most tests build from the fixture
 * resources with one field replaced. They capture stderr to match reports and compare cuts joined
 * with slashes.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cppjieba/Jieba.hpp"
#include "segmenter_fixtures.hpp"

namespace {

using segtest::FatalCheck;
using segtest::Join;
using segtest::Resources;

// The average divides the sum of parsed values by every line read, skipped lines included. "甲 2, 乙
// 4, 丙 1 2" gives 6 / 3 = 2, a blank line between 6 and 3 gives 9 / 3, and "甲, 乙 3" gives 3 / 2. A
// repeated word adds both values (6 / 2 = 3) but keeps one map entry, and an unparsable value
// counts as 0.
TEST(IdfList, AverageCountsEveryLineRead) {
  struct Case {
    const char* name;
    std::string idf;
    double average;
    size_t words;
    std::string report;  // expected ERROR text, "" for none
  };
  const std::vector<Case> cases = {
      {"plain list", "甲 2\n乙 4\n", 3.0, 2, ""},
      {"three fields are skipped but counted", "甲 2\n乙 4\n丙 1 2\n", 2.0, 2,
       " ERROR line: 丙 1 2, lineno: 2 empty. skipped.\n"},
      {"empty line is skipped but counted", "甲 6\n\n乙 3\n", 3.0, 2,
       " ERROR lineno: 1 empty. skipped.\n"},
      {"value that is not a number counts as 0", "甲 x\n乙 4\n", 2.0, 2, ""},
      {"repeated word adds to the sum, last value stays", "甲 1\n甲 5\n", 3.0, 1, ""},
      {"one field", "甲\n乙 3\n", 1.5, 1, " ERROR line: 甲, lineno: 0 empty. skipped.\n"},
      {"no final line feed", "甲 2", 2.0, 1, ""},
  };
  for (const Case& c : cases) {
    Resources r;
    r.idf = c.idf;
    testing::internal::CaptureStderr();
    std::unique_ptr<cppjieba::Jieba> jieba = r.Build();
    const std::string log = testing::internal::GetCapturedStderr();
    const cppjieba::KeywordExtractor& extractor = jieba->GetKeywordExtractor();
    EXPECT_DOUBLE_EQ(extractor.GetIdfAverage(), c.average) << c.name;
    EXPECT_EQ(extractor.GetIdfMap().size(), c.words) << c.name;
    if (c.report.empty()) {
      EXPECT_EQ(log, "") << c.name;
    } else {
      EXPECT_NE(log.find("KeywordExtractor.hpp:"), std::string::npos) << c.name;
      EXPECT_NE(log.find(c.report), std::string::npos) << c.name << ": " << log;
    }
  }
  // The map keeps the later value of a repeated word.
  Resources r;
  r.idf = "甲 1\n甲 5\n";
  EXPECT_EQ(r.Build()->GetKeywordExtractor().GetIdfMap().at("甲"), 5.0);
}

// Stop words are stored exactly as read: the empty line and the leading blank of " 吗" survive, and
// the repeated 的 collapses in the set.
TEST(StopWords, EveryLineAsRead) {
  Resources r;
  r.stop = "的\n了\n的\n\n 吗\n";
  std::unique_ptr<cppjieba::Jieba> jieba = r.Build();
  EXPECT_EQ(jieba->GetKeywordExtractor().GetStopWords(),
            (std::unordered_set<std::string>{"的", "了", "", " 吗"}));
  r.stop = "\n";
  EXPECT_EQ(r.Build()->GetKeywordExtractor().GetStopWords(), (std::unordered_set<std::string>{""}));
}

// An empty IDF stream fails the line-count check, and a single empty line is skipped and leaves
// the average at 0. Averages of 0 or below fail the average check. Infinite or NaN values fail per
// line, and the report names the line and its zero-based number.
TEST(KeywordResourcesDeathTest, UnusableListsEndTheProcess) {
  struct Case {
    const char* name;
    std::string idf;
    std::string stop;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"empty IDF stream", "", "的\n", FatalCheck("KeywordExtractor.hpp", "lineno")},
      {"only an empty IDF line", "\n", "的\n",
       "lineno: 0 empty\\. skipped\\.\n.*" +
           FatalCheck("KeywordExtractor.hpp", "idfAverage_ > 0.0")},
      {"average 0", "甲 0\n乙 0\n", "的\n",
       FatalCheck("KeywordExtractor.hpp", "idfAverage_ > 0.0")},
      {"negative average", "甲 1\n乙 -3\n", "的\n",
       FatalCheck("KeywordExtractor.hpp", "idfAverage_ > 0.0")},
      {"infinite IDF", "甲 1\n乙 inf\n", "的\n",
       FatalCheck("KeywordExtractor.hpp", "std::isfinite(idf)", "line: 乙 inf, lineno: 1")},
      {"not-a-number IDF", "甲 nan\n", "的\n",
       FatalCheck("KeywordExtractor.hpp", "std::isfinite(idf)", "line: 甲 nan, lineno: 0")},
      {"empty stop-word stream", "甲 1\n", "",
       FatalCheck("KeywordExtractor.hpp", "stopWords_.size()")},
  };
  for (const Case& c : cases) {
    Resources r;
    r.idf = c.idf;
    r.stop = c.stop;
    EXPECT_DEATH(r.Build(), c.report) << c.name;
  }
}

// Each test gets its own segmenter built from the fixture resources.
class OtherSegments : public ::testing::Test {
 protected:
  OtherSegments() : jieba_(Resources().Build()) {}
  std::unique_ptr<cppjieba::Jieba> jieba_;
};

// Full cut lists every dictionary word at each start, in start order. One-rune words appear only
// where no longer word covers the rune, so 中国人 drops 国 and 人, while unknown 甲 and 乙 and a lone 行
// stay.
TEST_F(OtherSegments, FullCutListsEveryWordOfTwoOrMoreRunes) {
  struct Case {
    std::string text;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"中国人", "中国/中国人"},
      {"北京大学生", "北京/北京大学/大学/大学生/学生"},
      {"银行甲乙", "银行/甲/乙"},
      {"甲银行", "甲/银行"},
      {"行", "行"},
      {"我们，去", "我们/，/去"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    jieba_->GetFullSegment().Cut(c.text, words);
    EXPECT_EQ(Join(words), c.words) << c.text;
  }
}

// Query cut emits the two-rune dictionary words inside a longer word before the word itself; a
// word of two runes stands alone.
TEST_F(OtherSegments, QueryCutListsSubWordsBeforeTheWord) {
  struct Case {
    std::string text;
    std::string words;
  };
  const std::vector<Case> cases = {
      // 北京大学: 北京 and 大学 (two runes); 北京大 is no word.
      {"北京大学", "北京/大学/北京大学"},
      {"中国人", "中国/中国人"},
      {"银行", "银行"},
      {"我们去", "我们/去"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    jieba_->GetQuerySegment().Cut(c.text, words);
    EXPECT_EQ(Join(words), c.words) << c.text;
  }
}

// With the user dictionary emptied, the two-rune 甲乙 comes before the three-rune 乙丙丁, and the whole
// word comes last.
TEST(QueryCut, ThreeRuneSubWordsFollowTwoRuneOnes) {
  Resources r;
  r.dict = "甲乙丙丁 50 n\n甲乙 10 n\n乙丙丁 10 n\n戊 1 n\n";
  r.user = "";
  std::vector<std::string> words;
  r.Build()->GetQuerySegment().Cut("甲乙丙丁", words);
  EXPECT_EQ(Join(words), "甲乙/乙丙丁/甲乙丙丁");
}

// HMM cut groups 甲乙 and keeps abc whole. MP cut leaves the unknown 甲 and 乙 and each letter of abc
// as single runes.
TEST_F(OtherSegments, HmmAndMpTextCuts) {
  std::vector<std::string> words;
  jieba_->GetHMMSegment().Cut("甲乙丙，abc", words);
  EXPECT_EQ(Join(words), "甲乙/丙/，/abc");
  jieba_->GetMPSegment().Cut("我们甲乙，abc", words);
  EXPECT_EQ(Join(words), "我们/甲/乙/，/a/b/c");
}

// Tag appends to the vector and keeps the pair already in it. Dictionary words bring their own
// tags, and 甲乙, grouped by the HMM, gets x. Tagging empty text returns false.
TEST_F(OtherSegments, TagsFromTheDictionaryOrByRule) {
  std::vector<std::pair<std::string, std::string>> tags = {{"kept", "k"}};
  EXPECT_TRUE(jieba_->GetMixSegment().Tag("我们去银行甲乙", tags));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"kept", "k"}, {"我们", "r"}, {"去", "v"}, {"银行", "n"}, {"甲乙", "x"}};
  EXPECT_EQ(tags, expected);

  std::vector<std::pair<std::string, std::string>> mp_tags;
  EXPECT_TRUE(jieba_->GetMPSegment().Tag("中国人", mp_tags));
  EXPECT_EQ(mp_tags, (std::vector<std::pair<std::string, std::string>>{{"中国人", "n"}}));

  std::vector<std::pair<std::string, std::string>> none;
  EXPECT_FALSE(jieba_->GetMixSegment().Tag("", none));
}

// Untagged words are classed by their ASCII runes: a digit first gives m, a letter gives eng, and
// no ASCII rune gives x. One-rune words get x without any look, and a user word takes its own tag,
// or x without one. An undecodable byte logs a Decode ERROR and also gets x.
TEST_F(OtherSegments, UntaggedWordRules) {
  cppjieba::PosTagger tagger;
  struct Case {
    std::string word;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {"甲5", "m"},    // one Chinese character and one digit
      {"a甲", "eng"},  // a letter and a Chinese character
      {"甲", "x"},     // one rune: nothing is looked at
      {"5", "x"},
      {"甲乙丙", "x"},  // no ASCII rune: the look stops at the word's end
      {"甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥", "x"},
      {"12ab", "m"},  // only the first n / 2 = 2 ASCII runes are looked at
      {"1a2b", "eng"},
      {"丙丁", "n"},    // user word with a tag
      {"北京人", "x"},  // user word without a tag
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tagger.LookupTag(c.word, jieba_->GetMixSegment()), c.tag) << c.word;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(tagger.LookupTag("\xE4", jieba_->GetMixSegment()), "x");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("PosTagger.hpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(" ERROR Decode failed.\n"), std::string::npos) << log;
}

}  // namespace
