#pragma once
// Cuts a long text into pieces that a transducer reads independently: a cut
// lies right behind a byte after which every path that reads the text from
// the start is in one and the same state. Every path of the whole text
// passes that state there, so the best path of the text is the best paths
// of its pieces, each from the state where the one before it ended.
#include <fst/fst-decl.h>

#include <string>
#include <vector>

namespace wetext {

using StdArc = fst::ArcTpl<fst::TropicalWeightTpl<float>>;
using StdVectorFst = fst::VectorFst<StdArc>;
using StateId = int;  // StdArc::StateId

class PieceCutter {
 public:
  // `fst` must outlive the cutter and have checked state ids.
  explicit PieceCutter(const StdVectorFst& fst);

  // A piece read from `start` to `end` (kNoStateId: the final states).
  struct Piece {
    std::string text;
    StateId start, end;
  };
  // Cuts `text` where every path that reads it from the start is in one
  // and the same state right after a byte: every path of the whole text
  // passes that state there. Pieces are at least `min_bytes` long except
  // the last; a text without a path is not cut.
  std::vector<Piece> cut_at_single_states(const std::string& text, size_t min_bytes) const;

 private:
  std::vector<StateId> epsilon_closure(const std::vector<StateId>& states) const;

  const StdVectorFst& fst_;
};

}  // namespace wetext
