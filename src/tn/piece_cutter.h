#pragma once
// Cuts a long text into pieces that a transducer reads independently: a cut
// lies right behind a byte after which every path of the transducer that
// has read the text so far is back at the start state before it reads on.
// Every path through the whole text then passes the start state at each
// cut, so the best path of the text is the best paths of its pieces one
// after the other.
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

  // The pieces of `text`, in order, each at least `min_bytes` long except
  // the last; the whole text when there is no such byte or no path.
  std::vector<std::string> cut(const std::string& text, size_t min_bytes) const;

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
  bool usable_ = false;
};

}  // namespace wetext
