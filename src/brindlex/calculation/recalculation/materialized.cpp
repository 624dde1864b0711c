// The calculation delta and the materialised values of a save.
#include "brindlex/calculation/recalculation/materialized.h"

namespace brindlex::calculation {

std::string_view cell_origin_text(CellOrigin origin)
{
    switch (origin) {
    case CellOrigin::DirectFormula: return "direct_formula";
    case CellOrigin::LegacyArray: return "legacy_array";
    case CellOrigin::DynamicSpill: return "dynamic_spill";
    }
    return {};
}

template <CancellationToken Token>
std::expected<CalculationDelta, SessionError> collect_materialized_cells(const MaterializedCells* previous,
    const MaterializedCells& current, std::uint64_t delta_cell_limit, const Token& token)
{
    const SessionError cancelled{SessionErrorKind::Cancelled, std::nullopt};
    CalculationDelta delta;
    // Both maps are ordered by key: one merge walk finds changes and removals.
    auto old_entry = previous != nullptr ? previous->cells.begin() : current.cells.end();
    auto old_end = previous != nullptr ? previous->cells.end() : current.cells.end();
    for (const auto& [key, cell] : current.cells) {
        if (token.is_cancelled())
            return std::unexpected(cancelled);
        while (old_entry != old_end && old_entry->first < key) {
            if (token.is_cancelled())
                return std::unexpected(cancelled);
            delta.removed_materialized_cells.push_back(old_entry->first);
            ++old_entry;
        }
        if (old_entry != old_end && old_entry->first == key) {
            if (!(old_entry->second == cell))
                delta.changed_cells.emplace_back(key, cell);
            ++old_entry;
        } else {
            delta.changed_cells.emplace_back(key, cell);
        }
    }
    for (; old_entry != old_end; ++old_entry) {
        if (token.is_cancelled())
            return std::unexpected(cancelled);
        delta.removed_materialized_cells.push_back(old_entry->first);
    }
    std::uint64_t total = delta.changed_cells.size() + delta.removed_materialized_cells.size();
    if (total > delta_cell_limit)
        return std::unexpected(SessionError{SessionErrorKind::DeltaLimitExceeded,
            "cells=" + std::to_string(total) + ", limit=" + std::to_string(delta_cell_limit)});
    return delta;
}

std::expected<MaterializedValues, MaterializeFailure> materialize_calculated_cells(const MaterializedCells& result,
    UnavailablePolicy policy, std::uint64_t max_formula_cells, std::uint64_t max_spill_cells)
{
    auto over = [](std::string_view key, std::uint64_t actual, std::uint64_t limit) {
        return std::string(key) + ": " + std::to_string(actual) + " > " + std::to_string(limit);
    };
    if (result.formula_cell_count > max_formula_cells)
        return std::unexpected(MaterializeFailure{MaterializeRefusal::FormulaCellLimit,
            over("max_materialized_formula_cells", result.formula_cell_count, max_formula_cells)});
    std::uint64_t spill_count = result.cells.size() > result.formula_cell_count
        ? result.cells.size() - result.formula_cell_count
        : 0;
    if (spill_count > max_spill_cells)
        return std::unexpected(MaterializeFailure{MaterializeRefusal::SpillCellLimit,
            over("max_materialized_spill_cells", spill_count, max_spill_cells)});
    MaterializedValues values;
    auto hint = values.cells.end();
    for (const auto& [key, cell] : result.cells) {
        if (const auto* value = std::get_if<RuntimeValue>(&cell.status)) {
            hint = values.cells.emplace_hint(hint, key, std::pair{std::optional<RuntimeValue>(*value), cell.placement});
            if (values.materialized_count != UINT64_MAX)
                ++values.materialized_count;
            continue;
        }
        if (policy == UnavailablePolicy::RequireComplete)
            return std::unexpected(MaterializeFailure{MaterializeRefusal::UnavailableValue,
                "one or more materialized cells do not have a current calculation value"});
        values.invalidated_cells.push_back(key);
        hint = values.cells.emplace_hint(hint, key, std::pair{std::optional<RuntimeValue>(), cell.placement});
    }
    return values;
}

template std::expected<CalculationDelta, SessionError> collect_materialized_cells(const MaterializedCells*,
    const MaterializedCells&, std::uint64_t, const NeverCancelled&);
template std::expected<CalculationDelta, SessionError> collect_materialized_cells(const MaterializedCells*,
    const MaterializedCells&, std::uint64_t, const SharedCancellationFlag&);
template std::expected<CalculationDelta, SessionError> collect_materialized_cells(const MaterializedCells*,
    const MaterializedCells&, std::uint64_t, const CountdownCancellation&);

} // namespace brindlex::calculation
