#pragma once
// Checks that make an embedded transducer safe to read and to search. A
// transducer in a model file is outside input: OpenFst's binary reader
// trusts every length and count it reads, and its algorithms trust every
// state id.
#include <fst/fst-decl.h>

#include <cstdint>
#include <string>

namespace wetext {

using StdArc = fst::ArcTpl<fst::TropicalWeightTpl<float>>;
using StdVectorFst = fst::VectorFst<StdArc>;

// Walks the binary layout of a vector FST with standard arcs (header, symbol
// tables, states) and returns what does not fit when a string length or a
// count asks for more bytes than follow it, or the start state is no 32-bit
// id; otherwise "". Layouts that OpenFst refuses by itself (a wrong
// magic number, FST or arc type, version, or bytes that end inside a fixed
// field) give "" too, so that its own error line is the one written.
std::string layout_problem(const std::string& bytes);

// Returns what is wrong when the start state or an arc's next state is not
// a state of `fst` (the empty transducer has no start); otherwise "".
std::string state_id_problem(const StdVectorFst& fst);

// Returns what is wrong when some cycle of `fst` has a negative total weight,
// on which the tropical shortest-path search would never end, or when the
// check cannot rule one out within `steps` (arcs scanned and states moved);
// otherwise "". State ids must be checked.
std::string cycle_problem(const StdVectorFst& fst, uint64_t steps);

// The bound that model loading gives the check: in proportion to the states
// and arcs of `fst`, so that a crafted transducer costs about its size.
uint64_t cycle_check_steps(const StdVectorFst& fst);

// cycle_problem within cycle_check_steps.
std::string cycle_problem(const StdVectorFst& fst);

}  // namespace wetext
