// Runtime texts are the model's shared immutable texts: a value read from a
// text cell shares its characters, and copying a text value never allocates.
#pragma once

#include "brindlex/workbook/shared_text.h"

namespace brindlex::calculation {

using SharedText = workbook::SharedText;

} // namespace brindlex::calculation
