#pragma once
// Pronunciations of the built-in English lexicon, one code point per wchar_t,
// in the characters of the acoustic model's symbol table with the stress marks
// before the stressed syllable. Entry i belongs to Alphabet[i].
#include "alphabet.h"

extern const wchar_t* const Ipa[kLexiconSize];
