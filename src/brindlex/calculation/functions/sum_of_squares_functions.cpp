// The sums-of-squares family: SUMSQ over every argument, and the three paired
// sums over two value lists of equal length.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

#include <vector>

namespace brindlex::calculation {

namespace {

// Adds up squares for the functions chosen by an index: one sums the square of each collected
// number, the others sum one term per pair of numbers from two lists. The family body picks the
// case, and for paired functions hands over to paired_sum, which collects the pairs and asks
// paired_term for each term. For the pair (3, 1) the three terms are 9 - 1 = 8, 9 + 1 = 10 and 2 *
// 2 = 4.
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

// SUMX2MY2, SUMX2PY2 and SUMXMY2: a term for each pair of numbers.
BodyResult paired_sum(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    SumOfSquaresFunction function)
{
    const std::vector<NumberPair> pairs = BX_TRY(collect_number_pairs(context, frame, arguments[0], arguments[1]));
    double sum = 0;
    for (const NumberPair& pair : pairs)
        sum += paired_term(function, pair.first, pair.second);
    // Lists that match in length can still yield no pair, when no position holds a number on both
    // sides; that is an error, not a sum of 0.
    if (pairs.empty())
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
        std::vector<double> numbers =
            BX_TRY(collect_numeric_arguments(context, frame, arguments, SheetSpanPolicy::RejectSpans));
        // Without any number the loop adds nothing and the result is 0, unlike the paired sums.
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
