// The information family (ERROR.TYPE ... TYPE) and the sheet functions SHEET
// and SHEETS of the lookup family: they classify a value or read facts about a
// reference. The fourteen value predicates also work element by element over
// an array.
#pragma once

#include "brindlex/calculation/eval/expression.h"
#include "brindlex/calculation/functions/descriptor.h"

#include <optional>

namespace brindlex::calculation {

/// The family's indexes, in table order; also the predicate codes.
enum class InformationFunction : FunctionIndex {
    ErrorType = 0,
    FormulaText = 1,
    IsBlank = 2,
    IsErr = 3,
    IsError = 4,
    IsEven = 5,
    IsLogical = 6,
    IsNa = 7,
    IsNonText = 8,
    IsNumber = 9,
    IsOdd = 10,
    IsFormula = 11,
    IsRef = 12,
    IsText = 13,
    N = 14,
    Na = 15,
    T = 16,
    Type = 17,
};

/// The scalar body of the whole family.
[[nodiscard]] RuntimeValue information_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments);

/// The value predicates over an array argument; none (the scalar body answers)
/// for a call without exactly one argument or with a 1 x 1 argument.
[[nodiscard]] std::optional<ArrayResult> information_family_array_call(const EvaluationContext& context,
    const EvaluationFrame& frame, FunctionIndex index, ArgumentList arguments);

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
