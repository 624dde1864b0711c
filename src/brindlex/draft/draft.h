// Edits as the service sees them: the batch operations, applying a batch to a
// draft copy of the document, and the rewrite of formula texts after a rename.
#pragma once

#include "brindlex/draft/batch/applier.h"
#include "brindlex/draft/batch/edit_operation.h"
#include "brindlex/calculation/formula/formula_text_rewrite.h"
