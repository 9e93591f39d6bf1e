/*
 * Builds weighted finite-state transducers with OpenFst, where every arc label is one byte
 * (0..255) and label 0 is epsilon. Strings and byte ranges become small chains. The combinators
 * (any_of, concat, star, plus, optional, compose, difference, weighted) apply OpenFst operations
 * to copies and return new machines, so callers can freely reuse a piece in several grammars.
 * consume_first and network reshape whole graphs: the first moves output written before any input
 * behind the first input byte, the second wires machines as edges between numbered states.
 * optimize is the last step and determinizes, minimizes and sorts a finished grammar.
 */
#include "fst_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tn_grammar {

namespace {

using Weight = fst::StdArc::Weight;

// Reads bytes as unsigned, so UTF-8 bytes at or above 0x80 become labels 128..255 rather than
// negative. Past the end it yields 0 (epsilon), which lets cross pair strings of different
// lengths.
int label_at(const std::string& text, size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// One arc per byte in [low, high], writing the byte itself or nothing.
Fst one_byte(int low, int high, bool keep) {
  Fst result;
  const auto start = result.AddState();
  const auto end = result.AddState();
  result.SetStart(start);
  result.SetFinal(end, Weight::One());
  for (int byte = low; byte <= high; ++byte) {
    result.AddArc(start, fst::StdArc(byte, keep ? byte : 0, Weight::One(), end));
  }
  return result;
}

}  // namespace

// Builds one chain of max(input length, output length) arcs pairing byte i of input with byte i of
// output. For example, cross("ab", "x") gives a:x then b:ε. Two empty strings give a single start
// state that is final, accepting only the empty input.
Fst cross(const std::string& input, const std::string& output) {
  Fst result;
  auto state = result.AddState();
  result.SetStart(state);
  const size_t length = std::max(input.size(), output.size());
  for (size_t i = 0; i < length; ++i) {
    const auto next = result.AddState();
    result.AddArc(state, fst::StdArc(label_at(input, i), label_at(output, i), Weight::One(), next));
    state = next;
  }
  result.SetFinal(state, Weight::One());
  return result;
}

Fst accept(const std::string& text) { return cross(text, text); }

Fst byte_range(int low, int high) { return one_byte(low, high, true); }

// Reads one byte in the range and writes nothing.
Fst erase_byte_range(int low, int high) { return one_byte(low, high, false); }

// With an empty list, the result has no states and accepts nothing. network skips such a body by
// its missing start state.
Fst any_of(const std::vector<Fst>& alternatives) {
  Fst result;
  for (const Fst& alternative : alternatives) fst::Union(&result, alternative);
  return result;
}

Fst string_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<Fst> rewrites;
  for (const auto& [input, output] : pairs) rewrites.push_back(cross(input, output));
  return any_of(rewrites);
}

Fst any_string(const std::vector<std::string>& texts) {
  std::vector<Fst> identities;
  for (const std::string& text : texts) identities.push_back(accept(text));
  return any_of(identities);
}

// Starts from the empty-string acceptor, so an empty list gives a machine that accepts only ""
// rather than nothing.
Fst concat(const std::vector<Fst>& parts) {
  Fst result = accept("");
  for (const Fst& part : parts) fst::Concat(&result, part);
  return result;
}

Fst star(Fst body) {
  fst::Closure(&body, fst::CLOSURE_STAR);
  return body;
}

Fst plus(Fst body) {
  fst::Closure(&body, fst::CLOSURE_PLUS);
  return body;
}

Fst optional(Fst body) { return any_of({body, accept("")}); }

// The output of `first` feeds the input of `second`. For example, grouped_integer_reader first
// strips the commas, then reads the digits. Compose needs matching arcs sorted on the shared side,
// hence one sort by output label and one by input label.
Fst compose(Fst first, Fst second) {
  fst::ArcSort(&first, fst::OLabelCompare<fst::StdArc>());
  fst::ArcSort(&second, fst::ILabelCompare<fst::StdArc>());
  Fst result;
  fst::Compose(first, second, &result);
  return result;
}

// Difference needs an epsilon-free, deterministic second machine, hence RmEpsilon and Determinize
// before it. The result keeps the paths of `first` whose input `second` does not accept.
Fst difference(Fst first, Fst second) {
  fst::RmEpsilon(&second);
  Fst deterministic;
  fst::Determinize(second, &deterministic);
  fst::ArcSort(&first, fst::OLabelCompare<fst::StdArc>());
  fst::ArcSort(&deterministic, fst::ILabelCompare<fst::StdArc>());
  Fst result;
  fst::Difference(first, deterministic, &result);
  return result;
}

// Appends an epsilon step whose final weight is `cost`. In the tropical semiring, this adds the
// cost to every path through `body`.
Fst weighted(Fst body, float cost) {
  Fst toll = accept("");
  toll.SetFinal(toll.Start(), Weight(cost));
  fst::Concat(&body, toll);
  return body;
}

// Rebuilds `body` so every path starts by reading an input byte. Outputs written on epsilon-input
// arcs before it are emitted after that first byte instead. For example, ε:t, ε:k, a:b becomes
// a:t, ε:k, ε:b from a new start, with the leading path's weight on the first arc.
Fst consume_first(Fst body) {
  using StateId = Fst::StateId;
  using Label = fst::StdArc::Label;
  // A path from the old start through input epsilons, with what it wrote.
  struct Lead {
    StateId state;
    std::vector<Label> outputs;
    Weight weight;
  };
  // Longer leading insertions than any token's name and key mean a cycle.
  constexpr size_t kMaxLead = 256;

  // Removes ε:ε arcs, so any remaining arc with input 0 writes a label and its output must be
  // carried forward.
  fst::RmEpsilon(&body);
  // Keeps every state of `body`, so whatever follows the first input byte is reused unchanged. The
  // old start is cut off below if nothing leads back to it.
  Fst result = body;
  const StateId start = result.AddState();
  std::vector<Lead> pending = {{body.Start(), {}, Weight::One()}};
  while (!pending.empty()) {
    const Lead lead = pending.back();
    pending.pop_back();
    // A final state reached before any input byte means the token would match empty input. An
    // overlong lead means an epsilon cycle. Either way, the build stops the process with status 1.
    if (body.Final(lead.state) != Weight::Zero() || lead.outputs.size() > kMaxLead) {
      std::fprintf(stderr, "tn_grammar: a token accepts the empty input\n");
      std::exit(1);
    }
    for (fst::ArcIterator<Fst> arcs(body, lead.state); !arcs.Done(); arcs.Next()) {
      const fst::StdArc& arc = arcs.Value();
      Lead next = {arc.nextstate, lead.outputs, fst::Times(lead.weight, arc.weight)};
      if (arc.olabel != 0) next.outputs.push_back(arc.olabel);
      if (arc.ilabel == 0) {
        pending.push_back(next);
        continue;
      }
      // The input label first, then the outputs one arc each.
      StateId from = start;
      // Emits at least one arc, so a first byte with no pending outputs still gets its own arc.
      const size_t arc_count = std::max<size_t>(1, next.outputs.size());
      for (size_t k = 0; k < arc_count; ++k) {
        const StateId to = k + 1 == arc_count ? arc.nextstate : result.AddState();
        const Label output = k < next.outputs.size() ? next.outputs[k] : 0;
        result.AddArc(from, fst::StdArc(k == 0 ? arc.ilabel : 0, output,
                                        k == 0 ? next.weight : Weight::One(), to));
        from = to;
      }
    }
  }
  result.SetStart(start);
  // Drops states reachable only from the old start.
  fst::Connect(&result);
  return result;
}

Fst network(int state_count, const std::vector<Edge>& edges, int final_count) {
  using StateId = Fst::StateId;
  Fst result;
  for (int state = 0; state < state_count; ++state) {
    result.AddState();
    if (state < final_count) result.SetFinal(state, Weight::One());
  }
  result.SetStart(0);
  for (const Edge& edge : edges) {
    // A body without a start state accepts nothing and adds no edge.
    if (edge.body.Start() == fst::kNoStateId) continue;
    const StateId offset = result.NumStates();
    for (fst::StateIterator<Fst> states(edge.body); !states.Done(); states.Next()) {
      result.AddState();
    }
    for (fst::StateIterator<Fst> states(edge.body); !states.Done(); states.Next()) {
      const StateId state = states.Value();
      for (fst::ArcIterator<Fst> arcs(edge.body, state); !arcs.Done(); arcs.Next()) {
        fst::StdArc arc = arcs.Value();
        arc.nextstate += offset;
        result.AddArc(state + offset, arc);
      }
      const Weight final_weight = edge.body.Final(state);
      if (final_weight != Weight::Zero()) {
        result.AddArc(state + offset, fst::StdArc(0, 0, final_weight, edge.to));
      }
    }
    result.AddArc(edge.from, fst::StdArc(0, 0, Weight::One(), edge.body.Start() + offset));
  }
  return result;
}

void optimize(Fst* grammar) {
  fst::RmEpsilon(grammar);
  // Each token pays its cost as it begins, so a best-first search leaves a
  // costly reading early; pushed weights also make the states between
  // tokens equal, so that minimization merges them into the start.
  fst::Push(grammar, fst::REWEIGHT_TO_INITIAL);
  // The grammars are ambiguous transducers; as acceptors over (input,
  // output, weight) triples they determinize and minimize safely.
  fst::EncodeMapper<fst::StdArc> encoder(fst::kEncodeLabels | fst::kEncodeWeights, fst::ENCODE);
  // Encoding turns each (input, output, weight) into one label, so Determinize and Minimize treat
  // the transducer as an acceptor and never need to merge outputs.
  fst::Encode(grammar, &encoder);
  Fst deterministic;
  fst::Determinize(*grammar, &deterministic);
  fst::Minimize(&deterministic);
  fst::Decode(&deterministic, encoder);
  *grammar = deterministic;
  // Sorts arcs by input label, the order OpenFst's matchers need when the grammar is composed on
  // its input side.
  fst::ArcSort(grammar, fst::ILabelCompare<fst::StdArc>());
}

}  // namespace tn_grammar
