#pragma once
// Words of the built-in English lexicon: lower-case UTF-8, in ascending byte
// order with the underscore after the letters. Entry i is pronounced by Ipa[i].
constexpr int kLexiconSize = 125000;

extern const char* const Alphabet[kLexiconSize];
