/*
 * Tests wetext::Processor, which tags text with a tagger transducer, reorders the fields of the
 * tagged tokens and verbalizes them with a verbalizer transducer. Transducers are built in memory
 * with byte labels (string_map, echo and hand-made graphs), written out by binary and read back
 * through NoSeekStream, so every test also goes through reading from a stream that cannot seek.
 * The tagging tests trace shortest paths, input epsilons, costs and output labels, and a random
 * test compares results with OpenFst's own search. The death tests patch single fields of a
 * written vector FST at the offsets declared mid-file, which HeaderOffsetsMatchTheFixture
 * confirms.
 */
#include "processor.h"

#include <fst/fstlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "byte_stream.h"

namespace {

using fst::StdArc;
using fst::StdVectorFst;
using Weight = StdArc::Weight;

// One rewrite: input and output strings and the cost of its path.
struct Rewrite {
  std::string input, output;
  float cost = 0.0f;
};

// Rewrites each input into its output at its cost; byte labels.
StdVectorFst string_map(const std::vector<Rewrite>& rewrites) {
  StdVectorFst result;
  const auto start = result.AddState();
  result.SetStart(start);
  // Each rewrite gets its own chain of states from the shared start, as long as the longer of its
  // two strings; the shorter side is padded with label 0, the epsilon, so {"", "<empty>"} is seven
  // arcs that read nothing.
  for (const auto& [input, output, cost] : rewrites) {
    auto state = start;
    const size_t length = std::max(input.size(), output.size());
    for (size_t i = 0; i < length; ++i) {
      const auto next = result.AddState();
      // Bytes go through unsigned char, so bytes above 127 become labels 128 to 255 rather than
      // negative labels.
      const int ilabel = i < input.size() ? static_cast<unsigned char>(input[i]) : 0;
      const int olabel = i < output.size() ? static_cast<unsigned char>(output[i]) : 0;
      result.AddArc(state, StdArc(ilabel, olabel, Weight::One(), next));
      state = next;
    }
    // All arcs weigh One, so the final weight alone makes the rewrite's total cost.
    result.SetFinal(state, Weight(cost));
  }
  return result;
}

// Copies any text of bytes 1 to 255; `empty_output` is what it makes of "".
StdVectorFst echo(const std::string& empty_output = "") {
  // The empty text has its own chain to empty_output, apart from the copying loop added below.
  StdVectorFst result = string_map({{"", empty_output}});
  const auto loop = result.AddState();
  result.SetFinal(loop, Weight::One());
  // Byte 0 is left out because it is the epsilon label; every other byte leads from the start into
  // the final loop state and stays there, so any non-empty text is copied.
  for (int byte = 1; byte < 256; ++byte) {
    result.AddArc(result.Start(), StdArc(byte, byte, Weight::One(), loop));
    result.AddArc(loop, StdArc(byte, byte, Weight::One(), loop));
  }
  return result;
}

template <class F>
std::string binary(const F& fst) {
  std::ostringstream out;
  fst.Write(out, fst::FstWriteOptions("test"));
  return out.str();
}

// Shared tagger for tests that need only a known mapping; the layout test reads its start, state
// count and first arc count back from its bytes.
const StdVectorFst kTagger = string_map({{"", "<empty>"}, {"ab", "xy"}, {"hi", "ok"}});

wetext::Processor from_binaries(const std::string& tagger, const std::string& verbalizer) {
  // Both streams are locals destroyed at return, so the Processor must have read all it needs
  // while constructing.
  NoSeekStream tagger_stream(tagger);
  NoSeekStream verbalizer_stream(verbalizer);
  return wetext::Processor(tagger_stream, verbalizer_stream);
}

TEST(TnProcessor, TagsThroughTheBestPathOfTheComposition) {
  // The verbalizer's "<never>" for the empty text must not show up, since tag stops before
  // verbalizing.
  wetext::Processor processor = from_binaries(binary(kTagger), binary(echo("<never>")));
  struct Case {
    const char* name;
    std::string input, tagged;
  };
  const Case cases[] = {
      {"accepted text", "ab", "xy"},
      {"the empty text is composed too", "", "<empty>"},
      {"a zero byte is an epsilon of the acceptor", std::string("a\0b", 3), "xy"},
      {"zero bytes anywhere", std::string("\0h\0i\0", 5), "ok"},
  };
  // The zero-byte cases show byte 0 is skipped wherever it stands, so "\0h\0i\0" reads as "hi".
  for (const Case& c : cases) EXPECT_EQ(processor.tag(c.input), c.tagged) << c.name;
}

TEST(TnProcessor, ShortestPathPicksTheCheapestOutput) {
  // Three paths read "ab"; the one at 0.5 is the cheapest, whatever its place in the list.
  const StdVectorFst tagger =
      string_map({{"ab", "costly", 2.0f}, {"ab", "cheap", 0.5f}, {"ab", "dear", 1.0f}});
  wetext::Processor processor = from_binaries(binary(tagger), binary(echo()));
  EXPECT_EQ(processor.tag("ab"), "cheap");
}

TEST(TnProcessor, SmallDifferencesCountAfterLongTexts) {
  // "b" is "x", or "y" at 1/128 more; every "a" after it costs 64 on either
  // path. Past 2^17, a float sum of the costs no longer holds the 1/128.
  StdVectorFst tagger;
  tagger.AddStates(3);
  tagger.SetStart(0);
  // With 40000 a's each path costs 2,560,000, plus 1/128 for y; floats that large are spaced 0.25
  // apart, so the difference would vanish in a float sum, yet "x" must still win.
  tagger.AddArc(0, StdArc('b', 'y', Weight(1.0f / 128), 1));
  tagger.AddArc(0, StdArc('b', 'x', Weight::One(), 2));
  for (const int state : {1, 2}) {
    tagger.AddArc(state, StdArc('a', 0, Weight(64.0f), state));
    tagger.SetFinal(state, Weight::One());
  }
  wetext::Processor processor = from_binaries(binary(tagger), binary(echo()));
  EXPECT_EQ(processor.tag("b" + std::string(40000, 'a')), "x");
}

TEST(TnProcessor, InputEpsilonsCountAtTheirCost) {
  // After "a": "y" at 2, or "z" then "w" at 1 + 0.5; an infinite weight
  // closes the path through "v".
  StdVectorFst tagger;
  tagger.AddStates(5);
  tagger.SetStart(0);
  tagger.AddArc(0, StdArc('a', 'x', Weight::One(), 1));
  tagger.AddArc(1, StdArc(0, 'y', Weight(2.0f), 2));
  tagger.AddArc(1, StdArc(0, 'z', Weight(1.0f), 3));
  tagger.AddArc(3, StdArc(0, 'w', Weight(0.5f), 2));
  tagger.AddArc(1, StdArc(0, 'v', Weight::Zero(), 4));
  tagger.SetFinal(2, Weight::One());
  tagger.SetFinal(4, Weight::One());
  // The b arc weighs Zero, an infinite cost, so "ab" has no usable path: tag returns empty and
  // OpenFst writes its error line.
  tagger.AddArc(2, StdArc('b', 'q', Weight::Zero(), 2));
  wetext::Processor processor = from_binaries(binary(tagger), binary(echo()));
  EXPECT_EQ(processor.tag("a"), "xzw");
  testing::internal::CaptureStderr();
  EXPECT_EQ(processor.tag("ab"), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid start state"), std::string::npos);
}

// The cost of the cheapest path of `fst` that reads `input` and writes
// `output` (infinity when there is none).
float path_cost(const StdVectorFst& fst, const std::string& input, const std::string& output) {
  fst::StringCompiler<StdArc> compiler(fst::TokenType::BYTE);
  StdVectorFst in, out, reads, both;
  compiler(input, &in);
  compiler(output, &out);
  fst::Compose(in, fst, &reads);
  // The intermediate result is sorted on output labels so the second Compose can match them
  // against the output acceptor.
  fst::ArcSort(&reads, fst::OLabelCompare<StdArc>());
  fst::Compose(reads, out, &both);
  return fst::ShortestDistance(both).Value();
}

TEST(TnProcessor, FindsTheCheapestPathOfRandomTransducers) {
  // Small transducers with input epsilons, cycles and infinite weights,
  // against OpenFst's search over the whole lattice.
  std::mt19937 random(2024);
  // Weight::Zero is infinity in the tropical semiring, so some arcs are closed; two of the five
  // labels are 0, making input epsilons common.
  const float weights[] = {0.0f, 0.5f, 1.0f, 2.5f, Weight::Zero().Value()};
  const int labels[] = {0, 0, 'a', 'b', 'c'};
  int compared = 0;
  for (int trial = 0; trial < 200; ++trial) {
    StdVectorFst tagger;
    // 2 to 7 states and three arcs per state, with random sources, targets, labels and outputs 'p'
    // to 's'.
    const int states = 2 + random() % 6;
    tagger.AddStates(states);
    tagger.SetStart(0);
    for (int arc = 0; arc < 3 * states; ++arc) {
      tagger.AddArc(random() % states, StdArc(labels[random() % 5], 'p' + random() % 4,
                                              Weight(weights[random() % 5]), random() % states));
    }
    for (int state = 0; state < states; ++state) {
      // Final weights use only the first four values, so no final weight is infinite.
      if (random() % 3 == 0) tagger.SetFinal(state, Weight(weights[random() % 4]));
    }
    // Half the taggers are sorted on input labels, so the processor gets both sorted and unsorted
    // taggers.
    if (random() % 2) fst::ArcSort(&tagger, fst::ILabelCompare<StdArc>());
    wetext::Processor processor = from_binaries(binary(tagger), binary(echo()));
    for (int text = 0; text < 5; ++text) {
      std::string input;
      // Texts of 0 to 7 letters from a to c, the empty text included.
      for (int i = random() % 8; i > 0; --i) input += static_cast<char>('a' + random() % 3);
      StdVectorFst acceptor, lattice;
      fst::StringCompiler<StdArc>(fst::TokenType::BYTE)(input, &acceptor);
      fst::Compose(acceptor, tagger, &lattice);
      // The reference cost is the best over the whole lattice, infinity when no path reads the
      // text.
      const float best = fst::ShortestDistance(lattice).Value();
      testing::internal::CaptureStderr();
      const std::string output = processor.tag(input);
      // The capture only keeps the no-path error lines out of the test log.
      testing::internal::GetCapturedStderr();
      if (best == Weight::Zero().Value()) {
        EXPECT_EQ(output, "") << trial << " " << input;
        continue;
      }
      // Costs are compared rather than outputs, since a tie may yield another string; equal costs
      // show the written output belongs to a cheapest path.
      EXPECT_FLOAT_EQ(path_cost(tagger, input, output), best) << trial << " " << input;
      ++compared;
    }
  }
  // Of 1000 texts, more than 200 must have had a path, so the comparison is not empty.
  EXPECT_GT(compared, 200);
}

TEST(TnProcessor, TextWithoutPathGivesEmptyResultAndOpenFstErrorLine) {
  wetext::Processor processor = from_binaries(binary(kTagger), binary(echo()));
  testing::internal::CaptureStderr();
  const std::string tagged = processor.tag("zz");
  const std::string normalized = processor.normalize("zz");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tagged, "");
  EXPECT_EQ(normalized, "");
  EXPECT_NE(log.find("StringFstToOutputLabels: Invalid start state"), std::string::npos) << log;
}

TEST(TnProcessor, OutputLabelsAreWrittenAsTheirLowByte) {
  StdVectorFst tagger;
  tagger.AddStates(4);
  tagger.SetStart(0);
  tagger.AddArc(0, StdArc('a', 0x100, Weight::One(), 1));  // low byte 0: skipped
  tagger.AddArc(1, StdArc('b', 0x141, Weight::One(), 2));  // 'A'
  tagger.AddArc(2, StdArc('c', 0x2E4, Weight::One(), 3));  // 0xE4
  tagger.SetFinal(3, Weight::One());
  wetext::Processor processor = from_binaries(binary(tagger), binary(echo()));
  EXPECT_EQ(processor.tag("abc"), "A\xE4");
}

TEST(TnProcessor, VerbalizeReordersFieldsBeforeComposing) {
  wetext::Processor processor = from_binaries(binary(kTagger), binary(echo("<empty>")));
  // Tokens are rewritten in a fixed field order and spacing before the echo verbalizer copies
  // them: money's value moves before its currency, and abc, with one field, only has its spacing
  // evened.
  EXPECT_EQ(processor.verbalize(R"(money {currency: "x"  value: "1"}   abc { v: "2" })"),
            R"(money { value: "1" currency: "x" } abc { v: "2" })");
  // An empty text is not composed and builds no parser (whose load would
  // refuse an empty text).
  EXPECT_EQ(processor.verbalize(""), "");
}

TEST(TnProcessor, NormalizeVerbalizesTheTaggerOutput) {
  // The tagger writes numerator first and the verbalizer only reads denominator first, so "three
  // quarters" appears only if the fields were reordered between the two steps.
  const StdVectorFst tagger =
      string_map({{"3/4", R"(fraction { numerator: "3" denominator: "4" } )"}});
  const StdVectorFst verbalizer =
      string_map({{R"(fraction { denominator: "4" numerator: "3" })", "three quarters"}});
  wetext::Processor processor = from_binaries(binary(tagger), binary(verbalizer));
  EXPECT_EQ(processor.normalize("3/4"), "three quarters");
  EXPECT_EQ(processor.verbalize(processor.tag("3/4")), "three quarters");
}

TEST(TnProcessor, LongTextsReadAsInOnePass) {
  // Any number of tokens "x" -> "1" or the cheaper "xy" -> "2": a text is
  // cut only behind a "y", after which every path is back at the start.
  StdVectorFst tagger;
  tagger.AddStates(2);
  tagger.SetStart(0);
  tagger.SetFinal(0, Weight::One());
  tagger.AddArc(0, StdArc('x', '1', Weight(1.0f), 0));
  tagger.AddArc(0, StdArc('x', '2', Weight(0.5f), 1));
  tagger.AddArc(1, StdArc('y', 0, Weight::One(), 0));
  std::string text, tagged;
  for (int i = 0; i < 60; ++i) {
    // Every third token is a lone "x": the text runs x, xy, xy, x..., tagged 1, 2, 2, 1..., since
    // a y is only read after the cheaper x.
    text += i % 3 == 0 ? "x" : "xy";
    tagged += i % 3 == 0 ? "1" : "2";
  }
  wetext::Processor processor = from_binaries(binary(tagger), binary(echo()));
  EXPECT_EQ(processor.tag(text), tagged);
  // The echo verbalizer is in one state after every byte.
  std::string tokens;
  for (int i = 0; i < 20; ++i) tokens += "abc { v: \"" + std::to_string(i) + "\" } ";
  tokens.pop_back();
  // Twenty tokens joined by single blanks, the last blank removed, come back unchanged.
  EXPECT_EQ(processor.verbalize(tokens), tokens);
}

TEST(TnProcessorDeathTest, MalformedVerbalizerInputEndsTheProgram) {
  wetext::Processor processor = from_binaries(binary(kTagger), binary(echo()));
  // A quoted value that never closes runs the parser into the end of the text, which is a fatal
  // check.
  EXPECT_DEATH(processor.verbalize(R"(abc { v: "open)"), "Check failed: ch != EOS");
}

// Byte offsets in the header of a binary vector FST with standard arcs:
// magic, "vector", "standard", version, flags, properties, then these.
constexpr size_t kStartOffset = 4 + 4 + 6 + 4 + 8 + 4 + 4 + 8;
// The state count follows the 8-byte start, and the 8-byte arc count follows it; the first state
// begins after both.
constexpr size_t kNumStatesOffset = kStartOffset + 8;
constexpr size_t kFirstStateOffset = kNumStatesOffset + 16;
// Within the first state: final weight, arc count, then the first arc's
// input label, output label, weight and next state.
constexpr size_t kFirstArcCountOffset = kFirstStateOffset + 4;
// The first state's arc count follows its 4-byte final weight; each arc then takes 16 bytes: input
// and output labels, weight and next state, 4 each.
constexpr size_t kFirstArcOffset = kFirstArcCountOffset + 8;

template <class T>
std::string patched(std::string bytes, size_t offset, T value) {
  // Overwrites sizeof value bytes in place, so the length of the string never changes.
  bytes.replace(offset, sizeof value, reinterpret_cast<const char*>(&value), sizeof value);
  return bytes;
}

TEST(TnProcessorLayout, HeaderOffsetsMatchTheFixture) {
  const std::string bytes = binary(kTagger);
  int64_t start, states;
  // Reading the fields back from real output confirms the offsets that every patched case below
  // depends on.
  std::memcpy(&start, &bytes[kStartOffset], 8);
  std::memcpy(&states, &bytes[kNumStatesOffset], 8);
  EXPECT_EQ(start, kTagger.Start());
  EXPECT_EQ(states, kTagger.NumStates());
  int64_t arcs;
  std::memcpy(&arcs, &bytes[kFirstArcCountOffset], 8);
  EXPECT_EQ(arcs, static_cast<int64_t>(kTagger.NumArcs(0)));
}

// A header alone: magic, "vector", "standard", version, flags,
// properties, start, state count, arc count (66 bytes).
std::string bare_header(int64_t start, int64_t states) {
  // Only the bytes before the first state remain, so the header claims `states` states while none
  // follow: 66 bytes.
  const std::string good = binary(kTagger);
  return patched(patched(good, kStartOffset, start), kNumStatesOffset, states)
      .substr(0, kFirstStateOffset);
}

// The tagger with an input symbol table; its size field is at the offset
// returned.
std::string with_symbols(size_t* size_offset) {
  StdVectorFst tagger = kTagger;
  fst::SymbolTable symbols("syms");
  symbols.AddSymbol("<eps>", 0);
  for (const char* symbol : {"a", "b", "h", "i"}) symbols.AddSymbol(symbol, symbol[0]);
  tagger.SetInputSymbols(&symbols);
  *size_offset = kFirstStateOffset + 4 + 4 + 4 + 8;  // magic, name, available key
  return binary(tagger);
}

TEST(TnProcessor, ReadsHeadersWithoutStateCountAndWithSymbols) {
  const std::string verbalizer = binary(echo());
  size_t size_offset = 0;
  // A state count of -1 and an input symbol table before the states are both read correctly.
  const std::string cases[] = {
      patched(binary(kTagger), kNumStatesOffset, int64_t{-1}),  // states run to the end
      with_symbols(&size_offset),
  };
  for (const std::string& tagger : cases)
    EXPECT_EQ(from_binaries(tagger, verbalizer).tag("ab"), "xy");
}

TEST(TnProcessorDeathTest, UnusableTransducersAreRefusedWithAFatalMessage) {
  const std::string good = binary(kTagger);
  // A const FST and a log-arc FST hold the right content under the wrong type and arc names, so
  // those names must be compared.
  fst::StdConstFst const_fst(kTagger);
  fst::VectorFst<fst::LogArc> log_fst;
  fst::ArcMap(kTagger, &log_fst, fst::StdToLogMapper());
  size_t symbol_size_offset = 0;
  const std::string symbols = with_symbols(&symbol_size_offset);
  struct Case {
    const char* name;
    std::string bytes;
    std::string log_line;  // the line that tells why (OpenFst's or ours)
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int32_t huge_length = 0x7fffffff;
  // State 0 takes 4 + 8 + 16 * 3 = 60 bytes, the 60 bytes left in the message below: 12 states of
  // at least 12 bytes each (weight and arc count) cannot fit, while a count of 5 fits exactly and
  // only fails at the end of file.
  const size_t kAfterFirstState = kFirstArcCountOffset + 8 + 16 * kTagger.NumArcs(0);
  const std::string among_all = "not among the " + std::to_string(kTagger.NumStates()) + " states";
  // Cases run from the header onward: type names, then lengths and counts held against the bytes
  // left, then state ids, labels and weights.
  const Case cases[] = {
      {"empty stream", "", "FstHeader::Read: Bad FST header"},
      {"not an FST", "hello, world", "FstHeader::Read: Bad FST header"},
      {"const FST", binary(const_fst), "FstImpl::ReadHeader: FST not of type vector"},
      {"log arcs", binary(log_fst), "FstImpl::ReadHeader: Arc not of type standard"},
      {"cut in the header", good.substr(0, kStartOffset + 3), "FstHeader::Read: Read failed"},
      {"cut after a state", good.substr(0, kAfterFirstState),
       "state count 12 does not fit the 60 bytes left"},
      {"cut after a state, with a state count that fits the bytes",
       patched(good, kNumStatesOffset, int64_t{5}).substr(0, kAfterFirstState),
       "VectorFst::Read: Unexpected end of file"},
      // Lengths and counts are held against the bytes that follow them.
      {"8 bytes: FST type length 2^31 - 1",
       good.substr(0, 4) + patched(std::string(4, 0), 0, huge_length),
       "FST type length 2147483647 exceeds the 0 bytes left"},
      {"FST type length beyond the bytes", patched(good, 4, int32_t{5000}),
       "FST type length 5000 exceeds the"},
      {"negative FST type length", patched(good, 4, int32_t{-1}), "FST type length -1 exceeds"},
      {"arc type length beyond the bytes", patched(good, 4 + 4 + 6, huge_length),
       "arc type length 2147483647 exceeds"},
      {"cut in a state", patched(good, kNumStatesOffset, int64_t{1}).substr(0, kFirstArcOffset + 2),
       "arc count of state 0 " + std::to_string(kTagger.NumArcs(0)) +
           " does not fit the 2 bytes left"},
      {"cut in a state without state count",
       patched(good, kNumStatesOffset, int64_t{-1}).substr(0, kFirstArcOffset + 2),
       "arc count of state 0 " + std::to_string(kTagger.NumArcs(0)) +
           " does not fit the 2 bytes left"},
      {"state count beyond any allocation", patched(good, kNumStatesOffset, int64_t{1} << 62),
       "state count 4611686018427387904 does not fit"},
      {"state count beyond memory", patched(good, kNumStatesOffset, int64_t{1} << 56),
       "state count 72057594037927936 does not fit"},
      {"negative state count", patched(good, kNumStatesOffset, int64_t{-2}),
       "state count -2 does not fit"},
      {"arc count beyond any allocation", patched(good, kFirstArcCountOffset, int64_t{1} << 62),
       "arc count of state 0 4611686018427387904 does not fit"},
      {"negative arc count", patched(good, kFirstArcCountOffset, int64_t{-5}),
       "arc count of state 0 -5 does not fit"},
      {"symbol count beyond the bytes", patched(symbols, symbol_size_offset, int64_t{1} << 40),
       "symbol count 1099511627776 does not fit"},
      // State ids are held against the state count before anything walks
      // the graph.
      {"66 bytes: start -2, no states", bare_header(-2, 0),
       "start state -2 is not among the 0 states"},
      {"start -2", patched(good, kStartOffset, int64_t{-2}), "start state -2 is " + among_all},
      {"start negative as a 32-bit id", patched(good, kStartOffset, int64_t{621512884304}),
       "start state 621512884304 is no 32-bit state id"},
      {"no start with states", patched(good, kStartOffset, int64_t{-1}),
       "start state -1 is not among"},
      {"start state out of range", patched(good, kStartOffset, int64_t{1000}),
       "start state 1000 is " + among_all},
      {"next state out of range", patched(good, kFirstArcOffset + 12, int32_t{1000}),
       "arc 0 of state 0 leads to state 1000, " + among_all},
      {"negative next state", patched(good, kFirstArcOffset + 12, int32_t{-7}),
       "arc 0 of state 0 leads to state -7"},
      {"negative label", patched(good, kFirstArcOffset, int32_t{-3}),
       "Verify: FST input label ID of arc at position 0 of state 0 is negative"},
      {"NaN weight", patched(good, kFirstArcOffset + 8, nan),
       "Verify: FST weight of arc at position 0 of state 0 is invalid"},
  };
  const std::string verbalizer = binary(echo());
  for (const Case& c : cases) {
    // The reason must come before the fatal line naming the tagger, so each case shows why
    // construction stopped.
    EXPECT_DEATH(from_binaries(c.bytes, verbalizer),
                 c.log_line + "(.|\n)*Failed to read the tagger transducer")
        << c.name;
  }
  // The verbalizer goes through the same checks, and its failure names the verbalizer.
  EXPECT_DEATH(from_binaries(good, binary(const_fst)),
               "FST not of type vector(.|\n)*Failed to read the verbalizer transducer");
  EXPECT_DEATH(from_binaries(good, bare_header(-2, 0)),
               "start state -2(.|\n)*Failed to read the verbalizer transducer");
}

TEST(TnProcessor, AcceptsNegativeWeightsOffCycles) {
  // Both totals are below zero and -3 is the cheaper; with no cycle the search still has a least
  // cost.
  StdVectorFst tagger = string_map({{"ab", "low", -3.0f}, {"ab", "high", -1.0f}});
  wetext::Processor processor = from_binaries(binary(tagger), binary(echo()));
  EXPECT_EQ(processor.tag("ab"), "low");
}

// "a" then any number of loops through two states; each loop writes "bc" at
// the costs given.
StdVectorFst looping_tagger(float first_cost, float second_cost) {
  // end is the last state string_map added, the final state after "a"; the loop leaves it and
  // comes back on input epsilons.
  StdVectorFst tagger = string_map({{"a", "x"}});
  const auto end = tagger.NumStates() - 1;
  const auto middle = tagger.AddState();
  tagger.AddArc(end, StdArc(0, 'b', Weight(first_cost), middle));
  tagger.AddArc(middle, StdArc(0, 'c', Weight(second_cost), end));
  return tagger;
}

TEST(TnProcessor, AcceptsCyclesWhoseTotalIsNotNegative) {
  struct Case {
    const char* name;
    float first, second;
  };
  // Loop totals are 2, 1 and 0: none goes below zero, and the expected output is the path without
  // a loop.
  const Case cases[] = {
      {"positive loop", 1.0f, 1.0f},
      {"negative arc in a positive loop", -1.0f, 2.0f},
      {"loop of total zero", -0.1f, 0.1f},
  };
  for (const Case& c : cases) {
    wetext::Processor processor =
        from_binaries(binary(looping_tagger(c.first, c.second)), binary(echo()));
    EXPECT_EQ(processor.tag("a"), "x") << c.name;
  }
}

TEST(TnProcessorDeathTest, RefusesACycleOfNegativeTotal) {
  // The shortest-path search would never end on these taggers.
  StdVectorFst self_loop = string_map({{"a", "x"}});
  const auto end = self_loop.NumStates() - 1;
  self_loop.AddArc(end, StdArc(0, 'y', Weight(-1.0f), end));
  // Loop totals are -1, -1 and -0.25: each pass lowers the cost again, so there is no cheapest
  // path.
  const StdVectorFst cases[] = {self_loop, looping_tagger(1.0f, -2.0f),
                                looping_tagger(-0.5f, 0.25f)};
  for (const StdVectorFst& tagger : cases) {
    EXPECT_DEATH(from_binaries(binary(tagger), binary(echo())),
                 "cycle of negative weight(.|\n)*Failed to read the tagger transducer");
  }
}

// Files whose names carry the parse-type markers.
class TnProcessorPaths : public testing::Test {
 protected:
  // Each path is recorded so TearDown removes the file even when a check fails.
  std::string write(const std::string& name, const StdVectorFst& fst) {
    // ctest runs the cases as parallel processes: each writes its own files.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "." + name;
    EXPECT_TRUE(fst.Write(path));
    written_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string& path : written_) std::remove(path.c_str());
  }
  std::vector<std::string> written_;
};

TEST_F(TnProcessorPaths, ParseTypeFollowsTheTaggerPath) {
  const std::string verbalizer = write("zh_verbalizer.fst", echo());
  const std::string fraction = R"(fraction { sign: "-" numerator: "1" denominator: "2" })";
  const std::string tn = R"(fraction { denominator: "2" numerator: "1" })";
  const std::string itn = R"(fraction { sign: "-" numerator: "1" denominator: "2" })";
  struct Case {
    const char* tagger_name;
    std::string verbalized;
  };
  // The same fraction verbalizes two ways: the tn reading drops the sign and puts denominator
  // first, while the itn reading keeps the fields in order with the sign.
  const Case cases[] = {
      {"zh_tn_tagger.fst", tn},
      {"zh_itn_tagger.fst", itn},
      {"zh_itn_tn_tagger.fst", tn},  // "_tn_" is looked for first
  };
  for (const Case& c : cases) {
    wetext::Processor processor(write(c.tagger_name, kTagger), verbalizer);
    EXPECT_EQ(processor.verbalize(fraction), c.verbalized) << c.tagger_name;
    // The parse type changes only verbalize; tagging is the same for each file name.
    EXPECT_EQ(processor.tag("hi"), "ok");
  }
}

TEST_F(TnProcessorPaths, RefusesUnmarkedOrUnreadableFiles) {
  const std::string verbalizer = write("zh_verbalizer.fst", echo());
  const std::string unmarked = write("zh_tagger.fst", kTagger);
  // A name with neither marker is refused with a fatal message, and a missing file fails when the
  // tagger is read.
  EXPECT_DEATH(wetext::Processor(unmarked, verbalizer),
               "Invalid fst prefix, prefix should contain either \"_tn_\" or \"_itn_\"\\.");
  EXPECT_DEATH(wetext::Processor(testing::TempDir() + "missing_tn_tagger.fst", verbalizer),
               "Failed to read the tagger transducer");
}

}  // namespace
