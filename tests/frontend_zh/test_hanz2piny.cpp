/*
 * Tests Hanz2Piny on one UTF-16 unit at a time: the hanzi range, byte-order-mark and UTF-8 checks
 * on strings and files, the bounded file reader, and reading lookup per unit and per UTF-8 text.
 * It then walks the whole reading table from 0x4E00 to 0x9FA5 and holds each reading against the
 * syllable table of pinyinmap, so a reading the converter could not speak is caught here. The
 * Utf8File fixture writes test bytes to one temporary file per process before each file check.
 * Every test builds its own converter, and no state passes between tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "Hanz2Piny.h"
#include "pinyinmap.h"

namespace {

typedef std::vector<std::string> Readings;

// Both ends of 0x4E00..0x9FA5 count as hanzi and the unit just outside each end does not. A lone
// high surrogate such as 0xD83D is refused as well.
TEST(Hanz2Piny, HanziRangeIsInclusive) {
  const Hanz2Piny hanzi;
  const struct {
    unsigned short unit;
    bool hanzi;
  } cases[] = {{0x4DFF, false}, {0x4E00, true}, {0x9FA5, true},
               {0x9FA6, false}, {'1', false},   {0xD83D, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(hanzi.isHanziUnicode(c.unit), c.hanzi) << std::hex << c.unit;
  }
}

// Only the three exact bytes at offset 0 count. A string too short, with a wrong third byte, or
// with the mark later on gives false.
TEST(Hanz2Piny, ByteOrderMarkOnlyAtTheStart) {
  const Hanz2Piny hanzi;
  const struct {
    std::string s;
    bool bom;
  } cases[] = {{"", false},
               {"\xEF\xBB", false},
               {"\xEF\xBB\xBE", false},
               {"a\xEF\xBB\xBF", false},
               {"\xEF\xBB\xBF", true},
               {"\xEF\xBB\xBF\xE4\xBA\xBA", true}};
  for (const auto& c : cases) EXPECT_EQ(hanzi.isStartWithBom(c.s), c.bom);
}

// Each rejected case breaks one rule: a code point above the maximum, an overlong form, a
// surrogate, a continuation byte with no lead, a lead byte beyond four-byte forms, or a sequence
// cut off by the end.
TEST(Hanz2Piny, Utf8ValidityFollowsRfc3629) {
  const Hanz2Piny hanzi;
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "abc", true},
      {"hanzi", "\xE4\xBA\xBA", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"overlong two", "\xC0\x80", false},
      {"overlong three", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"lone continuation", "\x80", false},
      {"F8 lead", "\xF8\x88\x80\x80\x80", false},
      {"cut short", "\xE4\xB8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hanzi.isUtf8(c.bytes), c.valid) << c.name;
}

// Several readings of one unit come back as one string joined by commas, while a unit read as two
// syllables gives two strings. Without tones, only the first reading of each string is kept and
// its tone digit is dropped, so "xing2,hang2" becomes "xing". An empty table entry gives {""}, and
// a unit outside the hanzi range gives an empty vector.
TEST(Hanz2Piny, ReadingsOfOneUnit) {
  const Hanz2Piny hanzi;
  const struct {
    unsigned short unit;
    bool tones;
    Readings readings;
  } cases[] = {
      {0x4E00, true, {"yi1"}},
      {0x884C, true, {"xing2,hang2"}},
      {0x884C, false, {"xing"}},
      {0x5159, true, {"shi2", "ke4"}},
      {0x5159, false, {"shi", "ke"}},
      {0x55E7, true, {""}},
      {0x4E06, true, {"xx5"}},
      {0x5415, true, {"lu:3"}},
      {0x5442, true, {"lv3"}},
      {0x0041, true, {}},
      {0x9FA6, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hanzi.toPinyinFromUnicode(c.unit, c.tones), c.readings)
        << std::hex << c.unit << " tones " << c.tones;
  }
}

// Each pair holds whether the piece is hanzi and its readings. An ASCII digit goes through
// initNumMap to its numeral and is read as hanzi, so "1" gives yi1. Other characters become the
// "-" substitute, or stay as they are when substitution is off. A code point above U+FFFF stays
// whole as one piece. A truncated sequence turns the whole result into a single empty non-hanzi
// piece, so the hanzi before it is lost too.
TEST(Hanz2Piny, PinyinListOfAText) {
  const Hanz2Piny hanzi;
  const struct {
    const char* name;
    std::string text;
    bool substitute;
    Hanz2Piny::PinyinList expected;
  } cases[] = {
      {"hanzi, digit and letter",
       "\xE8\xA1\x8C"
       "1a",
       true,
       {{true, {"xing2,hang2"}}, {true, {"yi1"}}, {false, {"-"}}}},
      {"letter kept without substitute",
       "\xE8\xA1\x8C"
       "1a",
       false,
       {{true, {"xing2,hang2"}}, {true, {"yi1"}}, {false, {"a"}}}},
      {"above U+FFFF", "\xF0\x9F\x98\x80", false, {{false, {"\xF0\x9F\x98\x80"}}}},
      {"full-width digit is no digit", "\xEF\xBC\x91", true, {{false, {"-"}}}},
      {"truncated sequence", "\xE4\xBA\xBA\xE4\xB8", true, {{false, {}}}},
      {"empty", "", true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hanzi.toPinyinFromUtf8(c.text, initNumMap(), true, c.substitute, "-"), c.expected)
        << c.name;
  }
}

class Utf8File : public ::testing::Test {
 protected:
  // Binary mode writes the bytes unchanged. The temporary stream is destroyed at the end of the
  // statement, which flushes and closes the file before the path is returned. Every call in a
  // process reuses one path, so each write replaces the previous case.
  std::string write(const std::string& bytes) {
    // One file per process: ctest runs the cases in parallel.
    const std::string path =
        ::testing::TempDir() + "zh_utf8_file_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

// Empty and whitespace-only files pass, and a leading byte-order mark is accepted.
TEST_F(Utf8File, ChecksEveryByte) {
  const Hanz2Piny hanzi;
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"whitespace only", " \t\n\v\f\r", true},
      {"text", "\xEF\xBB\xBF\xE4\xBD\xA0\xE5\xA5\xBD\n", true},
      {"overlong", "\xC0\x80", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"truncated at the end", "ab\xE4\xB8", false},
      // Whitespace does not join the halves of a sequence.
      {"sequence split by a line feed", "\xE4\n\xB8\xAD", false},
      {"sequence split by a blank", "\xC3 \xA9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hanzi.isUtf8File(write(c.bytes)), c.valid) << c.name;
  }
}

TEST_F(Utf8File, WhatCannotBeReadAsAFileIsRefused) {
  EXPECT_FALSE(Hanz2Piny().isUtf8File(::testing::TempDir() + "no/such/file"));
  EXPECT_FALSE(Hanz2Piny().isUtf8File(::testing::TempDir()));
}

// The bytes come back exactly as written, including the byte-order mark, the carriage return and
// the tab.
TEST_F(Utf8File, ReadKeepsTheBytesWhitespaceIncluded) {
  const std::string bytes = "\xEF\xBB\xBF\xE4\xBD\xA0 \r\n\t\xE5\xA5\xBD\n";
  std::string read;
  EXPECT_TRUE(Hanz2Piny().readUtf8File(write(bytes), read));
  EXPECT_EQ(read, bytes);
}

// A file of exactly max_bytes is read, while one byte more is refused. The size check holds even
// after a refusal, so a failed read never leaves more than the bound in the output.
TEST_F(Utf8File, ReadStopsPastTheBound) {
  const std::string path = write("0123456789");
  const struct {
    const char* name;
    std::string path;
    size_t max_bytes;
    bool read;
  } cases[] = {
      {"a file of the bound", path, 10, true},
      {"a file a byte longer", path, 9, false},
      // Reading stops at the bound rather than at the end of memory.
      {"an endless file", "/dev/zero", size_t{1} << 20, false},
  };
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_EQ(Hanz2Piny().readUtf8File(c.path, bytes, c.max_bytes), c.read) << c.name;
    EXPECT_LE(bytes.size(), c.max_bytes) << c.name;
  }
}

// Syllables of the table that the phone tables cannot speak, by design.
bool unspeakableOnPurpose(const std::string& syllable) {
  // A syllable matches only as a whole, toneless string.
  for (const char* s : {"xx", "m", "r", "bia", "fiao", "nun"}) {
    if (syllable == s) return true;
  }
  return false;
}

// A reading is lower-case letters followed by one tone digit from 1 to 5. A ':' is allowed only
// right after a 'u' and never first. So "lu:3" passes, while ":u3", "xing" and "5" fail.
bool isReading(const std::string& reading) {
  if (reading.size() < 2) return false;
  const char tone = reading.back();
  if (tone < '1' || tone > '5') return false;
  for (std::size_t i = 0; i + 1 < reading.size(); ++i) {
    const char ch = reading[i];
    if (!(ch >= 'a' && ch <= 'z') && !(ch == ':' && i > 0 && reading[i - 1] == 'u')) {
      return false;
    }
  }
  return true;
}

// Empty pieces are kept. When no comma is left, find returns npos and substr takes the rest of the
// string. So "xing2,hang2" gives {"xing2", "hang2"}, and "yi1," gives {"yi1", ""}, which isReading
// then rejects.
std::vector<std::string> splitAtCommas(const std::string& piece) {
  std::vector<std::string> readings;
  std::string::size_type start = 0;
  for (;;) {
    const auto comma = piece.find(',', start);
    readings.push_back(piece.substr(start, comma - start));
    if (comma == std::string::npos) return readings;
    start = comma + 1;
  }
}

std::size_t occurrences(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one byte past each match, so overlapping matches are counted too.
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Every entry of the whole table: readings of the right form, at most one
// "u:", and every syllable spoken by the phone tables.
TEST(ReadingTable, EveryEntryHasTheFormTheConverterReads) {
  const Hanz2Piny hanzi;
  const auto syllables = initPinyin2Phone();
  int empty_entries = 0;
  int two_syllable_units = 0;
  for (unsigned unit = 0x4E00; unit <= 0x9FA5; ++unit) {
    // Every unit in the range must give at least one string. An empty entry shows as a single
    // empty string, which is counted and skipped.
    const Readings pieces = hanzi.toPinyinFromUnicode(static_cast<unsigned short>(unit), true);
    ASSERT_FALSE(pieces.empty()) << std::hex << unit;
    if (pieces.size() == 1 && pieces[0].empty()) {
      ++empty_entries;
      continue;
    }
    // At most two strings per unit. When there are two, the first must be a single reading with no
    // comma.
    ASSERT_LE(pieces.size(), 2u) << std::hex << unit;
    if (pieces.size() == 2) {
      ++two_syllable_units;
      // A unit read as two syllables has no other reading.
      EXPECT_EQ(pieces[0].find(','), std::string::npos) << std::hex << unit;
    }
    std::string entry;
    for (const std::string& piece : pieces) entry += piece;
    EXPECT_LE(occurrences(entry, "u:"), 1u) << std::hex << unit;
    for (const std::string& piece : pieces) {
      for (const std::string& reading : splitAtCommas(piece)) {
        ASSERT_TRUE(isReading(reading)) << std::hex << unit << " " << reading;
        // The tone digit is cut off, and "u:" becomes "v" to match the syllable keys. For example,
        // "lu:4" gives "lu:" and then "lv".
        std::string syllable = reading.substr(0, reading.size() - 1);
        const auto umlaut = syllable.find("u:");
        if (umlaut != std::string::npos) syllable.replace(umlaut, 2, "v");
        EXPECT_TRUE(syllables.count(syllable) > 0 || unspeakableOnPurpose(syllable))
            << std::hex << unit << " " << reading;
      }
    }
  }
  // These counts pin the table, so any change to the number of empty or two-syllable entries shows
  // up here.
  EXPECT_EQ(empty_entries, 4);
  EXPECT_EQ(two_syllable_units, 13);
}

TEST(ReadingTable, NumeralsOfTheDigitsHaveOneReading) {
  const Hanz2Piny hanzi;
  const char* const expected[] = {"ling2", "yi1",  "er4", "san1", "si4",
                                  "wu3",   "liu4", "qi1", "ba1",  "jiu3"};
  for (const auto& digit : initNumMap()) {
    // digit.first - '0' turns the ASCII digit key into an index from 0 to 9 into expected.
    EXPECT_EQ(hanzi.toPinyinFromUnicode(digit.second, true), Readings{expected[digit.first - '0']})
        << static_cast<char>(digit.first);
  }
}

}  // namespace
