// The seeding of a run from the results of the one before: every clean
// formula's earlier outcome, value, decimal and spill put back, or only those
// the dirty formulas read.
#include "brindlex/calculation/recalculation/earlier_results.h"

#include "brindlex/calculation/recalculation/detail/kept_positions.h"
#include "brindlex/calculation/recalculation/calculation_runner.h"
#include "brindlex/calculation/recalculation/placed_spills.h"
#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/workbook/formula_columns.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

namespace brindlex::calculation {

namespace {

/// How a clean cell's stored outcome reads to the dirty formulas: its value,
/// or what its issue handed its readers in the run that chose it.
RuntimeValue stored_outcome_value(const EarlierResults& earlier, const ResultKey& key,
    const CellCalculationResult& result)
{
    if (const auto* value = std::get_if<workbook::CellValue>(&result))
        return runtime_value_from_cell_value(*value);
    if (earlier.issue_reads != nullptr)
        if (auto read = earlier.issue_reads->find(key); read != earlier.issue_reads->end())
            return read->second;
    return issue_read_value(std::get<CalculationIssue>(result));
}

/// Restores one earlier calculated cell, unless it (or, for a member, its
/// anchor) is dirty: members answer to their anchor, so a dirty anchor does not
/// find its own old members in the way of its new spill. Gives the cell's key
/// when restored; spill ranges are the caller's.
std::optional<FormulaKey> restore_value(FormulaAnalysis& analysis, const EarlierResults& earlier,
    const FormulaKeySet* dirty, const ResultKey& key, const CalculatedCellView& cell)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    auto position = sheet_position(snapshot, key.sheet_id);
    if (!position)
        return std::nullopt;
    const FormulaKey own{*position, key.row, key.column};
    FormulaKey test = own;
    if (cell.placed != nullptr) {
        const ResultKey& anchor = cell.placed->anchor;
        auto anchor_position = sheet_position(snapshot, anchor.sheet_id);
        if (!anchor_position)
            return std::nullopt;
        test = FormulaKey{*anchor_position, anchor.row, anchor.column};
    }
    if (dirty != nullptr && dirty->contains(test))
        return std::nullopt;
    analysis.formula_values().insert_or_assign(own, stored_outcome_value(earlier, key, cell.result));
    if (auto decimal = earlier.decimals.find(key))
        analysis.formula_decimals().insert_or_assign(own, *decimal);
    return own;
}

/// Restores every earlier calculated cell inside the rectangle of one sheet.
template <CancellationToken Token>
bool restore_rectangle(FormulaAnalysis& analysis, const EarlierResults& earlier, const FormulaKeySet& dirty,
    workbook::SheetId sheet_id, std::uint32_t first_row, std::uint32_t first_column, std::uint32_t last_row,
    std::uint32_t last_column, const Token& token)
{
    // With a state the formulas are the ones its results came from, so a
    // calculated cell stands only in a column of the sheet's formulas or of
    // what their arrays fill: the columns beside them (the keys a lookup
    // reads) hold none, and their rows are not walked.
    if (auto position = sheet_position(analysis.snapshot(), sheet_id)) {
        const auto columns = workbook::formula_columns(analysis.snapshot().sheets[*position]);
        const std::optional<workbook::ColumnSpan> within = columns->calculated_within(first_column, last_column);
        if (!within)
            return true;
        first_column = within->first;
        last_column = within->last;
    }
    CalculatedCellCursor cursor(earlier.formula_results, earlier.calculated_cells);
    cursor.seek(ResultKey{sheet_id, first_row, first_column});
    while (!cursor.at_end() && cursor.key().sheet_id == sheet_id && cursor.key().row <= last_row) {
        if (token.is_cancelled())
            return false;
        const ResultKey key = cursor.key();
        if (key.column < first_column) {
            cursor.seek(ResultKey{sheet_id, key.row, first_column});
            continue;
        }
        if (key.column > last_column) {
            // Skip to the next row's first column of the rectangle.
            if (key.row == last_row)
                break;
            cursor.seek(ResultKey{sheet_id, key.row + 1, first_column});
            continue;
        }
        restore_value(analysis, earlier, &dirty, key, cursor.cell());
        cursor.advance();
    }
    return true;
}

} // namespace

template <CancellationToken Token>
SeedOutcome restore_stored_results(FormulaAnalysis& analysis, const EarlierResults& earlier,
    const FormulaKeySet* dirty, const Token& token)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    auto is_dirty = [&](const FormulaKey& key) { return dirty != nullptr && dirty->contains(key); };
    for (const auto& [key, outcome] : earlier.formula_results) {
        if (token.is_cancelled())
            return SeedOutcome::Cancelled;
        auto position = sheet_position(snapshot, key.sheet_id);
        if (!position)
            continue;
        const FormulaKey own{*position, key.row, key.column};
        if (is_dirty(own))
            continue;
        if (const auto* value = std::get_if<workbook::CellValue>(&outcome))
            analysis.formula_outcomes.insert_or_assign(own, *value);
        else
            analysis.formula_outcomes.insert_or_assign(own, std::get<CalculationIssue>(outcome));
    }
    for (CalculatedCellCursor cursor(earlier.formula_results, earlier.calculated_cells); !cursor.at_end();
         cursor.advance()) {
        if (token.is_cancelled())
            return SeedOutcome::Cancelled;
        const ResultKey& key = cursor.key();
        const CalculatedCellView view = cursor.cell();
        auto restored = restore_value(analysis, earlier, dirty, key, view);
        if (!restored)
            continue;
        const FormulaKey own = *restored;
        if (view.placed != nullptr && view.placed->origin == CellOrigin::DynamicSpill && view.placed->anchor == key) {
            const workbook::CellRange& range = view.placed->range;
            const SheetArea area = SheetArea::single_sheet(own.sheet, range.start.row, range.start.column,
                range.end.row, range.end.column);
            place_spill(analysis, own, area);
        }
    }
    return SeedOutcome::Completed;
}

template <CancellationToken Token>
SeedOutcome restore_read_results(FormulaAnalysis& analysis, const IncrementalState& state,
    const EarlierResults& earlier, const FormulaKeySet& dirty, const Token& token)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    auto result_key = [&](const FormulaKey& key) {
        return ResultKey{snapshot.sheets[static_cast<std::size_t>(key.sheet)].id, key.row, key.column};
    };
    for (const FormulaKey& anchor : state.reverse.dynamic_formulas) {
        if (token.is_cancelled())
            return SeedOutcome::Cancelled;
        if (anchor.sheet >= snapshot.sheets.size() || dirty.contains(anchor))
            continue;
        const ResultKey key = result_key(anchor);
        // A cached member reads as its anchor allows (blank, or unavailable
        // while the anchor has no value), so every anchor's result is seeded.
        if (!analysis.context.cached_members.empty())
            if (auto result = find_calculated_cell(earlier.formula_results, earlier.calculated_cells, key))
                restore_value(analysis, earlier, &dirty, key, *result);
        auto found = earlier.calculated_cells.find(key);
        if (found == earlier.calculated_cells.end() || found->second.origin != CellOrigin::DynamicSpill
            || !(found->second.anchor == key))
            continue;
        const workbook::CellRange& range = found->second.range;
        const SheetArea area = SheetArea::single_sheet(anchor.sheet, range.start.row, range.start.column,
            range.end.row, range.end.column);
        place_spill(analysis, anchor, area);
    }
    std::vector<ReferenceArea> areas;
    // The dirty formula whose reads are restored: most of what it reads lies
    // near it among the dirty keys, searched outward from there.
    const std::span<const FormulaKey> dirty_keys = dirty.keys();
    std::size_t reading = 0;
    auto is_dirty = [&](const FormulaKey& cell) {
        std::size_t low = reading;
        std::size_t high = reading;
        if (dirty_keys[reading] < cell) {
            low = reading + 1;
            high = low;
            for (std::size_t step = 1; high < dirty_keys.size() && dirty_keys[high] < cell; step *= 2) {
                low = high + 1;
                high += step;
            }
            high = std::min(high, dirty_keys.size() - 1);
        } else {
            for (std::size_t step = 1; low > 0 && !(dirty_keys[low - 1] < cell); step *= 2) {
                high = low - 1;
                low = low > step ? low - step : 0;
            }
        }
        return std::binary_search(dirty_keys.begin() + static_cast<std::ptrdiff_t>(low),
            dirty_keys.begin() + static_cast<std::ptrdiff_t>(std::max(low, high + 1)), cell);
    };
    auto restore_cell = [&](const FormulaKey& cell) {
        if (cell.sheet >= snapshot.sheets.size())
            return;
        const ResultKey key = result_key(cell);
        // A dirty cell's own result is never put back (restore_value tests
        // it), only an array or spill member's, which answers to its anchor:
        // most reads of a long dirty chain are of dirty cells.
        if (is_dirty(cell)) {
            if (auto found = earlier.calculated_cells.find(key); found != earlier.calculated_cells.end())
                restore_value(analysis, earlier, &dirty, key, CalculatedCellView{found->second.result, &found->second});
            return;
        }
        if (auto found = find_calculated_cell(earlier.formula_results, earlier.calculated_cells, key))
            restore_value(analysis, earlier, &dirty, key, *found);
    };
    auto restore_target = [&](const DependencyTarget& target) {
        if (token.is_cancelled())
            return false;
        if (const auto* cell = std::get_if<CellDependency>(&target)) {
            restore_cell(cell->cell);
        } else if (const auto* text = std::get_if<FormulaTextDependency>(&target)) {
            restore_cell(text->cell);
        } else if (const auto* anchor = std::get_if<SpillAnchorDependency>(&target)) {
            restore_cell(anchor->cell);
            if (anchor->cell.sheet >= snapshot.sheets.size())
                return true;
            auto found = earlier.calculated_cells.find(result_key(anchor->cell));
            if (found == earlier.calculated_cells.end() || found->second.origin == CellOrigin::DirectFormula)
                return true;
            const workbook::CellRange& range = found->second.range;
            return restore_rectangle(analysis, earlier, dirty, found->first.sheet_id, range.start.row,
                range.start.column, range.end.row, range.end.column, token);
        } else if (const auto* area = std::get_if<AreaDependency>(&target)) {
            // Many formulas read the same area (a whole column, a table
            // column): it is restored once, after the walk.
            areas.push_back(area->area);
        }
        return true;
    };
    const DependencyTargetMap& targets = state.dependency_targets;
    const std::span<const FormulaKey> keys = state.listed_keys();
    const ReverseDependencyIndex& reverse = state.places();
    std::size_t next_listed = 0;
    std::vector<std::uint8_t> nodes_restored;
    for (; reading < dirty_keys.size(); ++reading) {
        const FormulaKey& key = dirty_keys[reading];
        // The targets and the precedent lists usually list the same formulas
        // at the same positions: one search finds both, from the last one found.
        const std::size_t listed = detail::find_from(keys, next_listed, key);
        if (listed != keys.size())
            next_listed = listed + 1;
        const bool same_position = listed < targets.size() && targets.keys()[listed] == key;
        const std::size_t position = same_position ? listed : targets.index_of(key);
        if (position != targets.size() && !targets.for_each_target(position, restore_target))
            return SeedOutcome::Cancelled;
        // The blocked test of a dirty formula reads every direct precedent,
        // an anchor whose range its area meets too, though no target names it.
        if (token.is_cancelled())
            return SeedOutcome::Cancelled;
        if (listed == keys.size())
            continue;
        // Many dirty formulas read one shared area (a whole column): its
        // members are restored once, since restoring again changes nothing.
        detail::for_each_kept_precedent(state, reverse, listed, nodes_restored, [&](const FormulaKey& precedent) {
            if (!is_dirty(precedent) && !analysis.formula_values().contains(precedent))
                restore_cell(precedent);
        });
    }
    // Restoring a cell twice puts back the same value, so the order and the
    // repeats of the areas do not matter.
    auto area_order = [](const ReferenceArea& left, const ReferenceArea& right) {
        return std::tie(left.span.first, left.span.last, left.first_row, left.first_column, left.last_row,
                   left.last_column)
            < std::tie(right.span.first, right.span.last, right.first_row, right.first_column, right.last_row,
                right.last_column);
    };
    auto area_equal = [&](const ReferenceArea& left, const ReferenceArea& right) {
        return !area_order(left, right) && !area_order(right, left);
    };
    std::sort(areas.begin(), areas.end(), area_order);
    areas.erase(std::unique(areas.begin(), areas.end(), area_equal), areas.end());
    for (const ReferenceArea& rectangle : areas) {
        const std::uint64_t last = std::min<std::uint64_t>(rectangle.span.last, snapshot.sheets.size() - 1);
        for (std::uint64_t sheet = rectangle.span.first; sheet <= last; ++sheet) {
            const workbook::SheetId id = snapshot.sheets[static_cast<std::size_t>(sheet)].id;
            if (!restore_rectangle(analysis, earlier, dirty, id, rectangle.first_row, rectangle.first_column,
                    rectangle.last_row, rectangle.last_column, token))
                return SeedOutcome::Cancelled;
        }
    }
    return SeedOutcome::Completed;
}

#define BX_EARLIER_RESULTS_INSTANCES(Token)                                                                            \
    template SeedOutcome restore_stored_results(FormulaAnalysis&, const EarlierResults&, const FormulaKeySet*,         \
        const Token&);                                                                                                 \
    template SeedOutcome restore_read_results(FormulaAnalysis&, const IncrementalState&, const EarlierResults&,        \
        const FormulaKeySet&, const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_EARLIER_RESULTS_INSTANCES)
#undef BX_EARLIER_RESULTS_INSTANCES

} // namespace brindlex::calculation
