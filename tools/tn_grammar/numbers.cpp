// Numbers: cardinals, fractions, ordinals, 两 before a measure word, and
// numbers in chains.
#include "chinese_numbers.h"
#include "tagger_pieces.h"
#include "tagger_tokens.h"

namespace tn_grammar {

namespace {

// Any input but exactly "2".
Fst not_exactly_two() {
  const Fst any = byte_range(0x01, 0xFF);
  return any_of({concat({any_of({byte_range(0x01, '1'), byte_range('3', 0xFF)}), star(any)}),
                 concat({accept("2"), plus(any)})});
}

Fst two_and_word(const std::string& numeral, const std::string& word) {
  return concat({erase("2"), cardinal_token(numeral), characters_of(word)});
}

}  // namespace

// `words` as char tokens, one per character, at `cost` each word.
Fst words_as_characters(const Words& words, float cost) {
  std::vector<Fst> readings;
  for (const std::string& word : words) readings.push_back(characters_of(word));
  return weighted(any_of(readings), cost);
}

Fst plain_number() { return token("cardinal", field("value", number_reader())); }

// A number with a minus, or a run too long for a number read digit by digit,
// its decimals too. The plain number is read with what may follow it.
Fst cardinal() {
  const Fst digits =
      concat({digit_string_reader(), optional(concat({cross(".", "点"), digit_string_reader()}))});
  return any_of({token("cardinal", field("value", concat({cross("-", "负"), number_reader()}))),
                 token("cardinal", field("value", digits), kDigitStringCost - kTokenCost)});
}

Fst number_before_unit() {
  return any_of({cross("2", "两"), compose(not_exactly_two(), number_reader())});
}

// No fraction has a zero denominator.
Fst fraction_fields() {
  return concat({field("numerator", integer_reader()), erase("/"),
                 field("denominator", positive_integer_reader())});
}

Fst fraction() { return token("fraction", fraction_fields(), kFractionExtra); }

// Exactly 2 before a measure word is 两: 两个, 两本, 两次, and before 千, 万
// and 亿, but not before the words that keep 二 (二年级, 二分之一).
Fst two_before_measure_word(const WordLists& lists) {
  std::vector<Fst> readings;
  for (const std::string& word : lists.measure_words) readings.push_back(two_and_word("两", word));
  for (const std::string& word : lists.words_keeping_two) {
    readings.push_back(two_and_word("二", word));
  }
  return weighted(consume_first(any_of(readings)), kTwoBeforeMeasureWordCost);
}

// A number and the measure word behind it, the second part of a range whose
// first may be 两: "2-3天" -> 两到三天. The word costs a little less than its
// characters, and a word that keeps 二 less again ("2-3年级" -> 二到三年级).
Fst number_and_measure_word(const WordLists& lists) {
  return concat(
      {plain_number(), words_as_characters(lists.measure_words, kTokenCost - 1.0f / 128)});
}
Fst number_and_word_keeping_two(const WordLists& lists) {
  return concat(
      {plain_number(), words_as_characters(lists.words_keeping_two, 2 * kTokenCost - 2.0f / 128)});
}

Fst number_and_word(const WordLists& lists, const Fst& two_before_word) {
  Words words = lists.measure_words;
  words.insert(words.end(), lists.words_keeping_two.begin(), lists.words_keeping_two.end());
  return any_of({two_before_word,
                 concat({plain_number(), words_as_characters(words, kTokenCost - 1.0f / 128)})});
}

// A number after a name, joined by a silent hyphen: "歼-20" -> 歼二十,
// "红旗-9B" -> 红旗九B.
Fst name_and_number(const WordLists& lists) {
  std::vector<Fst> names;
  for (const std::string& name : lists.names_before_numbers) names.push_back(characters_of(name));
  std::vector<Fst> letters;
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    letters.push_back(characters_of(std::string(1, letter)));
  return weighted(concat({any_of(names), erase("-"), plain_number(), star(any_of(letters))}),
                  kTokenCost - 4.0f / 128);
}

// "1V1" -> 一V一: V between two numbers is no 伏, below a measure in 伏 and
// a number.
Fst versus_tail() {
  return concat({any_of({characters_of("V"), characters_of("v")}), plain_number()});
}

// A grade and a class keep 二: "2年2班" -> 二年二班, below the 两 of 两年
// and the 二 of 二班.
Fst grade_and_class_tail() {
  constexpr float kCost = 2 * kTwoBeforeMeasureWordCost - 4.0f / 128;
  return weighted(concat({characters_of("年"), optional(characters_of("级")), plain_number(),
                          characters_of("班")}),
                  kCost - 2 * kTokenCost);
}

// Fractions written as one character: "½" -> 二分之一, below the character;
// after a whole number "1½" -> 一又二分之一, below the number and the
// character.
Fst fraction_character_fields(const WordLists& lists, float cost) {
  std::vector<Fst> characters;
  for (const auto& [character, written] : lists.fraction_characters) {
    characters.push_back(compose(cross(character, written), fraction_fields()));
  }
  return weighted(concat({insert("fraction { "), any_of(characters), insert("} ")}), cost);
}
Fst fraction_character(const WordLists& lists) {
  return consume_first(fraction_character_fields(lists, kTokenCost - 4.0f / 128));
}
Fst fraction_character_tail(const WordLists& lists) {
  return concat({char_token("又"), fraction_character_fields(lists, kTokenCost - 6.0f / 128)});
}

// A letter after a number that names a grade is no unit: "5A级景区" ->
// 五A级景区, not 五安.
Fst grade_letter_tail(const WordLists& lists) {
  std::vector<Fst> grades;
  for (const std::string& grade : lists.grade_words) grades.push_back(characters_of(grade));
  return weighted(any_of(grades), kTokenCost - 4.0f / 128);
}

// A plain number and what may follow it: nothing, a ratio, a power, a sum,
// a range of numbers, a grade letter, a fraction character, "V" and a
// number, a grade and a class. One piece, so that a digit run keeps one
// number in progress for all of them.
Fst number_and_what_follows(const WordLists& lists, const Fst& quantity) {
  return concat(
      {plain_number(),
       optional(any_of({ratio_tail(), power_tail(lists, quantity), arithmetic_tail(lists, quantity),
                        number_range_tail(lists), grade_letter_tail(lists),
                        fraction_character_tail(lists), versus_tail(), grade_and_class_tail()}))});
}

// 第 and a number: never 两, as in 第二个, 第二千.
Fst ordinal() {
  return weighted(
      consume_first(concat({cross("第", "char { value: \"第\" } "), insert("cardinal { value: \""),
                            ordinal_integer_reader(), insert("\" } ")})),
      kOrdinalCost);
}

// Numbers joined by `separator`, at least `parts` of them, each read as a
// number or else digit by digit: "1/2/3" -> 一/二/三.
Fst chain(const std::string& separator, int parts, float cost) {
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

}  // namespace tn_grammar
