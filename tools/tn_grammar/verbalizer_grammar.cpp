/*
 * Turns tagged tokens back into spoken text by erasing each token's name, braces and field keys
 * and keeping the field values, with a fixed word such as 月 or 分之 inserted after some of them.
 * Fields must come in the order each token lists them, and at least one token is needed, so an
 * empty input has no path.
 */
#include "verbalizer_grammar.h"

namespace tn_grammar {

namespace {

// A field value, with the token syntax's escapes undone.
Fst value() {
  // Quote and backslash are left out of the plain ranges, so a value ends at the first unescaped
  // quote.
  return star(any_of({byte_range(0x01, 0x21), byte_range(0x23, 0x5B), byte_range(0x5D, 0xFF),
                      cross("\\\"", "\""), cross("\\\\", "\\")}));
}

Fst field(const std::string& key, const std::string& suffix = "") {
  return concat({erase(" " + key + ": \""), value(), erase("\""), insert(suffix)});
}

Fst token(const std::string& name, std::vector<Fst> fields) {
  fields.insert(fields.begin(), erase(name + " {"));
  fields.push_back(erase(" }"));
  return concat(fields);
}

}  // namespace

Fst build_verbalizer() {
  const Fst any_token = any_of({
      token("date", {optional(field("year", "年")), optional(field("month", "月")),
                     optional(field("day", "日"))}),
      token("fraction", {field("denominator", "分之"), field("numerator")}),
      token("money", {field("value"), field("currency")}),
      token("measure", {optional(field("denominator")), optional(field("numerator")),
                        optional(field("value"))}),
      token("time", {optional(field("noon")), optional(field("hour", "点")),
                     optional(field("minute", "分")), optional(field("second", "秒"))}),
      token("cardinal", {field("value")}),
      token("char", {field("value")}),
  });
  Fst verbalizer = concat({any_token, star(concat({erase(" "), any_token}))});
  optimize(&verbalizer);
  return verbalizer;
}

}  // namespace tn_grammar
