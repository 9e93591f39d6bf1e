// The built-in lexicon data and the symbol table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alphabet.h"
#include "initIPASymbols.h"
#include "ipa.h"

namespace {

// Ascending bytes with the underscore after the letters.
std::vector<int> sortKey(const char* word) {
  // Each byte becomes an int so that std::vector comparison gives the lexicon order. The '_' (95)
  // moves to 'z' + 1 = 123, bytes above 'z' move up by one so they still follow it, and every
  // other byte keeps its value. For example, "ab" gives {97, 98} and "a_" gives {97, 123}, so "ab"
  // sorts first; a word that is a prefix of another sorts before it.
  std::vector<int> key;
  for (const char* p = word; *p; ++p) {
    const int b = static_cast<unsigned char>(*p);
    key.push_back(b == '_' ? 'z' + 1 : (b > 'z' ? b + 1 : b));
  }
  return key;
}

// Lengths run from 1 to 34 bytes. The check against the previous word uses strict less-than, so a
// repeated word fails just as a misplaced one does.
TEST(LexiconData, WordsAreLowerCaseDistinctAndOrdered) {
  for (int i = 0; i < kLexiconSize; ++i) {
    const size_t length = std::strlen(Alphabet[i]);
    ASSERT_TRUE(length >= 1 && length <= 34) << Alphabet[i];
    for (const char* p = Alphabet[i]; *p; ++p) {
      // Upper case and digits never reach a lookup, so no word holds them.
      ASSERT_FALSE((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) << Alphabet[i];
    }
    if (i > 0) {
      ASSERT_LT(sortKey(Alphabet[i - 1]), sortKey(Alphabet[i])) << Alphabet[i];
    }
  }
}

TEST(LexiconData, PronunciationsUseOnlySymbolsOfTheTable) {
  const std::wstring& symbols = ipaSymbolString();
  const wchar_t primary = 0x02C8, secondary = 0x02CC;
  for (int i = 0; i < kLexiconSize; ++i) {
    const std::wstring ipa(Ipa[i]);
    ASSERT_FALSE(ipa.empty()) << Alphabet[i];
    for (size_t k = 0; k < ipa.size(); ++k) {
      ASSERT_NE(symbols.find(ipa[k]), std::wstring::npos) << Alphabet[i] << " char " << k;
      ASSERT_NE(ipa[k], wchar_t(0x0261)) << Alphabet[i];  // g is the ASCII letter
      const bool mark = ipa[k] == primary || ipa[k] == secondary;
      if (mark) {
        // A mark stands before a syllable: never last, never doubled.
        ASSERT_LT(k + 1, ipa.size()) << Alphabet[i];
        ASSERT_NE(ipa[k + 1], primary) << Alphabet[i];
        ASSERT_NE(ipa[k + 1], secondary) << Alphabet[i];
      }
    }
  }
}

TEST(LexiconData, TellingRows) {
  struct Row {
    const char* word;
    const wchar_t* ipa;
  };
  const Row rows[] = {{"a", L"\u0259"},
                      {"the", L"\u00F0\u0259"},
                      {"x", L"\u025Bks"},
                      {"i", L"a\u026A"},
                      {"am", L"\u00E6m"},
                      {"seven", L"\u02C8s\u025Bv\u0259n"},
                      {"mr.", L"\u02C8m\u026Ast\u0259r"},
                      {"well-known", L"\u02C8w\u025Bl\u02C8no\u028An"}};
  for (const Row& row : rows) {
    int found = -1;
    // The loop condition ends the scan at the first match, so if a word were listed twice the
    // earlier row would be the one compared.
    for (int i = 0; i < kLexiconSize && found < 0; ++i) {
      if (std::strcmp(Alphabet[i], row.word) == 0) found = i;
    }
    ASSERT_GE(found, 0) << row.word;
    EXPECT_EQ(std::wstring(Ipa[found]), std::wstring(row.ipa)) << row.word;
  }
}

// The apostrophe sits at both 174 and 176. find returns the lowest index, so the last check also
// proves that no earlier position holds one.
TEST(SymbolTable, IdsOfTheLandmarks) {
  const std::wstring& s = ipaSymbolString();
  ASSERT_EQ(s.size(), 178u);
  EXPECT_EQ(s[0], L'_');
  EXPECT_EQ(s[4], L'.');
  EXPECT_EQ(s[10], wchar_t(0x2026));
  EXPECT_EQ(s[15], wchar_t(0x201D));
  EXPECT_EQ(s[16], L' ');
  EXPECT_EQ(s[17], L'A');
  EXPECT_EQ(s[43], L'a');
  EXPECT_EQ(s[69], wchar_t(0x0251));
  EXPECT_EQ(s[92], wchar_t(0x0261));
  EXPECT_EQ(s[134], wchar_t(0x0289));
  EXPECT_EQ(s[156], wchar_t(0x02C8));
  EXPECT_EQ(s[174], L'\'');
  EXPECT_EQ(s[175], wchar_t(0x0329));
  EXPECT_EQ(s[176], L'\'');
  EXPECT_EQ(s[177], wchar_t(0x1D7B));
  EXPECT_EQ(s.find(L'\''), 174u);
}

// initIPASymbols appends to the vector and leaves "kept" in place, adding 177 strings for the 178
// table symbols. Table index i lands at list[1 + i] up to 133, and index 134 is skipped. From
// there on, index j lands at list[j], so the 0x1D7B at table index 177 is list[177], written 1 +
// 176.
TEST(SymbolTable, Utf8ListSkipsOneSymbolAndBlanksTheCombiningMark) {
  std::vector<std::string> list = {"kept"};
  initIPASymbols(list);
  ASSERT_EQ(list.size(), 1u + 177u);
  EXPECT_EQ(list[0], "kept");
  EXPECT_EQ(list[1], "_");
  EXPECT_EQ(list[1 + 69], "\xc9\x91");   // ɑ
  EXPECT_EQ(list[1 + 133], "\xca\xa7");  // ʧ, then ʉ is left out
  EXPECT_EQ(list[1 + 134], "\xca\x8a");  // ʊ
  EXPECT_EQ(list[1 + 173], "'");
  EXPECT_EQ(list[1 + 174], "");  // U+0329
  EXPECT_EQ(list[1 + 175], "'");
  EXPECT_EQ(list[1 + 176], "\xe1\xb5\xbb");  // ᵻ
}

}  // namespace
