// The change impact of an edit: the formulas an edited cell reaches through
// the kept state, and the spill anchors it may have stood in the way of.
#include "brindlex/calculation/recalculation/change_impact.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <variant>

namespace brindlex::calculation {

namespace {

/// The anchors whose last result is #SPILL!, or circular (placed nowhere), and whose spill a
/// changed cell may have stood in: on its sheet, at or above and left of it. A spill goes
/// down and right of its anchor and no precedent names the cell that blocks
/// it, which may lie past the recorded range. Bounded by the changed cells'
/// extent per sheet, so it costs the anchors and the changed cells once each.
template <typename Reach>
void reach_blocked_spills(const workbook::WorkbookModel& workbook, const std::vector<FormulaKey>& anchors,
    const CellResults& results, const std::vector<ResultKey>& changed, Reach&& reach)
{
    if (anchors.empty())
        return;
    std::map<workbook::SheetId, std::pair<std::uint32_t, std::uint32_t>> furthest;
    for (const ResultKey& cell : changed) {
        auto [entry, inserted] = furthest.try_emplace(cell.sheet_id, cell.row, cell.column);
        if (!inserted) {
            entry->second.first = std::max(entry->second.first, cell.row);
            entry->second.second = std::max(entry->second.second, cell.column);
        }
    }
    for (const FormulaKey& anchor : anchors) {
        if (anchor.sheet >= workbook.sheets.size())
            continue;
        const workbook::SheetId sheet_id = workbook.sheets[static_cast<std::size_t>(anchor.sheet)].id;
        auto bound = furthest.find(sheet_id);
        if (bound == furthest.end() || anchor.row > bound->second.first || anchor.column > bound->second.second)
            continue;
        auto found = results.find(ResultKey{sheet_id, anchor.row, anchor.column});
        if (found == results.end())
            continue;
        const auto* value = std::get_if<workbook::CellValue>(&found->second);
        const auto* issue = std::get_if<CalculationIssue>(&found->second);
        if ((value != nullptr && value->kind() == workbook::CellValueKind::Error
                && value->as_error() == workbook::ErrorValue::Spill)
            || (issue != nullptr && issue->kind == CalculationIssueKind::CircularReference))
            reach(anchor);
    }
}

} // namespace

ResultKeySet analyze_change_impact(const workbook::WorkbookModel& workbook, const IncrementalState& state,
    const CalculatedCells* earlier, const std::vector<ResultKey>& changed, const CellResults* results)
{
    if (changed.empty())
        return {};
    const ReverseDependencyIndex& reverse = state.readers();
    // Reached formulas are marked by their place among the kept precedent
    // lists (a bit each, not a tree node; a shared area node past them), any
    // other key in a set of its own; the dependents are walked by place.
    const std::span<const FormulaKey> keys = state.listed_keys();
    std::vector<bool> marked(reverse.dependent_starts.empty() ? 0 : reverse.dependent_starts.size() - 1, false);
    std::set<FormulaKey> unlisted;
    std::vector<FormulaKey> dirty;
    std::vector<std::uint32_t> stack;
    auto reach_position = [&](std::uint32_t position) {
        if (marked[position])
            return;
        marked[position] = true;
        dirty.push_back(position < keys.size()
                ? keys[position]
                : DependencyLists::node_key(static_cast<std::uint32_t>(position - keys.size())));
        stack.push_back(position);
    };
    auto reach = [&](const FormulaKey& key) {
        const bool node = DependencyLists::is_node(key);
        const std::size_t index = node ? keys.size() + key.row : state.list_position(key);
        if (node ? index < marked.size() : index != keys.size()) {
            reach_position(static_cast<std::uint32_t>(index));
            return;
        }
        if (!unlisted.insert(key).second)
            return;
        dirty.push_back(key);
        auto dependents = std::lower_bound(reverse.unlisted_dependents.begin(), reverse.unlisted_dependents.end(),
            std::pair{key, std::uint32_t{0}});
        for (; dependents != reverse.unlisted_dependents.end() && dependents->first == key; ++dependents)
            reach_position(dependents->second);
    };
    for (const ResultKey& cell : changed) {
        if (earlier != nullptr) {
            auto found = earlier->find(cell);
            if (found != earlier->end() && found->second.origin == CellOrigin::DynamicSpill)
                if (auto position = sheet_position(workbook, found->second.anchor.sheet_id))
                    reach(FormulaKey{*position, found->second.anchor.row, found->second.anchor.column});
        }
        auto position = sheet_position(workbook, cell.sheet_id);
        if (!position)
            continue;
        const FormulaKey key{*position, cell.row, cell.column};
        // Readers of the cell, its spill anchor or its formula text.
        auto readers = std::lower_bound(reverse.cell_readers.begin(), reverse.cell_readers.end(),
            std::pair{key, FormulaKey{}});
        for (; readers != reverse.cell_readers.end() && readers->first == key; ++readers)
            reach(readers->second);
        // Readers of an area holding it, and a recorded spill range holding it.
        reverse.for_each_area_reader(key.sheet, key.row, key.column, reach);
    }
    if (results != nullptr)
        reach_blocked_spills(workbook, state.reverse.dynamic_formulas, *results, changed, reach);
    // Every dependent of those, through the stored precedents.
    while (!stack.empty()) {
        const std::uint32_t position = stack.back();
        stack.pop_back();
        for (const std::uint32_t dependent : reverse.dependents_of(position))
            reach_position(dependent);
    }
    std::vector<ResultKey> cells;
    cells.reserve(dirty.size());
    for (const FormulaKey& key : dirty) {
        if (key.sheet >= workbook.sheets.size() || key.row < 1 || key.row > max_sheet_rows || key.column < 1
            || key.column > max_sheet_columns)
            continue;
        cells.push_back(ResultKey{workbook.sheets[static_cast<std::size_t>(key.sheet)].id, key.row, key.column});
    }
    dirty = {};
    return ResultKeySet(std::move(cells));
}

bool changes_recorded_spill_range(const workbook::WorkbookModel& workbook, const IncrementalState& state,
    const std::vector<ResultKey>& changed, const CellResults* results)
{
    const std::vector<ReverseDependencyIndex::AreaRead>& recorded = state.reverse.recorded_spill_ranges;
    if (recorded.empty() || changed.empty())
        return false;
    const std::vector<FormulaKey>& cut = state.cut_spill_anchors;
    // Of an anchor whose range stands whole: only while it has no value do
    // its readers' kept precedents decide a code (blocked behind it).
    auto unavailable = [&](const FormulaKey& anchor) {
        if (results == nullptr || anchor.sheet >= workbook.sheets.size())
            return true;
        auto found = results->find(ResultKey{workbook.sheets[static_cast<std::size_t>(anchor.sheet)].id, anchor.row,
            anchor.column});
        return found != results->end() && std::holds_alternative<CalculationIssue>(found->second);
    };
    const ReverseDependencyIndex& reverse = state.readers();
    for (const ResultKey& cell : changed) {
        auto position = sheet_position(workbook, cell.sheet_id);
        if (!position)
            continue;
        bool inside = false;
        // The recorded ranges are among the area reads, listed by anchor.
        reverse.for_each_area_reader(*position, cell.row, cell.column, [&](const FormulaKey& reader) {
            if (inside || (reader.sheet == *position && reader.row == cell.row && reader.column == cell.column))
                return;
            auto found = std::lower_bound(recorded.begin(), recorded.end(), reader,
                [](const ReverseDependencyIndex::AreaRead& read, const FormulaKey& key) { return read.reader < key; });
            if (found == recorded.end() || !(found->reader == reader))
                return;
            if (!std::binary_search(cut.begin(), cut.end(), reader) && !unavailable(reader))
                return;
            for (; found != recorded.end() && found->reader == reader && !inside; ++found)
                inside = detail::area_holds(found->area, *position, cell.row, cell.column);
        });
        if (inside)
            return true;
    }
    return false;
}

} // namespace brindlex::calculation
