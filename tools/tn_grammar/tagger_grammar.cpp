#include "tagger_grammar.h"

#include "chinese_numbers.h"

namespace tn_grammar {

namespace {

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
// Three numbers or more joined by slashes, four or more by colons ("1/2/3")
// are read one by one at this cost, below any mix of fractions or times and
// numbers.
constexpr float kChainCost = 3.0f;
// Three numbers or more joined by points (a version, an address: "2.0.1")
// are one number read with 点 between its parts, below any mix of decimals
// and numbers.
constexpr float kDottedCost = 2.5f;

Fst field(const std::string& key, Fst reader) {
  return concat({insert(key + ": \""), std::move(reader), insert("\" ")});
}

// Each token ends with a space, so the tagged text is a list of tokens.
Fst token(const std::string& name, Fst fields, float extra = 0.0f) {
  return weighted(consume_first(concat({insert(name + " { "), std::move(fields), insert("} ")})),
                  kTokenCost + extra);
}

// Four digits read one by one.
Fst year() {
  const Fst digit = byte_range('0', '9');
  return compose(concat({digit, digit, digit, digit}), digit_string_reader());
}
Fst month() { return padded_integer_reader(1, 12); }
Fst day() { return padded_integer_reader(1, 31); }

// A month and day written as two digits each with one leading zero at least
// ("03/05", "10/05"): never a fraction, since a fraction's parts have no
// leading zero.
Fst padded_month_and_day() {
  std::vector<Fst> forms;
  for (int m = 1; m <= 12; ++m) {
    for (int d = 1; d <= 31; ++d) {
      if (m >= 10 && d >= 10) continue;
      const auto two_digits = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
      forms.push_back(accept(two_digits(m) + "/" + two_digits(d)));
    }
  }
  const Fst m = field("month", month());
  const Fst d = field("day", day());
  return compose(any_of(forms), concat({m, erase("/"), d}));
}

Fst date() {
  const Fst y = field("year", year());
  const Fst m = field("month", month());
  const Fst d = field("day", day());
  std::vector<Fst> forms = {
      concat({y, erase("年"), m, erase("月"), d, erase("日")}),
      concat({y, erase("年"), m, erase("月")}),
      concat({m, erase("月"), d, erase("日")}),
      concat({y, erase("年")}),
      padded_month_and_day(),
  };
  for (const char* separator : {"-", "/"}) {
    forms.push_back(concat({y, erase(separator), m, erase(separator), d}));
  }
  return token("date", any_of(forms), kDateExtra);
}

// No fraction has a zero denominator.
Fst fraction() {
  return token("fraction",
               concat({field("numerator", integer_reader()), erase("/"),
                       field("denominator", positive_integer_reader())}),
               kFractionExtra);
}

Fst money() {
  const Fst symbol =
      string_map({{"¥", "元"}, {"￥", "元"}, {"$", "美元"}, {"€", "欧元"}, {"£", "英镑"}});
  const Fst unit = any_string({"元", "块", "角", "美元", "欧元", "英镑", "日元"});
  // Written before the amount, the currency is tagged first; the token
  // parser puts the fields into speaking order.
  return token("money",
               any_of({concat({field("currency", symbol), field("value", number_reader())}),
                       concat({field("value", number_reader()), field("currency", unit)})}),
               kMoneyExtra);
}

Fst measure() {
  const Fst unit = string_map({
      {"kg", "千克"},
      {"g", "克"},
      {"mg", "毫克"},
      {"t", "吨"},
      {"km", "千米"},
      {"m", "米"},
      {"cm", "厘米"},
      {"mm", "毫米"},
      {"L", "升"},
      {"l", "升"},
      {"ml", "毫升"},
      {"mL", "毫升"},
      {"h", "小时"},
      {"min", "分钟"},
      {"s", "秒"},
      {"ms", "毫秒"},
      {"W", "瓦"},
      {"kW", "千瓦"},
  });
  const Fst degrees = string_map({{"℃", "摄氏度"}, {"°C", "摄氏度"}});
  const Fst per_unit = string_map(
      {{"h", "每小时"}, {"min", "每分钟"}, {"s", "每秒"}, {"kg", "每千克"}, {"m", "每米"}});
  const Fst percent = any_of({erase("%"), erase("％")});
  const Fst minus = cross("-", "负");
  // Below zero a temperature is 零下, also before a plain 度.
  const Fst below_zero =
      concat({cross("-", "零下"), number_reader(), any_of({degrees, accept("度")})});
  // A number written with leading zeros keeps its unit, read digit by digit:
  // "05kg" -> 零五千克.
  const Fst digits = weighted(
      concat({digit_string_reader(), optional(concat({cross(".", "点"), digit_string_reader()}))}),
      kDigitStringCost - kTokenCost);
  const Fst number = any_of({number_reader(), digits});
  const Fst amount = any_of({concat({minus, number_reader(), unit}), concat({number, unit})});
  return token(
      "measure",
      any_of({field("value", amount), field("value", concat({number, degrees})),
              field("value", below_zero),
              concat({field("numerator", number), percent, field("denominator", insert("百分之"))}),
              concat({erase("-"), field("numerator", number_reader()), percent,
                      field("denominator", insert("负百分之"))}),
              concat({field("numerator", amount), erase("/"), field("denominator", per_unit)})}),
      kMeasureExtra);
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
  // The end of a day is 24:00.
  const Fst midnight = concat({field("hour", cross("24", "二十四")), colon, erase("00")});
  return token(
      "time",
      any_of({concat({hour, colon, minute, optional(concat({colon, second})), optional(noon)}),
              midnight}),
      kTimeExtra);
}

// A leading minus is read 负. Runs too long for a number are read digit by
// digit, their decimals too.
Fst cardinal() {
  const Fst digits =
      concat({digit_string_reader(), optional(concat({cross(".", "点"), digit_string_reader()}))});
  return any_of({token("cardinal", field("value", number_reader())),
                 token("cardinal", field("value", concat({cross("-", "负"), number_reader()}))),
                 token("cardinal", field("value", digits), kDigitStringCost - kTokenCost)});
}

// One well-formed UTF-8 character other than a digit, ASCII or full width,
// with the quote and the backslash escaped for the token syntax.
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
      concat({byte_range(0xEE, 0xEE), tail, tail}),
      // U+FF10 to U+FF19, the full-width digits, are EF BC 90 to EF BC 99.
      concat({byte_range(0xEF, 0xEF), byte_range(0x80, 0xBB), tail}),
      concat({accept("\xEF\xBC"), any_of({byte_range(0x80, 0x8F), byte_range(0x9A, 0xBF)})}),
      concat({byte_range(0xEF, 0xEF), byte_range(0xBD, 0xBF), tail}),
      concat({byte_range(0xF0, 0xF0), byte_range(0x90, 0xBF), tail, tail}),
      concat({byte_range(0xF1, 0xF3), tail, tail, tail}),
      concat({byte_range(0xF4, 0xF4), byte_range(0x80, 0x8F), tail, tail}),
  });
}

Fst plain_char() { return token("char", field("value", character())); }

// Exactly 2 before a measure word is 两: 两个, 两本, 两次.
Fst two_before_measure_word() {
  const char* const words[] = {
      "个", "本", "次", "只", "条", "张", "位", "件", "天",   "岁",   "种",   "名",   "家",  "辆",
      "台", "双", "对", "份", "杯", "碗", "瓶", "把", "支",   "片",   "篇",   "首",   "部",  "遍",
      "场", "层", "间", "套", "棵", "朵", "匹", "头", "架",   "艘",   "颗",   "粒",   "倍",  "斤",
      "句", "座", "封", "项", "笔", "声", "点", "周", "小时", "分钟", "公里", "公斤", "个月"};
  std::vector<Fst> readings;
  for (const std::string word : words) {
    std::string tokens = "cardinal { value: \"两\" } ";
    // Every character of these words is three bytes.
    for (size_t i = 0; i < word.size(); i += 3) {
      tokens += "char { value: \"" + word.substr(i, 3) + "\" } ";
    }
    readings.push_back(
        concat({cross("2", tokens.substr(0, 1)), erase(word), insert(tokens.substr(1))}));
  }
  return weighted(consume_first(any_of(readings)), kTwoBeforeMeasureWordCost);
}

// 第 and a number: never 两, as in 第二个.
Fst ordinal() {
  return weighted(
      consume_first(concat({cross("第", "char { value: \"第\" } "), insert("cardinal { value: \""),
                            positive_integer_reader(), insert("\" } ")})),
      kOrdinalCost);
}

// Numbers joined by `separator`, at least `parts` of them, each read as a
// number or else digit by digit: "1/2/3" -> 一/二/三.
Fst chain(const std::string& separator, int parts) {
  const Fst digits = weighted(digit_string_reader(), kDigitStringCost - kTokenCost);
  const Fst part =
      concat({insert("cardinal { value: \""), any_of({integer_reader(), digits}), insert("\" } ")});
  std::vector<Fst> body = {part};
  for (int i = 1; i < parts; ++i) {
    body.push_back(concat({cross(separator, "char { value: \"" + separator + "\" } "), part}));
  }
  body.push_back(star(concat({cross(separator, "char { value: \"" + separator + "\" } "), part})));
  return weighted(consume_first(concat(body)), kChainCost);
}

// "2.0.1" -> 二点零点一.
Fst dotted_numbers() {
  const Fst part =
      any_of({integer_reader(), weighted(digit_string_reader(), kDigitStringCost - kTokenCost)});
  const Fst next = concat({cross(".", "点"), part});
  return weighted(consume_first(concat(
                      {insert("cardinal { value: \""), part, next, plus(next), insert("\" } ")})),
                  kDottedCost);
}

// Digits are never dropped, so that no reading splits a digit run there.
Fst dropped_byte() {
  return weighted(any_of({erase_byte_range(0x01, 0x2F), erase_byte_range(0x3A, 0xFF)}),
                  kDroppedByteCost);
}

// Input filters for the tokens' first and last bytes. A token starts on a
// number when it starts with a digit or a minus and a digit.
Fst any_bytes() { return star(byte_range(0x01, 0xFF)); }
Fst non_digit() { return any_of({byte_range(0x01, 0x2F), byte_range(0x3A, 0xFF)}); }
Fst starting_on_number() {
  return concat({any_of({byte_range('0', '9'), accept("-")}), any_bytes()});
}
Fst starting_elsewhere() {
  return any_of(
      {concat({any_of({byte_range(0x01, 0x2C), byte_range(0x2E, 0x2F), byte_range(0x3A, 0xFF)}),
               any_bytes()}),
       concat({accept("-"), optional(concat({non_digit(), any_bytes()}))})});
}
Fst ending_on_digit() { return concat({any_bytes(), byte_range('0', '9')}); }
Fst ending_elsewhere() { return concat({any_bytes(), non_digit()}); }

Fst restricted(const Fst& first_filter, const Fst& last_filter, const Fst& body) {
  return compose(first_filter, compose(last_filter, body));
}

// Every arc that reads an ASCII digit gets a twin path that reads the
// full-width digit (EF BC 90 to EF BC 99) and writes the same.
void read_full_width_digits(Fst* grammar) {
  using StateId = Fst::StateId;
  const StateId states = grammar->NumStates();
  for (StateId state = 0; state < states; ++state) {
    std::vector<fst::StdArc> twins;
    for (fst::ArcIterator<Fst> arcs(*grammar, state); !arcs.Done(); arcs.Next()) {
      const fst::StdArc& arc = arcs.Value();
      if (arc.ilabel < '0' || arc.ilabel > '9') continue;
      const StateId second = grammar->AddState(), third = grammar->AddState();
      grammar->AddArc(second, fst::StdArc(0xBC, 0, fst::StdArc::Weight::One(), third));
      grammar->AddArc(third, fst::StdArc(0x90 + arc.ilabel - '0', 0, fst::StdArc::Weight::One(),
                                         arc.nextstate));
      twins.push_back(fst::StdArc(0xEF, arc.olabel, arc.weight, second));
    }
    for (const fst::StdArc& twin : twins) grammar->AddArc(state, twin);
  }
}

}  // namespace

// The tokens follow each other through two states: free, and behind a token
// that ended on a digit. A token that starts on a number never follows one
// that ended on a digit, so a digit run is read by one token, never split
// into a number and digits.
Fst build_tagger() {
  enum State { kFree = 0, kAfterDigit = 1 };
  const Fst kinds[] = {date(),
                       fraction(),
                       time(),
                       money(),
                       measure(),
                       cardinal(),
                       two_before_measure_word(),
                       ordinal(),
                       chain("/", 3),
                       chain(":", 4),
                       dotted_numbers()};
  const Fst on_number = starting_on_number(), elsewhere = starting_elsewhere();
  const Fst on_digit = ending_on_digit(), not_on_digit = ending_elsewhere();
  std::vector<Edge> edges;
  for (const Fst& kind : kinds) {
    for (const bool ends_on_digit : {false, true}) {
      const Fst& last = ends_on_digit ? on_digit : not_on_digit;
      const int to = ends_on_digit ? kAfterDigit : kFree;
      edges.push_back({kFree, to, restricted(on_number, last, kind)});
      const Fst other = restricted(elsewhere, last, kind);
      for (const int from : {kFree, kAfterDigit}) edges.push_back({from, to, other});
    }
  }
  const Fst character = plain_char(), dropped = dropped_byte();
  for (const int from : {kFree, kAfterDigit}) {
    edges.push_back({from, kFree, character});
    edges.push_back({from, kFree, dropped});
  }
  Fst tagger = network(2, edges);
  read_full_width_digits(&tagger);
  optimize(&tagger);
  return tagger;
}

}  // namespace tn_grammar
