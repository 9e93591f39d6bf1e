/*
 * Tests cppjieba's UTF-8 decoding into runes with byte and rune positions, the conversion of rune
 * ranges back to words and strings, the segmenter's separator set, and PreFilter, which splits
 * text at separators. The DecodeRunes cases describe a lenient decoder: the lead byte chooses the
 * length and continuation bytes go unchecked, while sequences cut short and the leads 0xF8 and
 * 0xFF fail. BareSegment reaches SegmentBase's separators without any cutting of its own, and
 * Ranges maps each PreFilter range back to its substring by byte offsets, so the cases compare as
 * strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cppjieba/PreFilter.hpp"
#include "cppjieba/SegmentBase.hpp"
#include "cppjieba/Unicode.hpp"
#include "segmenter_fixtures.hpp"

namespace {

using cppjieba::Rune;
using cppjieba::RuneStr;
using cppjieba::RuneStrArray;

// One case: the input bytes, whether decoding succeeds, and for each rune its code point and byte
// length; offsets are checked as running sums of those lengths.
struct DecodeCase {
  const char* name;
  std::string bytes;
  bool ok;
  std::vector<Rune> runes;
  std::vector<uint32_t> lengths;
};

TEST(DecodeRunes, LenientDecoder) {
  // The failing cases expect an empty output, not the runes decoded before the bad byte.
  const std::vector<DecodeCase> cases = {
      {"empty text", "", true, {}, {}},
      {"ascii", "a1", true, {'a', '1'}, {1, 1}},
      {"three-byte character", "\xE4\xBD\xA0", true, {0x4F60}, {3}},
      {"two-byte character", "\xC3\xA9", true, {0xE9}, {2}},
      {"four-byte character", "\xF0\x9F\x98\x80", true, {0x1F600}, {4}},
      {"stray continuation byte leads a pair", "\x80\x41", true, {0x01}, {2}},
      {"0xC0 leads a pair (overlong accepted)", "\xC0\xAF", true, {0x2F}, {2}},
      {"continuations unchecked", "\xE4\x41\x42", true, {0x4042}, {3}},
      {"cut-off three-byte character", "a\xE4\xBD", false, {}, {}},
      {"cut-off two-byte character", "\xC3", false, {}, {}},
      {"cut-off four-byte character", "\xF0\x9F\x98", false, {}, {}},
      {"0xF8 in lead position", "a\xF8\x80\x80\x80\x80", false, {}, {}},
      {"0xFF in lead position", "\xFF", false, {}, {}},
  };
  for (const DecodeCase& c : cases) {
    RuneStrArray runes;
    runes.push_back(RuneStr(9, 9, 9, 9, 9));  // output is emptied first
    EXPECT_EQ(cppjieba::DecodeRunesInString(c.bytes, runes), c.ok) << c.name;
    ASSERT_EQ(runes.size(), c.runes.size()) << c.name;
    uint32_t offset = 0;
    for (size_t i = 0; i < runes.size(); ++i) {
      EXPECT_EQ(runes[i].rune, c.runes[i]) << c.name;
      EXPECT_EQ(runes[i].offset, offset) << c.name;
      EXPECT_EQ(runes[i].len, c.lengths[i]) << c.name;
      // Every rune has unicode_length 1, and its unicode_offset is its index whatever its byte
      // length.
      EXPECT_EQ(runes[i].unicode_offset, i) << c.name;
      EXPECT_EQ(runes[i].unicode_length, 1u) << c.name;
      offset += c.lengths[i];
    }

    // The same cases through the overload that keeps code points only; it too starts with a value,
    // to show it is cleared.
    cppjieba::Unicode unicode;
    unicode.push_back(7);
    EXPECT_EQ(cppjieba::DecodeRunesInString(c.bytes, unicode), c.ok) << c.name;
    EXPECT_EQ(std::vector<Rune>(unicode.begin(), unicode.end()), c.runes) << c.name;
  }
}

TEST(DecodeRunes, ChineseTextStaysInReservedStorage) {
  // Half the byte length is reserved at once; three-byte characters fit.
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "\xE4\xBD\xA0";
  }
  RuneStrArray runes;
  ASSERT_TRUE(cppjieba::DecodeRunesInString(text, runes));
  EXPECT_EQ(runes.size(), 40u);
  // 120 bytes reserve 60 places up front, so the 40 runes never make it grow and the capacity
  // stays 60.
  EXPECT_EQ(runes.capacity(), 60u);
}

TEST(Words, FromRangesAndToStrings) {
  const std::string text = "a中国 b";
  RuneStrArray runes;
  ASSERT_TRUE(cppjieba::DecodeRunesInString(text, runes));
  // Here a range's end is its last rune, not one past it: {1, 2} covers 中国, and equal ends give
  // one-rune words.
  const std::vector<cppjieba::WordRange> ranges = {{runes.begin(), runes.begin()},
                                                   {runes.begin() + 1, runes.begin() + 2},
                                                   {runes.begin() + 3, runes.begin() + 3},
                                                   {runes.begin() + 4, runes.begin() + 4}};
  std::vector<cppjieba::Word> words;
  cppjieba::GetWordsFromWordRanges(text, ranges, words);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[1].word, "中国");
  EXPECT_EQ(words[1].offset, 1u);
  EXPECT_EQ(words[1].unicode_offset, 1u);
  EXPECT_EQ(words[1].unicode_length, 2u);
  // b follows a, two three-byte runes and a blank: byte offset 1 + 6 + 1 = 8, rune offset 4.
  EXPECT_EQ(words[3].offset, 8u);
  EXPECT_EQ(words[3].unicode_offset, 4u);

  // Six stale entries: the output ends with exactly the four words, so it is resized, not just
  // overwritten in front.
  std::vector<std::string> strings = {"x", "y", "z", "w", "surplus", "dropped"};
  cppjieba::GetStringsFromWords(words, strings);
  EXPECT_EQ(strings, (std::vector<std::string>{"a", "中国", " ", "b"}));
}

// A segment with no cut of its own, to reach the separator set.
class BareSegment : public cppjieba::SegmentBase {
 public:
  // Does nothing; only the base class's separator handling is under test.
  void Cut(const std::string&, std::vector<std::string>&) const override {}
};

TEST(SegmentBase, SeparatorsAreBlankTabLineFeedFullwidthCommaAndFullStop) {
  BareSegment segment;
  EXPECT_EQ(segment.GetSeparators(), (std::unordered_set<Rune>{0x20, 0x09, 0x0A, 0xFF0C, 0x3002}));
  // Nine bytes: blank, tab and line feed take one each, and the two fullwidth marks three each.
  EXPECT_EQ(std::string(cppjieba::SPECIAL_SEPARATORS).size(), 9u);
}

TEST(SegmentBase, ResetSeparatorsRefusesUndecodableAndRepeatedRunes) {
  BareSegment segment;
  testing::internal::CaptureStderr();
  // The last byte starts a sequence it never finishes, so the whole reset is refused and the text
  // is logged.
  EXPECT_FALSE(segment.ResetSeparators("ab\xE4"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("SegmentBase.hpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(" ERROR decode ab\xE4 failed\n"), std::string::npos) << log;

  testing::internal::CaptureStderr();
  // A rune given twice also refuses the reset, and the log names that rune.
  EXPECT_FALSE(segment.ResetSeparators("a。b。"));
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" ERROR 。 already exists\n"), std::string::npos) << log;

  // A valid string replaces the whole set rather than adding to it: only '|' remains.
  EXPECT_TRUE(segment.ResetSeparators("|"));
  EXPECT_EQ(segment.GetSeparators(), (std::unordered_set<Rune>{'|'}));
}

std::vector<std::string> Ranges(const std::string& text) {
  BareSegment segment;
  // Unlike WordRange, a PreFilter range ends one past its last rune, hence the end - 1 below.
  cppjieba::PreFilter filter(segment.GetSeparators(), text);
  std::vector<std::string> out;
  while (filter.HasNext()) {
    cppjieba::RuneStrLite range = filter.Next();
    // Every range must hold at least one rune.
    EXPECT_LT(range.begin, range.end);
    const uint32_t begin = range.begin->offset;
    // The byte end is the last rune's offset plus its byte length.
    const uint32_t end = (range.end - 1)->offset + (range.end - 1)->len;
    out.push_back(text.substr(begin, end - begin));
  }
  return out;
}

TEST(PreFilter, EverySeparatorIsARangeOfItsOwn) {
  struct Case {
    std::string text;
    std::vector<std::string> ranges;
  };
  // Each separator is a range of one rune, even beside another separator; text between separators
  // forms one range.
  const std::vector<Case> cases = {
      {"", {}},
      {"中国", {"中国"}},
      {"我们 去", {"我们", " ", "去"}},
      {"，。 \t\n", {"，", "。", " ", "\t", "\n"}},
      {"甲，，乙。", {"甲", "，", "，", "乙", "。"}},
      {" 开头", {" ", "开头"}},
      {"a,b", {"a,b"}},  // ASCII comma is no separator
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ranges(c.text), c.ranges) << c.text;
  }
}

TEST(PreFilter, UndecodableTextGivesNoRangeAndAnError) {
  testing::internal::CaptureStderr();
  // Text ending in a cut-off sequence gives no range at all, not even the decodable 中国 before it.
  EXPECT_TRUE(Ranges("中国\xE4\xBD").empty());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("PreFilter.hpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(" ERROR decode failed. \n"), std::string::npos) << log;
}

}  // namespace
