/*
 * Parses the tagger's tagged text into tokens and prints each one again with its fields in the
 * verbalizer's order. load splits the text into UTF-8 characters. The parse_ methods then read
 * those characters one at a time through read, which leaves ch at EOS after the last one. parse
 * builds each Token from a name, braces and key: "value" pairs. reorder prints the tokens through
 * the TN or ITN table chosen at construction, joined by single spaces.
 */
#include "token_parser.h"

#include <glog/logging.h>

#include "utf8_string.h"

namespace wetext {

const std::string EOS = "<EOS>";
// The last entry is two characters long and so never matches the one
// character the parser compares: vertical tab and form feed are not
// whitespace here.
const std::set<std::string> UTF8_WHITESPACE = {" ", "\t", "\n", "\r", "\x0b\x0c"};
// These are the characters a key may hold; a key stops at the first other character, such as a
// digit or a space.
const std::set<std::string> ASCII_LETTERS = [] {
  std::set<std::string> letters = {"_"};
  for (char c = 'a'; c <= 'z'; ++c) letters.insert(std::string(1, c));
  for (char c = 'A'; c <= 'Z'; ++c) letters.insert(std::string(1, c));
  return letters;
}();

const FieldOrders TN_ORDERS = {
    {"date", {"year", "month", "day"}},
    {"fraction", {"denominator", "numerator"}},
    {"measure", {"denominator", "numerator", "value"}},
    {"money", {"value", "currency"}},
    {"time", {"noon", "hour", "minute", "second"}},
};

const FieldOrders ITN_ORDERS = {
    {"date", {"year", "month", "day"}},
    {"fraction", {"sign", "numerator", "denominator"}},
    {"measure", {"numerator", "denominator", "value"}},
    {"money", {"currency", "value"}},
    {"time", {"hour", "minute", "second", "noon"}},
};

// For example, with TN_ORDERS, money { currency: "$" value: "3" } becomes money { value: "3"
// currency: "$" }, while a name without a table entry keeps its parsed order.
std::string Token::string(const FieldOrders& orders) {
  std::string output = name + " {";
  const auto entry = orders.find(name);
  if (entry != orders.end()) order = entry->second;
  for (const std::string& key : order) {
    const auto member = members.find(key);
    if (member == members.end()) continue;
    output += " " + key + ": \"" + member->second + "\"";
  }
  return output + " }";
}

TokenParser::TokenParser(ParseType type) : orders(type == TN ? TN_ORDERS : ITN_ORDERS) {}

std::string TokenParser::reorder(const std::string& input) {
  parse(input);
  std::string output;
  for (Token& token : tokens) output += token.string(orders) + " ";
  return trim(output);
}

void TokenParser::load(const std::string& input) {
  string2chars(input, &text);
  // Empty input stops the program here, and verbalize returns early for it.
  CHECK_GT(text.size(), 0);
  index = 0;
  ch = text[0];
}

bool TokenParser::read() {
  if (index < static_cast<int>(text.size()) - 1) {
    ch = text[++index];
    return true;
  }
  ch = EOS;
  return false;
}

// Only spaces are skipped, not tabs or newlines; false means the text has run out.
bool TokenParser::parse_ws() {
  while (ch == " ") read();
  return ch != EOS;
}

bool TokenParser::parse_char(const std::string& exp) {
  if (ch != exp) return false;
  read();
  return true;
}

// Each character is optional and all are tried in turn, so "{", " {" and " { " all pass; the
// result is true if any matched.
bool TokenParser::parse_chars(const std::string& exp) {
  std::vector<std::string> chars;
  string2chars(exp, &chars);
  bool matched = false;
  for (const std::string& c : chars) matched |= parse_char(c);
  return matched;
}

std::string TokenParser::parse_key() {
  CHECK_NE(ch, EOS);
  CHECK_EQ(UTF8_WHITESPACE.count(ch), 0);
  std::string key;
  while (ASCII_LETTERS.count(ch) > 0) {
    key += ch;
    read();
  }
  return key;
}

std::string TokenParser::parse_value() {
  CHECK_NE(ch, EOS);
  std::string value;
  bool escaped = false;
  while (ch != "\"") {
    CHECK_NE(ch, EOS);
    value += ch;
    // A backslash right after an escape pair escapes nothing.
    const bool escapes_next = ch == "\\" && !escaped;
    read();
    escaped = false;
    if (escapes_next) {
      CHECK_NE(ch, EOS);
      value += ch;
      read();
      escaped = true;
    }
  }
  return value;
}

void TokenParser::parse(const std::string& input) {
  load(input);
  while (parse_ws()) {
    Token token;
    token.name = parse_key();
    parse_chars(" { ");
    while (parse_ws()) {
      // An empty token such as name { } ends here with no fields.
      if (ch == "}") {
        read();
        break;
      }
      const std::string key = parse_key();
      parse_chars(": \"");
      const std::string value = parse_value();
      parse_char("\"");
      token.order.push_back(key);
      token.members[key] = value;
    }
    tokens.push_back(token);
  }
}

}  // namespace wetext
