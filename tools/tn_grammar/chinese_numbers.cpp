#include "chinese_numbers.h"

#include <string>
#include <vector>

namespace tn_grammar {

namespace {

const char* const kNumerals[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

Fst digits_reader(int low, int high) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int d = low; d <= high; ++d) pairs.emplace_back(std::to_string(d), kNumerals[d]);
  return string_map(pairs);
}

Fst nonzero() { return digits_reader(1, 9); }

// The leading digit of a number ahead of 千, 万 or 亿: 2 is 两 there.
Fst leading_digit() { return any_of({digits_reader(1, 1), cross("2", "两"), digits_reader(3, 9)}); }

// Each level reads a fixed number of digits that follow a higher unit, so
// inner zeros are spoken as one 零 and trailing zeros are silent.
Fst after_tens() { return any_of({erase("0"), nonzero()}); }

Fst tens() { return concat({nonzero(), insert("十"), after_tens()}); }

Fst after_hundreds() {
  return any_of({erase("00"), concat({cross("0", "零"), nonzero()}), tens()});
}

Fst hundreds() { return concat({nonzero(), insert("百"), after_hundreds()}); }

Fst after_thousands() {
  return any_of({erase("000"), concat({cross("00", "零"), nonzero()}),
                 concat({cross("0", "零"), tens()}), hundreds()});
}

Fst thousands(Fst head = nonzero()) {
  return concat({std::move(head), insert("千"), after_thousands()});
}

// Four digits behind 万 that are not all zero.
Fst nonzero_after_wan() {
  return any_of({concat({cross("000", "零"), nonzero()}), concat({cross("00", "零"), tens()}),
                 concat({cross("0", "零"), hundreds()}), thousands()});
}

Fst after_wan() { return any_of({erase("0000"), nonzero_after_wan()}); }

// Eight digits behind 亿: "00010000" -> "零一万".
Fst after_yi() {
  return any_of({erase("00000000"), concat({nonzero_after_wan(), insert("万"), after_wan()}),
                 concat({erase("0000"), nonzero_after_wan()})});
}

// Ten to nineteen at the head of a number drop the 一: 十二, not 一十二.
Fst leading_tens() {
  return concat(
      {any_of({cross("1", "十"), concat({digits_reader(2, 9), insert("十")})}), after_tens()});
}

// Below 万 at the head of a number: 两千. Ahead of 万 or 亿 a lone 2 is 两
// too: 两万, 两亿.
Fst below_wan(bool before_unit) {
  return any_of({before_unit ? leading_digit() : nonzero(), leading_tens(), hundreds(),
                 thousands(leading_digit())});
}

// Below 亿 at the head of a number.
Fst below_yi(bool before_unit) {
  return any_of({below_wan(before_unit), concat({below_wan(true), insert("万"), after_wan()})});
}

Fst numbers_from(int low, int high, bool padded) {
  std::vector<std::string> texts;
  for (int n = low; n <= high; ++n) {
    texts.push_back(std::to_string(n));
    if (padded && n < 10) texts.push_back("0" + std::to_string(n));
  }
  return any_string(texts);
}

Fst without_leading_zero(Fst reader) { return concat({optional(erase("0")), std::move(reader)}); }

}  // namespace

Fst digit_reader() { return digits_reader(0, 9); }

Fst digit_string_reader() { return plus(digit_reader()); }

Fst integer_reader() {
  return any_of(
      {cross("0", "零"), below_yi(false), concat({below_yi(true), insert("亿"), after_yi()})});
}

// Thousands written in groups of three behind a comma: "1,234,567".
Fst grouped_integer_reader() {
  const Fst digit = byte_range('0', '9');
  const Fst head = concat({byte_range('1', '9'), optional(digit), optional(digit)});
  const Fst group = concat({erase(","), digit, digit, digit});
  return compose(concat({head, plus(group)}), integer_reader());
}

Fst number_reader() {
  const Fst whole = any_of({integer_reader(), grouped_integer_reader()});
  return any_of({whole, concat({whole, cross(".", "点"), digit_string_reader()})});
}

Fst positive_integer_reader() {
  return compose(concat({byte_range('1', '9'), star(byte_range('0', '9'))}), integer_reader());
}

Fst ordinal_integer_reader() {
  std::vector<Fst> numerals = {cross("两", "二")};
  for (const char* numeral :
       {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "万", "亿"}) {
    numerals.push_back(accept(numeral));
  }
  return compose(positive_integer_reader(), star(any_of(numerals)));
}

Fst padded_integer_reader(int low, int high) {
  return compose(numbers_from(low, high, true), without_leading_zero(integer_reader()));
}

Fst clock_minute_reader() {
  std::vector<std::string> minutes;
  for (int n = 1; n <= 59; ++n) minutes.push_back((n < 10 ? "0" : "") + std::to_string(n));
  return compose(any_string(minutes),
                 any_of({concat({cross("0", "零"), nonzero()}), leading_tens()}));
}

Fst clock_hour_reader() {
  return any_of({cross("2", "两"), cross("02", "两"), padded_integer_reader(0, 1),
                 padded_integer_reader(3, 23)});
}

}  // namespace tn_grammar
