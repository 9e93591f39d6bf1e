/*
 * Tests TokenParser::reorder, which rewrites tagged text of the form name { key: "value" ... } so
 * that each token's fields follow an order chosen by the token name and the parse type. One table
 * runs every input under both TN and ITN, covering dropped and missing fields, unknown names,
 * spacing, escapes and odd bytes. A second table shows that malformed text ends the program with a
 * check failure. The helper builds a fresh parser for each call, so no parser state carries from
 * one case to the next.
 */
#include "token_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wetext::ITN;
using wetext::TN;
using wetext::TokenParser;

std::string reorder(wetext::ParseType type, const std::string& text) {
  TokenParser parser(type);
  return parser.reorder(text);
}

struct ReorderCase {
  const char* name;
  std::string input;
  std::string tn;   // expected under the normalization orders
  std::string itn;  // expected under the inverse normalization orders
};

TEST(TnTokenParser, ReordersFieldsByTokenName) {
  // Expected strings put one space between fields and between tokens. Date, for example, comes
  // back year, month, day under both types. Money swaps its fields only under TN. A field whose
  // key appears twice keeps its parse position, but both copies print the last value read.
  const ReorderCase cases[] = {
      {"date", R"(date { day: "2" month: "1" year: "2021" })",
       R"(date { year: "2021" month: "1" day: "2" })",
       R"(date { year: "2021" month: "1" day: "2" })"},
      {"money", R"(money { currency: "x" value: "1" })", R"(money { value: "1" currency: "x" })",
       R"(money { currency: "x" value: "1" })"},
      {"fraction loses its sign under normalization",
       R"(fraction { sign: "-" numerator: "3" denominator: "4" })",
       R"(fraction { denominator: "4" numerator: "3" })",
       R"(fraction { sign: "-" numerator: "3" denominator: "4" })"},
      {"measure", R"(measure { value: "v" numerator: "n" denominator: "d" })",
       R"(measure { denominator: "d" numerator: "n" value: "v" })",
       R"(measure { numerator: "n" denominator: "d" value: "v" })"},
      {"time", R"(time { noon: "x" hour: "3" minute: "30" })",
       R"(time { noon: "x" hour: "3" minute: "30" })",
       R"(time { hour: "3" minute: "30" noon: "x" })"},
      {"unlisted field dropped, missing field skipped", R"(date { era: "x" day: "9" })",
       R"(date { day: "9" })", R"(date { day: "9" })"},
      {"unknown name keeps parse order; a repeated field shows its last value twice",
       R"(abc { value: "a" other: "o" value: "b" })", R"(abc { value: "b" other: "o" value: "b" })",
       R"(abc { value: "b" other: "o" value: "b" })"},
      {"spacing is normalized", "   abc { value: \"a\" }     money { value: \"1\" }  ",
       R"(abc { value: "a" } money { value: "1" })", R"(abc { value: "a" } money { value: "1" })"},
      {"every separator character is optional", R"(date{year:"2021"}abc{v:"x"})",
       R"(date { year: "2021" } abc { v: "x" })", R"(date { year: "2021" } abc { v: "x" })"},
      {"token cut off before its brace is kept", R"(money { currency: "x" value: "1")",
       R"(money { value: "1" currency: "x" })", R"(money { currency: "x" value: "1" })"},
      {"escaped quote stays in the value with its backslash",
       R"(money { currency: "a\"b" value: "1" })", R"(money { value: "1" currency: "a\"b" })",
       R"(money { currency: "a\"b" value: "1" })"},
      {"backslash after an escape pair escapes nothing: the value is three backslashes",
       R"(money { currency: "\\\" value: "1" })", R"(money { value: "1" currency: "\\\" })",
       R"(money { currency: "\\\" value: "1" })"},
      {"values take any bytes up to the quote", "char { value: \"}\t{\n\" }",
       "char { value: \"}\t{\n\" }", "char { value: \"}\t{\n\" }"},
      {"a digit after a name starts a field with an empty key", R"(abc1" })", R"(abc { : "1" })",
       R"(abc { : "1" })"},
      {"vertical tab passes the whitespace check and starts a nameless token"
       " (its text starts with the space before the brace)",
       "abc { }\v\" }", "abc { }  { : \"\v\" }", "abc { }  { : \"\v\" }"},
      {"form feed likewise", "abc { }\f\" }", "abc { }  { : \"\f\" }", "abc { }  { : \"\f\" }"},
  };
  // Each input is checked under both types. The case name is streamed after the check so that a
  // failure names its case.
  for (const ReorderCase& c : cases) {
    EXPECT_EQ(reorder(TN, c.input), c.tn) << c.name;
    EXPECT_EQ(reorder(ITN, c.input), c.itn) << c.name;
  }
}

// The value 7 is neither TN nor ITN. Money still comes back currency first, the ITN order, so any
// type other than TN picks the inverse orders.
TEST(TnTokenParser, AnyTypeOtherThanTnUsesTheInverseOrders) {
  EXPECT_EQ(reorder(static_cast<wetext::ParseType>(7), R"(money { value: "1" currency: "x" })"),
            R"(money { currency: "x" value: "1" })");
}

// Each expected message is a regex for a check failure, giving the source file, the failed
// condition and the two compared values. Dots and parentheses are escaped so that they match
// literally.
TEST(TnTokenParserDeathTest, MalformedTaggedTextEndsTheProgram) {
  // Fires when the text runs out where a value, its closing quote or the character after a
  // backslash is still awaited.
  const std::string eos_check =
      "token_parser\\.cpp:[0-9]+\\] Check failed: ch != EOS \\(<EOS> vs\\. <EOS>\\)";
  // Tab, line feed and carriage return fail this check where the parser skips no whitespace.
  // Vertical tab and form feed pass it, as the reorder cases above show.
  const std::string ws_check =
      "token_parser\\.cpp:[0-9]+\\] Check failed: UTF8_WHITESPACE\\.count\\(ch\\) == 0 "
      "\\(1 vs\\. 0\\)";
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // The invalid lead byte fails inside the UTF-8 code rather than in the parser's own checks.
  const Case cases[] = {
      {"empty text", "",
       "token_parser\\.cpp:[0-9]+\\] Check failed: text\\.size\\(\\) > 0 \\(0 vs\\. 0\\)"},
      {"value expected at the end", "abc { v:", eos_check},
      {"text ends inside a value", R"(abc { v: "xy)", eos_check},
      {"text ends after a backslash", R"(abc { v: "x\)", eos_check},
      {"text ends after an escaped quote", R"(abc { v: "x\")", eos_check},
      {"tab between tokens", "abc { }\tdef { }", ws_check},
      {"line feed before a key", "abc {\nv: \"1\" }", ws_check},
      {"carriage return as a name", "\r", ws_check},
      {"invalid lead byte in the text", "abc { v: \"\xFF\" }",
       "utf8_string\\.cpp:[0-9]+\\] Check failed: \\(ch & 0xF8\\) <= 0xF0"},
  };
  // EXPECT_DEATH runs each call in a child process, so one case ending the program does not stop
  // the loop.
  for (const Case& c : cases) {
    EXPECT_DEATH(reorder(TN, c.input), c.message) << c.name;
  }
}

}  // namespace
