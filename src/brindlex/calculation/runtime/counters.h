// Per-formula counters, the array-cell budget of one root evaluation, the
// cancellation poll, and the checks that charge the calculation limits.
#pragma once

#include "brindlex/calculation/limits.h"
#include "brindlex/calculation/syntax/formula_error.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/common/cancellation_countdown.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace brindlex::calculation {

/// A cell of the run: sheet position, then 1-based row and column.
struct CellKey {
    std::uint64_t sheet = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;

    friend constexpr auto operator<=>(const CellKey&, const CellKey&) = default;
};

struct DefinedNameMemo;
struct DefinedNameMemoDeleter {
    void operator()(DefinedNameMemo* memo) const noexcept;
};

/// Created zero for each formula; every frame of the formula shares one.
struct EvaluationCounters {
    std::uint64_t nested_lambda_calls = 0;
    std::uint64_t lambda_invocations = 0;
    std::uint64_t function_iterations = 0;
    std::uint64_t array_cells = 0;
    /// The bytes of the texts the formula's element-wise operators made into arrays.
    std::uint64_t array_text_bytes = 0;
    /// The defined-name values of this formula evaluation; made only when a
    /// name is evaluated.
    std::unique_ptr<DefinedNameMemo, DefinedNameMemoDeleter> defined_names;
};

/// One per evaluation of a root expression: accumulate is set when the
/// expression refers to a whole-column area, whose reads are cut to row_extent.
struct ArrayCellBudget {
    bool accumulate = false;
    std::uint32_t row_extent = 0;
    std::uint64_t total = 0;
};

/// The run's cancellation as the evaluator polls it: one acquire load of the
/// shared flag; no flag means the run is never cancelled.
class CancellationPoll {
public:
    CancellationPoll() = default;
    explicit CancellationPoll(const std::atomic<bool>* flag) : m_flag(flag) {}
    /// Polls the request's flag; the flag must outlive the poll.
    explicit CancellationPoll(const SharedCancellationFlag& token) : m_flag(token.flag().get()) {}
    explicit CancellationPoll(NeverCancelled) {}
    /// Counts every poll against the countdown, so a fault sweep can stop a
    /// pass that takes a poll rather than a token at each of its polls in turn.
    explicit CancellationPoll(const CountdownCancellation& countdown) : m_countdown(&countdown) {}

    [[nodiscard]] bool is_cancelled() const noexcept
    {
        if (m_countdown != nullptr)
            return m_countdown->is_cancelled();
        return m_flag != nullptr && m_flag->load(std::memory_order_acquire);
    }

private:
    const std::atomic<bool>* m_flag = nullptr;
    const CountdownCancellation* m_countdown = nullptr;
};

/// rows x columns against max_array_cells: alone without accumulate, added to
/// the budget's total with it. ResourceLimit(ArrayCells) on overflow or excess,
/// NoError otherwise.
[[nodiscard]] FormulaError charge_array_result(const CalculationLimits& limits, ArrayCellBudget& budget,
    std::uint64_t rows, std::uint64_t columns);

/// Before every single cell read: cancellation gives ResourceLimit(FunctionIterations),
/// max_array_cells reads already made give ResourceLimit(ArrayCells); else counts one.
[[nodiscard]] inline FormulaError count_cell_read(const CalculationLimits& limits, EvaluationCounters& counters,
    const CancellationPoll& cancellation)
{
    if (cancellation.is_cancelled())
        return resource_limit_error(LimitKind::FunctionIterations);
    if (limits.remaining(LimitKind::ArrayCells, counters.array_cells) == 0)
        return resource_limit_error(LimitKind::ArrayCells);
    ++counters.array_cells;
    return FormulaError::NoError;
}

/// The text bytes an array may hold per cell that max_array_cells allows:
/// an array's texts are charged as cells of this many bytes, so a large
/// array of long texts meets the limit before it is made.
inline constexpr std::uint64_t array_text_bytes_per_cell = 128;

/// Adds `bytes` of array texts to array_text_bytes; more than
/// max_array_cells x array_text_bytes_per_cell in all gives
/// ResourceLimit(ArrayCells) and leaves the count unchanged.
[[nodiscard]] FormulaError charge_array_text_bytes(const CalculationLimits& limits, EvaluationCounters& counters,
    std::uint64_t bytes);

/// Adds work to function_iterations; an overflow or a total above
/// max_function_iterations gives ResourceLimit(FunctionIterations) and leaves
/// the count unchanged.
[[nodiscard]] FormulaError charge_function_iterations(const CalculationLimits& limits, EvaluationCounters& counters,
    std::uint64_t work);

/// A pass whose work is known before it starts, against max_function_iterations:
/// ResourceLimit(FunctionIterations) when `work` exceeds it. Nothing is charged.
[[nodiscard]] inline std::expected<void, FormulaError> within_function_iterations(const CalculationLimits& limits,
    std::uint64_t work)
{
    if (!limits.within(LimitKind::FunctionIterations, work))
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    return {};
}

/// As above for a work count held as a double (a truncated argument), compared
/// without converting it, so a huge or NaN count is judged as written.
[[nodiscard]] inline std::expected<void, FormulaError> within_function_iterations(const CalculationLimits& limits,
    double work)
{
    if (work > static_cast<double>(limits.max_function_iterations))
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    return {};
}

/// Appends within max_text_bytes; past it ResourceLimit(TextBytes) and the
/// buffer is unchanged.
[[nodiscard]] FormulaError append_text_within_limit(const CalculationLimits& limits, std::string& buffer,
    std::string_view bytes);

} // namespace brindlex::calculation
