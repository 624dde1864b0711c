// Codes and messages of the calculation issues, from their one list.
#include "brindlex/calculation/recalculation/calculation_issue.h"

namespace brindlex::calculation {

std::string_view calculation_issue_code(CalculationIssueKind kind)
{
    switch (kind) {
#define BX_ISSUE_CODE(name, code, message)                                                                             \
    case CalculationIssueKind::name: return code;
        BX_CALCULATION_ISSUES(BX_ISSUE_CODE)
#undef BX_ISSUE_CODE
    }
    return {};
}

std::string_view calculation_issue_message(CalculationIssueKind kind)
{
    switch (kind) {
#define BX_ISSUE_MESSAGE(name, code, message)                                                                          \
    case CalculationIssueKind::name: return message;
        BX_CALCULATION_ISSUES(BX_ISSUE_MESSAGE)
#undef BX_ISSUE_MESSAGE
    }
    return {};
}

} // namespace brindlex::calculation
