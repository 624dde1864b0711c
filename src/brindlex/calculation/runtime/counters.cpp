// Limit charging of the evaluator.
#include "brindlex/calculation/runtime/counters.h"

namespace brindlex::calculation {

// Charges planned work against the calculation limits before it is done. Each function forms the
// new total in 64 bits, treats an overflow as an excess, and returns NoError or the resource error
// of its limit. The two counter charges store a total only once it has passed, while the array
// budget keeps a total that is over the limit, so later charges to that budget fail as well.
FormulaError charge_array_result(const CalculationLimits& limits, ArrayCellBudget& budget, std::uint64_t rows,
    std::uint64_t columns)
{
    constexpr auto exceeded = resource_limit_error(LimitKind::ArrayCells);
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(rows, columns, &cells))
        return exceeded;
    if (!budget.accumulate)
        return limits.within(LimitKind::ArrayCells, cells) ? FormulaError::NoError : exceeded;
    std::uint64_t total = 0;
    if (__builtin_add_overflow(budget.total, cells, &total))
        return exceeded;
    budget.total = total;
    return limits.within(LimitKind::ArrayCells, total) ? FormulaError::NoError : exceeded;
}

FormulaError charge_function_iterations(const CalculationLimits& limits, EvaluationCounters& counters,
    std::uint64_t work)
{
    std::uint64_t total = 0;
    // On overflow total holds a wrapped, small sum, so the overflow test must come first and end
    // the condition before within sees it.
    if (__builtin_add_overflow(counters.function_iterations, work, &total)
        || !limits.within(LimitKind::FunctionIterations, total))
        return resource_limit_error(LimitKind::FunctionIterations);
    counters.function_iterations = total;
    return FormulaError::NoError;
}

FormulaError charge_array_text_bytes(const CalculationLimits& limits, EvaluationCounters& counters,
    std::uint64_t bytes)
{
    std::uint64_t total = 0;
    std::uint64_t allowed = 0;
    // A limit of 1000 cells allows 128000 bytes. A limit of 2^57 cells or more would wrap to a
    // small allowance, so it saturates instead.
    if (__builtin_mul_overflow(std::uint64_t{limits.max_array_cells}, array_text_bytes_per_cell, &allowed))
        allowed = UINT64_MAX;
    if (__builtin_add_overflow(counters.array_text_bytes, bytes, &total) || total > allowed)
        return resource_limit_error(LimitKind::ArrayCells);
    counters.array_text_bytes = total;
    return FormulaError::NoError;
}

FormulaError append_text_within_limit(const CalculationLimits& limits, std::string& buffer, std::string_view bytes)
{
    std::uint64_t total = 0;
    // Checked before the append, so the buffer never grows past the limit, even briefly.
    if (__builtin_add_overflow(static_cast<std::uint64_t>(buffer.size()), static_cast<std::uint64_t>(bytes.size()),
            &total)
        || !limits.within(LimitKind::TextBytes, total))
        return resource_limit_error(LimitKind::TextBytes);
    buffer.append(bytes);
    return FormulaError::NoError;
}

} // namespace brindlex::calculation
