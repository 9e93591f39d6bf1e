#include "tagger_grammar.h"

#include "chinese_numbers.h"

namespace tn_grammar {

namespace {

// Costs of the shortest-path choice: every token costs the same, so the
// reading with the fewest tokens wins; digits read one by one lose to a
// number token unless the run is too long for one, and dropping a byte
// loses to every reading that keeps it.
constexpr float kTokenCost = 1.0f;
constexpr float kDigitStringCost = 1.5f;
constexpr float kDroppedByteCost = 2.0f;

Fst field(const std::string& key, Fst reader) {
  return concat({insert(key + ": \""), std::move(reader), insert("\" ")});
}

// Each token ends with a space, so the tagged text is a list of tokens.
Fst token(const std::string& name, Fst fields) {
  return weighted(consume_first(concat({insert(name + " { "), std::move(fields), insert("} ")})),
                  kTokenCost);
}

// Four digits read one by one.
Fst year() {
  const Fst digit = byte_range('0', '9');
  return compose(concat({digit, digit, digit, digit}), digit_string_reader());
}
Fst month() { return padded_integer_reader(1, 12); }
Fst day() { return padded_integer_reader(1, 31); }

Fst date() {
  const Fst y = field("year", year());
  const Fst m = field("month", month());
  const Fst d = field("day", day());
  std::vector<Fst> forms = {
      concat({y, erase("年"), m, erase("月"), d, erase("日")}),
      concat({y, erase("年"), m, erase("月")}),
      concat({m, erase("月"), d, erase("日")}),
      concat({y, erase("年")}),
  };
  for (const char* separator : {"-", "/"}) {
    forms.push_back(concat({y, erase(separator), m, erase(separator), d}));
  }
  return token("date", any_of(forms));
}

Fst fraction() {
  return token("fraction", concat({field("numerator", integer_reader()), erase("/"),
                                   field("denominator", integer_reader())}));
}

Fst money() {
  const Fst symbol =
      string_map({{"¥", "元"}, {"￥", "元"}, {"$", "美元"}, {"€", "欧元"}, {"£", "英镑"}});
  const Fst unit = any_string({"元", "块", "角", "美元", "欧元", "英镑", "日元"});
  // Written before the amount, the currency is tagged first; the token
  // parser puts the fields into speaking order.
  return token("money",
               any_of({concat({field("currency", symbol), field("value", number_reader())}),
                       concat({field("value", number_reader()), field("currency", unit)})}));
}

Fst measure() {
  const Fst unit = string_map({
      {"kg", "千克"}, {"g", "克"},     {"mg", "毫克"},   {"t", "吨"},     {"km", "千米"},
      {"m", "米"},    {"cm", "厘米"},  {"mm", "毫米"},   {"L", "升"},     {"l", "升"},
      {"ml", "毫升"}, {"mL", "毫升"},  {"h", "小时"},    {"min", "分钟"}, {"s", "秒"},
      {"ms", "毫秒"}, {"℃", "摄氏度"}, {"°C", "摄氏度"}, {"W", "瓦"},     {"kW", "千瓦"},
  });
  const Fst per_unit = string_map(
      {{"h", "每小时"}, {"min", "每分钟"}, {"s", "每秒"}, {"kg", "每千克"}, {"m", "每米"}});
  const Fst percent = any_of({erase("%"), erase("％")});
  const Fst amount = concat({number_reader(), unit});
  return token(
      "measure",
      any_of({field("value", amount),
              concat({field("numerator", number_reader()), percent,
                      field("denominator", insert("百分之"))}),
              concat({field("numerator", amount), erase("/"), field("denominator", per_unit)})}));
}

Fst time() {
  const Fst colon = any_of({erase(":"), erase("：")});
  const Fst hour = field("hour", clock_hour_reader());
  // A full hour is spoken without its minutes: 8:00 is 八点.
  const Fst minute = any_of({erase("00"), field("minute", clock_minute_reader())});
  const Fst second = field("second", clock_minute_reader());
  const Fst noon =
      concat({optional(erase(" ")),
              field("noon",
                    string_map({{"am", "上午"}, {"AM", "上午"}, {"pm", "下午"}, {"PM", "下午"}}))});
  return token("time",
               concat({hour, colon, minute, optional(concat({colon, second})), optional(noon)}));
}

Fst cardinal() {
  return any_of({token("cardinal", field("value", number_reader())),
                 weighted(token("cardinal", field("value", digit_string_reader())),
                          kDigitStringCost - kTokenCost)});
}

// One well-formed UTF-8 character other than a digit, with the quote and the
// backslash escaped for the token syntax.
Fst character() {
  const Fst tail = byte_range(0x80, 0xBF);
  return any_of({
      byte_range(0x01, 0x21),
      cross("\"", "\\\""),
      byte_range(0x23, 0x2F),
      byte_range(0x3A, 0x5B),
      cross("\\", "\\\\"),
      byte_range(0x5D, 0x7F),
      concat({byte_range(0xC2, 0xDF), tail}),
      concat({byte_range(0xE0, 0xE0), byte_range(0xA0, 0xBF), tail}),
      concat({byte_range(0xE1, 0xEC), tail, tail}),
      concat({byte_range(0xED, 0xED), byte_range(0x80, 0x9F), tail}),
      concat({byte_range(0xEE, 0xEF), tail, tail}),
      concat({byte_range(0xF0, 0xF0), byte_range(0x90, 0xBF), tail, tail}),
      concat({byte_range(0xF1, 0xF3), tail, tail, tail}),
      concat({byte_range(0xF4, 0xF4), byte_range(0x80, 0x8F), tail, tail}),
  });
}

Fst plain_char() { return token("char", field("value", character())); }

Fst dropped_byte() { return weighted(erase_byte_range(0x01, 0xFF), kDroppedByteCost); }

}  // namespace

Fst build_tagger() {
  Fst tagger = star(any_of(
      {date(), fraction(), money(), measure(), time(), cardinal(), plain_char(), dropped_byte()}));
  optimize(&tagger);
  return tagger;
}

}  // namespace tn_grammar
