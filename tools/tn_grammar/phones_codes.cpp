// Phone numbers and codes, read digit by digit.

#include "chinese_numbers.h"
#include "tagger_pieces.h"
#include "tagger_tokens.h"

namespace tn_grammar {

namespace {

// `count` digits read one by one.
Fst digits_read_one_by_one(int count) {
  std::vector<Fst> digits(count, digit_reader());
  return concat(digits);
}

// `words` as char tokens, one per character.
Fst marks_of(const Words& words) {
  std::vector<Fst> marks;
  for (const std::string& word : words) marks.push_back(characters_of(word));
  return any_of(marks);
}

Fst digits_token(Fst run) {
  return concat({insert("cardinal { value: \""), std::move(run), insert("\" } ")});
}

// Three digits that do not end in 00: "320", not "100".
Fst three_digits_not_hundreds() {
  const Fst digit = byte_range('0', '9');
  return difference(concat({digit, digit, digit}), concat({digit, accept("00")}));
}

}  // namespace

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
  // Groups may be split by hyphens or blanks ("138 1234 5678").
  const Fst split = optional(any_of({hyphen, accept(" ")}));
  const Fst mobile = concat({mobile_head, split, digits(4), split, digits(4)});
  // Seven or eight digits, maybe split after the first three or four.
  const Fst local =
      concat({nonzero_digit, digits(2), optional(digit_reader()), optional(hyphen), digits(4)});
  const Fst area_code = concat({nonzero_digit, digit_reader(), optional(digit_reader())});
  const Fst landline =
      any_of({concat({cross("0", "零"), area_code, any_of({hyphen, accept(" ")}), local}),
              concat({accept("("), cross("0", "零"), area_code, accept(")"), local}),
              concat({accept("（"), cross("0", "零"), area_code, accept("）"), local})});
  const Fst country =
      concat({any_of({cross("+86", "+八六"), cross("0086", "零零八六")}), optional(hyphen)});
  const Fst abroad = concat({country, any_of({mobile, concat({area_code, hyphen, local})})});
  const Fst service = concat({any_of({cross("400", "四零零"), cross("800", "八零零")}), split,
                              digits(1), split, digits(2), split, digits(1), split, digits(3)});
  return token("cardinal", field("value", any_of({mobile, landline, abroad, service})),
               kPhoneCost - kTokenCost);
}

// After a code mark ("卡号", "验证码", "拨打", "邮编") three digits or more are
// a code, read digit by digit, maybe behind a colon or a blank; after a
// Latin letter ("SF1234567890", "GB2312", "CA981") four digits or more, or
// three that are no round hundreds ("A320", but "X100" is X一百).
Fst code_number(const WordLists& lists) {
  std::vector<Fst> separators;
  for (const char* mark : {":", "：", " ", "为", "是", "为：", "是："}) {
    separators.push_back(characters_of(mark));
  }
  const Fst separator = optional(any_of(separators));
  const Fst after_mark =
      concat({marks_of(lists.code_marks), separator,
              digits_token(concat({digits_read_one_by_one(3), star(digit_reader())}))});
  const Fst four_or_more = concat({digits_read_one_by_one(4), star(digit_reader())});
  const Fst after_letter =
      any_of({concat({latin_letter(),
                      digits_token(any_of({four_or_more, compose(three_digits_not_hundreds(),
                                                                 digits_read_one_by_one(3))}))}),
              // "RTX 4090", "京A·12345".
              concat({latin_letter(), any_of({characters_of(" "), characters_of("·")}),
                      digits_token(four_or_more)})});
  return weighted(consume_first(any_of({after_mark, after_letter})), kCodeCost);
}

// Numbers a reader says digit by digit in their context: a service number
// after a call ("打110") or before what it serves ("120急救"), a generation
// ("80后"), a model after its maker ("波音747", "空客A320"), a room after
// its floor or building ("3楼301") or before 室 or 房 ("502室").
Fst number_said_digit_by_digit(const WordLists& lists) {
  const Fst digit = byte_range('0', '9');
  const Fst service =
      digits_token(compose(any_string(lists.service_numbers), digit_string_reader()));
  const Fst call = any_of({concat({marks_of(lists.call_words), service}),
                           concat({marks_of(lists.service_words), service}),
                           concat({service, marks_of(lists.service_words)})});
  const Fst generation =
      concat({digits_token(compose(concat({digit, digit}), digits_read_one_by_one(2))),
              characters_of("后")});
  const Fst run = concat({digits_read_one_by_one(3), star(digit_reader())});
  const Fst model =
      concat({marks_of(lists.model_makers), optional(latin_letter()), digits_token(run)});
  const Fst room_digits =
      digits_token(concat({digits_read_one_by_one(3), optional(digit_reader())}));
  const Fst room = any_of({concat({marks_of(lists.room_marks), room_digits}),
                           concat({room_digits, marks_of(lists.code_suffixes)})});
  // A year before a word that names a season or an edition: "2024赛季".
  const Fst year_word =
      concat({digits_token(compose(concat({any_string({"19", "20"}), digit, digit}),
                                   digits_read_one_by_one(4))),
              marks_of(lists.year_words)});
  return any_of({weighted(consume_first(any_of({call, generation, model, year_word})), kCodeCost),
                 weighted(consume_first(room), kRoomCost)});
}

}  // namespace tn_grammar
