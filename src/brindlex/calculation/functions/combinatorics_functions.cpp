// The combinatorics family: binomial coefficients, factorials, permutations,
// and GCD, LCM and MULTINOMIAL over whole numbers below 2^53. Loops whose
// length the user controls are bounded by max_function_iterations up front.
#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/functions/support/collection.h"
#include "brindlex/calculation/functions/support/numeric_support.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace brindlex::calculation {

namespace {

// Drops the fraction and keeps the whole part, so 5.9 becomes 5. The sign is tested before the
// cast, so -0.5 is refused with Num and not truncated to 0.
std::expected<std::uint64_t, FormulaError> whole_number(double value)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The cast below is only defined for values that fit the target type.
    if (!(value >= 0 && value < two_pow_53))
        return std::unexpected(FormulaError::Num);
    return static_cast<std::uint64_t>(value);
}

std::expected<std::uint64_t, FormulaError> whole_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    double value = BX_TRY(number_argument(context, frame, node));
    return whole_number(value);
}

// C(n, k) in double precision with m = min(k, n - k) steps; more steps than
// max_function_iterations refuses the call before any product is formed.
std::expected<double, FormulaError> binomial(const EvaluationContext& context, std::uint64_t n, std::uint64_t k)
{
    // Needs k <= n, since the unsigned n - k would wrap otherwise; callers ensure this. C(n, k)
    // equals C(n, n - k), so the shorter side is walked: C(10, 8) takes 2 steps, not 8.
    std::uint64_t m = std::min(k, n - k);
    BX_TRY(within_function_iterations(context.limits(), m));
    double c = 1;
    double base = static_cast<double>(n - m);
    for (std::uint64_t i = 1; i <= m; ++i) {
        // Multiplying before dividing keeps c a whole number after each step, namely C(base + i,
        // i), while the values are small enough to be exact. For C(10, 8) base is 8: 1 * 9 / 1 =
        // 9, then 9 * 10 / 2 = 45. The final rounding removes what larger values pick up in
        // division.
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
    std::uint64_t n = BX_TRY(whole_argument(context, frame, arguments[0]));
    std::uint64_t k = BX_TRY(whole_argument(context, frame, arguments[1]));
    switch (function) {
    case CombinatoricsFunction::Combin:
        if (k > n)
            return std::unexpected(FormulaError::Num);
        return number_value(BX_TRY(binomial(context, n, k)));
    case CombinatoricsFunction::Combina: {
        // Choosing k from n with repetition is C(n + k - 1, k), so 4 and 3 give C(6, 3) = 20. The
        // two early exits leave n and k both at least 1, which keeps total - 1 from wrapping and
        // at least as large as k, as binomial requires.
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
        // Multiplies k descending factors from n, so 5 and 2 give 5 * 4 = 20, and k = 0 gives the
        // empty product 1. The check k <= n above keeps the last factor, n - k + 1, from reaching
        // zero.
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
        return number_value(std::pow(static_cast<double>(n), static_cast<double>(k)));
    // These functions take other argument shapes and are routed elsewhere by
    // combinatorics_family_body. Listing them instead of using a default lets the compiler warn
    // when a new enumerator is left out.
    case CombinatoricsFunction::Fact:
    case CombinatoricsFunction::Factdouble:
    case CombinatoricsFunction::Gcd:
    case CombinatoricsFunction::Lcm:
    case CombinatoricsFunction::Multinomial: break;
    }
    return std::unexpected(FormulaError::Unsupported);
}

// N! or N!! : the loop ends as soon as the product stops being finite.
// (-1)!! is 1, the empty product the recurrence n!! = n (n - 2)!! ends on;
// only -1 itself: other negative numbers, -1.1 too, have none.
BodyResult factorial(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    std::uint64_t step)
{
    const double value = BX_TRY(number_argument(context, frame, arguments[0]));
    // Has to come before whole_number, which refuses every negative value.
    if (step == 2 && value == -1)
        return number_value(1);
    std::uint64_t n = BX_TRY(whole_number(value));
    double product = 1;
    // Stopping below 2 keeps the unsigned n from wrapping when step is 2: 7 runs 7 * 5 * 3 = 105
    // and ends at 1, 6 runs 6 * 4 * 2 = 48 and ends at 0. For 0 and 1 the loop is skipped and the
    // result is 1.
    while (n >= 2 && std::isfinite(product)) {
        product *= static_cast<double>(n);
        n -= step;
    }
    return number_value(product);
}

// Converts every collected number in order, keeping zeros and duplicates; the first one out of
// range fails the whole call.
std::expected<std::vector<std::uint64_t>, FormulaError> whole_numbers_of(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments, CellTexts cell_texts = CellTexts::Skipped)
{
    std::vector<double> numbers =
        BX_TRY(collect_numeric_arguments(context, frame, arguments, SheetSpanPolicy::RejectSpans, cell_texts));
    std::vector<std::uint64_t> wholes;
    wholes.reserve(numbers.size());
    for (double number : numbers)
        wholes.push_back(BX_TRY(whole_number(number)));
    return wholes;
}

// Either argument may be zero: the other one is returned, and two zeros give 0. The order does not
// matter, as a smaller a is swapped in the first round: (12, 18), (18, 12), (12, 6), (6, 0) gives
// 6.
std::uint64_t euclid(std::uint64_t a, std::uint64_t b)
{
    while (b != 0) {
        std::uint64_t remainder = a % b;
        a = b;
        b = remainder;
    }
    return a;
}

// Below this bound a double holds every whole number exactly, so the final conversion of a
// multiple loses nothing.
constexpr std::uint64_t whole_limit = std::uint64_t{1} << 53;

// GCD or LCM.
enum class DivisorOrMultiple : bool { Divisor, Multiple };

BodyResult divisor_or_multiple(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, DivisorOrMultiple answer)
{
    const bool multiple = answer == DivisorOrMultiple::Multiple;
    // A text in a cell is read as if typed into the call: "5" is 5, "x" is
    // #VALUE!, where most numeric functions would pass over both.
    std::vector<std::uint64_t> wholes = BX_TRY(whole_numbers_of(context, frame, arguments, CellTexts::ReadAsTyped));
    if (wholes.empty())
        return number_value(0);
    // The first value seeds the result, so a single number is returned as it is.
    std::uint64_t accumulator = wholes[0];
    for (std::size_t i = 1; i < wholes.size(); ++i) {
        std::uint64_t k = wholes[i];
        if (!multiple) {
            if (k != 0)
                accumulator = euclid(accumulator, k);
            continue;
        }
        // The zero case must come first, because euclid(0, 0) is 0 and would be a divisor below.
        // Once zero, the multiple stays zero. Otherwise dividing before multiplying keeps the
        // intermediate small: 4 and 6 give 4 / 2 * 6 = 12.
        if (accumulator == 0 || k == 0) {
            accumulator = 0;
        } else if (__builtin_mul_overflow(accumulator / euclid(accumulator, k), k, &accumulator)) {
            return std::unexpected(FormulaError::Num);
        }
        // Checked in each round, not just at the end, so the next round starts from an exact value
        // below the bound.
        if (accumulator >= whole_limit)
            return std::unexpected(FormulaError::Num);
    }
    return number_value(static_cast<double>(accumulator));
}

// (sum k)! / product k! as a product of binomial coefficients C(T', min(T, k)).
BodyResult multinomial(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    std::vector<std::uint64_t> wholes = BX_TRY(whole_numbers_of(context, frame, arguments));
    std::uint64_t total = 0;
    double product = 1;
    // For 2, 3, 4 the terms are C(2, 0) = 1, C(5, 2) = 10 and C(9, 4) = 126, whose product 1260
    // equals 9! / (2! 3! 4!).
    for (std::uint64_t k : wholes) {
        std::uint64_t next_total = 0;
        if (__builtin_add_overflow(total, k, &next_total))
            return std::unexpected(FormulaError::Num);
        // next_total is total + k, so choosing either part gives the same coefficient and the
        // smaller one needs fewer steps. The first number costs none, as total is still 0. The
        // iteration limit applies to each term separately, not to their sum.
        std::uint64_t smaller = std::min(total, k);
        BX_TRY(within_function_iterations(context.limits(), smaller));
        product *= BX_TRY(binomial(context, next_total, smaller));
        if (!std::isfinite(product))
            return std::unexpected(FormulaError::Num);
        total = next_total;
    }
    return number_value(std::round(product));
}

} // namespace

BodyResult combinatorics_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    // An index that matches no enumerator passes through the switch and ends as Unsupported.
    auto function = static_cast<CombinatoricsFunction>(index);
    switch (function) {
    case CombinatoricsFunction::Combin:
    case CombinatoricsFunction::Combina:
    case CombinatoricsFunction::Permut:
    case CombinatoricsFunction::Permutationa: return two_whole_numbers(context, frame, arguments, function);
    // Both factorials share one loop; the last argument is the distance between factors.
    case CombinatoricsFunction::Fact: return factorial(context, frame, arguments, 1);
    case CombinatoricsFunction::Factdouble: return factorial(context, frame, arguments, 2);
    case CombinatoricsFunction::Gcd: return divisor_or_multiple(context, frame, arguments, DivisorOrMultiple::Divisor);
    case CombinatoricsFunction::Lcm: return divisor_or_multiple(context, frame, arguments, DivisorOrMultiple::Multiple);
    case CombinatoricsFunction::Multinomial: return multinomial(context, frame, arguments);
    }
    return std::unexpected(FormulaError::Unsupported);
}

} // namespace brindlex::calculation
