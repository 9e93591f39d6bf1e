/*
 * Holds the acoustic model's symbol table as one wide literal and hands it out in two forms.
 * ipaSymbolString gives the code points in id order. initIPASymbols turns them into UTF-8 strings
 * through appendUtf8. The static_assert ties the literal's length to kIpaSymbolCount when the code
 * is compiled.
 */
#include "initIPASymbols.h"

namespace {

// Id 0 is the blank, 1 to 15 the punctuation split off words, 16 the space
// that closes every entry.
const wchar_t kSymbols[] =
    L"_;:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D"     // 0-15
    L" "                                                             // 16
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZ"                                    // 17-42
    L"abcdefghijklmnopqrstuvwxyz"                                    // 43-68
    L"\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7"  // 69-78
    L"\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B\u025C\u025D"  // 79-88
    L"\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127"  // 89-98
    L"\u0265\u029C\u0268\u026A\u029D\u026D\u026C\u026B\u026E\u029F"  // 99-108
    L"\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278"  // 109-118
    L"\u03B8\u0153\u0276\u0298\u0279\u027A\u027E\u027B\u0280\u0281"  // 119-128
    L"\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C"  // 129-138
    L"\u0263\u0264\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294"  // 139-148
    L"\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"  // 149-158
    L"\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE"  // 159-168
    L"\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";                 // 169-177

// The array also counts the literal's terminating null, hence the + 1. Changing the symbols
// without changing kIpaSymbolCount stops the build.
static_assert(sizeof(kSymbols) / sizeof(kSymbols[0]) == kIpaSymbolCount + 1,
              "the symbol table has 178 symbols");

void appendUtf8(std::string& out, char32_t code) {
  // Each branch covers one UTF-8 length by code point range. For U+0251 the two-byte branch writes
  // 0xC0 | 0x09 = 0xC9 and 0x80 | 0x11 = 0x91.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

const std::wstring& ipaSymbolString() {
  // The string is built on the first call from the first 178 elements, leaving the null out.
  // Function-local static initialization runs once, even when first calls are concurrent.
  static const std::wstring symbols(kSymbols, kIpaSymbolCount);
  return symbols;
}

void initIPASymbols(std::vector<std::string>& symbols) {
  for (wchar_t symbol : ipaSymbolString()) {
    // Skipping U+0289 (id 134) shifts the later symbols: from id 135 on, a symbol lands one place
    // before its id among the appended strings.
    if (symbol == 0x0289) continue;
    std::string utf8;
    // U+0329 still pushes an entry, an empty string, so it keeps its slot.
    if (symbol != 0x0329) appendUtf8(utf8, static_cast<char32_t>(symbol));
    symbols.push_back(utf8);
  }
}
