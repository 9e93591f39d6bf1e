#pragma once
// The tagger's vocabulary: the costs that decide between readings, and the
// tokens and fields its pieces write.
#include <string>

#include "fst_builder.h"

namespace tn_grammar {

// Costs of the shortest-path choice. Every token costs about the same, so
// the reading with the fewest tokens wins; digits read one by one lose to a
// number token unless the run is too long for one, and dropping a byte
// loses to every reading that keeps it. The small extras per kind decide
// between readings with as many tokens, so that no two readings of a text
// cost the same: a plain number before a sum of money, before a measure,
// before a time, before a date, before a fraction. All costs are multiples
// of 1/128, so that float sums of them are exact and equal paths stay equal
// through weight pushing and minimization.
constexpr float kTokenCost = 1.0f;
constexpr float kMoneyExtra = 1.0f / 128;
constexpr float kMeasureExtra = 2.0f / 128;
constexpr float kTimeExtra = 4.0f / 128;
constexpr float kDateExtra = 8.0f / 128;
constexpr float kFractionExtra = 16.0f / 128;
constexpr float kDigitStringCost = 1.5f;
constexpr float kDroppedByteCost = 2.0f;
// Two tokens that a reader takes together: 两 before a measure word, the
// number of an ordinal (which wins: 第二个).
constexpr float kTwoBeforeMeasureWordCost = 2.0f - 8.0f / 128;
constexpr float kOrdinalCost = 2.0f - 16.0f / 128;
// Between two numbers of one kind, "-" or "~" is 到 ("3-5个": 三到五个), and
// between numbers an operator is its word ("1+1=2": 一加一等于二): each costs
// a little less than the character it stands for.
constexpr float kRangeJoinCost = kTokenCost - 4.0f / 128;
constexpr float kOperatorCost = kTokenCost - 4.0f / 128;
// A phone number is one token read digit by digit, below the amount its
// digits could also be.
constexpr float kPhoneCost = kTokenCost - 4.0f / 128;
// A code after its mark ("卡号6222...") is read digit by digit, below a mark
// and an amount, above a mark and a phone number.
constexpr float kCodeCost = 2 * kTokenCost - 2.0f / 128;
// Behind a hanzi a minus is a sign at this cost, below the minus as a
// character ("海拔-154米"), above the join of a range ("3万-5万元") and a name
// and its number ("歼-20").
constexpr float kSignAfterHanziCost = kTokenCost - 4.0f / 128;
// A room number after its floor ("3楼301") is read digit by digit, below a
// floor read 二 ("2楼") and an amount.
constexpr float kRoomCost = 2 * kTokenCost - 12.0f / 128;
// A pair of integers written "a-b" with b not above a is a score, 比: below
// the range that reads it 到.
constexpr float kScoreJoinCost = kTokenCost - 5.0f / 128;
// In a time, 2 before 分 or 秒 stays 二 ("8点2分"), below the 两 of a measure
// word.
constexpr float kClockTwoCost = 3 * kTokenCost - 12.0f / 128;
// A slash before a unit is 每, below the slash and the unit's characters.
constexpr float kPerUnitCost = kTokenCost - 4.0f / 128;
// Three or more numbers joined by hyphens ("978-7-111-12345-6") are read one
// by one, below a range and a number, above a range of dates.
constexpr float kHyphenChainCost = 3.5f;
// Three numbers or more joined by slashes, four or more by colons ("1/2/3")
// are read one by one at this cost, below any mix of fractions or times and
// numbers.
constexpr float kChainCost = 3.0f;
// Three numbers or more joined by points (a version, an address: "2.0.1")
// are one number read with 点 between its parts, below any mix of decimals
// and numbers.
constexpr float kDottedCost = 2.5f;

// Any input.
Fst any_bytes();
// `key: "reading" `.
Fst field(const std::string& key, Fst reader);
// Writes a char token holding `value`.
Fst char_token(const std::string& value);
// Writes a cardinal token holding `value`.
Fst cardinal_token(const std::string& value);
// A token `name { fields }`. Each token ends with a space, so the tagged text
// is a list of tokens.
Fst token(const std::string& name, Fst fields, float extra = 0.0f);
// Reads one Latin letter and writes it as a char token.
Fst latin_letter();
// Reads `word` and writes each of its characters as a char token.
Fst characters_of(const std::string& word);

}  // namespace tn_grammar

namespace tn_grammar {
// Input filters: texts that start on a digit, on a minus and a digit.
Fst starting_on_digit();
Fst starting_on_sign();
// Texts that end on a CJK ideograph (U+3400 to U+9FFF).
Fst ending_on_hanzi();
}  // namespace tn_grammar
