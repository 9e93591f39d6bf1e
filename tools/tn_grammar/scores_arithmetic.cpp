// Scores and arithmetic.
#include <map>

#include "chinese_numbers.h"
#include "tagger_pieces.h"
#include "tagger_tokens.h"

namespace tn_grammar {

namespace {

// Integers a and b of up to three digits written "a-b", b not above a.
Fst pair_not_ascending() {
  using StateId = Fst::StateId;
  const fst::StdArc::Weight one = fst::StdArc::Weight::One();
  Fst pairs;
  const StateId start = pairs.AddState();
  pairs.SetStart(start);
  const auto arc = [&pairs, one](StateId from, int label, StateId to) {
    pairs.AddArc(from, fst::StdArc(label, label, one, to));
  };
  // free[k]: any k digits more.
  std::vector<StateId> free = {pairs.AddState()};
  pairs.SetFinal(free[0], one);
  for (int k = 1; k < 3; ++k) {
    free.push_back(pairs.AddState());
    for (int d = 0; d < 10; ++d) arc(free[k], '0' + d, free[k - 1]);
  }
  std::map<std::string, StateId> numbers = {{"", start}};
  for (int a = 0; a <= 999; ++a) {
    const std::string digits = std::to_string(a);
    const StateId before = numbers[digits.substr(0, digits.size() - 1)];
    const StateId state = numbers[digits] = pairs.AddState();
    arc(before, digits.back(), state);
    StateId tight = pairs.AddState();
    arc(state, '-', tight);
    // b shorter than a.
    if (digits.size() >= 2) {
      for (int d = 0; d < 10; ++d) arc(tight, '0' + d, free[0]);
    }
    if (digits.size() >= 3) {
      for (int d = 1; d < 10; ++d) arc(tight, '0' + d, free[1]);
    }
    // b as long as a, digit by digit not above it.
    for (size_t i = 0; i < digits.size(); ++i) {
      const size_t rest = digits.size() - i - 1;
      for (int d = i == 0 && rest > 0 ? 1 : 0; d < digits[i] - '0'; ++d) {
        arc(tight, '0' + d, free[rest]);
      }
      const StateId next = rest == 0 ? free[0] : pairs.AddState();
      arc(tight, digits[i], next);
      tight = next;
    }
  }
  return pairs;
}

// A letter squared or cubed as an operand: "a²".
Fst letter_and_power_operand() {
  const Fst square = string_map({{"²", "的平方"}, {"³", "的立方"}});
  return concat({latin_letter(), insert("char { value: \""), square, insert("\" } ")});
}

// Each operator as the char token of its word, maybe between blanks.
Fst operators(const Pairs& words) {
  std::vector<Fst> readings;
  for (const auto& [symbol, word] : words) {
    readings.push_back(concat({erase(symbol), char_token(word)}));
  }
  const Fst blank = optional(erase(" "));
  return weighted(concat({blank, any_of(readings), blank}), kOperatorCost);
}

Fst negative_number() {
  return token("cardinal", field("value", concat({cross("-", "负"), number_reader()})));
}

}  // namespace

// After a number, one or two more joined by a colon that makes no clock
// time: a score or a ratio, 比: "3:2" -> 三比二, "16:9", "1:50000".
Fst ratio_tail() {
  const Fst join =
      weighted(concat({any_of({erase(":"), erase("：")}), char_token("比")}), kScoreJoinCost);
  const Fst number = plain_number();
  return concat({join, number, optional(concat({join, number}))});
}

// A comparison sign before a number or a quantity: "≥90分" -> 大于等于九十分,
// "≤-5℃" -> 小于等于零下五摄氏度, "±0.5" -> 正负零点五.
Fst comparison(const WordLists& lists, const Fst& quantity, const Fst& amount) {
  std::vector<Fst> signs;
  for (const auto& [sign, word] : lists.comparison_signs) {
    signs.push_back(concat({erase(sign), char_token(word)}));
  }
  return concat({weighted(any_of(signs), kOperatorCost), optional(erase(" ")),
                 any_of({plain_number(), negative_number(), quantity, amount})});
}

// After a number or a letter, its power: "2^10" -> 二的十次方, "10^-6" ->
// 十的负六次方, "3³" -> 三的立方; maybe in a sum ("2^10=1024").
Fst power_tail(const WordLists& lists, const Fst& quantity) {
  const Fst exponent = concat({erase("^"), char_token("的"),
                               any_of({plain_number(), negative_number()}), char_token("次方")});
  const Fst square = string_map({{"²", "的平方"}, {"³", "的立方"}});
  const Fst power =
      weighted(any_of({exponent, concat({insert("char { value: \""), square, insert("\" } ")})}),
               kOperatorCost);
  return concat({power, optional(arithmetic_tail(lists, quantity))});
}

// A letter and its power: "x²" -> x的平方, "a²+b²=c²".
Fst letter_power(const WordLists& lists, const Fst& quantity) {
  return concat({weighted(latin_letter(), kTokenCost), power_tail(lists, quantity)});
}

// A pair that no range reads is a score: "3-2" -> 三比二, "1-1" -> 一比一.
Fst score() {
  const Fst number = plain_number();
  const Fst join = weighted(concat({erase("-"), char_token("比")}), kScoreJoinCost);
  return compose(pair_not_ascending(), concat({number, join, number}));
}

// After a number, operators and numbers: "1+1=2" -> 一加一等于二, "3×4" ->
// 三乘四, "120×60×80cm". A "-" is 减 only where the sum has its result
// ("5-3=2"); elsewhere it joins a range.
Fst arithmetic_tail(const WordLists& lists, const Fst& quantity) {
  const Fst sum_or_product = operators(lists.sum_operators);
  const Fst any_operator = any_of({sum_or_product, operators(lists.minus_operators)});
  const Fst equals = operators(lists.equals_signs);
  const Fst operand =
      any_of({plain_number(), letter_and_power_operand(), compose(starting_on_digit(), quantity)});
  const Fst result = any_of({operand, negative_number()});
  return any_of({plus(concat({sum_or_product, operand})),
                 concat({star(concat({any_operator, operand})), equals, result})});
}

// A sum that starts with a negative number: "-2+5=3".
Fst negative_arithmetic(const WordLists& lists, const Fst& quantity) {
  return concat({negative_number(), arithmetic_tail(lists, quantity)});
}

}  // namespace tn_grammar
