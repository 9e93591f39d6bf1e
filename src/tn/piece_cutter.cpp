#include "piece_cutter.h"

#include <fst/fstlib.h>

#include <unordered_map>

namespace wetext {

namespace {

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

PieceCutter::PieceCutter(const StdVectorFst& fst)
    : fst_(fst), readers_of_byte_(256), live_(fst.NumStates(), false) {
  const auto start = fst.Start();
  if (start == fst::kNoStateId || fst.Final(start) == StdArc::Weight::Zero()) return;
  usable_ = true;
  for (StateId state = 0; state < fst.NumStates(); ++state) {
    if (fst.Final(state) != StdArc::Weight::Zero()) live_[state] = true;
    for (fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      if (arc.ilabel == 0) {
        // A path could leave the start without reading: it need not pass
        // the start again where a piece begins.
        if (state == start) usable_ = false;
        continue;
      }
      live_[state] = true;
      // Labels beyond a byte never match the text.
      if (arc.ilabel < 256) readers_of_byte_[arc.ilabel].push_back(arc.nextstate);
    }
  }
}

std::vector<StateId> PieceCutter::epsilon_closure(const std::vector<StateId>& states,
                                                  bool stop_at_start) const {
  std::vector<bool> seen(fst_.NumStates(), false);
  std::vector<StateId> closure, pending;
  for (const auto state : states) {
    if (!seen[state]) seen[state] = true, pending.push_back(state);
  }
  while (!pending.empty()) {
    const auto state = pending.back();
    pending.pop_back();
    closure.push_back(state);
    if (stop_at_start && state == fst_.Start()) continue;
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

// Reads the character's bytes from every state at once; afterwards no state
// but the start may be final or read on.
bool PieceCutter::returns_to_start(const std::string& character) const {
  std::vector<StateId> states = readers_of_byte_[static_cast<unsigned char>(character[0])];
  for (size_t i = 1; i < character.size() && !states.empty(); ++i) {
    const auto label = static_cast<unsigned char>(character[i]);
    std::vector<StateId> next;
    for (const auto state : epsilon_closure(states, false)) {
      for (fst::ArcIterator<StdVectorFst> arcs(fst_, state); !arcs.Done(); arcs.Next()) {
        if (arcs.Value().ilabel == label) next.push_back(arcs.Value().nextstate);
      }
    }
    states.swap(next);
  }
  for (const auto state : epsilon_closure(states, true)) {
    if (state != fst_.Start() && live_[state]) return false;
  }
  return true;
}

std::vector<std::string> PieceCutter::cut(const std::string& text, size_t min_bytes) const {
  if (!usable_ || text.size() <= min_bytes) return {text};
  std::unordered_map<std::string, bool> known;
  std::vector<std::string> pieces;
  size_t begin = 0, at = 0;
  while (at < text.size()) {
    // One character: a byte and the continuation bytes after it; zero
    // bytes read nothing and are skipped.
    std::string character;
    while (at < text.size() && text[at] == '\0') ++at;
    if (at == text.size()) break;
    character += text[at++];
    while (at < text.size() && character.size() < 4 &&
           (text[at] == '\0' || is_continuation(text[at]))) {
      if (text[at] != '\0') character += text[at];
      ++at;
    }
    if (at - begin < min_bytes || at == text.size()) continue;
    auto found = known.find(character);
    if (found == known.end()) found = known.emplace(character, returns_to_start(character)).first;
    if (found->second) {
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
    for (const auto state : epsilon_closure(states, false)) {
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
