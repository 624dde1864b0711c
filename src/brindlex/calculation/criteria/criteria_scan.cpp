// The criteria walks.
#include "brindlex/calculation/criteria/criteria_scan.h"

#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/functions/collection.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

constexpr FormulaError too_many_cells = resource_limit_error(LimitKind::ArrayCells);

// Rows of an area up to its used extent (whole-column areas are cut).
std::uint64_t effective_rows(const EvaluationContext& context, const ReferenceArea& area)
{
    std::uint32_t last = area_last_row(context, area);
    return last >= area.first_row ? std::uint64_t{last} - area.first_row + 1 : 0;
}

bool product_within(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t limit)
{
    std::uint64_t ab = 0, abc = 0;
    return !__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(ab, c, &abc) && abc <= limit;
}

} // namespace

std::expected<ConditionalTotal, FormulaError> sum_matching_cells(const EvaluationContext& context,
    const EvaluationFrame& frame, const CriteriaScan& scan)
{
    const ReferenceArea& sum_area = scan.sum_area;
    std::uint64_t rows = effective_rows(context, sum_area);
    for (const ReferenceArea& area : scan.areas)
        rows = std::max(rows, effective_rows(context, area));
    rows = std::min<std::uint64_t>(rows, sum_area.last_row - sum_area.first_row + 1);
    const std::uint64_t columns = sum_area.last_column - sum_area.first_column + 1;
    const CalculationLimits& limits = context.limits();
    if (!product_within(rows, columns, scan.criteria.size() + 1, limits.max_array_cells))
        return std::unexpected(too_many_cells);
    RunningSum sum = RunningSum::for_semantics(context.options.arithmetic_semantics);
    ConditionalTotal total;
    WildcardStepBudget budget{0, limits.max_function_iterations};
    for (std::uint64_t i = 0; i < rows; ++i) {
        for (std::uint64_t j = 0; j < columns; ++j) {
            bool all_match = true;
            for (std::size_t k = 0; k < scan.criteria.size() && all_match; ++k) {
                const ReferenceArea& area = scan.areas[k];
                CellKey key{area.sheet(), static_cast<std::uint32_t>(area.first_row + i),
                    static_cast<std::uint32_t>(area.first_column + j)};
                if (FormulaError error = count_cell_read(limits, *frame.counters, frame.cancellation);
                    error != FormulaError::NoError)
                    return std::unexpected(error);
                auto matched = criterion_matches(scan.criteria[k], cell_runtime_value(context, key), budget);
                if (!matched)
                    return std::unexpected(matched.error());
                all_match = *matched;
            }
            if (!all_match)
                continue;
            CellKey key{sum_area.sheet(), static_cast<std::uint32_t>(sum_area.first_row + i),
                static_cast<std::uint32_t>(sum_area.first_column + j)};
            if (FormulaError error = count_cell_read(limits, *frame.counters, frame.cancellation);
                error != FormulaError::NoError)
                return std::unexpected(error);
            std::optional<Decimal> exact;
            RuntimeValue value = cell_value_with_exact(context, key, exact);
            if (value.is_error())
                return std::unexpected(value.as_error());
            if (value.is_number()) {
                running_sum_add(sum, value.as_number(), exact);
                ++total.count;
            }
        }
    }
    total.sum = sum.value;
    return total;
}

std::expected<double, FormulaError> count_matching_cells(const EvaluationContext& context,
    const EvaluationFrame& frame, std::span<const ReferenceArea> areas, std::span<const Criterion> criteria,
    WildcardStepBudget& budget)
{
    if (areas.empty())
        return 0.0;
    const ReferenceArea& first = areas.front();
    const std::uint64_t full_rows = first.last_row - first.first_row + 1;
    const std::uint64_t columns = first.last_column - first.first_column + 1;
    std::uint64_t rows = 0;
    for (const ReferenceArea& area : areas)
        rows = std::max(rows, std::min(full_rows, effective_rows(context, area)));
    const CalculationLimits& limits = context.limits();
    if (!product_within(rows, columns, areas.size(), limits.max_array_cells))
        return std::unexpected(too_many_cells);
    const std::size_t pairs = std::min(criteria.size(), areas.size());
    std::uint64_t count = 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < columns; ++c) {
            bool all_match = true;
            for (std::size_t k = 0; k < pairs && all_match; ++k) {
                const ReferenceArea& area = areas[k];
                CellKey key{area.sheet(), static_cast<std::uint32_t>(area.first_row + r),
                    static_cast<std::uint32_t>(area.first_column + c)};
                if (FormulaError error = count_cell_read(limits, *frame.counters, frame.cancellation);
                    error != FormulaError::NoError)
                    return std::unexpected(error);
                auto matched = criterion_matches(criteria[k], cell_runtime_value(context, key), budget);
                if (!matched)
                    return std::unexpected(matched.error());
                all_match = *matched;
            }
            count += all_match ? 1 : 0;
        }
    }
    if (rows < full_rows) {
        bool blank_matches = true;
        for (std::size_t k = 0; k < pairs && blank_matches; ++k) {
            WildcardStepBudget unlimited = WildcardStepBudget::unlimited();
            auto matched = criterion_matches(criteria[k], RuntimeValue::blank(), unlimited);
            blank_matches = matched && *matched;
        }
        if (blank_matches)
            count += (full_rows - rows) * columns;
    }
    return static_cast<double>(count);
}

std::expected<std::uint64_t, FormulaError> match_position(const EvaluationContext& context,
    const EvaluationFrame& frame, const ReferenceArea& area, bool down, std::uint64_t length,
    const Criterion& criterion, const RuntimeValue& lookup, MatchType type, WildcardStepBudget& budget)
{
    std::uint64_t candidate = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        CellKey key{area.sheet(), static_cast<std::uint32_t>(area.first_row + (down ? i : 0)),
            static_cast<std::uint32_t>(area.first_column + (down ? 0 : i))};
        if (FormulaError error = count_cell_read(context.limits(), *frame.counters, frame.cancellation);
            error != FormulaError::NoError)
            return std::unexpected(error);
        RuntimeValue value = cell_runtime_value(context, key);
        auto matched = criterion_matches(criterion, value, budget);
        if (!matched)
            return std::unexpected(matched.error());
        if (*matched)
            return i + 1;
        if (type == MatchType::Exact)
            continue;
        auto order = compare_values(value, lookup);
        if (!order)
            return std::unexpected(order.error());
        Ordering before = type == MatchType::Ascending ? Ordering::Less : Ordering::Greater;
        if (*order == before)
            candidate = i + 1;
        else if (*order != Ordering::Equal)
            break;
    }
    return candidate;
}

} // namespace brindlex::calculation
