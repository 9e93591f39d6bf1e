#pragma once
// Small vocabulary for writing byte grammars with OpenFst: string maps,
// union, concatenation, closure and composition over StdVectorFst, where a
// label is the unsigned value of one byte and 0 is epsilon.
#include <fst/fstlib.h>

#include <string>
#include <utility>
#include <vector>

namespace tn_grammar {

using Fst = fst::StdVectorFst;

// Identity on one string.
Fst accept(const std::string& text);
// Rewrites `input` as `output`.
Fst cross(const std::string& input, const std::string& output);
inline Fst insert(const std::string& output) { return cross("", output); }
inline Fst erase(const std::string& input) { return cross(input, ""); }
// Identity on one byte in [low, high].
Fst byte_range(int low, int high);
// Deletes one byte in [low, high].
Fst erase_byte_range(int low, int high);

// Union of the alternatives.
Fst any_of(const std::vector<Fst>& alternatives);
// Union of rewrites, one per pair (input, output).
Fst string_map(const std::vector<std::pair<std::string, std::string>>& pairs);
// Union of identities.
Fst any_string(const std::vector<std::string>& texts);
Fst concat(const std::vector<Fst>& parts);
Fst star(Fst body);
Fst plus(Fst body);
Fst optional(Fst body);
Fst compose(Fst first, Fst second);
// The strings that acceptor `first` accepts and acceptor `second` does not.
Fst difference(Fst first, Fst second);
// Adds `cost` to every path.
Fst weighted(Fst body, float cost);

// Moves the first input label of every path onto the path's first arc, ahead
// of the outputs written before it. The relation is unchanged, but a
// composition then follows a token's leading insertions (its name and first
// key) only where the token's first input byte matches. `body` must not
// accept the empty input.
Fst consume_first(Fst body);

// Part of a network: `body` read from state `from` to state `to`.
struct Edge {
  int from, to;
  Fst body;
};
// A transducer over `state_count` states, 0 the start and the first
// `final_count` final, whose paths follow the edges.
Fst network(int state_count, const std::vector<Edge>& edges, int final_count);

// Makes a grammar compact and ready for composition on its input side.
void optimize(Fst* grammar);

}  // namespace tn_grammar
