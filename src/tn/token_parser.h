#pragma once
// Reads the tagger's tagged tokens, e.g. `time { hour: "3" minute: "30" }`,
// and writes them back with their fields in the order the verbalizer expects.
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace wetext {

enum ParseType {
  TN = 0,   // normalization
  ITN = 1,  // inverse normalization
};

using FieldOrders = std::unordered_map<std::string, std::vector<std::string>>;

// Current character once the parser has moved past the last one; no single
// UTF-8 character equals it.
extern const std::string EOS;
extern const std::set<std::string> UTF8_WHITESPACE;
extern const std::set<std::string> ASCII_LETTERS;
extern const FieldOrders TN_ORDERS;
extern const FieldOrders ITN_ORDERS;

struct Token {
  std::string name;
  std::vector<std::string> order;                        // field names as parsed, repeats kept
  std::unordered_map<std::string, std::string> members;  // last value wins

  // The token as text; a table entry for `name` replaces `order`, dropping
  // fields it does not list.
  std::string string(const FieldOrders& orders);
};

class TokenParser {
 public:
  explicit TokenParser(ParseType type);

  std::string reorder(const std::string& input);

 private:
  void parse(const std::string& input);
  void load(const std::string& input);
  bool read();
  bool parse_ws();
  bool parse_char(const std::string& exp);
  bool parse_chars(const std::string& exp);
  std::string parse_key();
  std::string parse_value();

  // The check texts quote these member names.
  int index = 0;
  std::string ch;
  std::vector<std::string> text;
  std::vector<Token> tokens;
  FieldOrders orders;
};

}  // namespace wetext
