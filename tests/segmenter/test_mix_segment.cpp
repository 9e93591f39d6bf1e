/*
 * Tests cppjieba's mixed segmenter, built from the small test resources, through the cut used for
 * synthesis, the virtual and forwarding cuts, the cut without the HMM and the cut that reports
 * offsets. The MixCut fixture builds one Jieba per test and joins words with slashes, so each case
 * compares as one string. Later tests change the dictionary or the user words in a Resources
 * before Build. The MPCut tests set word weights so that the maximum-probability cut is decided by
 * the log sums their comments trace.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cppjieba/Jieba.hpp"
#include "segmenter_fixtures.hpp"

namespace {

using segtest::Join;
using segtest::Resources;

struct CutCase {
  const char* name;
  std::string text;
  std::string words;
};

class MixCut : public ::testing::Test {
 protected:
  // Each test gets a freshly built segmenter from the default resources, so no state carries from
  // one test to the next.
  MixCut() : jieba_(Resources().Build()) {}
  std::string Cut(const std::string& text) const {
    // Words are joined with "/", so the empty text gives the empty string and a dropped word shows
    // as a missing piece.
    return Join(segtest::CutForSynthesis(*jieba_, text));
  }
  std::unique_ptr<cppjieba::Jieba> jieba_;
};

TEST_F(MixCut, WordsOfTheSmallDictionary) {
  // Separator runes such as blank, tab and line feed come out as words of their own, one per rune
  // even when they are adjacent.
  const std::vector<CutCase> cases = {
      {"empty text", "", ""},
      {"dictionary words", "我们去银行", "我们/去/银行"},
      {"the longest likely word", "中国人", "中国人"},
      {"most probable, not longest", "北京大学生", "北京/大学生"},
      {"words inside other words", "行走", "行走"},
      {"separators only", "，。 \t\n", "，/。/ /\t/\n"},
      {"two separators in a row", "我们，，去", "我们/，/，/去"},
      {"blank between words", "银行 行走", "银行/ /行走"},
      {"fullwidth comma and stop", "银行，行走。", "银行/，/行走/。"},
      {"unknown run goes to the HMM", "我们甲乙丙", "我们/甲乙/丙"},
      {"HMM joins three unknown runes", "甲丁乙的", "甲丁乙/的"},
      {"ASCII letters and digits", "abc123中国", "abc123/中国"},
      {"digits then letters", "123abc", "123/abc"},
      {"decimal number", "3.14的", "3.14/的"},
      {"letter point letter", "a.b", "a/./b"},
      {"ASCII punctuation splits a run", "甲乙,甲乙", "甲乙/,/甲乙"},
      {"user word from the user dictionary", "北京人", "北京人"},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(Cut(c.text), c.words) << c.name;
  }
}

TEST_F(MixCut, WordsConcatenateBackToTheText) {
  const std::string text = "我们去银行，行走。 abc 12.5甲乙丙丁戊\t中国人\n北京大学生了的 ，x";
  // Every word is non-empty and the words concatenate back to the text, so the cut neither drops
  // nor repeats a byte of separators, blanks, ASCII runs or unknown runes.
  const std::vector<std::string> words = segtest::CutForSynthesis(*jieba_, text);
  std::string joined;
  for (const std::string& w : words) {
    EXPECT_FALSE(w.empty());
    joined += w;
  }
  EXPECT_EQ(joined, text);
}

TEST_F(MixCut, UndecodableTextGivesAnEmptyListAndAnError) {
  // Each tail starts a multi-byte sequence and stops short, so decoding the whole text fails
  // although it begins with valid text.
  for (const std::string tail : {"\xC3", "\xE4\xBD", "\xF0\x9F\x98"}) {
    testing::internal::CaptureStderr();
    const std::vector<std::string> words = segtest::CutForSynthesis(*jieba_, "我们" + tail);
    const std::string log = testing::internal::GetCapturedStderr();
    // A decode failure gives no words at all, not the words found before the bad bytes.
    EXPECT_TRUE(words.empty());
    EXPECT_NE(log.find(" ERROR decode failed. \n"), std::string::npos) << log;
  }
}

TEST_F(MixCut, VirtualCutAndForwardingCutMatchTheSynthesisCut) {
  const std::string text = "我们去银行，甲乙丙 abc。";
  std::vector<std::string> virtual_cut = {"stale"};
  // Calling through a SegmentBase reference reaches the virtual Cut; the output is seeded with
  // "stale" to show it is replaced.
  const cppjieba::SegmentBase& base = jieba_->GetMixSegment();
  base.Cut(text, virtual_cut);
  EXPECT_EQ(virtual_cut, segtest::CutForSynthesis(*jieba_, text));
  std::vector<std::string> forwarded;
  jieba_->Cut(text, forwarded);
  EXPECT_EQ(forwarded, virtual_cut);
}

TEST_F(MixCut, WithoutHmmUnknownRunesStaySingle) {
  std::vector<std::string> words;
  // false turns the HMM off, so each unknown rune stays a word of its own.
  jieba_->GetMixSegment().Cut("我们甲乙丙", words, false);
  EXPECT_EQ(Join(words), "我们/甲/乙/丙");
}

TEST_F(MixCut, WordOutputCarriesOffsets) {
  std::vector<cppjieba::Word> words;
  // offset counts bytes and unicode_offset counts runes; the one-byte "a" makes both 1 here, and
  // unicode_length 2 is the word's rune count.
  jieba_->GetMixSegment().Cut("a我们", words, true);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].word, "我们");
  EXPECT_EQ(words[1].offset, 1u);
  EXPECT_EQ(words[1].unicode_offset, 1u);
  EXPECT_EQ(words[1].unicode_length, 2u);
}

TEST(MixCutUserWords, OneRuneUserWordStaysAloneBetweenSingles) {
  Resources plain;
  // An empty user dictionary, so nothing marks 乙 as a word.
  plain.user = "";
  // 甲 and 乙 are unknown to the dictionary, so the HMM joins them...
  EXPECT_EQ(Join(segtest::CutForSynthesis(*plain.Build(), "甲乙")), "甲乙");
  // ...unless 乙 is a one-rune user word, which is never re-cut.
  Resources with_user;
  with_user.user = "乙\n";
  EXPECT_EQ(Join(segtest::CutForSynthesis(*with_user.Build(), "甲乙丙")), "甲/乙/丙");
}

TEST(MixCutUserWords, DictionaryOneRuneWordsAreReCutTogether) {
  Resources r;
  // Only one-rune entries, so the dictionary cut of 银行 gives two singles, which the mixed cut
  // passes on to the HMM.
  r.dict = "银 10 n\n行 10 v\n走 10 v\n其 10 r\n";
  // 银 B and 行 E in the model: the HMM joins the two dictionary singles.
  EXPECT_EQ(Join(segtest::CutForSynthesis(*r.Build(), "银行")), "银行");
}

TEST(MPCut, TieGoesToTheShortestWord) {
  Resources r;
  // ln(1/16) = 2 ln(1/4): "甲乙" and "甲" + "乙" reach the same total.
  r.dict = "甲 1 n\n乙 1 n\n甲乙 0.25 n\n丙 1.75 n\n";
  // Weights total 4, so 甲 and 乙 each have probability 1/4 and 甲乙 1/16; the assertion confirms the
  // tie is exact in double, so the cut below is decided by the tie rule and not by rounding.
  ASSERT_EQ(std::log(0.0625), 2 * std::log(0.25));
  std::unique_ptr<cppjieba::Jieba> jieba = r.Build();
  std::vector<std::string> words;
  jieba->GetMPSegment().Cut("甲乙", words);
  EXPECT_EQ(Join(words), "甲/乙");

  // The total stays 4, so 甲乙 now has ln(0.065), above 2 ln(0.25) = ln(0.0625), and the single word
  // wins.
  r.dict = "甲 1 n\n乙 1 n\n甲乙 0.26 n\n丙 1.74 n\n";
  jieba = r.Build();
  // The same vector is reused; the expected single word shows Cut replaces what it held.
  jieba->GetMPSegment().Cut("甲乙", words);
  EXPECT_EQ(Join(words), "甲乙");
}

TEST(MPCut, UnknownRuneCountsWithTheMinimumWeight) {
  // Text 甲乙丙 with 丙 unknown: 甲乙 + 丙 against 甲 + 乙丙. The unknown
  // rune weighs the minimum, ln(1/100) here: neither 0 nor the floor.
  struct Case {
    const char* name;
    std::string dict;
    std::string words;
  };
  // Both dictionaries total 100 and 己, with 1, is the lightest entry, giving the minimum ln(0.01);
  // 庚 only brings the total to 100.
  const std::vector<Case> cases = {
      // ln .40 + ln .01 = -5.52 beats ln .02 + ln .02 = -7.82.
      {"unknown pays the minimum", "甲乙 40 n\n甲 2 n\n乙丙 2 n\n己 1 n\n庚 55 n\n", "甲乙/丙"},
      // ln .40 + ln .01 = -5.52 loses to ln .10 + ln .10 = -4.61.
      {"minimum is a real penalty", "甲乙 40 n\n甲 10 n\n乙丙 10 n\n己 1 n\n庚 39 n\n", "甲/乙丙"},
  };
  for (const Case& c : cases) {
    Resources r;
    r.dict = c.dict;
    std::unique_ptr<cppjieba::Jieba> jieba = r.Build();
    // The minimum is checked first, so a failing case points at the weight rule rather than at the
    // cut.
    ASSERT_DOUBLE_EQ(jieba->GetDictTrie()->GetMinWeight(), std::log(0.01)) << c.name;
    std::vector<std::string> words;
    jieba->GetMPSegment().Cut("甲乙丙", words);
    EXPECT_EQ(Join(words), c.words) << c.name;
  }
}

TEST(MPCut, MaximumWordLengthLimitsTheGraph) {
  std::unique_ptr<cppjieba::Jieba> jieba = Resources().Build();
  std::vector<std::string> words;
  // A maximum length of 2 leaves out the four-rune word, so the cut falls back to two two-rune
  // words.
  jieba->GetMPSegment().Cut("北京大学", words, 2);
  EXPECT_EQ(Join(words), "北京/大学");
  jieba->GetMPSegment().Cut("北京大学", words);
  EXPECT_EQ(Join(words), "北京大学");
}

}  // namespace
