/*
 * Turns raw English text into the front end's pieces. Digits become spoken words, white-space
 * tokens become word and trailing-punctuation units, and UTF-8 bytes become one wide element per
 * code point. The functions share no state, and all decoding goes through sequenceLength.
 */
#include "english_text.h"

#include <cstdint>

namespace {

// The blank on each side splits digits into tokens of their own once the text is cut at white
// space: "42" becomes " four  two " and "a1" becomes "a one ".
const char* const kDigitWords[10] = {" zero ", " one ", " two ",   " three ", " four ",
                                     " five ", " six ", " seven ", " eight ", " nine "};

// The punctuation characters split off the end of a token, as UTF-8.
const char* const kPunctuation[16] = {"_",      ";",      ":",      ",",      ".",      "!",
                                      "?",      "\u00a1", "\u00bf", "\u2014", "\u2026", "\"",
                                      "\u00ab", "\u00bb", "\u201c", "\u201d"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII white space separates tokens; U+00A0 and the like stay in words.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool endsWith(const std::string& token, const std::string& suffix) {
  return token.size() >= suffix.size() &&
         token.compare(token.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void appendToken(const std::string& token, std::vector<PROCESS_UNIT_t>& units) {
  // Marks are tried in array order, and the first that ends the token wins, so only one mark is
  // split off. "Hi?!" gives the word "Hi?" and then "!", because "!" comes before "?".
  for (const char* mark : kPunctuation) {
    const std::string punctuation(mark);
    if (endsWith(token, punctuation)) {
      units.push_back({UnitType::kWord, token.substr(0, token.size() - punctuation.size())});
      units.push_back({UnitType::kPunctuation, punctuation});
      return;
    }
  }
  units.push_back({UnitType::kWord, token});
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence at text[i], or 0. Overlong forms, surrogates
// and values above U+10FFFF are refused through the allowed second byte.
int sequenceLength(const std::string& text, size_t i, uint32_t& code) {
  const unsigned char lead = text[i];
  int length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    // E0 needs a second byte of at least A0 to reach U+0800. ED allows at most 9F, which keeps out
    // U+D800..U+DFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    // F0 needs at least 90 to reach U+10000. F4 allows at most 8F, which stays at or below
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // C0, C1, F5 and above, and stray continuation bytes start no sequence.
    return 0;
  }
  // This is checked before any byte past the lead is read, so a sequence cut off by the end of the
  // string gives 0.
  if (text.size() - i < static_cast<size_t>(length)) return 0;
  const unsigned char second = text[i + 1];
  if (second < low || second > high) return 0;
  for (int k = 1; k < length; ++k) {
    const unsigned char b = text[i + k];
    if (!isContinuation(b)) return 0;
    // Each byte adds six payload bits: for C3 A9, code goes from 0x03 to (0x03 << 6) | 0x29 =
    // 0xE9.
    code = (code << 6) | (b & 0x3F);
  }
  return length;
}

}  // namespace

std::string replaceNum(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isDigit(c)) {
      out += kDigitWords[c - '0'];
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<PROCESS_UNIT_t> preProcess(const std::string& text) {
  std::vector<PROCESS_UNIT_t> units;
  size_t i = 0;
  // Skipping the white-space run first means leading, trailing and repeated blanks give no empty
  // tokens. "Hi, there." gives "Hi", ",", "there", ".".
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) appendToken(text.substr(start, i - start), units);
  }
  return units;
}

std::wstring s2ws(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t code = 0;
    const int length = sequenceLength(text, i, code);
    // The code points before the bad byte are kept.
    if (length == 0) break;
    out += static_cast<wchar_t>(code);
    i += length;
  }
  return out;
}

void deleteNumFromStr(std::string& text) {
  // Non-digits are compacted toward the front in one pass, and the leftover tail is cut off
  // afterwards.
  size_t kept = 0;
  for (char c : text) {
    if (!isDigit(c)) text[kept++] = c;
  }
  text.resize(kept);
}
