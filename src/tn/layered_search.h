#pragma once
// The best path through the composition of a text with a transducer whose
// weights are not negative, found byte by byte: after each byte of the text
// it keeps, for every state a path may be in, the cheapest path's cost and
// where it came from. Memory grows with the states reading each byte, not
// with the paths the composition would hold, and no text is ever cut.
#include <fst/fst-decl.h>

#include <mutex>
#include <string>
#include <vector>

namespace wetext {

using StdArc = fst::ArcTpl<fst::TropicalWeightTpl<float>>;
using StdVectorFst = fst::VectorFst<StdArc>;

class LayeredSearch {
 public:
  // `fst` must outlive the search, have checked state ids and no weight
  // below zero.
  explicit LayeredSearch(const StdVectorFst& fst);
  ~LayeredSearch();

  // The output bytes of the best path that reads `text` (zero bytes read
  // nothing); `found` tells whether there is one. Calls from several
  // threads take turns: they share the tables below.
  std::string best_output(const std::string& text, bool* found);

 private:
  using StateId = int;
  // A state the paths reach by reading one more byte: the cheapest such
  // path came from the entry `previous` of the byte before, through input
  // epsilons to `from`, then over arc number `arc` of `from`.
  // Costs are summed in double: a float sum of one cost per character
  // loses the grammar's small differences past about a million characters.
  struct Entry {
    double cost;
    StateId state;
    int previous;
    StateId from;
    int arc;
  };
  // Cheapest costs through input epsilons from the entries
  // [begin, end), with the entry each state's path left from.
  void close(size_t begin, size_t end);
  // The outputs of the cheapest epsilon path from `source` to `target`,
  // the same path `close` found.
  std::string epsilon_outputs(StateId source, StateId target);

  const StdVectorFst& fst_;
  bool sorted_;
  std::mutex busy_;
  // The entries of every byte read so far, one byte after another.
  std::vector<Entry> entries_;
  // Per state, for the closure being computed: its cost, the entry its path
  // left from, the state before it and the arc taken there, and the number
  // of the closure that wrote these.
  std::vector<double> cost_;
  std::vector<int> source_;
  std::vector<StateId> parent_;
  std::vector<int> parent_arc_;
  std::vector<size_t> mark_;
  // The closure that has taken the state's cheapest cost for final.
  std::vector<size_t> done_;
  size_t closure_number_ = 0;
  // The closure's states, cheapest first.
  std::vector<StateId> closure_;
  // Per state, the entry that holds it for the byte being read, and the
  // number of that byte.
  std::vector<size_t> slot_;
  std::vector<size_t> layer_mark_;
  size_t layer_number_ = 0;
};

}  // namespace wetext
