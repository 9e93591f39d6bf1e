#pragma once
// Text helpers of the English front end: digits to words, the cut into word
// and punctuation units, and a locale-free UTF-8 decoder.
#include <string>
#include <vector>

enum class UnitType : int { kPunctuation = 0, kWord = 1 };

// One unit of the cut text, in text order.
struct PROCESS_UNIT_t {
  UnitType type;     // a word, or one punctuation character
  std::string text;  // the unit's bytes; a word may be empty
};

// Every ASCII digit replaced by its English word with a blank on each side.
std::string replaceNum(const std::string& text);

// Tokens at runs of ASCII white space; a token that ends with one of the 16
// punctuation characters gives its word and then that character.
std::vector<PROCESS_UNIT_t> preProcess(const std::string& text);

// UTF-8 to one element per code point, stopping at the first byte that does
// not start a valid sequence. Never touches the process locale.
std::wstring s2ws(const std::string& text);

// Removes the ASCII digits in place ("AH0" becomes "AH").
void deleteNumFromStr(std::string& text);
