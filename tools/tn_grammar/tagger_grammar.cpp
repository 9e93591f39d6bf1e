#include "tagger_grammar.h"

#include <cctype>
#include <map>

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
// A pair of integers written "a-b" with b not above a is a score, 比: below
// the range that reads it 到.
constexpr float kScoreJoinCost = kTokenCost - 5.0f / 128;
// In a time, 2 before 分 or 秒 stays 二 ("8点2分"), below the 两 of a measure
// word.
constexpr float kClockTwoCost = 3 * kTokenCost - 12.0f / 128;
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

Fst any_bytes() { return star(byte_range(0x01, 0xFF)); }

Fst field(const std::string& key, Fst reader) {
  return concat({insert(key + ": \""), std::move(reader), insert("\" ")});
}

Fst char_token(const std::string& value) { return insert("char { value: \"" + value + "\" } "); }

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
  for (const char* separator : {"-", "/", "."}) {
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

// Any input but exactly "2".
Fst not_exactly_two() {
  const Fst any = byte_range(0x01, 0xFF);
  return any_of({concat({any_of({byte_range(0x01, '1'), byte_range('3', 0xFF)}), star(any)}),
                 concat({accept("2"), plus(any)})});
}

// A number before a unit or a measure word: exactly 2 is 两 there.
Fst number_before_unit() {
  return any_of({cross("2", "两"), compose(not_exactly_two(), number_reader())});
}

Fst money() {
  const Fst symbol =
      string_map({{"¥", "元"}, {"￥", "元"}, {"$", "美元"}, {"€", "欧元"}, {"£", "英镑"}});
  const Fst unit = any_string({"元", "块", "角", "美元", "欧元", "英镑", "日元"});
  // Written before the amount, the currency is tagged first; the token
  // parser puts the fields into speaking order.
  return token("money",
               any_of({concat({field("currency", symbol), field("value", number_before_unit())}),
                       concat({field("value", number_before_unit()), field("currency", unit)})}),
               kMoneyExtra);
}

Fst percent_sign() { return any_of({erase("%"), erase("％")}); }

// `digits` reads a number written with leading zeros.
Fst percent_fields(Fst digits = Fst()) {
  return concat({field("numerator", any_of({number_reader(), std::move(digits)})), percent_sign(),
                 field("denominator", insert("百分之"))});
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
      // Areas and volumes.
      {"m²", "平方米"},
      {"km²", "平方千米"},
      {"cm²", "平方厘米"},
      {"mm²", "平方毫米"},
      {"㎡", "平方米"},
      {"m³", "立方米"},
      {"cm³", "立方厘米"},
      {"mm³", "立方毫米"},
      {"㎥", "立方米"},
  });
  const Fst degrees = string_map({{"℃", "摄氏度"}, {"°C", "摄氏度"}});
  const Fst per_unit = string_map(
      {{"h", "每小时"}, {"min", "每分钟"}, {"s", "每秒"}, {"kg", "每千克"}, {"m", "每米"}});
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

Fst time() {
  const Fst colon = any_of({erase(":"), erase("：")});
  const Fst hour = field("hour", clock_hour_reader());
  // A full hour is spoken without its minutes: 8:00 is 八点.
  const Fst minute = field("minute", clock_minute_reader());
  const Fst no_minutes = erase("00");
  // With seconds, zero minutes are 零分 ("9:00:05" -> 九点零分零五秒) and
  // zero seconds are silent ("8:30:00" -> 八点三十分).
  const Fst zero_minutes = field("minute", cross("00", "零"));
  const Fst second = field(
      "second",
      any_of({clock_minute_reader(), concat({any_of({clock_minute_reader(), cross("00", "零")}),
                                             cross(".", "点"), digit_string_reader()})}));
  const Fst no_seconds = concat({colon, erase("00")});
  const Fst minutes_and_seconds =
      any_of({no_minutes, minute, concat({no_minutes, no_seconds}), concat({minute, no_seconds}),
              concat({zero_minutes, colon, second}), concat({minute, colon, second})});
  const Fst noon =
      concat({optional(erase(" ")),
              field("noon",
                    string_map({{"am", "上午"}, {"AM", "上午"}, {"pm", "下午"}, {"PM", "下午"}}))});
  // The end of a day is 24:00.
  const Fst midnight = concat({field("hour", cross("24", "二十四")), colon, erase("00")});
  return token("time",
               any_of({concat({hour, colon, minutes_and_seconds, optional(noon)}), midnight}),
               kTimeExtra);
}

Fst plain_number() { return token("cardinal", field("value", number_reader())); }

// A leading minus is read 负. Runs too long for a number are read digit by
// digit, their decimals too.
Fst cardinal() {
  const Fst digits =
      concat({digit_string_reader(), optional(concat({cross(".", "点"), digit_string_reader()}))});
  return any_of({plain_number(),
                 token("cardinal", field("value", concat({cross("-", "负"), number_reader()}))),
                 token("cardinal", field("value", digits), kDigitStringCost - kTokenCost)});
}

// `count` digits read one by one.
Fst digits_read_one_by_one(int count) {
  std::vector<Fst> digits(count, digit_reader());
  return concat(digits);
}

// Phone numbers are read digit by digit, whatever amount their digits make:
// a mobile number ("13812345678", also as 138-1234-5678), an area code and
// a number ("010-12345678", "021-6288-1234"), the same from abroad
// ("+86-10-12345678", "+8613812345678"), a service number ("400-123-4567",
// "4008-123-456", "8008208820").
Fst phone_number() {
  const Fst hyphen = accept("-");
  const auto digits = digits_read_one_by_one;
  const Fst nonzero_digit = compose(byte_range('1', '9'), digit_reader());
  const Fst mobile_head =
      concat({cross("1", "一"), compose(byte_range('3', '9'), digit_reader()), digit_reader()});
  const Fst mobile =
      concat({mobile_head, optional(hyphen), digits(4), optional(hyphen), digits(4)});
  // Seven or eight digits, maybe split after the first three or four.
  const Fst local =
      concat({nonzero_digit, digits(2), optional(digit_reader()), optional(hyphen), digits(4)});
  const Fst area_code = concat({nonzero_digit, digit_reader(), optional(digit_reader())});
  const Fst landline = concat({cross("0", "零"), area_code, hyphen, local});
  const Fst country =
      concat({any_of({cross("+86", "+八六"), cross("0086", "零零八六")}), optional(hyphen)});
  const Fst abroad = concat({country, any_of({mobile, concat({area_code, hyphen, local})})});
  const Fst service = concat({any_of({cross("400", "四零零"), cross("800", "八零零")}),
                              optional(hyphen), digits(1), optional(hyphen), digits(2),
                              optional(hyphen), digits(1), optional(hyphen), digits(3)});
  return token("cardinal", field("value", any_of({mobile, landline, abroad, service})),
               kPhoneCost - kTokenCost);
}

// After 号 or 码 ("卡号", "QQ号", "验证码") or a Latin letter
// ("SF1234567890", "GB2312"), four digits or more are a code, read digit by
// digit.
Fst code_number() {
  std::vector<Fst> marks;
  for (const char* mark : {"号", "码"}) marks.push_back(concat({erase(mark), char_token(mark)}));
  for (char letter = 'A'; letter <= 'z'; ++letter) {
    if (!std::isalpha(static_cast<unsigned char>(letter))) continue;
    const std::string text(1, letter);
    marks.push_back(concat({erase(text), char_token(text)}));
  }
  const Fst run = concat({digits_read_one_by_one(4), star(digit_reader())});
  return weighted(
      consume_first(concat({any_of(marks), insert("cardinal { value: \""), run, insert("\" } ")})),
      kCodeCost);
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

// `numeral` for 2 and a `char` token for each character of `word`.
// Each character of `word` as a char token; every character of the words
// given here is three bytes.
Fst characters_of(const std::string& word) {
  std::vector<Fst> characters;
  for (size_t i = 0; i < word.size(); i += 3) {
    characters.push_back(concat({erase(word.substr(i, 3)), char_token(word.substr(i, 3))}));
  }
  return concat(characters);
}

Fst cardinal_token(const std::string& value) {
  return insert("cardinal { value: \"" + value + "\" } ");
}

Fst two_and_word(const std::string& numeral, const std::string& word) {
  return concat({erase("2"), cardinal_token(numeral), characters_of(word)});
}

const std::vector<std::string>& measure_words() {
  static const std::vector<std::string> words = {
      "个",   "本",   "次",   "只",   "条",   "张",  "位", "件", "天",   "岁",   "种",   "名",
      "家",   "辆",   "台",   "双",   "对",   "份",  "杯", "碗", "瓶",   "把",   "支",   "片",
      "篇",   "首",   "部",   "遍",   "场",   "层",  "间", "套", "棵",   "朵",   "匹",   "头",
      "架",   "艘",   "颗",   "粒",   "倍",   "斤",  "句", "座", "封",   "项",   "笔",   "声",
      "点",   "周",   "人",   "年",   "米",   "分",  "秒", "度", "克",   "升",   "吨",   "里",
      "亩",   "口",   "群",   "批",   "盒",   "袋",  "包", "箱", "节",   "集",   "趟",   "回",
      "步",   "顿",   "下",   "眼",   "样",   "千",  "万", "亿", "小时", "分钟", "公里", "公斤",
      "个月", "星期", "礼拜", "公分", "厘米", "毫米"};
  return words;
}

// Words before which 2 stays 二: those that name the second of a series
// (二年级), and 二分之一.
const std::vector<std::string>& words_keeping_two() {
  static const std::vector<std::string> words = {"年级", "分之"};
  return words;
}

// Exactly 2 before a measure word is 两: 两个, 两本, 两次, and before 千, 万
// and 亿, but not before the words that keep 二.
Fst two_before_measure_word() {
  std::vector<Fst> readings;
  for (const std::string& word : measure_words()) readings.push_back(two_and_word("两", word));
  for (const std::string& word : words_keeping_two()) {
    readings.push_back(two_and_word("二", word));
  }
  return weighted(consume_first(any_of(readings)), kTwoBeforeMeasureWordCost);
}

// `words` as char tokens, one per character, at `cost` each word.
Fst words_as_characters(const std::vector<std::string>& words, float cost) {
  std::vector<Fst> readings;
  for (const std::string& word : words) readings.push_back(characters_of(word));
  return weighted(any_of(readings), cost);
}

// A number and the measure word behind it, the second part of a range whose
// first may be 两: "2-3天" -> 两到三天. The word costs a little less than its
// characters, and a word that keeps 二 less again ("2-3年级" -> 二到三年级).
Fst number_and_measure_word() {
  return concat({plain_number(), words_as_characters(measure_words(), kTokenCost - 1.0f / 128)});
}
Fst number_and_word_keeping_two() {
  return concat(
      {plain_number(), words_as_characters(words_keeping_two(), 2 * kTokenCost - 2.0f / 128)});
}

// 第 and a number: never 两, as in 第二个, 第二千.
Fst ordinal() {
  return weighted(
      consume_first(concat({cross("第", "char { value: \"第\" } "), insert("cardinal { value: \""),
                            ordinal_integer_reader(), insert("\" } ")})),
      kOrdinalCost);
}

// In a time 2 before 分 or 秒 stays 二: "8点2分" -> 八点二分, "3分2秒".
Fst two_in_clock_time() {
  std::vector<Fst> readings;
  for (const auto& [unit, next] :
       {std::pair<std::string, std::string>{"点", "分"}, {"分", "秒"}, {"时", "分"}}) {
    readings.push_back(
        concat({characters_of(unit), erase("2"), cardinal_token("二"), characters_of(next)}));
  }
  return weighted(consume_first(any_of(readings)), kClockTwoCost);
}

// Numbers joined by `separator`, at least `parts` of them, each read as a
// number or else digit by digit: "1/2/3" -> 一/二/三.
Fst chain(const std::string& separator, int parts, float cost = kChainCost) {
  const Fst digits = weighted(digit_string_reader(), kDigitStringCost - kTokenCost);
  const Fst part =
      concat({insert("cardinal { value: \""), any_of({integer_reader(), digits}), insert("\" } ")});
  std::vector<Fst> body = {part};
  for (int i = 1; i < parts; ++i) {
    body.push_back(concat({cross(separator, "char { value: \"" + separator + "\" } "), part}));
  }
  body.push_back(star(concat({cross(separator, "char { value: \"" + separator + "\" } "), part})));
  return weighted(consume_first(concat(body)), cost);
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

// Bytes that are not UTF-8 are dropped. Digits are never dropped, so that
// no reading splits a digit run there: an ASCII digit is never dropped, nor
// are the bytes of a full-width digit (EF BC 90 to EF BC 99), since a lead
// byte is dropped together with the continuation bytes behind it, and a
// continuation byte never follows such a drop.
Fst dropped_ascii() {
  return weighted(any_of({erase_byte_range(0x01, 0x2F), erase_byte_range(0x3A, 0x7F)}),
                  kDroppedByteCost);
}
// A continuation byte out of place.
Fst dropped_continuation_byte() { return weighted(erase_byte_range(0x80, 0xBF), kDroppedByteCost); }
// A byte that is in no character.
Fst dropped_foreign_byte() {
  return weighted(any_of({erase_byte_range(0xC0, 0xC1), erase_byte_range(0xF5, 0xFF)}),
                  kDroppedByteCost);
}
// A lead byte and fewer continuation bytes than its character has, or as
// many that do not make a character of the ones kept.
Fst dropped_lead_byte() {
  const Fst tail = byte_range(0x80, 0xBF);
  const auto up_to = [&tail](int count) {
    std::vector<Fst> tails(count, optional(tail));
    return concat(tails);
  };
  const Fst sequences = any_of({concat({byte_range(0xC2, 0xDF), up_to(1)}),
                                concat({byte_range(0xE0, 0xEF), up_to(2)}),
                                concat({byte_range(0xF0, 0xF4), up_to(3)})});
  const Fst full_width_digit = concat({accept("\xEF\xBC"), byte_range(0x90, 0x99)});
  Fst dropped = difference(sequences, full_width_digit);
  fst::Project(&dropped, fst::ProjectType::INPUT);
  fst::Map(&dropped, fst::OutputEpsilonMapper<fst::StdArc>());
  return weighted(dropped, kDroppedByteCost);
}

// Input filters for the tokens' first and last bytes. A token starts on a
// sign when it starts with a minus and a digit.
Fst non_digit() { return any_of({byte_range(0x01, 0x2F), byte_range(0x3A, 0xFF)}); }
Fst starting_on_digit() { return concat({byte_range('0', '9'), any_bytes()}); }
Fst starting_on_sign() { return concat({accept("-"), byte_range('0', '9'), any_bytes()}); }
Fst starting_elsewhere() {
  return any_of(
      {concat({any_of({byte_range(0x01, 0x2C), byte_range(0x2E, 0x2F), byte_range(0x3A, 0xFF)}),
               any_bytes()}),
       concat({accept("-"), optional(concat({non_digit(), any_bytes()}))})});
}
Fst ending_on_digit() { return concat({any_bytes(), byte_range('0', '9')}); }
Fst ascii_letter() { return any_of({byte_range('A', 'Z'), byte_range('a', 'z')}); }
// Behind a letter or the sign that ends a quantity a minus is no sign:
// "COVID-19", "10%-20%".
Fst ending_before_no_sign() {
  return concat(
      {any_bytes(), any_of({ascii_letter(), any_string({"%", "％", "℃", "²", "³", "㎡", "㎥"})})});
}
Fst ending_elsewhere() {
  return difference(concat({any_bytes(), non_digit()}), ending_before_no_sign());
}

Fst restricted(const Fst& first_filter, const Fst& last_filter, const Fst& body) {
  return compose(first_filter, compose(last_filter, body));
}

// Two readings of one kind joined by "-" or "~" read 到: "3-5个" -> 三到五个,
// "10%-20%" -> 百分之十到百分之二十, "2022-2023年" -> 二零二二到二零二三年.
Fst range_mark() { return any_of({erase("-"), erase("~"), erase("～")}); }

Fst range_join() { return weighted(concat({range_mark(), char_token("到")}), kRangeJoinCost); }

Fst range(const Fst& date, const Fst& time, const Fst& money, const Fst& measure,
          const Fst& two_before_word) {
  const Fst join = range_join();
  const Fst on_digit = starting_on_digit();
  const Fst amount = compose(on_digit, money), quantity = compose(on_digit, measure);
  const Fst number = plain_number();
  // A year before a year is read digit by digit as well.
  const Fst digit = byte_range('0', '9');
  const Fst year_first =
      compose(concat({digit, digit, digit, digit, accept("年"), any_bytes()}), date);
  const Fst year_digits = token("cardinal", field("value", year()));
  // Before a unit or a measure word the first part may be 两 too.
  const Fst number_before_word = token("cardinal", field("value", number_before_unit()));
  const std::pair<Fst, Fst> pairs[] = {
      {number, any_of({number, number_and_word_keeping_two()})},
      {number_before_word, any_of({two_before_word, quantity, amount, number_and_measure_word()})},
      {quantity, quantity},
      {amount, amount},
      {time, time},
      {date, date},
      {year_digits, year_first},
  };
  std::vector<Fst> ranges;
  for (const auto& [first, second] : pairs) ranges.push_back(concat({first, join, second}));
  return any_of(ranges);
}

// "第1-2集" -> 第一到二集, below the 两 of a measure word after the range.
Fst ordinal_range() {
  const Fst join = weighted(concat({range_mark(), char_token("到")}), kRangeJoinCost - 8.0f / 128);
  return concat({ordinal(), join, token("cardinal", field("value", ordinal_integer_reader()))});
}

// "3-5%" -> 百分之三到五.
Fst percent_range() {
  const Fst to = concat({range_mark(), insert("到")});
  return token("measure",
               concat({field("numerator", concat({number_reader(), to, number_reader()})),
                       percent_sign(), field("denominator", insert("百分之"))}),
               kMeasureExtra);
}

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

// A pair that no range reads is a score: "3-2" -> 三比二, "1-1" -> 一比一.
Fst score() {
  const Fst number = plain_number();
  const Fst join = weighted(concat({erase("-"), char_token("比")}), kScoreJoinCost);
  return compose(pair_not_ascending(), concat({number, join, number}));
}

// Numbers joined by operators: "1+1=2" -> 一加一等于二, "3×4" -> 三乘四. A
// "-" is 减 only where the sum has its result ("5-3=2"); elsewhere it joins
// a range.
Fst arithmetic() {
  const auto operators = [](const std::vector<std::pair<std::string, std::string>>& words) {
    std::vector<Fst> readings;
    for (const auto& [symbol, word] : words) {
      readings.push_back(concat({erase(symbol), char_token(word)}));
    }
    return weighted(any_of(readings), kOperatorCost);
  };
  const Fst sum_or_product =
      operators({{"+", "加"}, {"＋", "加"}, {"×", "乘"}, {"*", "乘"}, {"÷", "除以"}});
  const Fst any_operator = any_of({sum_or_product, operators({{"-", "减"}, {"−", "减"}})});
  const Fst equals = operators({{"=", "等于"}, {"＝", "等于"}});
  const Fst operand = plain_number();
  const Fst result = any_of(
      {operand, token("cardinal", field("value", concat({cross("-", "负"), number_reader()})))});
  return any_of({concat({operand, plus(concat({sum_or_product, operand}))}),
                 concat({operand, star(concat({any_operator, operand})), equals, result})});
}

// Every state that reads ASCII digits gets a twin path that reads the
// full-width digits (EF BC 90 to EF BC 99): EF and BC write nothing and
// lead to one state of their own, whose arcs are the digit arcs with the
// last byte in place of the digit. The search then holds one more state
// per state for the first two bytes, as for one ASCII digit.
void read_full_width_digits(Fst* grammar) {
  using StateId = Fst::StateId;
  const StateId states = grammar->NumStates();
  for (StateId state = 0; state < states; ++state) {
    std::vector<fst::StdArc> twins;
    for (fst::ArcIterator<Fst> arcs(*grammar, state); !arcs.Done(); arcs.Next()) {
      fst::StdArc arc = arcs.Value();
      if (arc.ilabel < '0' || arc.ilabel > '9') continue;
      arc.ilabel = 0x90 + arc.ilabel - '0';
      twins.push_back(arc);
    }
    if (twins.empty()) continue;
    const StateId second = grammar->AddState(), third = grammar->AddState();
    grammar->AddArc(state, fst::StdArc(0xEF, 0, fst::StdArc::Weight::One(), second));
    grammar->AddArc(second, fst::StdArc(0xBC, 0, fst::StdArc::Weight::One(), third));
    for (const fst::StdArc& twin : twins) grammar->AddArc(third, twin);
  }
}

}  // namespace

// The pieces of a text follow each other through four states, after the
// last character read: free (a blank, punctuation, a hanzi, the start); a
// digit; a letter or the sign that ends a quantity, where a minus is no
// sign; a dropped lead byte, where a continuation byte is not dropped. A
// token that starts on a number never follows a digit, so a digit run is
// read by one token, never split into a number and digits. Three more
// states lead from those a token may start in to the tokens that start on
// a digit, on a sign and elsewhere, so that each token is in the network
// once for each way it may end.
Fst build_tagger() {
  enum State {
    kFree,
    kAfterDigit,
    kNoSign,
    kAfterDroppedLead,
    kBeforeDigit,
    kBeforeSign,
    kBeforeOther,
    kStates
  };
  const Fst dates = date(), times = time(), amounts = money(), quantities = measure(),
            two = two_before_measure_word();
  const Fst pieces[] = {dates,
                        fraction(),
                        times,
                        amounts,
                        quantities,
                        cardinal(),
                        phone_number(),
                        two,
                        ordinal(),
                        chain("/", 3),
                        chain(":", 4),
                        chain("-", 3, kHyphenChainCost),
                        dotted_numbers(),
                        range(dates, times, amounts, quantities, two),
                        ordinal_range(),
                        percent_range(),
                        score(),
                        code_number(),
                        two_in_clock_time(),
                        arithmetic(),
                        plain_char(),
                        dropped_ascii()};
  const Fst on_digit = starting_on_digit(), on_sign = starting_on_sign(),
            elsewhere = starting_elsewhere();
  const std::pair<Fst, int> endings[] = {{ending_on_digit(), kAfterDigit},
                                         {ending_before_no_sign(), kNoSign},
                                         {ending_elsewhere(), kFree}};
  const Fst nothing = accept("");
  std::vector<Edge> edges;
  for (const int from : {kFree, kNoSign, kAfterDroppedLead}) {
    edges.push_back({from, kBeforeDigit, nothing});
  }
  for (const int from : {kFree, kAfterDroppedLead}) edges.push_back({from, kBeforeSign, nothing});
  for (const int from : {kFree, kAfterDigit, kNoSign, kAfterDroppedLead}) {
    edges.push_back({from, kBeforeOther, nothing});
  }
  for (Fst piece : pieces) {
    // Compact first: the filters below compose with it nine times.
    optimize(&piece);
    for (const auto& [last, to] : endings) {
      edges.push_back({kBeforeDigit, to, restricted(on_digit, last, piece)});
      edges.push_back({kBeforeSign, to, restricted(on_sign, last, piece)});
      edges.push_back({kBeforeOther, to, restricted(elsewhere, last, piece)});
    }
  }
  const Fst continuation = dropped_continuation_byte();
  for (const int from : {kFree, kAfterDigit, kNoSign}) edges.push_back({from, kFree, continuation});
  edges.push_back({kBeforeOther, kFree, dropped_foreign_byte()});
  edges.push_back({kBeforeOther, kAfterDroppedLead, dropped_lead_byte()});
  Fst tagger = network(kStates, edges);
  read_full_width_digits(&tagger);
  optimize(&tagger);
  return tagger;
}

}  // namespace tn_grammar
