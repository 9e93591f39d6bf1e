#include "tagger_grammar.h"

#include "tagger_pieces.h"
#include "tagger_tokens.h"

namespace tn_grammar {

namespace {

// One well-formed UTF-8 character other than a digit, ASCII or full width,
// with the quote and the backslash escaped for the token syntax.
Fst character() {
  const Fst tail = byte_range(0x80, 0xBF);
  return any_of({
      byte_range(0x01, 0x21),
      cross("\"", "\\\""),
      byte_range(0x23, 0x2F),
      byte_range(0x3A, 0x5B),
      cross("\\", "\\\\"),
      byte_range(0x5D, 0x7F),
      concat({byte_range(0xC2, 0xDF), tail}),
      concat({byte_range(0xE0, 0xE0), byte_range(0xA0, 0xBF), tail}),
      concat({byte_range(0xE1, 0xEC), tail, tail}),
      concat({byte_range(0xED, 0xED), byte_range(0x80, 0x9F), tail}),
      concat({byte_range(0xEE, 0xEE), tail, tail}),
      // U+FF10 to U+FF19, the full-width digits, are EF BC 90 to EF BC 99.
      concat({byte_range(0xEF, 0xEF), byte_range(0x80, 0xBB), tail}),
      concat({accept("\xEF\xBC"), any_of({byte_range(0x80, 0x8F), byte_range(0x9A, 0xBF)})}),
      concat({byte_range(0xEF, 0xEF), byte_range(0xBD, 0xBF), tail}),
      concat({byte_range(0xF0, 0xF0), byte_range(0x90, 0xBF), tail, tail}),
      concat({byte_range(0xF1, 0xF3), tail, tail, tail}),
      concat({byte_range(0xF4, 0xF4), byte_range(0x80, 0x8F), tail, tail}),
  });
}

Fst plain_char() { return token("char", field("value", character())); }

// Bytes that are not UTF-8 are dropped. Digits are never dropped, so that
// no reading splits a digit run there: an ASCII digit is never dropped, nor
// are the bytes of a full-width digit (EF BC 90 to EF BC 99), since a lead
// byte is dropped together with the continuation bytes behind it, and a
// continuation byte never follows such a drop.
Fst dropped_ascii() {
  return weighted(any_of({erase_byte_range(0x01, 0x2F), erase_byte_range(0x3A, 0x7F)}),
                  kDroppedByteCost);
}
// A continuation byte out of place.
Fst dropped_continuation_byte() { return weighted(erase_byte_range(0x80, 0xBF), kDroppedByteCost); }
// A byte that is in no character.
Fst dropped_foreign_byte() {
  return weighted(any_of({erase_byte_range(0xC0, 0xC1), erase_byte_range(0xF5, 0xFF)}),
                  kDroppedByteCost);
}
// A lead byte and fewer continuation bytes than its character has, or as
// many that do not make a character of the ones kept.
Fst dropped_lead_byte() {
  const Fst tail = byte_range(0x80, 0xBF);
  const auto up_to = [&tail](int count) {
    std::vector<Fst> tails(count, optional(tail));
    return concat(tails);
  };
  const Fst sequences = any_of({concat({byte_range(0xC2, 0xDF), up_to(1)}),
                                concat({byte_range(0xE0, 0xEF), up_to(2)}),
                                concat({byte_range(0xF0, 0xF4), up_to(3)})});
  const Fst full_width_digit = concat({accept("\xEF\xBC"), byte_range(0x90, 0x99)});
  Fst dropped = difference(sequences, full_width_digit);
  fst::Project(&dropped, fst::ProjectType::INPUT);
  fst::Map(&dropped, fst::OutputEpsilonMapper<fst::StdArc>());
  return weighted(dropped, kDroppedByteCost);
}

// Input filters for the tokens' first and last bytes. A token starts on a
// sign when it starts with a minus and a digit.
Fst non_digit() { return any_of({byte_range(0x01, 0x2F), byte_range(0x3A, 0xFF)}); }
Fst ascii_letter() { return any_of({byte_range('A', 'Z'), byte_range('a', 'z')}); }
Fst starting_on_letter() { return concat({ascii_letter(), any_bytes()}); }
// Neither a digit, a letter nor a minus before a digit.
Fst starting_elsewhere() {
  return any_of(
      {concat({any_of({byte_range(0x01, 0x2C), byte_range(0x2E, 0x2F), byte_range(0x3A, 0x40),
                       byte_range(0x5B, 0x60), byte_range(0x7B, 0xFF)}),
               any_bytes()}),
       concat({accept("-"), optional(concat({non_digit(), any_bytes()}))})});
}
Fst ending_on_digit() { return concat({any_bytes(), byte_range('0', '9')}); }
Fst ending_on_letter() { return concat({any_bytes(), ascii_letter()}); }
// Behind the sign that ends a quantity a minus is no sign: "10%-20%".
Fst ending_on_quantity_sign(const WordLists& lists) {
  return concat({any_bytes(), any_string(lists.quantity_end_signs)});
}
Fst ending_elsewhere(const WordLists& lists) {
  return difference(
      concat({any_bytes(), non_digit()}),
      any_of({ending_on_letter(), ending_on_quantity_sign(lists), ending_on_hanzi()}));
}

Fst restricted(const Fst& first_filter, const Fst& last_filter, const Fst& body) {
  return compose(first_filter, compose(last_filter, body));
}

// Every state that reads ASCII digits gets a twin path that reads the
// full-width digits (EF BC 90 to EF BC 99): EF and BC write nothing and
// lead to one state of their own, whose arcs are the digit arcs with the
// last byte in place of the digit. The search then holds one more state
// per state for the first two bytes, as for one ASCII digit.
void read_full_width_digits(Fst* grammar) {
  using StateId = Fst::StateId;
  const StateId states = grammar->NumStates();
  for (StateId state = 0; state < states; ++state) {
    std::vector<fst::StdArc> twins;
    for (fst::ArcIterator<Fst> arcs(*grammar, state); !arcs.Done(); arcs.Next()) {
      fst::StdArc arc = arcs.Value();
      if (arc.ilabel < '0' || arc.ilabel > '9') continue;
      arc.ilabel = 0x90 + arc.ilabel - '0';
      twins.push_back(arc);
    }
    if (twins.empty()) continue;
    const StateId second = grammar->AddState(), third = grammar->AddState();
    grammar->AddArc(state, fst::StdArc(0xEF, 0, fst::StdArc::Weight::One(), second));
    grammar->AddArc(second, fst::StdArc(0xBC, 0, fst::StdArc::Weight::One(), third));
    for (const fst::StdArc& twin : twins) grammar->AddArc(third, twin);
  }
}

// How a piece joins the text around it.
struct Piece {
  Fst body;
  // Read character by character (a plain character, a dropped byte): a
  // letter may follow its letter, as in a word.
  bool spelled = false;
};

}  // namespace

// The pieces of a text follow each other through six states, after the
// last character read: free (a blank, punctuation, the start), where a
// minus before a number is a sign; a hanzi, where it is a sign at a cost,
// so that a range whose first end is a hanzi unit, date or time word wins
// ("3万-5万", "1月-3月"), and a name with a hyphen ("歼-20"); a digit; a letter spelled or the
// sign that ends a quantity, where a minus is no sign; a unit in letters,
// where no letter follows ("5000mAh" is no 米); a dropped lead byte, where a
// continuation byte is not dropped. A token that starts on a number never
// follows a digit, so a digit run is read by one token, never split into a
// number and digits. Four more states lead from those a token may start in
// to the tokens that start on a digit, on a sign, on a letter and
// elsewhere, so that each token is in the network once for each way it may
// start and end; a text does not end in them.
Fst build_tagger(const WordLists& lists) {
  enum State {
    kFree,
    kAfterHanzi,
    kAfterDigit,
    kNoSign,
    kAfterUnit,
    kAfterDroppedLead,
    kBeforeDigit,
    kBeforeSign,
    kBeforeLetter,
    kBeforeOther,
    kStates
  };
  const Fst dates = date(), times = time(lists), amounts = money(lists),
            quantities = measure(lists), two = two_before_measure_word(lists);
  const Piece pieces[] = {{dates},
                          {fraction()},
                          {times},
                          {amounts},
                          {quantities},
                          {number_and_what_follows(lists, quantities)},
                          {cardinal()},
                          {phone_number()},
                          {two},
                          {ordinal()},
                          {chain("/", 3, kChainCost)},
                          {chain(":", 4, kChainCost)},
                          {chain("-", 3, kHyphenChainCost)},
                          {dotted_numbers()},
                          {range(lists, dates, times, amounts, quantities, two)},
                          {ordinal_range(lists)},
                          {percent_range(lists)},
                          {score()},
                          {code_number(lists)},
                          {number_said_digit_by_digit(lists)},
                          {two_in_clock_time()},
                          {per_unit_word(lists)},
                          {comparison(lists, quantities, amounts)},
                          {letter_power(lists, quantities)},
                          {negative_arithmetic(lists, quantities)},
                          {fraction_character(lists)},
                          {name_and_number(lists)},
                          {plain_char(), true},
                          {dropped_ascii(), true}};
  const Fst on_digit = starting_on_digit(), on_sign = starting_on_sign(),
            on_letter = starting_on_letter(), elsewhere = starting_elsewhere();
  const Fst on_letter_end = ending_on_letter();
  const std::pair<Fst, int> endings[] = {{ending_on_digit(), kAfterDigit},
                                         {ending_on_quantity_sign(lists), kNoSign},
                                         {ending_on_hanzi(), kAfterHanzi},
                                         {ending_elsewhere(lists), kFree}};
  const Fst nothing = accept("");
  std::vector<Edge> edges;
  const auto leads = [&edges, &nothing](std::initializer_list<int> from, int to) {
    for (const int state : from) edges.push_back({state, to, nothing});
  };
  leads({kFree, kAfterHanzi, kNoSign, kAfterUnit, kAfterDroppedLead}, kBeforeDigit);
  leads({kFree, kAfterDroppedLead}, kBeforeSign);
  edges.push_back({kAfterHanzi, kBeforeSign, weighted(nothing, kSignAfterHanziCost)});
  leads({kFree, kAfterHanzi, kAfterDigit, kNoSign, kAfterDroppedLead}, kBeforeLetter);
  leads({kFree, kAfterHanzi, kAfterDigit, kNoSign, kAfterUnit, kAfterDroppedLead}, kBeforeOther);
  // Adds the edges of `body` from `start` for each way it may end.
  const auto add = [&](int start, const Fst& first, const Piece& piece, const Fst& body) {
    for (const auto& [last, to] : endings)
      edges.push_back({start, to, restricted(first, last, body)});
    edges.push_back(
        {start, piece.spelled ? kNoSign : kAfterUnit, restricted(first, on_letter_end, body)});
  };
  for (const Piece& piece : pieces) {
    // Compact first: the filters below compose with it many times.
    Fst body = piece.body;
    optimize(&body);
    add(kBeforeDigit, on_digit, piece, body);
    add(kBeforeSign, on_sign, piece, body);
    add(kBeforeLetter, on_letter, piece, body);
    add(kBeforeOther, elsewhere, piece, body);
  }
  const Fst continuation = dropped_continuation_byte();
  for (const int from : {kFree, kAfterHanzi, kAfterDigit, kNoSign, kAfterUnit}) {
    edges.push_back({from, kFree, continuation});
  }
  edges.push_back({kBeforeOther, kFree, dropped_foreign_byte()});
  edges.push_back({kBeforeOther, kAfterDroppedLead, dropped_lead_byte()});
  // A text ends after a piece, never in the middle of a join.
  Fst tagger = network(kStates, edges, kBeforeDigit);
  read_full_width_digits(&tagger);
  optimize(&tagger);
  return tagger;
}

}  // namespace tn_grammar
