#include "transducer_checks.h"

#include <fst/fstlib.h>

#include <cstdint>
#include <cstring>
#include <limits>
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

struct InnerArc {
  StdArc::StateId from, to;
  double weight;
};

// The arcs that can lie on a cycle: those inside a strongly connected
// component that holds a negative arc (other components have no negative
// cycle).
std::vector<InnerArc> arcs_of_negative_components(const StdVectorFst& fst) {
  std::vector<StdArc::StateId> component;
  uint64_t properties = 0;
  fst::SccVisitor<StdArc> visitor(&component, nullptr, nullptr, &properties);
  fst::DfsVisit(fst, &visitor);
  // A state the search left out keeps no component; it gets one of its own.
  component.resize(fst.NumStates(), fst::kNoStateId);
  StdArc::StateId fresh = fst.NumStates();
  for (auto& id : component) {
    if (id == fst::kNoStateId) id = fresh++;
  }
  std::vector<bool> negative(fresh, false);
  std::vector<InnerArc> inner;
  for (StdArc::StateId state = 0; state < fst.NumStates(); ++state) {
    for (fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      if (component[state] != component[arc.nextstate]) continue;
      if (arc.weight.Value() < 0) negative[component[state]] = true;
      inner.push_back({state, arc.nextstate, arc.weight.Value()});
    }
  }
  std::vector<InnerArc> kept;
  for (const InnerArc& arc : inner) {
    if (negative[component[arc.from]]) kept.push_back(arc);
  }
  return kept;
}

// True when the parent links that the relaxation left form a cycle: every
// such cycle has a negative total weight.
bool parents_form_cycle(const std::vector<StdArc::StateId>& parent) {
  // 0: not seen, 1: on the walk under way, 2: leads to no cycle.
  std::vector<char> mark(parent.size(), 0);
  std::vector<StdArc::StateId> walk;
  for (size_t first = 0; first < parent.size(); ++first) {
    StdArc::StateId state = first;
    walk.clear();
    while (state != fst::kNoStateId && mark[state] == 0) {
      mark[state] = 1;
      walk.push_back(state);
      state = parent[state];
    }
    if (state != fst::kNoStateId && mark[state] == 1) return true;
    for (const auto visited : walk) mark[visited] = 2;
  }
  return false;
}

}  // namespace

// Bellman-Ford from every state at once (all distances 0): the relaxation
// settles within one pass per state unless a negative cycle exists, and a
// cycle among the parent links, checked after each pass, shows one early.
// Sums of float weights are exact in double, so a cycle of total zero (-1,
// +1) is not taken for a negative one.
bool has_negative_cycle(const StdVectorFst& fst) {
  const std::vector<InnerArc> arcs = arcs_of_negative_components(fst);
  if (arcs.empty()) return false;
  std::vector<double> distance(fst.NumStates(), 0.0);
  std::vector<StdArc::StateId> parent(fst.NumStates(), fst::kNoStateId);
  for (StdArc::StateId pass = 0; pass < fst.NumStates(); ++pass) {
    bool relaxed = false;
    for (const InnerArc& arc : arcs) {
      const double through = distance[arc.from] + arc.weight;
      if (through < distance[arc.to]) {
        distance[arc.to] = through;
        parent[arc.to] = arc.from;
        relaxed = true;
      }
    }
    if (!relaxed) return false;
    if (parents_form_cycle(parent)) return true;
  }
  return true;
}

}  // namespace wetext
