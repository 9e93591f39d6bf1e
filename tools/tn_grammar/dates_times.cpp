// Dates and clock times.
#include "chinese_numbers.h"
#include "tagger_pieces.h"
#include "tagger_tokens.h"

namespace tn_grammar {

namespace {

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

}  // namespace

Fst year() {
  const Fst digit = byte_range('0', '9');
  return compose(concat({digit, digit, digit, digit}), digit_string_reader());
}

Fst date() {
  const Fst y = field("year", year());
  const Fst m = field("month", month());
  const Fst d = field("day", day());
  const Fst digit = byte_range('0', '9');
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
  // A year in two digits and a month: "25年3月" -> 二五年三月.
  const Fst short_year = field("year", compose(concat({digit, digit}), digit_string_reader()));
  forms.push_back(
      concat({short_year, erase("年"), m, erase("月"), optional(concat({d, erase("日")}))}));
  // A year of this or the last century and a month: "2026-12", "2026/12".
  const Fst recent_year =
      field("year", compose(concat({any_string({"19", "20"}), digit, digit}), year()));
  for (const char* separator : {"-", "/"})
    forms.push_back(concat({recent_year, erase(separator), m}));
  return token("date", any_of(forms), kDateExtra);
}

Fst time(const WordLists& lists) {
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
  const Fst noon = concat({optional(erase(" ")), field("noon", string_map(lists.noon_marks))});
  // The end of a day is 24:00.
  const Fst midnight = concat({field("hour", cross("24", "二十四")), colon, erase("00")});
  return token("time",
               any_of({concat({hour, colon, minutes_and_seconds, optional(noon)}), midnight}),
               kTimeExtra);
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

}  // namespace tn_grammar
