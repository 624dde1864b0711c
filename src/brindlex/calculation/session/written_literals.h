// The literal cells edits wrote since the open, which block spills: the
// plan of a run takes them from the document, walking only the recorded
// ranges of dynamic-array formulas when the plan keeps an analysis.
#pragma once

#include "brindlex/calculation/session/calculation_records.h"

namespace brindlex::workbook {
struct WorkbookDocument;
}

namespace brindlex::calculation {

/// Sets the plan's written literals from the document (null when edits wrote
/// none), walking the kept analysis's dynamic-array ranges unless the plan
/// rebuilds it.
void plan_written_literals(CalculationPlan& plan, const workbook::WorkbookDocument& document);

} // namespace brindlex::calculation
