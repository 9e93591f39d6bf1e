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

// Each operator as the char token of its word, at `cost`.
Fst operators(const Pairs& words) {
  std::vector<Fst> readings;
  for (const auto& [symbol, word] : words) {
    readings.push_back(concat({erase(symbol), char_token(word)}));
  }
  return weighted(any_of(readings), kOperatorCost);
}

}  // namespace

// A pair that no range reads is a score: "3-2" -> 三比二, "1-1" -> 一比一.
Fst score() {
  const Fst number = plain_number();
  const Fst join = weighted(concat({erase("-"), char_token("比")}), kScoreJoinCost);
  return compose(pair_not_ascending(), concat({number, join, number}));
}

// Numbers joined by operators: "1+1=2" -> 一加一等于二, "3×4" -> 三乘四. A
// "-" is 减 only where the sum has its result ("5-3=2"); elsewhere it joins
// a range.
Fst arithmetic(const WordLists& lists) {
  const Fst sum_or_product = operators(lists.sum_operators);
  const Fst any_operator = any_of({sum_or_product, operators(lists.minus_operators)});
  const Fst equals = operators(lists.equals_signs);
  const Fst operand = plain_number();
  const Fst result = any_of(
      {operand, token("cardinal", field("value", concat({cross("-", "负"), number_reader()})))});
  return any_of({concat({operand, plus(concat({sum_or_product, operand}))}),
                 concat({operand, star(concat({any_operator, operand})), equals, result})});
}

}  // namespace tn_grammar
