// Phone numbers and codes, read digit by digit.
#include <cctype>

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

// After a code mark ("卡号", "QQ号", "验证码") or a Latin letter
// ("SF1234567890", "GB2312"), four digits or more are a code, read digit by
// digit.
Fst code_number(const WordLists& lists) {
  std::vector<Fst> marks;
  for (const std::string& mark : lists.code_marks) {
    marks.push_back(concat({erase(mark), char_token(mark)}));
  }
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

}  // namespace tn_grammar
