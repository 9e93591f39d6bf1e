#pragma once
#include "fst_builder.h"

namespace tn_grammar {

// Tagged tokens with their fields in normalization order, joined by single
// spaces, to spoken text: `fraction { denominator: "四" numerator: "三" }`
// -> "四分之三".
Fst build_verbalizer();

}  // namespace tn_grammar
