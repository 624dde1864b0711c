// Codes and messages of the calculation issues, from their one list.
#include "brindlex/calculation/recalculation/calculation_issue.h"
#include "brindlex/common/kind_texts.h"

namespace brindlex::calculation {

BX_DEFINE_KIND_TEXTS(CalculationIssueKind, BX_CALCULATION_ISSUES, calculation_issue_code, calculation_issue_message)

} // namespace brindlex::calculation
