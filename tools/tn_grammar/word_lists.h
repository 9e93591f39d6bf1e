#pragma once
// The grammar's word lists, read from the data files beside it (one list a
// file): plain lists hold one word a line, pair lists a written form and its
// reading separated by a tab. Lines starting with "#" and empty lines are
// skipped.
#include <string>
#include <utility>
#include <vector>

namespace tn_grammar {

using Words = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct WordLists {
  Words measure_words;        // 2 before one is 两
  Pairs fraction_characters;  // "½" and its fraction "1/2"
  Words grade_words;          // a letter and a word after a number, no unit
  Words words_keeping_two;    // 2 before one stays 二
  Pairs units;                // unit symbols after a number
  Pairs per_units;            // units after a slash, with their 每
  Pairs temperature_units;    // ℃ and its kin
  Pairs currency_signs;       // written before the amount
  Words currency_units;       // written after the amount
  Words range_marks;          // read 到 between the ends of a range
  Pairs sum_operators;        // + × ÷ and their kin
  Pairs minus_operators;      // 减 in a sum with its result
  Pairs equals_signs;
  Pairs comparison_signs;      // ≥ and its kin before a number
  Words code_marks;            // a code read digit by digit follows one
  Words service_numbers;       // read digit by digit in a call
  Words call_words;            // a service number follows one
  Words service_words;         // a service number comes before or after one
  Words model_makers;          // a model number read digit by digit follows one
  Words room_marks;            // a room number follows one
  Words code_suffixes;         // a room number or a resolution comes before one
  Words year_words;            // a year read digit by digit comes before one
  Words names_before_numbers;  // a hyphen and a number follow one ("歼-20")
  Words per_words;             // read with 每 after a slash
  Pairs noon_marks;            // am, pm after a clock time
  Words quantity_end_signs;    // a minus behind one is no sign
};

// Reads every list from `directory`; throws std::runtime_error naming the
// file and line when a file is missing or a line is malformed.
WordLists load_word_lists(const std::string& directory);

}  // namespace tn_grammar
