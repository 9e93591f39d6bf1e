// Measures and money: an amount with its unit or currency, percentages,
// temperatures and a unit per unit.
#include "chinese_numbers.h"
#include "tagger_pieces.h"
#include "tagger_tokens.h"

namespace tn_grammar {

namespace {

// `digits` reads a number written with leading zeros.
Fst percent_fields(Fst digits = Fst()) {
  return concat({field("numerator", any_of({number_reader(), std::move(digits)})), percent_sign(),
                 field("denominator", insert("百分之"))});
}

}  // namespace

// A range mark read 到.
Fst to(const WordLists& lists) {
  std::vector<Fst> marks;
  for (const std::string& mark : lists.range_marks) marks.push_back(cross(mark, "到"));
  return any_of(marks);
}

Fst money(const WordLists& lists) {
  const Fst symbol = string_map(lists.currency_signs);
  const Fst unit = any_string(lists.currency_units);
  // A range with its currency written once: "¥100-200" -> 一百到二百元.
  const Fst amounts = concat({number_before_unit(), to(lists), number_before_unit()});
  // "US$2.5亿" -> 二点五亿美元.
  const Fst large = concat({number_reader(), any_string({"万", "亿", "万亿"})});
  // Written before the amount, the currency is tagged first; the token
  // parser puts the fields into speaking order.
  return token("money",
               any_of({concat({field("currency", symbol),
                               field("value", any_of({number_before_unit(), amounts, large}))}),
                       concat({field("value", number_before_unit()), field("currency", unit)})}),
               kMoneyExtra);
}

// A slash before a unit is 每: "5元/斤" -> 五元每斤, "3次/天" -> 三次每天,
// "2元/kg" -> 两元每千克.
Fst per_unit_word(const WordLists& lists) {
  std::vector<Fst> words;
  for (const std::string& word : lists.measure_words) words.push_back(characters_of(word));
  for (const std::string& word : lists.currency_units) words.push_back(characters_of(word));
  for (const std::string& word : lists.per_words) words.push_back(characters_of(word));
  // A unit symbol, maybe behind a number: "6.5L/100km" -> 六点五升每一百千米.
  const Fst tens_or_more = concat({byte_range('1', '9'), plus(byte_range('0', '9'))});
  const Fst number =
      optional(token("cardinal", field("value", compose(tens_or_more, integer_reader()))));
  for (const auto& [symbol, reading] : lists.units) {
    words.push_back(concat({number, erase(symbol), char_token(reading)}));
  }
  return weighted(consume_first(concat({erase("/"), char_token("每"), any_of(words)})),
                  kPerUnitCost);
}

Fst percent_sign() { return any_of({erase("%"), erase("％")}); }

Fst measure(const WordLists& lists) {
  const Fst unit = string_map(lists.units);
  const Fst degrees = string_map(lists.temperature_units);
  const Fst per_unit = string_map(lists.per_units);
  const Fst minus = cross("-", "负");
  // Below zero a temperature is 零下, also before a plain 度, and also as the
  // first end of a range: "-5~3℃" -> 零下五到三摄氏度.
  const Fst below_zero_number = concat({cross("-", "零下"), number_reader()});
  const Fst temperature_end =
      concat({any_of({to(lists), accept("至")}), any_of({below_zero_number, number_reader()})});
  const Fst below_zero =
      concat({below_zero_number, optional(temperature_end), any_of({degrees, accept("度")})});
  // A number written with leading zeros keeps its unit, read digit by digit:
  // "05kg" -> 零五千克.
  const Fst digits = weighted(
      concat({digit_string_reader(), optional(concat({cross(".", "点"), digit_string_reader()}))}),
      kDigitStringCost - kTokenCost);
  const Fst number = any_of({number_before_unit(), digits});
  const Fst amount = any_of({concat({minus, number_reader(), unit}), concat({number, unit})});
  return token(
      "measure",
      any_of({field("value", amount), field("value", concat({number, degrees})),
              field("value", below_zero), percent_fields(digits),
              concat({erase("-"), field("numerator", number_reader()), percent_sign(),
                      field("denominator", insert("负百分之"))}),
              concat({field("numerator", number_reader()), erase("‰"),
                      field("denominator", insert("千分之"))}),
              concat({erase("-"), field("numerator", number_reader()), erase("‰"),
                      field("denominator", insert("负千分之"))}),
              concat({field("numerator", amount), erase("/"), field("denominator", per_unit)}),
              // "3/4kg" -> 四分之三千克.
              concat({field("numerator", integer_reader()), erase("/"),
                      field("denominator", concat({positive_integer_reader(), insert("分之")})),
                      field("value", unit)})}),
      kMeasureExtra);
}

}  // namespace tn_grammar
