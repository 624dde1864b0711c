// The budget of cells a batch's table resizes may write, with its default
// from the session's limit list; apart from the draft's face, which passes it
// by reference only, so that the face does not reach the session's limits.
#pragma once

#include "brindlex/calculation/session/session_limits.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/draft/batch/formula_edit/draft_edit_error.h"

#include <cstdint>

namespace brindlex::draft {

/// One per batch, shared by every table resize of it.
struct MaterializationBudget {
    SharedCancellationFlag cancel;
    std::uint64_t limit = calculation::SessionLimits{}.max_table_materialization_cells;
    std::uint64_t counted = 0;
};

} // namespace brindlex::draft
