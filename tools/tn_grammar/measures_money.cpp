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

Fst money(const WordLists& lists) {
  const Fst symbol = string_map(lists.currency_signs);
  const Fst unit = any_string(lists.currency_units);
  // Written before the amount, the currency is tagged first; the token
  // parser puts the fields into speaking order.
  return token("money",
               any_of({concat({field("currency", symbol), field("value", number_before_unit())}),
                       concat({field("value", number_before_unit()), field("currency", unit)})}),
               kMoneyExtra);
}

Fst percent_sign() { return any_of({erase("%"), erase("％")}); }

Fst measure(const WordLists& lists) {
  const Fst unit = string_map(lists.units);
  const Fst degrees = string_map(lists.temperature_units);
  const Fst per_unit = string_map(lists.per_units);
  const Fst minus = cross("-", "负");
  // Below zero a temperature is 零下, also before a plain 度.
  const Fst below_zero =
      concat({cross("-", "零下"), number_reader(), any_of({degrees, accept("度")})});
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
              concat({field("numerator", amount), erase("/"), field("denominator", per_unit)})}),
      kMeasureExtra);
}

}  // namespace tn_grammar
