#pragma once
#include "fst_builder.h"
#include "word_lists.h"

namespace tn_grammar {

// Written Chinese text to tagged tokens, e.g. "3/4" ->
// `fraction { numerator: "三" denominator: "四" } `. Every other character
// becomes a `char` token; bytes that are not UTF-8 are dropped, so every
// input has a path.
Fst build_tagger(const WordLists& lists);

}  // namespace tn_grammar
