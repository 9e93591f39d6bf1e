#include "processor.h"

#include <fst/fstlib.h>

#include <cstdint>
#include <exception>
#include <vector>

#include "fatal_log.h"

namespace wetext {

namespace {

// The tropical shortest-path search never ends on a cycle of negative
// weight, so a negative weight may stand only on an arc that lies on no
// cycle, i.e. one that leaves its strongly connected component.
bool has_negative_cycle_arc(const StdVectorFst& fst) {
  std::vector<StdArc::StateId> scc;
  uint64_t properties = 0;
  fst::SccVisitor<StdArc> visitor(&scc, nullptr, nullptr, &properties);
  fst::DfsVisit(fst, &visitor);
  for (fst::StateIterator<StdVectorFst> states(fst); !states.Done(); states.Next()) {
    const auto state = states.Value();
    for (fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
      const StdArc& arc = arcs.Value();
      if (arc.weight.Value() < 0 && scc[state] == scc[arc.nextstate]) {
        LOG(ERROR) << "Processor: negative weight on a cycle at state " << state;
        return true;
      }
    }
  }
  return false;
}

// The embedded transducers are outside input: OpenFst's reader trusts the
// counts in the file (a corrupt one throws from an allocation) and never
// range-checks state ids, so a transducer is accepted only if it reads
// without an exception, passes fst::Verify (which makes its state ids safe
// to follow) and lets the shortest-path search end.
bool usable(const StdVectorFst* fst) {
  return fst != nullptr && fst::Verify(*fst) && !has_negative_cycle_arc(*fst);
}

std::shared_ptr<StdVectorFst> read_fst(std::istream& stream, const char* role) {
  std::shared_ptr<StdVectorFst> fst;
  try {
    fst.reset(StdVectorFst::Read(stream, fst::FstReadOptions("")));
  } catch (const std::exception& error) {
    LOG(ERROR) << "Reading the " << role << " transducer: " << error.what();
    fst.reset();
  }
  if (!usable(fst.get())) {
    fatal_log(std::string("Failed to read the ") + role + " transducer");
  }
  return fst;
}

std::shared_ptr<StdVectorFst> read_fst(const std::string& path, const char* role) {
  std::shared_ptr<StdVectorFst> fst;
  try {
    fst.reset(StdVectorFst::Read(path));
  } catch (const std::exception& error) {
    LOG(ERROR) << "Reading the " << role << " transducer: " << error.what();
    fst.reset();
  }
  if (!usable(fst.get())) {
    fatal_log(std::string("Failed to read the ") + role + " transducer from " +
              path);
  }
  return fst;
}

}  // namespace

Processor::Processor(std::istream& tagger, std::istream& verbalizer) {
  tagger_ = read_fst(tagger, "tagger");
  verbalizer_ = read_fst(verbalizer, "verbalizer");
  create_string_tools();
  parse_type_ = TN;
}

Processor::Processor(const std::string& tagger_path,
                     const std::string& verbalizer_path) {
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
  compiler_ = std::make_shared<fst::StringCompiler<StdArc>>(
      fst::TokenType::BYTE, nullptr, fst::kNoLabel, false);
  printer_ = std::make_shared<fst::StringPrinter<StdArc>>(fst::TokenType::BYTE,
                                                          nullptr);
}

std::string Processor::tag(const std::string& input) {
  return compose(input, tagger_.get());
}

std::string Processor::verbalize(const std::string& input) {
  if (input.empty()) return "";
  TokenParser parser(parse_type_);
  const std::string reordered = parser.reorder(input);
  return compose(reordered, verbalizer_.get());
}

std::string Processor::normalize(const std::string& input) {
  return verbalize(tag(input));
}

std::string Processor::compose(const std::string& input,
                               const StdVectorFst* fst) {
  StdVectorFst acceptor;
  (*compiler_)(input, &acceptor);
  StdVectorFst lattice;
  fst::Compose(acceptor, *fst, &lattice,
               fst::ComposeOptions(true, fst::AUTO_FILTER));
  return shortest_path(lattice);
}

std::string Processor::shortest_path(const StdVectorFst& lattice) {
  StdVectorFst path;
  fst::ShortestPath(lattice, &path, 1, true, false,
                    StdArc::Weight::Zero(), fst::kNoStateId, fst::kShortestDelta);
  std::string output;
  (*printer_)(path, &output);
  return output;
}

}  // namespace wetext
