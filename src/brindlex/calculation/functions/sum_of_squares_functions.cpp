// The sums-of-squares family: SUMSQ over every argument, and the three paired
// sums over two value lists of equal length.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

#include <vector>

namespace brindlex::calculation {

namespace {

double paired_term(SumOfSquaresFunction function, double x, double y)
{
    switch (function) {
    case SumOfSquaresFunction::Sumx2my2: return x * x - y * y;
    case SumOfSquaresFunction::Sumx2py2: return x * x + y * y;
    case SumOfSquaresFunction::Sumxmy2: return (x - y) * (x - y);
    case SumOfSquaresFunction::Sumsq: break;
    }
    return 0;
}

// Only the value counts of the two arguments are compared, not their shapes;
// a pair counts when both values are numbers.
BodyResult paired_sum(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    SumOfSquaresFunction function)
{
    if (arguments.size() != 2)
        return wrong_count();
    EvaluatedArray xs = BX_TRY(evaluate_expression(context, frame, arguments[0]));
    EvaluatedArray ys = BX_TRY(evaluate_expression(context, frame, arguments[1]));
    const std::vector<RuntimeValue>& x_values = xs.array.values;
    const std::vector<RuntimeValue>& y_values = ys.array.values;
    if (x_values.size() != y_values.size())
        return std::unexpected(FormulaError::NA);
    double sum = 0;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < x_values.size(); ++i) {
        const RuntimeValue& x = x_values[i];
        const RuntimeValue& y = y_values[i];
        if (x.is_error())
            return std::unexpected(x.as_error());
        if (y.is_error())
            return std::unexpected(y.as_error());
        if (x.is_number() && y.is_number()) {
            sum += paired_term(function, x.as_number(), y.as_number());
            ++pairs;
        }
    }
    if (pairs == 0)
        return std::unexpected(FormulaError::Div0);
    return number_value(sum);
}

} // namespace

BodyResult sum_of_squares_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    auto function = static_cast<SumOfSquaresFunction>(index);
    switch (function) {
    case SumOfSquaresFunction::Sumsq: {
        if (arguments.empty())
            return wrong_count();
        std::vector<double> numbers =
            BX_TRY(collect_numeric_arguments(context, frame, arguments, SheetSpanPolicy::RejectSpans));
        double sum = 0;
        for (double x : numbers)
            sum += x * x;
        return number_value(sum);
    }
    case SumOfSquaresFunction::Sumx2my2:
    case SumOfSquaresFunction::Sumx2py2:
    case SumOfSquaresFunction::Sumxmy2: return paired_sum(context, frame, arguments, function);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
