#include "processor.h"

#include <fst/fstlib.h>

#include <exception>
#include <fstream>
#include <sstream>
#include <streambuf>

#include "fatal_log.h"
#include "layered_search.h"
#include "piece_cutter.h"
#include "transducer_checks.h"

namespace wetext {

namespace {

// A get area over bytes held elsewhere; like the model's streams it cannot
// seek.
class ByteRange : public std::streambuf {
 public:
  explicit ByteRange(const std::string& bytes) {
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }
};

std::string all_bytes(std::istream& stream) {
  std::ostringstream bytes;
  if (stream.peek() != std::char_traits<char>::eof()) bytes << stream.rdbuf();
  return bytes.str();
}

// The embedded transducers are outside input. Every length and count of the
// layout is checked against the bytes there before OpenFst reads it (it
// trusts them), every state id before anything follows one (fst::Verify
// walks the graph from an unchecked start), and the shortest-path search
// must be able to end.
std::shared_ptr<StdVectorFst> read_checked(const std::string& bytes, const std::string& source,
                                           const char* role) {
  const std::string layout = layout_problem(bytes);
  if (!layout.empty()) {
    LOG(ERROR) << "Reading the " << role << " transducer: " << layout;
    return nullptr;
  }
  std::shared_ptr<StdVectorFst> fst;
  try {
    ByteRange range(bytes);
    std::istream stream(&range);
    fst.reset(StdVectorFst::Read(stream, fst::FstReadOptions(source)));
  } catch (const std::exception& error) {
    LOG(ERROR) << "Reading the " << role << " transducer: " << error.what();
    return nullptr;
  }
  if (fst == nullptr) return nullptr;
  const std::string ids = state_id_problem(*fst);
  if (!ids.empty()) {
    LOG(ERROR) << "Processor: the " << role << " transducer's " << ids;
    return nullptr;
  }
  if (!fst::Verify(*fst)) return nullptr;
  const std::string cycles = cycle_problem(*fst);
  if (!cycles.empty()) {
    LOG(ERROR) << "Processor: the " << role << " transducer " << cycles;
    return nullptr;
  }
  return fst;
}

std::shared_ptr<StdVectorFst> read_fst(std::istream& stream, const char* role) {
  auto fst = read_checked(all_bytes(stream), "", role);
  if (fst == nullptr) fatal_log(std::string("Failed to read the ") + role + " transducer");
  return fst;
}

std::shared_ptr<StdVectorFst> read_fst(const std::string& path, const char* role) {
  std::ifstream file(path, std::ios::binary);
  std::shared_ptr<StdVectorFst> fst;
  if (file) {
    fst = read_checked(all_bytes(file), path, role);
  } else {
    LOG(ERROR) << "Processor: cannot open " << path;
  }
  if (fst == nullptr) {
    fatal_log(std::string("Failed to read the ") + role + " transducer from " + path);
  }
  return fst;
}

// True when some arc or final weight is below the semiring one.
bool has_negative_weight(const StdVectorFst& fst) {
  for (fst::StateIterator<StdVectorFst> states(fst); !states.Done(); states.Next()) {
    if (fst.Final(states.Value()).Value() < 0) return true;
    for (fst::ArcIterator<StdVectorFst> arcs(fst, states.Value()); !arcs.Done(); arcs.Next()) {
      if (arcs.Value().weight.Value() < 0) return true;
    }
  }
  return false;
}

// Expanded states the delayed composition keeps before it collects the
// oldest: the search reads each state's arcs once, so little is needed.
constexpr size_t kCacheBytes = 1 << 16;

// `fst` read from `start` to `end`, the only final state (weight one), or
// to its own final states when `end` is kNoStateId.
StdVectorFst between(const StdVectorFst& fst, StdArc::StateId start, StdArc::StateId end) {
  StdVectorFst piece(fst);
  piece.SetStart(start);
  if (end != fst::kNoStateId) {
    for (StdArc::StateId state = 0; state < piece.NumStates(); ++state) {
      piece.SetFinal(state, StdArc::Weight::Zero());
    }
    piece.SetFinal(end, StdArc::Weight::One());
  }
  return piece;
}

// Tagged texts longer than this are verbalized in pieces about this long: long
// enough that the cost of each search's set-up is small beside its work.
constexpr size_t kPieceBytes = 64;

}  // namespace

Processor::Processor(std::istream& tagger, std::istream& verbalizer) {
  tagger_ = read_fst(tagger, "tagger");
  verbalizer_ = read_fst(verbalizer, "verbalizer");
  create_string_tools();
  parse_type_ = TN;
}

Processor::Processor(const std::string& tagger_path, const std::string& verbalizer_path) {
  tagger_ = read_fst(tagger_path, "tagger");
  verbalizer_ = read_fst(verbalizer_path, "verbalizer");
  create_string_tools();
  if (tagger_path.find("_tn_") != std::string::npos) {
    parse_type_ = TN;
  } else if (tagger_path.find("_itn_") != std::string::npos) {
    parse_type_ = ITN;
  } else {
    fatal_log(
        "Invalid fst prefix, prefix should contain"
        " either \"_tn_\" or \"_itn_\".");
  }
}

Processor::~Processor() = default;

void Processor::create_string_tools() {
  best_first_ = !has_negative_weight(*tagger_) && !has_negative_weight(*verbalizer_);
  if (best_first_) {
    tagger_search_ = std::make_shared<LayeredSearch>(*tagger_);
    verbalizer_pieces_ = std::make_shared<PieceCutter>(*verbalizer_);
  }
  compiler_ = std::make_shared<fst::StringCompiler<StdArc>>(fst::TokenType::BYTE, nullptr,
                                                            fst::kNoLabel, false);
  printer_ = std::make_shared<fst::StringPrinter<StdArc>>(fst::TokenType::BYTE, nullptr);
}

std::string Processor::tag(const std::string& input) { return compose(input, tagger_.get()); }

std::string Processor::verbalize(const std::string& input) {
  if (input.empty()) return "";
  TokenParser parser(parse_type_);
  const std::string reordered = parser.reorder(input);
  return compose(reordered, verbalizer_.get());
}

std::string Processor::normalize(const std::string& input) { return verbalize(tag(input)); }

// Transducers without negative weights need no lattice. The tagger is
// searched byte by byte, keeping the cheapest path to each state it may be
// in, so memory follows the states that read each byte and the result is
// the whole text's best path. The verbalizer is searched best-first on the
// delayed composition, which expands only the states cheaper than the best
// path; its long input is cut where every path is in one state, so memory
// follows the piece. Negative weights need the full lattice and the general
// search.
std::string Processor::compose(const std::string& input, const StdVectorFst* fst) {
  if (!best_first_) {
    StdVectorFst acceptor;
    (*compiler_)(input, &acceptor);
    StdVectorFst lattice;
    fst::Compose(acceptor, *fst, &lattice, fst::ComposeOptions(true, fst::AUTO_FILTER));
    return shortest_path(lattice);
  }
  bool found = true;
  if (fst == tagger_.get()) {
    std::string output = tagger_search_->best_output(input, &found);
    if (!found) report_no_path();
    return output;
  }
  if (input.size() <= kPieceBytes) return best_first_path(input, *fst);
  std::string output;
  for (const PieceCutter::Piece& piece :
       verbalizer_pieces_->cut_at_single_states(input, kPieceBytes)) {
    if (piece.start == fst->Start() && piece.end == fst::kNoStateId) {
      output += best_first_path(piece.text, *fst, &found);
    } else {
      output += best_first_path(piece.text, between(*fst, piece.start, piece.end), &found);
    }
    if (!found) return "";
  }
  return output;
}

// The printer's error line for a lattice without a path.
void Processor::report_no_path() {
  std::string nothing;
  (*printer_)(StdVectorFst(), &nothing);
}

std::string Processor::shortest_path(const StdVectorFst& lattice) {
  StdVectorFst path;
  fst::ShortestPath(lattice, &path, 1, true, false, StdArc::Weight::Zero(), fst::kNoStateId,
                    fst::kShortestDelta);
  std::string output;
  (*printer_)(path, &output);
  return output;
}

std::string Processor::best_first_path(const std::string& input, const StdVectorFst& fst,
                                       bool* found) {
  StdVectorFst acceptor;
  (*compiler_)(input, &acceptor);
  const fst::ComposeFst<StdArc> lattice(acceptor, fst, fst::CacheOptions(true, kCacheBytes));
  using Queue = fst::NaturalShortestFirstQueue<StdArc::StateId, StdArc::Weight>;
  std::vector<StdArc::Weight> distance;
  Queue queue(distance);
  const fst::ShortestPathOptions<StdArc, Queue, fst::AnyArcFilter<StdArc>> options(
      &queue, fst::AnyArcFilter<StdArc>(), 1, true, false, fst::kShortestDelta,
      /*first_path=*/true);
  StdVectorFst path;
  fst::ShortestPath(lattice, &path, &distance, options);
  if (found != nullptr) *found = path.Start() != fst::kNoStateId;
  std::string output;
  (*printer_)(path, &output);
  return output;
}

}  // namespace wetext
