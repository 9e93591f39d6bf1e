/*
 * Tests the UTF-8 helpers. char_length takes a character's byte count from its lead byte alone.
 * string2chars cuts text by that count without checking continuation bytes, and string_length
 * counts the same pieces. The trim functions strip ASCII whitespace from either end. split_string
 * cuts on a delimiter string.
 */
#include "utf8_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wetext::char_length;
using wetext::string2chars;

// A lead byte such as 0xC3 is negative as a signed char. These cases show the length still comes
// from the byte read as unsigned. Stray continuation bytes 0x80 to 0xBF count as one byte.
TEST(TnCharLength, CountsFromTheUnsignedLeadByte) {
  struct Case {
    unsigned char lead;
    int length;
  };
  const Case cases[] = {
      {0x00, 1}, {'a', 1},  {0x7F, 1},                        // ASCII
      {0x80, 1}, {0xBF, 1},                                   // stray continuation
      {0xC0, 2}, {0xC3, 2}, {0xDF, 2}, {0xE0, 3}, {0xE4, 3},  // lead bytes, which a
      {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF7, 4},             // signed char reads as < 0x80
  };
  for (const Case& c : cases) {
    EXPECT_EQ(char_length(static_cast<char>(c.lead)), c.length)
        << "lead 0x" << std::hex << int(c.lead);
  }
}

// The message reads 248 vs. 240 for every byte here, because masking any of 0xF8 to 0xFF with 0xF8
// leaves 0xF8, which is 248.
TEST(TnCharLengthDeathTest, BytesF8ToFFEndTheProgram) {
  for (int byte = 0xF8; byte <= 0xFF; ++byte) {
    EXPECT_DEATH(char_length(static_cast<char>(byte)),
                 "utf8_string\\.cpp:[0-9]+\\] Check failed: \\(ch & 0xF8\\) <= 0xF0 "
                 "\\(248 vs\\. 240\\)")
        << byte;
  }
}

TEST(TnString2Chars, CutsByLeadBytesAlone) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> chars;
  };
  // 0xE4 claims three bytes, so it takes 'z' and the quote with it even though both are ASCII. A
  // character cut short at the end keeps only the bytes that are left.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"mixed widths", "a中é😀", {"a", "中", "é", "😀"}},
      {"last character cut short", "a\xE4\xB8", {"a", "\xE4\xB8"}},
      {"stray continuation", "\x80z", {"\x80", "z"}},
      {"lead takes what follows", "\xE4z\"x", {"\xE4z\"", "x"}},
      {"nul is a character", std::string("a\0b", 3), {"a", std::string(1, '\0'), "b"}},
  };
  for (const Case& c : cases) {
    // The vector starts non-empty, and the expected lists lack "left over", so string2chars
    // replaces the output rather than appending to it.
    std::vector<std::string> chars = {"left over"};
    string2chars(c.text, &chars);
    EXPECT_EQ(chars, c.chars) << c.name;
  }
}

TEST(TnStringLength, CountsCharacters) {
  EXPECT_EQ(wetext::string_length(""), 0);
  EXPECT_EQ(wetext::string_length("a中😀"), 3);
  // Two bytes of a four-byte lead still make one character.
  EXPECT_EQ(wetext::string_length("\xF0\x9F"), 1);  // cut short: still one character
}

TEST(TnTrim, RemovesSpaceTabNewlinesFormFeedAndVerticalTab) {
  struct Case {
    std::string text, left, right, both;
  };
  // Form feed, vertical tab and carriage return count as whitespace. A multibyte character is left
  // whole.
  const Case cases[] = {
      {"", "", "", ""},
      {" \f\v\n\r\t", "", "", ""},
      {"\t a b \n", "a b \n", "\t a b", "a b"},
      {"中", "中", "中", "中"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wetext::ltrim(c.text), c.left);
    EXPECT_EQ(wetext::rtrim(c.text), c.right);
    EXPECT_EQ(wetext::trim(c.text), c.both);
  }
}

TEST(TnSplitString, AppendsEveryPieceIncludingEmptyOnes) {
  struct Case {
    std::string text, delimiter;
    std::vector<std::string> pieces;
  };
  // Empty text gives one empty piece, and an empty delimiter leaves the text whole. A trailing
  // delimiter adds an empty last piece.
  const std::vector<Case> cases = {
      {"a,b,,c,", ",", {"a", "b", "", "c", ""}}, {"abc", ";", {"abc"}}, {"", ",", {""}},
      {"x<>y<>z", "<>", {"x", "y", "z"}},        {"abc", "", {"abc"}},
  };
  for (const Case& c : cases) {
    // The pre-filled "kept" stays first in the expected list, so split_string appends to its
    // output rather than clearing it.
    std::vector<std::string> pieces = {"kept"};
    wetext::split_string(c.text, c.delimiter, &pieces);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected) << c.text << " / " << c.delimiter;
  }
}

}  // namespace
