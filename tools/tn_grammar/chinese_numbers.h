#pragma once
// Readers from Arabic digits to Chinese numerals.
#include "fst_builder.h"

namespace tn_grammar {

// One digit as its numeral, 0 as 零: "7" -> "七".
Fst digit_reader();
// A digit run read digit by digit: "2024" -> "二零二四".
Fst digit_string_reader();
// 0 to 9,999,999,999,999,999 without leading zeros: "10050" -> "一万零五十",
// "200000000" -> "两亿". A leading 2 ahead of 千, 万 or 亿 is 两.
Fst integer_reader();
// An integer, or an integer with a decimal part read digit by digit:
// "12.05" -> "十二点零五". The integer may be written in groups of three:
// "1,234" -> "一千二百三十四".
Fst number_reader();
// 1 to 9,999,999,999,999,999 without leading zeros.
Fst positive_integer_reader();
// A positive integer as the number of an ordinal, 2 always 二: "2000" ->
// "二千" (第二千).
Fst ordinal_integer_reader();
// Integers from `low` to `high`, also written with a leading zero below 10,
// read as numbers: "05" -> "五".
Fst padded_integer_reader(int low, int high);
// Two digits 01 to 59, read as on a clock: "05" -> "零五", "30" -> "三十".
Fst clock_minute_reader();
// Hours 0 to 23, with or without a leading zero; 2 is read 两.
Fst clock_hour_reader();

}  // namespace tn_grammar
