/*
 * Builds the tagger's shared parts: filters that pick inputs by their first or last bytes, and
 * writers of tokens and fields. A token wraps fields and a field wraps a reader, so the insertions
 * nest into `cardinal { value: "三" } `; characters_of gives each character of a UTF-8 word its own
 * char token.
 */
#include "tagger_tokens.h"

#include <cctype>
#include <utility>
#include <vector>

namespace tn_grammar {

// Accepts any string of nonzero bytes, the empty one too.
Fst any_bytes() { return star(byte_range(0x01, 0xFF)); }

Fst field(const std::string& key, Fst reader) {
  return concat({insert(key + ": \""), std::move(reader), insert("\" ")});
}

Fst char_token(const std::string& value) { return insert("char { value: \"" + value + "\" } "); }

Fst cardinal_token(const std::string& value) {
  return insert("cardinal { value: \"" + value + "\" } ");
}

Fst token(const std::string& name, Fst fields, float extra) {
  return weighted(consume_first(concat({insert(name + " { "), std::move(fields), insert("} ")})),
                  kTokenCost + extra);
}

Fst latin_letter() {
  std::vector<Fst> letters;
  // Skips the six punctuation bytes between 'Z' and 'a', leaving 52 letters.
  for (char letter = 'A'; letter <= 'z'; ++letter) {
    if (!std::isalpha(static_cast<unsigned char>(letter))) continue;
    letters.push_back(characters_of(std::string(1, letter)));
  }
  return any_of(letters);
}

// The byte length of the UTF-8 character that starts with `lead`.
size_t character_length(unsigned char lead) {
  // Only the lead byte counts: 0xE7, which starts "米", gives 3; a continuation byte gives 1.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

Fst characters_of(const std::string& word) {
  std::vector<Fst> characters;
  for (size_t i = 0; i < word.size();) {
    const std::string character = word.substr(i, character_length(word[i]));
    characters.push_back(concat({erase(character), char_token(character)}));
    i += character.size();
  }
  return concat(characters);
}

}  // namespace tn_grammar

namespace tn_grammar {
Fst starting_on_digit() { return concat({byte_range('0', '9'), any_bytes()}); }
Fst ending_on_hanzi() {
  const Fst tail = byte_range(0x80, 0xBF);
  // E3 with 90 to BF is U+3400 to U+3FFF; leads E4 to E9 cover U+4000 to U+9FFF.
  return concat({any_bytes(), any_of({concat({accept("\xE3"), byte_range(0x90, 0xBF), tail}),
                                      concat({byte_range(0xE4, 0xE9), tail, tail})})});
}
Fst starting_on_sign() { return concat({accept("-"), byte_range('0', '9'), any_bytes()}); }
}  // namespace tn_grammar
