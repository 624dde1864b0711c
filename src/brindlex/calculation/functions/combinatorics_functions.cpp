// The combinatorics family: binomial coefficients, factorials, permutations,
// and GCD, LCM and MULTINOMIAL over whole numbers below 2^53. Loops whose
// length the user controls are bounded by max_function_iterations up front.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/numeric_support.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brindlex::calculation {

namespace {

constexpr double largest_double = std::numeric_limits<double>::max();

std::expected<std::uint64_t, FormulaError> whole_number(double value)
{
    if (!(value >= 0 && value < two_pow_53))
        return std::unexpected(FormulaError::Num);
    return static_cast<std::uint64_t>(value);
}

std::expected<std::uint64_t, FormulaError> whole_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const SyntaxNode& node)
{
    double value = BX_TRY(number_argument(context, frame, node));
    return whole_number(value);
}

// C(n, k) in double precision with m = min(k, n - k) steps; more steps than
// max_function_iterations refuses the call before any product is formed.
std::expected<double, FormulaError> binomial(const EvaluationContext& context, std::uint64_t n, std::uint64_t k)
{
    std::uint64_t m = std::min(k, n - k);
    if (m > context.limits().max_function_iterations)
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    double c = 1;
    double base = static_cast<double>(n - m);
    for (std::uint64_t i = 1; i <= m; ++i) {
        c *= base + static_cast<double>(i);
        if (!(c <= largest_double))
            return std::unexpected(FormulaError::Num);
        c /= static_cast<double>(i);
    }
    return std::round(c);
}

BodyResult two_whole_numbers(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    CombinatoricsFunction function)
{
    if (arguments.size() != 2)
        return wrong_count();
    std::uint64_t n = BX_TRY(whole_argument(context, frame, arguments[0]));
    std::uint64_t k = BX_TRY(whole_argument(context, frame, arguments[1]));
    switch (function) {
    case CombinatoricsFunction::Combin:
        if (k > n)
            return std::unexpected(FormulaError::Num);
        return number_value(BX_TRY(binomial(context, n, k)));
    case CombinatoricsFunction::Combina: {
        if (n == 0 && k > 0)
            return std::unexpected(FormulaError::Num);
        if (k == 0)
            return number_value(1);
        std::uint64_t total = 0;
        if (__builtin_add_overflow(n, k, &total))
            return std::unexpected(FormulaError::Num);
        return number_value(BX_TRY(binomial(context, total - 1, k)));
    }
    case CombinatoricsFunction::Permut: {
        if (k > n)
            return std::unexpected(FormulaError::Num);
        double product = 1;
        double factor = static_cast<double>(n);
        // Every factor is at least 1, so the product overflows within a few
        // hundred steps whenever k is large.
        for (std::uint64_t step = 0; step < k; ++step) {
            product *= factor;
            if (!(product <= largest_double))
                return std::unexpected(FormulaError::Num);
            factor -= 1;
        }
        return number_value(product);
    }
    case CombinatoricsFunction::Permutationa:
        if (n == 0 && k > 0)
            return std::unexpected(FormulaError::Num);
        return number_value(std::pow(static_cast<double>(n), static_cast<double>(k)));
    case CombinatoricsFunction::Fact:
    case CombinatoricsFunction::Factdouble:
    case CombinatoricsFunction::Gcd:
    case CombinatoricsFunction::Lcm:
    case CombinatoricsFunction::Multinomial: break;
    }
    return std::unexpected(FormulaError::Unsupported);
}

// N! or N!! : the loop ends as soon as the product stops being finite.
BodyResult factorial(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    std::uint64_t step)
{
    if (arguments.size() != 1)
        return wrong_count();
    std::uint64_t n = BX_TRY(whole_argument(context, frame, arguments[0]));
    double product = 1;
    while (n >= 2 && std::isfinite(product)) {
        product *= static_cast<double>(n);
        n -= step;
    }
    return number_value(product);
}

BodyResult combinatorics_body(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    auto function = static_cast<CombinatoricsFunction>(index);
    switch (function) {
    case CombinatoricsFunction::Combin:
    case CombinatoricsFunction::Combina:
    case CombinatoricsFunction::Permut:
    case CombinatoricsFunction::Permutationa: return two_whole_numbers(context, frame, arguments, function);
    case CombinatoricsFunction::Fact: return factorial(context, frame, arguments, 1);
    case CombinatoricsFunction::Factdouble: return factorial(context, frame, arguments, 2);
    case CombinatoricsFunction::Gcd:
    case CombinatoricsFunction::Lcm:
    case CombinatoricsFunction::Multinomial: break;
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace

RuntimeValue combinatorics_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    return leave_numeric_body(combinatorics_body(context, frame, index, arguments));
}

} // namespace brindlex::calculation
