// Writes the Chinese normalizer's tagger and verbalizer as binary vector FSTs,
// from the grammar and the word lists in DATA_DIR.
// Usage: tn_grammar DATA_DIR TAGGER_PATH VERBALIZER_PATH
#include <cstdio>
#include <stdexcept>

#include "tagger_grammar.h"
#include "verbalizer_grammar.h"
#include "word_lists.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage: %s DATA_DIR TAGGER_PATH VERBALIZER_PATH\n", argv[0]);
    return 2;
  }
  tn_grammar::WordLists lists;
  try {
    lists = tn_grammar::load_word_lists(argv[1]);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "tn_grammar: %s\n", error.what());
    return 1;
  }
  const tn_grammar::Fst tagger = tn_grammar::build_tagger(lists);
  const tn_grammar::Fst verbalizer = tn_grammar::build_verbalizer();
  if (!tagger.Write(argv[2]) || !verbalizer.Write(argv[3])) {
    std::fprintf(stderr, "tn_grammar: cannot write the transducers\n");
    return 1;
  }
  std::printf("tagger: %d states, verbalizer: %d states\n", tagger.NumStates(),
              verbalizer.NumStates());
  return 0;
}
