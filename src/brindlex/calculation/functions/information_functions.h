// The information family (ERROR.TYPE ... TYPE) and the sheet functions SHEET
// and SHEETS of the lookup family: they classify a value or read facts about a
// reference. The fourteen value predicates also work element by element over
// an array.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/eval/evaluator.h"

#include <optional>

namespace brindlex::calculation {

/// One value classified by a value predicate (never FORMULATEXT, ISFORMULA,
/// ISREF or NA); a fatal error stays itself.
[[nodiscard]] RuntimeValue apply_information_predicate(InformationFunction predicate, RuntimeValue value);

/// SHEET: the 1-based position of the current sheet, of a reference's sheet,
/// or of the sheet a text names (#N/A for none).
[[nodiscard]] RuntimeValue sheet_number(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments);

/// SHEETS: the workbook's sheet count, or the sheets a reference spans.
[[nodiscard]] RuntimeValue sheet_count(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments);

} // namespace brindlex::calculation
