// The words of a cell's origin and the materialised values of a save.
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

} // namespace brindlex::calculation
