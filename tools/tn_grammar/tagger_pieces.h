#pragma once
// The pieces of the tagger, by family. Each piece reads one written form and
// writes its tokens; the network in tagger_grammar.cpp joins them.
#include "fst_builder.h"
#include "word_lists.h"

namespace tn_grammar {

// Numbers (numbers.cpp).
// `words` as char tokens, one per character, at `cost` each word.
Fst words_as_characters(const Words& words, float cost);
Fst plain_number();
// A number with a leading minus read 负, or a run read digit by digit.
Fst cardinal();
// A number before a unit or a measure word: exactly 2 is 两 there.
Fst number_before_unit();
Fst fraction_fields();
Fst fraction();
Fst fraction_character(const WordLists& lists);
// A plain number and what may follow it (a ratio, a power, a sum, a range of
// numbers, ...), one piece.
Fst number_and_what_follows(const WordLists& lists, const Fst& quantity);
Fst name_and_number(const WordLists& lists);
Fst two_before_measure_word(const WordLists& lists);
Fst number_and_measure_word(const WordLists& lists);
Fst number_and_word_keeping_two(const WordLists& lists);
// A number and a measure word or a word that keeps 二 behind it, an end of
// a range: "3万-5万" -> 三万到五万, "1月-3月" -> 一月到三月.
Fst number_and_word(const WordLists& lists, const Fst& two_before_word);
Fst ordinal();
Fst chain(const std::string& separator, int parts, float cost);
Fst dotted_numbers();

// Measures and money (measures_money.cpp).
Fst money(const WordLists& lists);
Fst measure(const WordLists& lists);
Fst percent_sign();
Fst per_unit_word(const WordLists& lists);

// Dates and times (dates_times.cpp).
// Four digits read one by one.
Fst year();
Fst date();
Fst time(const WordLists& lists);
Fst two_in_clock_time();

// Phone numbers and codes (phones_codes.cpp).
Fst phone_number();
Fst code_number(const WordLists& lists);
Fst number_said_digit_by_digit(const WordLists& lists);

// Ranges (ranges.cpp). The arguments are the pieces a range may join.
Fst range(const WordLists& lists, const Fst& date, const Fst& time, const Fst& money,
          const Fst& measure, const Fst& two_before_word);
Fst number_range_tail(const WordLists& lists);
Fst ordinal_range(const WordLists& lists);
Fst percent_range(const WordLists& lists);

// Scores and arithmetic (scores_arithmetic.cpp).
Fst score();
// What follows a number in a ratio, a power, a sum.
Fst ratio_tail();
Fst power_tail(const WordLists& lists, const Fst& quantity);
Fst arithmetic_tail(const WordLists& lists, const Fst& quantity);
Fst letter_power(const WordLists& lists, const Fst& quantity);
Fst negative_arithmetic(const WordLists& lists, const Fst& quantity);
Fst comparison(const WordLists& lists, const Fst& quantity, const Fst& amount);

}  // namespace tn_grammar
