// Ranges: two readings of one kind joined by a range mark, read 到.
#include "chinese_numbers.h"
#include "tagger_pieces.h"
#include "tagger_tokens.h"

namespace tn_grammar {

namespace {

Fst range_mark(const WordLists& lists) {
  std::vector<Fst> marks;
  for (const std::string& mark : lists.range_marks) marks.push_back(erase(mark));
  return any_of(marks);
}

Fst range_join(const WordLists& lists, float cost) {
  return weighted(concat({range_mark(lists), char_token("到")}), cost);
}

// A day of the week: "周一", "星期五", "礼拜天".
Fst weekday() {
  std::vector<Fst> days;
  for (const char* week : {"周", "星期", "礼拜"}) {
    for (const char* day : {"一", "二", "三", "四", "五", "六", "日", "天"}) {
      days.push_back(characters_of(std::string(week) + day));
    }
  }
  return weighted(any_of(days), kTokenCost);
}

}  // namespace

// "3-5个" -> 三到五个, "10%-20%" -> 百分之十到百分之二十, "2022-2023年" ->
// 二零二二到二零二三年.
Fst range(const WordLists& lists, const Fst& date, const Fst& time, const Fst& money,
          const Fst& measure, const Fst& two_before_word) {
  const Fst join = range_join(lists, kRangeJoinCost);
  const Fst on_digit = starting_on_digit();
  const Fst amount = compose(on_digit, money), quantity = compose(on_digit, measure);
  const Fst number = plain_number();
  const Fst signed_quantity = any_of({quantity, compose(starting_on_sign(), measure)});
  // A year before a year is read digit by digit as well.
  const Fst digit = byte_range('0', '9');
  const Fst year_first =
      compose(concat({digit, digit, digit, digit, accept("年"), any_bytes()}), date);
  const Fst year_digits = token("cardinal", field("value", year()));
  // Before a unit or a measure word the first part may be 两 too.
  const Fst number_before_word = token("cardinal", field("value", number_before_unit()));
  const std::pair<Fst, Fst> pairs[] = {
      {number_before_word,
       any_of({two_before_word, quantity, amount, number_and_measure_word(lists)})},
      {number_and_word(lists, two_before_word), number_and_word(lists, two_before_word)},
      {signed_quantity, signed_quantity},
      {date, number_and_word(lists, two_before_word)},
      {concat({ordinal(), words_as_characters(lists.measure_words, 0.0f)}), ordinal()},
      {weekday(), weekday()},
      {money, money},
      {time, time},
      {date, date},
      {year_digits, year_first},
  };
  std::vector<Fst> ranges;
  for (const auto& [first, second] : pairs) {
    ranges.push_back(concat({first, join, second}));
  }
  return any_of(ranges);
}

// After a number, another: "2-3" -> 二到三, "2-3年级" -> 二到三年级.
Fst number_range_tail(const WordLists& lists) {
  return concat({range_join(lists, kRangeJoinCost),
                 any_of({plain_number(), number_and_word_keeping_two(lists)})});
}

// "第1-2集" -> 第一到二集, below the 两 of a measure word after the range.
Fst ordinal_range(const WordLists& lists) {
  const Fst join =
      weighted(concat({range_mark(lists), char_token("到")}), kRangeJoinCost - 8.0f / 128);
  return concat({ordinal(), join, token("cardinal", field("value", ordinal_integer_reader()))});
}

// "3-5%" -> 百分之三到五.
Fst percent_range(const WordLists& lists) {
  const Fst to = concat({range_mark(lists), insert("到")});
  return token("measure",
               concat({field("numerator", concat({number_reader(), to, number_reader()})),
                       percent_sign(), field("denominator", insert("百分之"))}),
               kMeasureExtra);
}

}  // namespace tn_grammar
