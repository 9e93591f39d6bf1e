// The text helpers: digits to words, the cut into units, UTF-8 decoding.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "english_text.h"

namespace {

// Each ASCII digit becomes its word with a space on each side. That is why "42" gives two spaces
// between "four" and "two", and why letters next to digits stay joined to the spaces.
TEST(ReplaceNum, ReadsDigitsOneByOne) {
  EXPECT_EQ(replaceNum("42"), " four  two ");
  EXPECT_EQ(replaceNum("R2D2"), "R two D two ");
  EXPECT_EQ(replaceNum("0123456789"),
            " zero  one  two  three  four  five  six  seven  eight  nine ");
  // Non-ASCII digits and other bytes pass unchanged.
  EXPECT_EQ(replaceNum("\xd9\xa3 x\xff"), "\xd9\xa3 x\xff");
  EXPECT_EQ(replaceNum(""), "");
}

// deleteNumFromStr edits the string in place and removes only the bytes '0' to '9'. This strips
// stress digits such as the 0 of "AH0" and keeps the two bytes of a non-ASCII digit.
TEST(DeleteNumFromStr, RemovesAsciiDigitsOnly) {
  std::string name = "AH0";
  deleteNumFromStr(name);
  EXPECT_EQ(name, "AH");
  std::string mixed = "1a2b3\xd9\xa3";
  deleteNumFromStr(mixed);
  EXPECT_EQ(mixed, "ab\xd9\xa3");
}

struct CutCase {
  const char* name;
  std::string text;
  std::vector<PROCESS_UNIT_t> units;
};

// When a token ends in a mark, it gives the word without that one mark and then the mark as
// punctuation, so a lone mark yields an empty word first. Earlier marks stay in the word, and a
// stray continuation byte is not part of a mark.
TEST(PreProcess, CutsAtAsciiWhiteSpaceAndSplitsOneTrailingMark) {
  constexpr UnitType W = UnitType::kWord, P = UnitType::kPunctuation;
  const std::vector<CutCase> cases = {
      {"empty", "", {}},
      {"white space only", " \t\n\v\f\r ", {}},
      {"worked example", "I am  seven .", {{W, "I"}, {W, "am"}, {W, "seven"}, {W, ""}, {P, "."}}},
      {"every ASCII white space separates",
       "a\tb\nc\vd\fe\rf",
       {{W, "a"}, {W, "b"}, {W, "c"}, {W, "d"}, {W, "e"}, {W, "f"}}},
      {"no-break space stays in the token",
       "a\xc2\xa0"
       "b",
       {{W,
         "a\xc2\xa0"
         "b"}}},
      {"only the last mark", "hello!!", {{W, "hello!"}, {P, "!"}}},
      {"leading quote stays", "\"hi\"", {{W, "\"hi"}, {P, "\""}}},
      {"multi-byte mark as a whole", "Hello\xe2\x80\xa6", {{W, "Hello"}, {P, "\xe2\x80\xa6"}}},
      {"underscore is a mark", "Hi_", {{W, "Hi"}, {P, "_"}}},
      {"guillemets and curly quotes",
       "\xc2\xab"
       "a\xc2\xbb \xe2\x80\x9c"
       "b\xe2\x80\x9d",
       {{W,
         "\xc2\xab"
         "a"},
        {P, "\xc2\xbb"},
        {W,
         "\xe2\x80\x9c"
         "b"},
        {P, "\xe2\x80\x9d"}}},
      {"inverted marks and dash",
       "\xc2\xa1 \xc2\xbf x\xe2\x80\x94",
       {{W, ""}, {P, "\xc2\xa1"}, {W, ""}, {P, "\xc2\xbf"}, {W, "x"}, {P, "\xe2\x80\x94"}}},
      {"apostrophe and hyphen are no marks", "don't well-", {{W, "don't"}, {W, "well-"}}},
      {"cut sequence is not the mark", "a\x80\xa6", {{W, "a\x80\xa6"}}},
      {"mark after an invalid byte", "\xe2\xc2\xa1", {{W, "\xe2"}, {P, "\xc2\xa1"}}},
  };
  // ASSERT_EQ on the sizes ends the whole test on a mismatch, so indexing both vectors below never
  // goes out of range. It also means that later cases are skipped.
  for (const CutCase& c : cases) {
    const std::vector<PROCESS_UNIT_t> units = preProcess(c.text);
    ASSERT_EQ(units.size(), c.units.size()) << c.name;
    for (size_t i = 0; i < units.size(); ++i) {
      // The unit types are compared as ints so that a mismatch prints as a number.
      EXPECT_EQ(static_cast<int>(units[i].type), static_cast<int>(c.units[i].type))
          << c.name << " unit " << i;
      EXPECT_EQ(units[i].text, c.units[i].text) << c.name << " unit " << i;
    }
  }
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::wstring expected;
};

// Decoding keeps the characters before the first invalid sequence and drops everything after it,
// so "a\x80b" gives "a", not "ab". Overlong forms, surrogates and anything above U+10FFFF count as
// invalid, while U+D7FF and U+10FFFF are decoded. NUL is decoded as a character, so the whole byte
// count is read.
TEST(S2ws, DecodesUtf8AndStopsAtTheFirstInvalidSequence) {
  const std::vector<DecodeCase> cases = {
      {"empty", "", L""},
      {"ASCII", "ab c", L"ab c"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80",
       std::wstring{wchar_t(0xE9), wchar_t(0x2026), wchar_t(0x1F600)}},
      {"largest code point", "\xf4\x8f\xbf\xbf", std::wstring(1, wchar_t(0x10FFFF))},
      {"above U+10FFFF", "a\xf4\x90\x80\x80", L"a"},
      {"lone continuation",
       "a\x80"
       "b",
       L"a"},
      {"cut two-byte sequence", "a\xc3", L"a"},
      {"cut three-byte sequence", "a\xe2\x80", L"a"},
      {"cut four-byte sequence", "a\xf0\x9f\x98", L"a"},
      {"continuation replaced by ASCII",
       "a\xe2"
       "b\x80",
       L"a"},
      {"overlong two bytes", "a\xc0\xaf", L"a"},
      {"overlong two bytes C1", "a\xc1\xbf", L"a"},
      {"overlong three bytes", "a\xe0\x80\xaf", L"a"},
      {"overlong four bytes", "a\xf0\x80\x80\xaf", L"a"},
      {"surrogate",
       "a\xed\xa0\x80"
       "b",
       L"a"},
      {"last before surrogates", "\xed\x9f\xbf", std::wstring(1, wchar_t(0xD7FF))},
      {"F5 lead", "a\xf5\x80\x80\x80", L"a"},
      {"F8 lead", "a\xf8\x88\x80\x80\x80", L"a"},
      {"FF", "a\xff", L"a"},
      {"NUL is a character", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(s2ws(c.bytes), c.expected) << c.name;
}

TEST(S2ws, LeavesTheProcessLocaleAlone) {
  // The name is copied into a std::string because the pointer setlocale returns may be overwritten
  // by a later call. Passing nullptr only queries the locale.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  EXPECT_EQ(s2ws("\xc3\xa9"), std::wstring(1, wchar_t(0xE9)));
  EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));
}

}  // namespace
