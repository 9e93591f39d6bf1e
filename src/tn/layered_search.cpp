/*
 * Finds the cheapest path that reads a text through the transducer, one byte layer at a time. Each
 * layer keeps one entry per state reached, and `close` runs a Dijkstra search over input-epsilon
 * arcs from that layer before the next byte is read. The per-state tables are reused for every
 * closure and layer, made current by stamping them with a number instead of clearing them. After
 * the last byte, the cheapest final state is traced back through the entries, with
 * `epsilon_outputs` rerunning the epsilon search for each stretch's output.
 */
#include "layered_search.h"

#include <fst/fstlib.h>

#include <functional>
#include <queue>
#include <utility>

namespace wetext {

namespace {

// The cost of a path that an infinite weight closes.
const double kNoPath = StdArc::Weight::Zero().Value();

// The arcs of `state` that read `label`, as [first, last) arc numbers; the
// arcs are searched by halves when they are sorted by input label.
std::pair<size_t, size_t> arcs_reading(const StdVectorFst& fst, int state, int label, bool sorted) {
  const size_t count = fst.NumArcs(state);
  if (!sorted) return {0, count};
  fst::ArcIterator<StdVectorFst> arcs(fst, state);
  const auto label_at = [&arcs](size_t k) {
    arcs.Seek(k);
    return arcs.Value().ilabel;
  };
  // Lower bound: the first arc whose label is not below `label`. For example, labels 0,0,97,97,98
  // and label 97 give low 2, and the scan below stops at 4, so the result is arcs [2, 4).
  size_t low = 0, high = count;
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (label_at(middle) < label) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  size_t last = low;
  while (last < count && label_at(last) == label) ++last;
  return {low, last};
}

void append_label(int label, std::string* output) {
  // Written as its low byte, like the byte-mode printer; a zero byte is an
  // epsilon.
  const char byte = static_cast<char>(label & 0xFF);
  if (byte != '\0') *output += byte;
}

}  // namespace

LayeredSearch::LayeredSearch(const StdVectorFst& fst)
    : fst_(fst),
      sorted_(fst.Properties(fst::kILabelSorted, true) != 0),
      cost_(fst.NumStates()),
      source_(fst.NumStates()),
      parent_(fst.NumStates()),
      parent_arc_(fst.NumStates()),
      mark_(fst.NumStates(), 0),
      done_(fst.NumStates(), 0),
      slot_(fst.NumStates()),
      layer_mark_(fst.NumStates(), 0) {}

LayeredSearch::~LayeredSearch() = default;

void LayeredSearch::close(size_t begin, size_t end) {
  // A new number makes the mark and done stamps of earlier closures stale, so the per-state tables
  // need no clearing.
  ++closure_number_;
  closure_.clear();
  using Item = std::pair<double, StateId>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  for (size_t i = begin; i < end; ++i) {
    const Entry& entry = entries_[i];
    // A state seeded twice keeps the cheaper entry; on a tie, the first.
    if (mark_[entry.state] == closure_number_ && cost_[entry.state] <= entry.cost) continue;
    mark_[entry.state] = closure_number_;
    cost_[entry.state] = entry.cost;
    source_[entry.state] = static_cast<int>(i);
    parent_[entry.state] = fst::kNoStateId;
    queue.push({entry.cost, entry.state});
  }
  while (!queue.empty()) {
    const auto [cost, state] = queue.top();
    queue.pop();
    // Skips queue items left behind when a cheaper cost for the state was pushed later; with no
    // negative weights, the first pop of a state carries its cheapest cost.
    if (done_[state] == closure_number_ || cost > cost_[state]) continue;
    done_[state] = closure_number_;
    closure_.push_back(state);
    const auto [first, last] = arcs_reading(fst_, state, 0, sorted_);
    fst::ArcIterator<StdVectorFst> arcs(fst_, state);
    for (size_t k = first; k < last; ++k) {
      arcs.Seek(k);
      const StdArc& arc = arcs.Value();
      if (arc.ilabel != 0) continue;
      const double next_cost = cost + arc.weight.Value();
      const StateId next = arc.nextstate;
      if (next_cost == kNoPath) continue;
      if (done_[next] == closure_number_) continue;
      if (mark_[next] == closure_number_ && cost_[next] <= next_cost) continue;
      mark_[next] = closure_number_;
      cost_[next] = next_cost;
      // The path keeps the entry it left from, so that the next layer's entries can name their
      // predecessor.
      source_[next] = source_[state];
      parent_[next] = state;
      parent_arc_[next] = static_cast<int>(k);
      queue.push({next_cost, next});
    }
  }
}

std::string LayeredSearch::epsilon_outputs(StateId source, StateId target) {
  // A temporary seed at cost 0 reruns the epsilon search from `source` alone, overwriting the
  // per-state tables of the previous closure.
  entries_.push_back({0.0, source, -1, fst::kNoStateId, -1});
  close(entries_.size() - 1, entries_.size());
  entries_.pop_back();
  std::vector<int> labels;
  // An unreached target gives no output; a target equal to the source gives an empty one.
  if (mark_[target] != closure_number_) return "";
  for (StateId state = target; parent_[state] != fst::kNoStateId; state = parent_[state]) {
    fst::ArcIterator<StdVectorFst> arcs(fst_, parent_[state]);
    arcs.Seek(parent_arc_[state]);
    labels.push_back(arcs.Value().olabel);
  }
  std::string output;
  for (auto label = labels.rbegin(); label != labels.rend(); ++label) append_label(*label, &output);
  return output;
}

std::string LayeredSearch::best_output(const std::string& text, bool* found) {
  const std::lock_guard<std::mutex> lock(busy_);
  *found = false;
  entries_.clear();
  if (fst_.Start() == fst::kNoStateId) return "";
  entries_.push_back({0.0, fst_.Start(), -1, fst::kNoStateId, -1});
  size_t begin = 0;
  for (const char byte : text) {
    if (byte == '\0') continue;
    const int label = static_cast<unsigned char>(byte);
    close(begin, entries_.size());
    const size_t next_begin = entries_.size();
    ++layer_number_;
    for (const StateId state : closure_) {
      const auto [first, last] = arcs_reading(fst_, state, label, sorted_);
      fst::ArcIterator<StdVectorFst> arcs(fst_, state);
      for (size_t k = first; k < last; ++k) {
        arcs.Seek(k);
        const StdArc& arc = arcs.Value();
        if (arc.ilabel != label) continue;
        // `previous` is the entry that the closure path of `state` left from, so every entry
        // chains back to the start entry, whose previous is -1.
        const Entry entry = {cost_[state] + arc.weight.Value(), arc.nextstate, source_[state],
                             state, static_cast<int>(k)};
        if (entry.cost == kNoPath) continue;
        if (layer_mark_[arc.nextstate] != layer_number_) {
          layer_mark_[arc.nextstate] = layer_number_;
          slot_[arc.nextstate] = entries_.size();
          entries_.push_back(entry);
        } else if (entry.cost < entries_[slot_[arc.nextstate]].cost) {
          entries_[slot_[arc.nextstate]] = entry;
        }
      }
    }
    // No arc reads this byte, so there is no path and `found` stays false.
    if (entries_.size() == next_begin) return "";
    begin = next_begin;
  }
  close(begin, entries_.size());
  StateId end = fst::kNoStateId;
  double best = 0.0;
  for (const StateId state : closure_) {
    const double final_weight = fst_.Final(state).Value();
    if (cost_[state] + final_weight == kNoPath) continue;
    // On equal totals, the state earlier in closure_ wins, that is, the one with the lower cost
    // before its final weight.
    if (end == fst::kNoStateId || cost_[state] + final_weight < best) {
      end = state;
      best = cost_[state] + final_weight;
    }
  }
  if (end == fst::kNoStateId) return "";
  *found = true;
  // Back from the end, one byte at a time.
  std::vector<std::string> pieces;
  int entry = source_[end];
  // The last stretch: epsilon arcs from the state the last entry reached to the chosen end state.
  pieces.push_back(epsilon_outputs(entries_[entry].state, end));
  while (entries_[entry].previous >= 0) {
    // A copy: the epsilon search below appends to the entries.
    const Entry last = entries_[entry];
    fst::ArcIterator<StdVectorFst> arcs(fst_, last.from);
    arcs.Seek(last.arc);
    // Each step's piece is the epsilon stretch before its arc, followed by the arc's output byte;
    // the pieces come out last first.
    std::string piece = epsilon_outputs(entries_[last.previous].state, last.from);
    append_label(arcs.Value().olabel, &piece);
    pieces.push_back(std::move(piece));
    entry = last.previous;
  }
  std::string output;
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) output += *piece;
  entries_.clear();
  // Releases the entries' memory between calls, since it grows with the length of the text.
  entries_.shrink_to_fit();
  return output;
}

}  // namespace wetext
