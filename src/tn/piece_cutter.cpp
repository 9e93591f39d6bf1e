/*
 * Finds cut points in a text by tracking, byte by byte, the set of states that paths reading it
 * from the start can be in, widening that set through input-epsilon arcs before each byte. Where
 * the set shrinks to one state, a piece ends. A byte that no path reads leaves the text whole.
 */
#include "piece_cutter.h"

#include <fst/fstlib.h>

namespace wetext {

PieceCutter::PieceCutter(const StdVectorFst& fst) : fst_(fst) {}

std::vector<StateId> PieceCutter::epsilon_closure(const std::vector<StateId>& states) const {
  std::vector<bool> seen(fst_.NumStates(), false);
  std::vector<StateId> closure, pending;
  for (const auto state : states) {
    // Duplicates among the input states are taken once; the search then runs depth first, so the
    // closure has no cost order.
    if (!seen[state]) seen[state] = true, pending.push_back(state);
  }
  while (!pending.empty()) {
    const auto state = pending.back();
    pending.pop_back();
    closure.push_back(state);
    for (fst::ArcIterator<StdVectorFst> arcs(fst_, state); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      if (arc.ilabel == 0 && !seen[arc.nextstate]) {
        seen[arc.nextstate] = true;
        pending.push_back(arc.nextstate);
      }
    }
  }
  return closure;
}

std::vector<PieceCutter::Piece> PieceCutter::cut_at_single_states(const std::string& text,
                                                                  size_t min_bytes) const {
  const StateId start = fst_.Start();
  // With no start state or a short text, there is one piece: the whole text, ending at the final
  // states.
  if (start == fst::kNoStateId || text.size() <= min_bytes) return {{text, start, fst::kNoStateId}};
  std::vector<Piece> pieces;
  size_t begin = 0;
  StateId piece_start = start;
  std::vector<StateId> states = {start};
  std::vector<bool> seen(fst_.NumStates(), false);
  for (size_t at = 0; at < text.size(); ++at) {
    const auto label = static_cast<unsigned char>(text[at]);
    if (label == 0) continue;
    std::vector<StateId> next;
    for (const auto state : epsilon_closure(states)) {
      for (fst::ArcIterator<StdVectorFst> arcs(fst_, state); !arcs.Done(); arcs.Next()) {
        const StdArc& arc = arcs.Value();
        if (arc.ilabel == label && !seen[arc.nextstate]) {
          seen[arc.nextstate] = true;
          next.push_back(arc.nextstate);
        }
      }
    }
    // Resets only the flags this byte set, so one table serves the whole text.
    for (const auto state : next) seen[state] = false;
    if (next.empty()) return {{text, start, fst::kNoStateId}};
    states.swap(next);
    // Cuts behind byte `at` when one state remains, the piece holds at least min_bytes, and bytes
    // remain, so the last piece is never empty. For example, min_bytes 3 with a single state after
    // the third of six bytes gives a first piece of three bytes.
    if (states.size() == 1 && at + 1 - begin >= min_bytes && at + 1 < text.size()) {
      pieces.push_back({text.substr(begin, at + 1 - begin), piece_start, states[0]});
      begin = at + 1;
      piece_start = states[0];
    }
  }
  pieces.push_back({text.substr(begin), piece_start, fst::kNoStateId});
  return pieces;
}

}  // namespace wetext
