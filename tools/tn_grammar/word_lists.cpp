/*
 * Loads every word list the grammars use from one directory, one file per list. lines_of does the
 * reading both kinds share; read_words and read_pairs then check the shape of each line and throw
 * std::runtime_error naming the file on the first bad one, so a load either ends with every list
 * checked or stops there.
 */
#include "word_lists.h"

#include <fstream>
#include <stdexcept>

namespace tn_grammar {

namespace {

// The list's lines without comments and empty lines.
std::vector<std::string> lines_of(const std::string& path) {
  // A file that cannot be opened throws here rather than loading as an empty list.
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    // Lines are kept as read, without trimming, so a line of spaces is a word.
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

Words read_words(const std::string& path) {
  Words words = lines_of(path);
  for (const std::string& word : words) {
    // A tab in a plain list's line throws, naming the file and the word.
    if (word.find('\t') != std::string::npos) throw std::runtime_error(path + ": a tab in " + word);
  }
  return words;
}

Pairs read_pairs(const std::string& path) {
  Pairs pairs;
  for (const std::string& line : lines_of(path)) {
    const size_t tab = line.find('\t');
    // Exactly one tab, not first: "½\t1/2" gives ("½", "1/2"), while "\t1/2" or "a\tb\tc" throws;
    // a tab at the end gives an empty reading.
    if (tab == std::string::npos || tab == 0 || line.find('\t', tab + 1) != std::string::npos) {
      throw std::runtime_error(path + ": not a form and a reading: " + line);
    }
    pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return pairs;
}

}  // namespace

WordLists load_word_lists(const std::string& directory) {
  const auto file = [&directory](const char* name) { return directory + "/" + name; };
  WordLists lists;
  // The files are read in this order; the first missing or malformed one throws and the rest are
  // not read.
  lists.measure_words = read_words(file("measure_words.txt"));
  lists.fraction_characters = read_pairs(file("fraction_characters.tsv"));
  lists.grade_words = read_words(file("grade_words.txt"));
  lists.words_keeping_two = read_words(file("words_keeping_two.txt"));
  lists.units = read_pairs(file("units.tsv"));
  lists.per_units = read_pairs(file("per_units.tsv"));
  lists.temperature_units = read_pairs(file("temperature_units.tsv"));
  lists.currency_signs = read_pairs(file("currency_signs.tsv"));
  lists.currency_units = read_words(file("currency_units.txt"));
  lists.range_marks = read_words(file("range_marks.txt"));
  lists.sum_operators = read_pairs(file("sum_operators.tsv"));
  lists.minus_operators = read_pairs(file("minus_operators.tsv"));
  lists.equals_signs = read_pairs(file("equals_signs.tsv"));
  lists.comparison_signs = read_pairs(file("comparison_signs.tsv"));
  lists.code_marks = read_words(file("code_marks.txt"));
  lists.service_numbers = read_words(file("service_numbers.txt"));
  lists.call_words = read_words(file("call_words.txt"));
  lists.service_words = read_words(file("service_words.txt"));
  lists.model_makers = read_words(file("model_makers.txt"));
  lists.room_marks = read_words(file("room_marks.txt"));
  lists.code_suffixes = read_words(file("code_suffixes.txt"));
  lists.year_words = read_words(file("year_words.txt"));
  lists.names_before_numbers = read_words(file("names_before_numbers.txt"));
  lists.per_words = read_words(file("per_words.txt"));
  lists.noon_marks = read_pairs(file("noon_marks.tsv"));
  lists.quantity_end_signs = read_words(file("quantity_end_signs.txt"));
  return lists;
}

}  // namespace tn_grammar
