#pragma once
// Text normalizer: rewrites written text into its spoken form with two byte
// transducers, a tagger (text to tagged tokens) and a verbalizer (tagged
// tokens to spoken text).
//
// Only OpenFst's declarations are included here, so that callers may use
// glog in the same translation unit.
#include <fst/fst-decl.h>

#include <istream>
#include <memory>
#include <string>

#include "token_parser.h"

namespace fst {
template <class Arc>
class StringCompiler;
template <class Arc>
class StringPrinter;
}  // namespace fst

namespace wetext {

class LayeredSearch;
class PieceCutter;
using StdArc = fst::ArcTpl<fst::TropicalWeightTpl<float>>;
using StdVectorFst = fst::VectorFst<StdArc>;

class Processor {
 public:
  // Each stream holds one binary vector FST with standard arcs; both are
  // read front to back without seeking. A transducer that cannot be read or
  // is inconsistent ends the program with a fatal message.
  Processor(std::istream& tagger, std::istream& verbalizer);
  // The parse type follows the tagger path: "_tn_" gives TN, "_itn_" ITN.
  Processor(const std::string& tagger_path, const std::string& verbalizer_path);
  ~Processor();

  std::string tag(const std::string& input);
  std::string verbalize(const std::string& input);
  std::string normalize(const std::string& input);

 private:
  std::string compose(const std::string& input, const StdVectorFst* fst);
  std::string shortest_path(const StdVectorFst& lattice);
  // The best path of the delayed composition of `input` with `fst`; `found`
  // tells whether there was one.
  std::string best_first_path(const std::string& input, const StdVectorFst& fst,
                              bool* found = nullptr);
  void create_string_tools();
  void report_no_path();

  ParseType parse_type_;
  std::shared_ptr<StdVectorFst> tagger_;
  std::shared_ptr<StdVectorFst> verbalizer_;
  std::shared_ptr<fst::StringCompiler<StdArc>> compiler_;
  std::shared_ptr<fst::StringPrinter<StdArc>> printer_;
  // No weight below zero in either transducer: the tagger's best path is
  // found byte by byte, the verbalizer's best-first on the delayed
  // composition.
  bool best_first_ = false;
  std::shared_ptr<LayeredSearch> tagger_search_;
  std::shared_ptr<PieceCutter> verbalizer_pieces_;
};

}  // namespace wetext
