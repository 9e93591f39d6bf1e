// The negative-cycle check of model loading: its verdicts on small
// transducers against a plain reference, and its cost on crafted ones of
// many states.
#include <fst/fstlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "processor.h"
#include "transducer_checks.h"

namespace {

using fst::StdArc;
using fst::StdVectorFst;
using Weight = StdArc::Weight;

const std::string kNegativeCycle = "has a cycle of negative weight";

struct Arc {
  int from, to;
  float weight;
};

// States 0 to `states` - 1, the first the start, every one final.
StdVectorFst graph(int states, const std::vector<Arc>& arcs) {
  StdVectorFst result;
  result.AddStates(states);
  result.SetStart(0);
  for (int state = 0; state < states; ++state) result.SetFinal(state, Weight::One());
  for (const Arc& arc : arcs) result.AddArc(arc.from, StdArc('a', 'a', Weight(arc.weight), arc.to));
  return result;
}

// Floyd-Warshall: true when some state reaches itself at a negative cost.
bool reference_has_negative_cycle(int states, const std::vector<Arc>& arcs) {
  const double none = std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> cost(states, std::vector<double>(states, none));
  for (const Arc& arc : arcs) {
    cost[arc.from][arc.to] = std::min<double>(cost[arc.from][arc.to], arc.weight);
  }
  for (int via = 0; via < states; ++via) {
    for (int from = 0; from < states; ++from) {
      for (int to = 0; to < states; ++to) {
        cost[from][to] = std::min(cost[from][to], cost[from][via] + cost[via][to]);
      }
    }
  }
  for (int state = 0; state < states; ++state) {
    if (cost[state][state] < 0) return true;
  }
  return false;
}

TEST(TnTransducerCycles, OnlyACycleOfNegativeTotalIsRefused) {
  struct Case {
    const char* name;
    int states;
    std::vector<Arc> arcs;
    std::string problem;
  };
  const Case cases[] = {
      {"no arcs", 1, {}, ""},
      {"a negative arc on no cycle", 2, {{0, 1, -5}}, ""},
      {"a negative self-loop", 2, {{0, 1, 1}, {1, 1, -0.5f}}, kNegativeCycle},
      {"a negative arc in a cycle of positive total", 3, {{0, 1, -3}, {1, 2, 1}, {2, 0, 3}}, ""},
      {"a cycle of total zero", 2, {{0, 1, -0.1f}, {1, 0, 0.1f}}, ""},
      {"negative arcs across components and within them, no negative cycle",
       4,
       {{0, 1, 1}, {1, 0, 1}, {1, 2, -10}, {0, 3, -4}, {2, 3, 2}, {3, 2, -1}},
       ""},
      {"a negative cycle through the first negative arc",
       2,
       {{0, 1, -1}, {1, 0, 0.5f}},
       kNegativeCycle},
      {"a negative cycle away from the first negative arc",
       4,
       {{0, 1, -1}, {1, 0, 5}, {1, 2, 1}, {2, 3, -3}, {3, 2, 1}, {3, 0, 0}},
       kNegativeCycle},
      {"a negative cycle in a later component, reached by a negative arc",
       4,
       {{0, 1, -1}, {1, 0, 2}, {1, 2, -7}, {2, 3, -2}, {3, 2, 1}},
       kNegativeCycle},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wetext::cycle_problem(graph(c.states, c.arcs)), c.problem) << c.name;
  }
}

TEST(TnTransducerCycles, VerdictsMatchAPlainReferenceOnRandomTransducers) {
  // Whole weights: every sum is exact in both searches.
  std::mt19937 random(24);
  std::uniform_int_distribution<int> state_count(1, 8), weight(-4, 6);
  int negative = 0;
  for (int round = 0; round < 3000; ++round) {
    const int states = state_count(random);
    std::uniform_int_distribution<int> state(0, states - 1), arc_count(0, 3 * states);
    std::vector<Arc> arcs(arc_count(random));
    for (Arc& arc : arcs) arc = {state(random), state(random), static_cast<float>(weight(random))};
    const bool expected = reference_has_negative_cycle(states, arcs);
    negative += expected;
    EXPECT_EQ(wetext::cycle_problem(graph(states, arcs)), expected ? kNegativeCycle : "")
        << "round " << round;
  }
  // Both verdicts are common, so both were judged.
  EXPECT_GT(negative, 300);
  EXPECT_LT(negative, 2700);
}

// A ring of `states` states, each with one arc to its neighbour: to the
// state before it (the first state's to the last) when `against_order`, so
// a relaxation in state order moves a distance on by one state per pass.
// Every arc weighs -1 but the first state's, which makes the total `total`.
StdVectorFst ring(int states, float total, bool against_order) {
  std::vector<Arc> arcs;
  for (int state = 0; state < states; ++state) {
    const int neighbour = against_order ? (state + states - 1) % states : (state + 1) % states;
    arcs.push_back({state, neighbour, state == 0 ? states - 1 + total : -1.0f});
  }
  return graph(states, arcs);
}

std::string binary(const StdVectorFst& fst) {
  std::ostringstream out;
  fst.Write(out, fst::FstWriteOptions("test"));
  return out.str();
}

// Builds a processor with `tagger`, as model loading does.
std::string tag_empty_text(const StdVectorFst& tagger) {
  NoSeekStream tagger_stream(binary(tagger));
  NoSeekStream verbalizer_stream(binary(graph(1, {})));
  wetext::Processor processor(tagger_stream, verbalizer_stream);
  return processor.tag("");
}

// A plain relaxation needs one pass per state on these rings, some 10^10
// arc relaxations at 200,000 states.
TEST(TnTransducerCycles, LargeRingsLoadAtOnce) {
  struct Case {
    const char* name;
    int states;
    float total;
    bool against_order;
  };
  const Case cases[] = {
      {"2,000 states against the state order, total +1", 2000, 1, true},
      {"200,000 states against the state order, total +1", 200000, 1, true},
      {"200,000 states against the state order, total 0", 200000, 0, true},
      {"200,000 states along the state order, total +1", 200000, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tag_empty_text(ring(c.states, c.total, c.against_order)), "") << c.name;
  }
}

TEST(TnTransducerCyclesDeathTest, LargeRingsOfNegativeTotalAreRefusedAtOnce) {
  for (const bool against_order : {true, false}) {
    EXPECT_DEATH(tag_empty_text(ring(200000, -1, against_order)),
                 "tagger transducer has a cycle of negative weight(.|\n)*Failed to read the tagger")
        << (against_order ? "against" : "along") << " the state order";
  }
}

TEST(TnTransducerCycles, WhatTheBoundCannotSettleIsRefusedWithTheBound) {
  const StdVectorFst large = ring(200000, 1, true);
  EXPECT_EQ(wetext::cycle_problem(large, 1000),
            "has negative arcs on cycles that could not be checked for a negative total within "
            "1000 steps");
  EXPECT_EQ(wetext::cycle_problem(large, wetext::cycle_check_steps(large)), "");
}

}  // namespace
