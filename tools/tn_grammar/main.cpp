// Writes the Chinese normalizer's tagger and verbalizer as binary vector FSTs.
// Usage: tn_grammar TAGGER_PATH VERBALIZER_PATH
#include <cstdio>

#include "tagger_grammar.h"
#include "verbalizer_grammar.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s TAGGER_PATH VERBALIZER_PATH\n", argv[0]);
    return 2;
  }
  const tn_grammar::Fst tagger = tn_grammar::build_tagger();
  const tn_grammar::Fst verbalizer = tn_grammar::build_verbalizer();
  if (!tagger.Write(argv[1]) || !verbalizer.Write(argv[2])) {
    std::fprintf(stderr, "tn_grammar: cannot write the transducers\n");
    return 1;
  }
  std::printf("tagger: %d states, verbalizer: %d states\n", tagger.NumStates(),
              verbalizer.NumStates());
  return 0;
}
