#include "transducer_checks.h"

#include <fst/fstlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

namespace wetext {

namespace {

// The fixed sizes of the binary vector FST format with standard arcs.
constexpr int32_t kFstMagic = 2125659606;
constexpr int kMinVectorVersion = 2;
constexpr int32_t kHasInputSymbols = 1;
constexpr int32_t kHasOutputSymbols = 2;
constexpr uint64_t kStateBytes = 4 + 8;        // final weight, arc count
constexpr uint64_t kArcBytes = 4 + 4 + 4 + 4;  // labels, weight, next state
constexpr uint64_t kSymbolBytes = 4 + 8;       // text length, key

// Reads little-endian fields front to back and never past the end.
class ByteCursor {
 public:
  explicit ByteCursor(const std::string& bytes) : bytes_(bytes) {}

  uint64_t left() const { return bytes_.size() - offset_; }

  template <class T>
  bool read(T* value) {
    if (left() < sizeof(T)) return false;
    std::memcpy(value, bytes_.data() + offset_, sizeof(T));
    offset_ += sizeof(T);
    return true;
  }

  // Callers check left() first.
  void skip(uint64_t count) { offset_ += count; }
  std::string take(uint64_t count) {
    offset_ += count;
    return bytes_.substr(offset_ - count, count);
  }

 private:
  const std::string& bytes_;
  uint64_t offset_ = 0;
};

// One step of the walk: kFits goes on, kEnds leaves the refusal to OpenFst
// (the bytes end inside a fixed field), kTooLong is ours to refuse.
enum class Step { kFits, kEnds, kTooLong };

// A count of `item_bytes`-byte items must fit the bytes left.
bool count_fits(int64_t count, uint64_t item_bytes, const ByteCursor& cursor) {
  return count >= 0 && static_cast<uint64_t>(count) <= cursor.left() / item_bytes;
}

Step read_string(ByteCursor& cursor, const char* what, std::string* text, std::string* problem) {
  int32_t length = 0;
  if (!cursor.read(&length)) return Step::kEnds;
  if (!count_fits(length, 1, cursor)) {
    *problem = std::string(what) + " length " + std::to_string(length) + " exceeds the " +
               std::to_string(cursor.left()) + " bytes left";
    return Step::kTooLong;
  }
  if (text != nullptr) {
    *text = cursor.take(length);
  } else {
    cursor.skip(length);
  }
  return Step::kFits;
}

Step read_count(ByteCursor& cursor, const std::string& what, uint64_t item_bytes, int64_t* count,
                std::string* problem) {
  if (!cursor.read(count)) return Step::kEnds;
  if (!count_fits(*count, item_bytes, cursor)) {
    *problem = what + " " + std::to_string(*count) + " does not fit the " +
               std::to_string(cursor.left()) + " bytes left";
    return Step::kTooLong;
  }
  return Step::kFits;
}

// name, available key, size, then (text, key) per symbol.
Step walk_symbol_table(ByteCursor& cursor, std::string* problem) {
  int32_t magic = 0;
  int64_t available_key = 0, size = 0;
  if (!cursor.read(&magic)) return Step::kEnds;
  const Step name = read_string(cursor, "symbol table name", nullptr, problem);
  if (name != Step::kFits) return name;
  if (!cursor.read(&available_key)) return Step::kEnds;
  const Step counted = read_count(cursor, "symbol count", kSymbolBytes, &size, problem);
  if (counted != Step::kFits) return counted;
  for (int64_t i = 0; i < size; ++i) {
    int64_t key = 0;
    const Step symbol = read_string(cursor, "symbol", nullptr, problem);
    if (symbol != Step::kFits) return symbol;
    if (!cursor.read(&key)) return Step::kEnds;
  }
  return Step::kFits;
}

// Each state: final weight, arc count, arcs. Without a stored state count
// the states run to the end of the bytes.
Step walk_states(ByteCursor& cursor, int64_t state_count, std::string* problem) {
  for (int64_t state = 0; state_count == fst::kNoStateId || state < state_count; ++state) {
    float final_weight = 0;
    int64_t arc_count = 0;
    if (!cursor.read(&final_weight)) return Step::kEnds;
    const Step counted = read_count(cursor, "arc count of state " + std::to_string(state),
                                    kArcBytes, &arc_count, problem);
    if (counted != Step::kFits) return counted;
    cursor.skip(arc_count * kArcBytes);
  }
  return Step::kFits;
}

// OpenFst keeps the stored 64-bit start as a 32-bit id.
bool fits_state_id(int64_t id) {
  return id >= std::numeric_limits<StdArc::StateId>::min() &&
         id <= std::numeric_limits<StdArc::StateId>::max();
}

}  // namespace

std::string layout_problem(const std::string& bytes) {
  ByteCursor cursor(bytes);
  std::string problem;
  int32_t magic = 0;
  if (!cursor.read(&magic) || magic != kFstMagic) return "";
  std::string fst_type, arc_type;
  if (read_string(cursor, "FST type", &fst_type, &problem) != Step::kFits ||
      read_string(cursor, "arc type", &arc_type, &problem) != Step::kFits) {
    return problem;
  }
  int32_t version = 0, flags = 0;
  uint64_t properties = 0;
  int64_t start = 0, state_count = 0, arc_total = 0;
  if (!cursor.read(&version) || !cursor.read(&flags) || !cursor.read(&properties) ||
      !cursor.read(&start) || !cursor.read(&state_count) || !cursor.read(&arc_total)) {
    return "";
  }
  if (fst_type != "vector" || arc_type != StdArc::Type() || version < kMinVectorVersion) {
    return "";
  }
  if (!fits_state_id(start))
    return "start state " + std::to_string(start) + " is no 32-bit state id";
  if (state_count != fst::kNoStateId && !count_fits(state_count, kStateBytes, cursor)) {
    return "state count " + std::to_string(state_count) + " does not fit the " +
           std::to_string(cursor.left()) + " bytes left";
  }
  for (const int32_t table : {kHasInputSymbols, kHasOutputSymbols}) {
    if ((flags & table) == 0) continue;
    const Step symbols = walk_symbol_table(cursor, &problem);
    if (symbols != Step::kFits) return problem;
  }
  walk_states(cursor, state_count, &problem);
  return problem;
}

std::string state_id_problem(const StdVectorFst& fst) {
  const auto state_count = fst.NumStates();
  const auto start = fst.Start();
  const bool empty_without_start = start == fst::kNoStateId && state_count == 0;
  if (!empty_without_start && (start < 0 || start >= state_count)) {
    return "start state " + std::to_string(start) + " is not among the " +
           std::to_string(state_count) + " states";
  }
  for (StdArc::StateId state = 0; state < state_count; ++state) {
    size_t position = 0;
    for (fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next(), ++position) {
      const auto next = arcs.Value().nextstate;
      if (next < 0 || next >= state_count) {
        return "arc " + std::to_string(position) + " of state " + std::to_string(state) +
               " leads to state " + std::to_string(next) + ", not among the " +
               std::to_string(state_count) + " states";
      }
    }
  }
  return "";
}

namespace {

using StateId = StdArc::StateId;

// The arcs of every state, read once into flat arrays.
struct ArcTable {
  std::vector<size_t> first;  // state -> its first arc; one more entry ends the last state
  std::vector<StateId> target;
  std::vector<float> weight;

  explicit ArcTable(const StdVectorFst& fst) {
    size_t total = 0;
    for (StateId state = 0; state < fst.NumStates(); ++state) total += fst.NumArcs(state);
    first.reserve(static_cast<size_t>(fst.NumStates()) + 1);
    target.reserve(total);
    weight.reserve(total);
    first.push_back(0);
    for (StateId state = 0; state < fst.NumStates(); ++state) {
      for (fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
        target.push_back(arcs.Value().nextstate);
        weight.push_back(arcs.Value().weight.Value());
      }
      first.push_back(target.size());
    }
  }

  StateId states() const { return static_cast<StateId>(first.size() - 1); }
};

constexpr StateId kNone = -1;

// The bound on the search's steps per state and arc, and its least value.
// A ring settles in one step per state and arc, random graphs of up to
// 100,000 states with negative arcs but no negative cycle in two to four;
// the bound leaves room for far more, and a small transducer gets a few
// million steps, some milliseconds.
constexpr uint64_t kCycleStepsPerItem = 64;
constexpr uint64_t kCycleStepsAtLeast = uint64_t{1} << 22;

// Each state's strongly connected component, by Tarjan's algorithm with
// explicit stacks: a crafted transducer can chain any number of states, far
// more than recursion would survive.
std::vector<StateId> components(const ArcTable& arcs) {
  const StateId count = arcs.states();
  std::vector<StateId> order(count, kNone), low(count, 0), component(count, kNone);
  std::vector<StateId> open;                     // visited, component not closed yet
  std::vector<std::pair<StateId, size_t>> path;  // the search path and each one's next arc
  StateId visited = 0, closed = 0;
  const auto enter = [&](StateId state) {
    order[state] = low[state] = visited++;
    open.push_back(state);
    path.emplace_back(state, arcs.first[state]);
  };
  for (StateId root = 0; root < count; ++root) {
    if (order[root] != kNone) continue;
    enter(root);
    while (!path.empty()) {
      const StateId state = path.back().first;
      const size_t arc = path.back().second;
      if (arc < arcs.first[state + 1]) {
        ++path.back().second;
        const StateId next = arcs.target[arc];
        if (order[next] == kNone) {
          enter(next);
        } else if (component[next] == kNone) {
          low[state] = std::min(low[state], order[next]);
        }
        continue;
      }
      path.pop_back();
      if (!path.empty()) low[path.back().first] = std::min(low[path.back().first], low[state]);
      if (low[state] != order[state]) continue;
      StateId member = kNone;
      do {
        member = open.back();
        open.pop_back();
        component[member] = closed;
      } while (member != state);
      ++closed;
    }
  }
  return component;
}

enum class Search { kSettled, kNegativeCycle, kOutOfSteps };

// Shortest distances from one state of a component over the component's
// own arcs, by Bellman-Ford with a first-in first-out queue and Tarjan's
// subtree disassembly: the states whose distance came through a state that
// just got shorter leave the tree of shortest paths until they are reached
// again, and a shorter distance for an ancestor of the state being scanned
// is a negative cycle, found the moment it closes. The tree is kept as its
// states in preorder (a ring of links) with their depths, so a subtree is
// the run of deeper states after its root.
class ComponentSearch {
 public:
  ComponentSearch(const ArcTable& arcs, const std::vector<StateId>& component, uint64_t steps)
      : arcs_(arcs),
        component_(component),
        steps_left_(steps),
        distance_(arcs.states(), std::numeric_limits<double>::infinity()),
        depth_(arcs.states(), 0),
        next_(arcs.states(), kNone),
        previous_(arcs.states(), kNone),
        in_tree_(arcs.states(), false),
        queued_(arcs.states(), false) {}

  // The components are disjoint, so each search touches states of its own.
  Search run(StateId source) {
    distance_[source] = 0;
    in_tree_[source] = true;
    next_[source] = previous_[source] = source;
    push(source);
    while (!queue_.empty()) {
      const StateId state = queue_.front();
      queue_.pop_front();
      queued_[state] = false;
      if (!take_step()) return Search::kOutOfSteps;
      if (!in_tree_[state]) continue;  // reached again later, through a shorter path
      const Search scanned = scan(state);
      if (scanned != Search::kSettled) return scanned;
    }
    return Search::kSettled;
  }

 private:
  bool take_step() {
    if (steps_left_ == 0) return false;
    --steps_left_;
    return true;
  }

  void push(StateId state) {
    if (queued_[state]) return;
    queued_[state] = true;
    queue_.push_back(state);
  }

  Search scan(StateId state) {
    for (size_t arc = arcs_.first[state]; arc < arcs_.first[state + 1]; ++arc) {
      if (!take_step()) return Search::kOutOfSteps;
      const StateId next = arcs_.target[arc];
      if (component_[next] != component_[state]) continue;
      const double through = distance_[state] + arcs_.weight[arc];
      if (!(through < distance_[next])) continue;
      if (next == state) return Search::kNegativeCycle;
      if (in_tree_[next]) {
        const Search cut = cut_subtree(next, state);
        if (cut != Search::kSettled) return cut;
      }
      distance_[next] = through;
      attach(next, state);
      push(next);
    }
    return Search::kSettled;
  }

  // Takes `root` and its descendants out of the tree; `scanned` among them
  // closes a cycle of negative total.
  Search cut_subtree(StateId root, StateId scanned) {
    StateId state = next_[root];
    while (depth_[state] > depth_[root]) {
      if (state == scanned) return Search::kNegativeCycle;
      if (!take_step()) return Search::kOutOfSteps;
      in_tree_[state] = false;
      state = next_[state];
    }
    // Only the source's subtree, the whole tree, runs round to its root; a
    // shorter distance for the source is a negative cycle through it.
    if (state == root) return Search::kNegativeCycle;
    next_[previous_[root]] = state;
    previous_[state] = previous_[root];
    in_tree_[root] = false;
    return Search::kSettled;
  }

  // `state`, which has no children, becomes the first child of `parent`.
  void attach(StateId state, StateId parent) {
    in_tree_[state] = true;
    depth_[state] = depth_[parent] + 1;
    next_[state] = next_[parent];
    previous_[next_[parent]] = state;
    next_[parent] = state;
    previous_[state] = parent;
  }

  const ArcTable& arcs_;
  const std::vector<StateId>& component_;
  uint64_t steps_left_;
  // Sums of float weights in double: a cycle of total zero such as (-0.1,
  // +0.1) sums to exactly zero and is not taken for a negative one.
  std::vector<double> distance_;
  std::vector<StateId> depth_, next_, previous_;
  std::vector<bool> in_tree_, queued_;
  std::deque<StateId> queue_;
};

}  // namespace

uint64_t cycle_check_steps(const StdVectorFst& fst) {
  uint64_t size = 0;
  for (StateId state = 0; state < fst.NumStates(); ++state) size += 1 + fst.NumArcs(state);
  return std::max(kCycleStepsAtLeast, kCycleStepsPerItem * size);
}

// Cycles lie within strongly connected components, and only a component
// holding a negative arc can have a negative one: each such component is
// searched from the tail of one of its negative arcs (every member is
// reachable from there).
std::string cycle_problem(const StdVectorFst& fst, uint64_t steps) {
  const ArcTable arcs(fst);
  const std::vector<StateId> component = components(arcs);
  std::vector<bool> searched(arcs.states(), false);
  ComponentSearch search(arcs, component, steps);
  for (StateId state = 0; state < arcs.states(); ++state) {
    for (size_t arc = arcs.first[state]; arc < arcs.first[state + 1]; ++arc) {
      const StateId next = arcs.target[arc];
      if (!(arcs.weight[arc] < 0) || component[next] != component[state]) continue;
      if (searched[component[state]]) break;
      searched[component[state]] = true;
      const Search result = search.run(state);
      if (result == Search::kNegativeCycle) return "has a cycle of negative weight";
      if (result == Search::kOutOfSteps) {
        return "has negative arcs on cycles that could not be checked for a negative total "
               "within " +
               std::to_string(steps) + " steps";
      }
      break;
    }
  }
  return "";
}

std::string cycle_problem(const StdVectorFst& fst) {
  return cycle_problem(fst, cycle_check_steps(fst));
}

}  // namespace wetext
