#include "output/macro_codes.h"

namespace tallyon {

// The pass has no macros yet: every text goes on to the @X pass as it is.
void ExpandMacros(Door& /*door*/, PString& /*text*/) {}

}  // namespace tallyon
