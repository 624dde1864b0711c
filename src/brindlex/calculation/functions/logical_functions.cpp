// The logical family: TRUE, FALSE, NOT, OR, XOR, IFNA, IFS and SWITCH. IFNA,
// IFS and SWITCH take their results lazily: a branch not taken is never
// evaluated, so its errors and its work never happen.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

#include <vector>

namespace brindlex::calculation {

namespace {

// Keeps only the value of the evaluated scalar. A failed evaluation arrives as a value of kind
// error rather than as an unexpected result, so callers test is_error() or pass the value on.
RuntimeValue scalar_of(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    return evaluate_scalar(context, frame, node).value;
}

// Only #N/A triggers the fallback. Any other error in the first argument is returned as an
// ordinary value, not through std::unexpected, and the second argument is then left unevaluated.
BodyResult if_not_available(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    RuntimeValue value = scalar_of(context, frame, arguments[0]);
    if (value.is_error() && value.as_error() == FormulaError::NA)
        return scalar_of(context, frame, arguments[1]);
    return value;
}

// Walks condition/value pairs, so the argument count must be even for position + 1 to stay in
// range. With four arguments the conditions are at 0 and 2 and their values at 1 and 3.
BodyResult first_true_condition(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments)
{
    for (std::size_t position = 0; position < arguments.size(); position += 2) {
        // A condition that cannot be read as a logical ends the call with that error, even if a
        // later pair would have been true.
        bool condition = BX_TRY(value_to_boolean(scalar_of(context, frame, arguments[position])));
        if (condition)
            return scalar_of(context, frame, arguments[position + 1]);
    }
    return std::unexpected(FormulaError::NA);
}

// With an even count the last argument is the default.
BodyResult switch_cases(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    RuntimeValue expression = scalar_of(context, frame, arguments[0]);
    // An error in the switched expression ends the call before any candidate is evaluated, so the
    // default cannot mask it.
    if (expression.is_error())
        return std::unexpected(expression.as_error());
    // Integer division rounds down to whole candidate/result pairs. Six arguments give 5 / 2 * 2 =
    // 4, so candidates sit at 1 and 3 and argument 5 is the default; five arguments also give 4,
    // with no default left.
    std::size_t case_arguments = (arguments.size() - 1) / 2 * 2;
    for (std::size_t position = 1; position < 1 + case_arguments; position += 2) {
        RuntimeValue candidate = scalar_of(context, frame, arguments[position]);
        // A blank equals 0 and the empty text here, but never a logical:
        // SWITCH(FALSE, <empty cell>, ...) is no match.
        if ((expression.is_blank() && candidate.is_boolean()) || (expression.is_boolean() && candidate.is_blank()))
            continue;
        // A failed comparison ends the call here; it does not count as a mismatch, and the default
        // is not tried.
        Ordering order = BX_TRY(compare_values(expression, candidate));
        if (order == Ordering::Equal)
            return scalar_of(context, frame, arguments[position + 1]);
    }
    if (case_arguments + 1 < arguments.size())
        return scalar_of(context, frame, arguments.back());
    return std::unexpected(FormulaError::NA);
}

// OR or XOR.
enum class TrueCount : bool { Any, Odd };

// OR and XOR: texts and blanks of cells and arrays are skipped; a text typed
// into the call must read as TRUE or FALSE.
BodyResult any_or_odd(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    TrueCount count)
{
    const bool odd = count == TrueCount::Odd;
    std::uint64_t cell_total = 0;
    // Every argument is collected before counting starts, so there is no short circuit: an error
    // following a TRUE still decides the result.
    std::vector<CollectedValue> values =
        BX_TRY(collect_argument_values(context, frame, arguments, cell_total, SheetSpanPolicy::RejectSpans));
    // The two counts are kept apart so that "nothing usable" can be told from "nothing true".
    std::size_t considered = 0, true_count = 0;
    for (const CollectedValue& item : values) {
        const RuntimeValue& value = item.value;
        switch (value.kind()) {
        case ValueKind::Blank:
            if (item.indirect)
                continue;
            // A blank given directly counts as a FALSE: alone it leaves considered at 1 and
            // true_count at 0, giving FALSE instead of #VALUE!.
            ++considered;
            break;
        case ValueKind::Number:
            ++considered;
            true_count += value.as_number() != 0 ? 1 : 0;
            break;
        case ValueKind::Text: {
            if (item.indirect)
                continue;
            bool flag = BX_TRY(value_to_boolean(value));
            ++considered;
            true_count += flag ? 1 : 0;
            break;
        }
        case ValueKind::Boolean:
            ++considered;
            true_count += value.as_boolean() ? 1 : 0;
            break;
        case ValueKind::Error: return std::unexpected(value.as_error());
        }
    }
    // Reached with zero when, for example, the only argument is a range of texts and blanks, all
    // of them skipped above.
    if (considered == 0)
        return std::unexpected(FormulaError::Value);
    // Three true values give TRUE for both functions; two give TRUE for OR but FALSE for XOR, as 2
    // % 2 is 0.
    return RuntimeValue::boolean(odd ? true_count % 2 == 1 : true_count > 0);
}

// Kept separate from the entry point because BX_TRY leaves the enclosing function with the error,
// which needs a BodyResult return type.
BodyResult logical_body(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    switch (static_cast<LogicalFunction>(index)) {
    case LogicalFunction::True:
    case LogicalFunction::False:
        return RuntimeValue::boolean(static_cast<LogicalFunction>(index) == LogicalFunction::True);
    case LogicalFunction::Not: {
        bool value = BX_TRY(value_to_boolean(scalar_of(context, frame, arguments[0])));
        return RuntimeValue::boolean(!value);
    }
    case LogicalFunction::Or: return any_or_odd(context, frame, arguments, TrueCount::Any);
    case LogicalFunction::Xor: return any_or_odd(context, frame, arguments, TrueCount::Odd);
    case LogicalFunction::Ifna: return if_not_available(context, frame, arguments);
    case LogicalFunction::Ifs: return first_true_condition(context, frame, arguments);
    case LogicalFunction::Switch: return switch_cases(context, frame, arguments);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace

// Merges both error forms into one: an unexpected error is wrapped as an error value, while an
// error already held as a value, as IFNA may return, passes through unchanged.
RuntimeValue logical_family_call(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    auto result = logical_body(context, frame, index, arguments);
    return result ? *result : RuntimeValue::error(result.error());
}

} // namespace brindlex::calculation
