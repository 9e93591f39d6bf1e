#include "piece_cutter.h"

#include <fst/fstlib.h>

namespace wetext {

// A piece must be able to end at the start state.
PieceCutter::PieceCutter(const StdVectorFst& fst)
    : fst_(fst),
      usable_(fst.Start() != fst::kNoStateId && fst.Final(fst.Start()) != StdArc::Weight::Zero()) {}

std::vector<StateId> PieceCutter::epsilon_closure(const std::vector<StateId>& states) const {
  std::vector<bool> seen(fst_.NumStates(), false);
  std::vector<StateId> closure, pending;
  for (const auto state : states) {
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

namespace {

// The states that paths reading a text can be in, one byte after another;
// a state is marked with the number of the step that reached it, so that
// no step clears a table as large as the transducer.
class StateSets {
 public:
  explicit StateSets(const StdVectorFst& fst) : fst_(fst), mark_(fst.NumStates(), 0) {
    states_.push_back(fst.Start());
    close();
  }

  // Follows every arc that reads `byte`; false when none does.
  // `only_start_reads` tells whether the start state alone had such arcs.
  bool read(unsigned char byte, bool* only_start_reads) {
    ++step_;
    *only_start_reads = true;
    std::vector<StateId> next;
    for (const auto state : states_) {
      for (fst::ArcIterator<StdVectorFst> arcs(fst_, state); !arcs.Done(); arcs.Next()) {
        const StdArc& arc = arcs.Value();
        if (arc.ilabel != byte) continue;
        if (state != fst_.Start()) *only_start_reads = false;
        if (mark_[arc.nextstate] != step_) {
          mark_[arc.nextstate] = step_;
          next.push_back(arc.nextstate);
        }
      }
    }
    states_.swap(next);
    close();
    return !states_.empty();
  }

  // No path that has read the text so far may end but at the start.
  bool no_final_but_start() const {
    for (const auto state : states_) {
      if (state != fst_.Start() && fst_.Final(state) != StdArc::Weight::Zero()) return false;
    }
    return true;
  }

 private:
  // Adds the states that input epsilons lead to.
  void close() {
    ++step_;
    for (const auto state : states_) mark_[state] = step_;
    for (size_t i = 0; i < states_.size(); ++i) {
      for (fst::ArcIterator<StdVectorFst> arcs(fst_, states_[i]); !arcs.Done(); arcs.Next()) {
        const StdArc& arc = arcs.Value();
        if (arc.ilabel == 0 && mark_[arc.nextstate] != step_) {
          mark_[arc.nextstate] = step_;
          states_.push_back(arc.nextstate);
        }
      }
    }
  }

  const StdVectorFst& fst_;
  std::vector<size_t> mark_;
  size_t step_ = 0;
  std::vector<StateId> states_;
};

}  // namespace

// A cut goes before a byte that every path reads from the start state and
// behind which no path may end elsewhere.
std::vector<std::string> PieceCutter::cut(const std::string& text, size_t min_bytes) const {
  if (!usable_ || text.size() <= min_bytes) return {text};
  StateSets sets(fst_);
  std::vector<std::string> pieces;
  size_t begin = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    // Zero bytes read nothing.
    if (text[at] == '\0') continue;
    const bool may_cut = at - begin >= min_bytes && sets.no_final_but_start();
    bool only_start_reads = false;
    if (!sets.read(static_cast<unsigned char>(text[at]), &only_start_reads)) return {text};
    if (may_cut && only_start_reads) {
      pieces.push_back(text.substr(begin, at - begin));
      begin = at;
    }
  }
  pieces.push_back(text.substr(begin));
  return pieces;
}

std::vector<PieceCutter::Piece> PieceCutter::cut_at_single_states(const std::string& text,
                                                                  size_t min_bytes) const {
  const StateId start = fst_.Start();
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
    for (const auto state : next) seen[state] = false;
    if (next.empty()) return {{text, start, fst::kNoStateId}};
    states.swap(next);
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
