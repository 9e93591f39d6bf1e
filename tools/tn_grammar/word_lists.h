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
  Words measure_words;      // 2 before one is 两
  Words words_keeping_two;  // 2 before one stays 二
  Pairs units;              // unit symbols after a number
  Pairs per_units;          // units after a slash, with their 每
  Pairs temperature_units;  // ℃ and its kin
  Pairs currency_signs;     // written before the amount
  Words currency_units;     // written after the amount
  Words range_marks;        // read 到 between the ends of a range
  Pairs sum_operators;      // + × ÷ and their kin
  Pairs minus_operators;    // 减 in a sum with its result
  Pairs equals_signs;
  Words code_marks;          // a code read digit by digit follows one
  Pairs noon_marks;          // am, pm after a clock time
  Words quantity_end_signs;  // a minus behind one is no sign
};

// Reads every list from `directory`; throws std::runtime_error naming the
// file and line when a file is missing or a line is malformed.
WordLists load_word_lists(const std::string& directory);

}  // namespace tn_grammar
