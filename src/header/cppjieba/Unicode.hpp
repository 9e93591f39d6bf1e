#ifndef CPPJIEBA_UNICODE_HPP
#define CPPJIEBA_UNICODE_HPP

#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

#include "limonp/LocalVector.hpp"

namespace cppjieba {

typedef uint32_t Rune;

// One decoded character with its place in the text.
struct RuneStr {
  Rune rune;
  uint32_t offset;          // byte offset in the text
  uint32_t len;             // byte length, 1 to 4
  uint32_t unicode_offset;  // index among the text's runes
  uint32_t unicode_length;  // always 1

  RuneStr() : rune(0), offset(0), len(0), unicode_offset(0), unicode_length(0) {}
  RuneStr(Rune r, uint32_t o, uint32_t l, uint32_t uo, uint32_t ul)
      : rune(r), offset(o), len(l), unicode_offset(uo), unicode_length(ul) {}
};

typedef limonp::LocalVector<Rune> Unicode;
typedef limonp::LocalVector<RuneStr> RuneStrArray;

// One word of a cut text: its bytes copied from the text and its place there.
struct Word {
  std::string word;
  uint32_t offset;
  uint32_t unicode_offset;
  uint32_t unicode_length;

  Word(const std::string& w, uint32_t o, uint32_t uo, uint32_t ul)
      : word(w), offset(o), unicode_offset(uo), unicode_length(ul) {}
};

// First and last rune of a word (both included), pointing into a decoded
// rune array; valid as long as that array is.
struct WordRange {
  RuneStrArray::const_iterator left;
  RuneStrArray::const_iterator right;

  WordRange(RuneStrArray::const_iterator l, RuneStrArray::const_iterator r) : left(l), right(r) {}
  size_t Length() const { return right - left + 1; }
};

// A first and an end (one past the last) rune.
struct RuneStrLite {
  RuneStrArray::const_iterator begin;
  RuneStrArray::const_iterator end;
};

// Decodes one character from `str` (`len` bytes left, len > 0). Continuation
// bytes are taken as they come; only a lead byte above 0xF7 or a character
// cut off by the end of the text fails (returns 0 bytes).
inline uint32_t DecodeOneRune(const unsigned char* str, size_t len, Rune& rune) {
  const unsigned char b0 = str[0];
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  if (b0 <= 0xDF && len > 1) {
    rune = (Rune(b0 & 0x1F) << 6) | (str[1] & 0x3F);
    return 2;
  }
  if (b0 <= 0xEF && len > 2) {
    rune = (Rune(b0 & 0x0F) << 12) | (Rune(str[1] & 0x3F) << 6) | (str[2] & 0x3F);
    return 3;
  }
  if (b0 <= 0xF7 && len > 3) {
    rune = (Rune(b0 & 0x07) << 18) | (Rune(str[1] & 0x3F) << 12) | (Rune(str[2] & 0x3F) << 6) |
           (str[3] & 0x3F);
    return 4;
  }
  return 0;
}

inline bool DecodeRunesInString(const char* s, size_t len, RuneStrArray& runes) {
  runes.clear();
  runes.reserve(len / 2);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s);
  uint32_t rune_index = 0;
  for (size_t i = 0; i < len; ++rune_index) {
    Rune rune = 0;
    const uint32_t byte_len = DecodeOneRune(bytes + i, len - i, rune);
    if (byte_len == 0) {
      runes.clear();
      return false;
    }
    runes.push_back(RuneStr(rune, uint32_t(i), byte_len, rune_index, 1));
    i += byte_len;
  }
  return true;
}

inline bool DecodeRunesInString(const std::string& s, RuneStrArray& runes) {
  return DecodeRunesInString(s.data(), s.size(), runes);
}

inline bool DecodeRunesInString(const char* s, size_t len, Unicode& unicode) {
  unicode.clear();
  RuneStrArray runes;
  if (!DecodeRunesInString(s, len, runes)) {
    return false;
  }
  unicode.reserve(runes.size());
  for (const RuneStr& r : runes) {
    unicode.push_back(r.rune);
  }
  return true;
}

inline bool DecodeRunesInString(const std::string& s, Unicode& unicode) {
  return DecodeRunesInString(s.data(), s.size(), unicode);
}

// Encodes one rune back into UTF-8 (for reports naming a character).
inline std::string EncodeRune(Rune rune) {
  std::string out;
  if (rune < 0x80) {
    out += char(rune);
  } else if (rune < 0x800) {
    out += char(0xC0 | (rune >> 6));
    out += char(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += char(0xE0 | (rune >> 12));
    out += char(0x80 | ((rune >> 6) & 0x3F));
    out += char(0x80 | (rune & 0x3F));
  } else {
    out += char(0xF0 | (rune >> 18));
    out += char(0x80 | ((rune >> 12) & 0x3F));
    out += char(0x80 | ((rune >> 6) & 0x3F));
    out += char(0x80 | (rune & 0x3F));
  }
  return out;
}

inline Word GetWordFromRunes(const std::string& s, RuneStrArray::const_iterator left,
                             RuneStrArray::const_iterator right) {
  assert(right->offset >= left->offset);
  const uint32_t len = right->offset - left->offset + right->len;
  const uint32_t unicode_length =
      right->unicode_offset + right->unicode_length - left->unicode_offset;
  return Word(s.substr(left->offset, len), left->offset, left->unicode_offset, unicode_length);
}

inline void GetWordsFromWordRanges(const std::string& s, const std::vector<WordRange>& wrs,
                                   std::vector<Word>& words) {
  for (const WordRange& wr : wrs) {
    words.push_back(GetWordFromRunes(s, wr.left, wr.right));
  }
}

inline void GetStringsFromWords(const std::vector<Word>& words, std::vector<std::string>& strs) {
  strs.resize(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    strs[i] = words[i].word;
  }
}

}  // namespace cppjieba

#endif  // CPPJIEBA_UNICODE_HPP
