/*
 * Walks UTF-8 text by the byte length each lead byte announces, without checking the continuation
 * bytes, and trims or splits strings byte by byte. The counting and cutting functions both step by
 * that length, so a stray byte shifts the count but never stalls it.
 */
#include "utf8_string.h"

#include <glog/logging.h>

namespace wetext {

const char* WHITESPACE = " \n\r\t\f\v";

int char_length(char byte) {
  // Work on the unsigned value: `char` is signed on some targets, and a
  // signed lead byte would look like ASCII.
  const unsigned char ch = static_cast<unsigned char>(byte);
  // Aborts on 0xF8 to 0xFF: for 0xF8, ch & 0xF8 is 0xF8, which is above 0xF0.
  CHECK_LE((ch & 0xF8), 0xF0);
  if (ch < 0x80) return 1;
  if ((ch & 0xE0) == 0xC0) return 2;
  if ((ch & 0xF0) == 0xE0) return 3;
  if ((ch & 0xF8) == 0xF0) return 4;
  return 1;  // a continuation byte where a character should start
}

int string_length(const std::string& str) {
  int length = 0;
  // A lead byte cut short by the end of the string steps past str.size(), which still ends the
  // loop: a lone 3-byte lead byte counts as 1.
  for (size_t i = 0; i < str.size(); i += char_length(str[i])) ++length;
  return length;
}

std::string ltrim(const std::string& str) {
  const size_t start = str.find_first_not_of(WHITESPACE);
  return start == std::string::npos ? std::string() : str.substr(start);
}

std::string rtrim(const std::string& str) {
  const size_t end = str.find_last_not_of(WHITESPACE);
  return end == std::string::npos ? std::string() : str.substr(0, end + 1);
}

std::string trim(const std::string& str) { return rtrim(ltrim(str)); }

void string2chars(const std::string& str, std::vector<std::string>* chars) {
  chars->clear();
  for (size_t i = 0; i < str.size();) {
    const size_t length = char_length(str[i]);
    chars->push_back(str.substr(i, length));
    i += length;
  }
}

void split_string(const std::string& str, const std::string& delim,
                  std::vector<std::string>* output) {
  if (delim.empty()) {
    output->push_back(str);
    return;
  }
  size_t start = 0;
  // Adjacent delimiters give empty pieces: "a,,b" split on "," gives "a", "", "b".
  for (size_t found; (found = str.find(delim, start)) != std::string::npos;
       start = found + delim.size()) {
    output->push_back(str.substr(start, found - start));
  }
  // The last piece is always appended, so an empty string yields one empty piece.
  output->push_back(str.substr(start));
}

}  // namespace wetext
