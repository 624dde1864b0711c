// The array ranges of a snapshot, read from its cells or derived from an
// earlier snapshot's where only literals differ.
#include "brindlex/calculation/recalculation/array_ranges.h"

#include "brindlex/common/cancellation_countdown.h"

#include <algorithm>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace brindlex::calculation {

namespace {

/// The range an array formula or a recording dynamic-array formula owns.
std::optional<workbook::CellRange> owned_range(const workbook::FormulaCell& formula)
{
    if (const auto* array = std::get_if<workbook::ArrayFormula>(&formula.kind))
        return array->range;
    if (const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&formula.kind))
        return dynamic->range;
    return std::nullopt;
}

/// Appends one sheet's array ranges and fills its column extents (each
/// column's last stored row, for whole-column reads); says whether a
/// dynamic-array formula of it records no spill range. False when cancelled.
template <CancellationToken Token>
bool collect_sheet_array_ranges(const workbook::Sheet& sheet, std::size_t position,
    std::vector<ArrayRange>& array_ranges, std::map<std::uint32_t, std::uint32_t>& extents, bool& unrecorded_spill,
    const Token& token)
{
    // Indexed directly by column number, so a used range ending at column 5 gives slots 0 to 5. A
    // sheet with no last column gets slot 0 alone, which the copy at the end skips.
    std::vector<std::uint32_t> last_rows(sheet.used_range.last_column.value_or(0) + 1, 0);
    bool cancelled = false;
    sheet.cells.for_each([&](const workbook::CellView& cell) {
        // The callback cannot stop the walk, so the flag latches: once cancelled, each remaining
        // cell returns at once without polling the token again.
        if (cancelled || (cancelled = token.is_cancelled()))
            return;
        // Overwriting without a comparison keeps the last cell visited, so the walk must give a
        // column's cells in ascending row order. Columns beyond the used range have no slot and go
        // straight into the map.
        if (cell.column() < last_rows.size())
            last_rows[cell.column()] = cell.row();
        else
            extents[cell.column()] = cell.row();
        if (!cell.is_formula())
            return;
        const bool dynamic = cell.formula_kind_is<workbook::DynamicArrayFormula>();
        if (!dynamic && !cell.formula_kind_is<workbook::ArrayFormula>())
            return;
        const workbook::FormulaCell formula = cell.formula();
        // A dynamic-array formula without a range only sets the flag; owned_range then gives none
        // and the cell is left out below.
        if (dynamic && !std::get<workbook::DynamicArrayFormula>(formula.kind).range)
            unrecorded_spill = true;
        auto range = owned_range(formula);
        // A range is taken only from the cell at its start, so B2:B4 is recorded at B2 and nowhere
        // else. A range of one cell, such as B2:B2, is left out.
        if (!range || range->start != workbook::CellAddress{cell.row(), cell.column()} || range->end == range->start)
            return;
        array_ranges.push_back({FormulaKey{position, cell.row(), cell.column()},
            SheetArea::single_sheet(position, range->start.row, range->start.column, range->end.row,
                range->end.column),
            false});
    });
    // Ranges pushed before the cancellation stay in the vector, so a caller must discard it on
    // false, as both callers here do.
    if (cancelled)
        return false;
    // Row 0 marks a column with no stored cell, which gets no entry. Since emplace leaves an
    // existing entry as it is, the map must arrive empty for this sheet.
    for (std::uint32_t column = 1; column < last_rows.size(); ++column)
        if (last_rows[column] != 0)
            extents.emplace(column, last_rows[column]);
    return true;
}

} // namespace

template <CancellationToken Token>
std::optional<SnapshotArrayRanges> collect_snapshot_array_ranges(const WorkbookSnapshot& snapshot, const Token& token)
{
    std::vector<ArrayRange> array_ranges;
    ColumnExtents extents(snapshot.sheets.size());
    std::vector<bool> unrecorded(snapshot.sheets.size(), false);
    for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
        if (token.is_cancelled())
            return std::nullopt;
        // A separate bool is needed because an element of a vector of bool cannot bind to the bool
        // reference the helper takes.
        bool sheet_unrecorded = false;
        if (!collect_sheet_array_ranges(snapshot.sheets[position], position, array_ranges, extents[position],
                sheet_unrecorded, token))
            return std::nullopt;
        unrecorded[position] = sheet_unrecorded;
    }
    return SnapshotArrayRanges{std::move(array_ranges), std::move(extents), std::move(unrecorded)};
}

template <CancellationToken Token>
std::optional<SnapshotArrayRanges> derive_snapshot_array_ranges(const WorkbookSnapshot& snapshot,
    const KeptArrayRanges& kept, const Token& token)
{
    // Both pointers of the kept ranges are followed unchecked, so the caller must have set them.
    const WorkbookSnapshot& base = *kept.snapshot;
    const SnapshotArrayRanges& earlier = *kept.ranges;
    const std::size_t sheet_count = snapshot.sheets.size();
    // Sheets are paired by position, so with differing counts there is nothing reliable to compare
    // and everything is read from the cells.
    if (base.sheets.size() != sheet_count || earlier.column_extents.size() != sheet_count
        || earlier.unrecorded_spills.size() != sheet_count)
        return collect_snapshot_array_ranges(snapshot, token);
    std::vector<ArrayRange> array_ranges;
    array_ranges.reserve(earlier.array_ranges.size());
    ColumnExtents extents(sheet_count);
    std::vector<bool> unrecorded(sheet_count, false);
    auto kept_range = earlier.array_ranges.begin();
    for (std::size_t position = 0; position < sheet_count; ++position) {
        if (token.is_cancelled())
            return std::nullopt;
        const workbook::Sheet& sheet = snapshot.sheets[position];
        const workbook::Sheet& before = base.sheets[position];
        // The kept ranges run in sheet order: this sheet's are the next ones.
        const auto first_kept = kept_range;
        // The iterator moves past this sheet's ranges before it is known whether they will be
        // reused, so a sheet that is walked again still leaves the next sheet's ranges at the
        // front.
        while (kept_range != earlier.array_ranges.end() && kept_range->anchor.sheet == position)
            ++kept_range;
        // Literal edits add cells (raising their column's extent), change
        // them in place (no effect) or remove them (no effect below the
        // column's last row). A formula cell may own a range, and a removed
        // last row needs the column read again: both walk the sheet.
        bool walk = sheet.id != before.id;
        auto& sheet_extents = extents[position];
        if (!walk) {
            // The comparison starts from a copy of the earlier extents and adjusts it, leaving the
            // kept ranges untouched for other holders.
            sheet_extents = earlier.column_extents[position];
            const bool complete = sheet.cells.for_each_difference(
                before.cells,
                [&](const std::optional<workbook::CellView>& old, const std::optional<workbook::CellView>& fresh) {
                    if ((old && old->is_formula()) || (fresh && fresh->is_formula())) {
                        walk = true;
                    } else if (fresh && fresh->column() != 0) {
                        // A column seen for the first time starts at 0 and takes the new row. With
                        // a last row of 10, a cell added at row 12 raises it to 12, and one at row
                        // 7 leaves it at 10.
                        auto& last = sheet_extents[fresh->column()];
                        last = std::max(last, fresh->row());
                    } else if (!fresh) {
                        // With a last row of 10, removing row 7 changes nothing, but removing row
                        // 10 forces a walk, since the next stored row above is not known here. A
                        // column without an extent also forces one.
                        auto found = sheet_extents.find(old->column());
                        walk = found == sheet_extents.end() || found->second <= old->row();
                    }
                },
                [&] { return !walk && !token.is_cancelled(); });
            // The comparison stops early for two reasons: a needed walk, which goes on below, or a
            // cancellation, which ends the derivation.
            if (!complete && !walk)
                return std::nullopt;
        }
        if (walk) {
            // The comparison may have left copied or raised extents here, and the helper's emplace
            // would not replace them.
            sheet_extents.clear();
            bool sheet_unrecorded = false;
            if (!collect_sheet_array_ranges(sheet, position, array_ranges, sheet_extents, sheet_unrecorded, token))
                return std::nullopt;
            unrecorded[position] = sheet_unrecorded;
        } else {
            // Appending sheet by sheet keeps the result in sheet order, which a later derivation
            // from it relies on when it steps through the kept ranges.
            array_ranges.insert(array_ranges.end(), first_kept, kept_range);
            unrecorded[position] = earlier.unrecorded_spills[position];
        }
    }
    return SnapshotArrayRanges{std::move(array_ranges), std::move(extents), std::move(unrecorded)};
}

#define BX_INSTANTIATE_ARRAY_RANGES(Token)                                                                             \
    template std::optional<SnapshotArrayRanges> collect_snapshot_array_ranges(const WorkbookSnapshot&, const Token&);  \
    template std::optional<SnapshotArrayRanges> derive_snapshot_array_ranges(const WorkbookSnapshot&,                  \
        const KeptArrayRanges&, const Token&);
// The template bodies live in this source file, so they are instantiated here for each pass token;
// a caller using another token type would fail to link.
BX_FOR_EACH_PASS_TOKEN(BX_INSTANTIATE_ARRAY_RANGES)
#undef BX_INSTANTIATE_ARRAY_RANGES

} // namespace brindlex::calculation
