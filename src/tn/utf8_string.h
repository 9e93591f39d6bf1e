#pragma once
// UTF-8 and whitespace helpers of the text normalizer.
#include <string>
#include <vector>

namespace wetext {

// Characters removed by the trim functions.
extern const char* WHITESPACE;

// Byte length of the UTF-8 character whose first byte is `ch` (1 to 4); a
// continuation byte counts as a character of one byte. Bytes 0xF8 to 0xFF end
// the program through a check.
int char_length(char ch);

// Number of characters of `str`, counted by their lead bytes.
int string_length(const std::string& str);

std::string ltrim(const std::string& str);
std::string rtrim(const std::string& str);
std::string trim(const std::string& str);

// Cuts `str` into characters by their lead bytes alone; a character cut short
// by the end of the string becomes a shorter last piece.
void string2chars(const std::string& str, std::vector<std::string>* chars);

// Appends the pieces of `str` between occurrences of `delim`; an empty
// delimiter yields `str` as one piece.
void split_string(const std::string& str, const std::string& delim,
                  std::vector<std::string>* output);

}  // namespace wetext
