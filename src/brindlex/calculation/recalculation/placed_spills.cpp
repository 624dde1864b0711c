// The spills a pass placed, and the questions asked of them.
#include "brindlex/calculation/recalculation/placed_spills.h"

#include "brindlex/calculation/recalculation/detail/pass_formulas.h"

#include <algorithm>
#include <variant>

namespace brindlex::calculation {

// Both bounds are inclusive, hence the + 1: rows 2 to 4 by columns 1 to 2 give 3 * 2 = 6. The
// first operands are widened to 64 bits so that the product is not formed in 32.
std::uint64_t area_cell_count(const SheetArea& area)
{
    return (std::uint64_t{area.last_row} - area.first_row + 1)
        * (std::uint64_t{area.last_column} - area.first_column + 1);
}

// Keeps four records in step: the anchor's range, the cell total of its sheet, the total over all
// sheets, and the column extents. Writing a range by another way would leave the totals wrong for
// the next replacement, which subtracts the old range's count.
void place_spill(FormulaAnalysis& analysis, FormulaKey anchor, const SheetArea& area)
{
    auto& totals = analysis.context.spill_cells_by_sheet;
    const auto sheet = static_cast<std::size_t>(anchor.sheet);
    if (totals.size() <= sheet)
        totals.resize(sheet + 1, 0);
    auto& spills = analysis.context.spill_ranges;
    // An anchor placed again gives back its old count before the new one is added: a spill going
    // from 6 cells to 2 changes a total of 6 to 6 - 6 + 2 = 2, not 8.
    if (auto earlier = spills.find(anchor); earlier != spills.end()) {
        totals[sheet] -= area_cell_count(earlier->second);
        analysis.context.spill_cells -= area_cell_count(earlier->second);
        earlier->second = area;
    } else {
        spills.emplace(anchor, area);
    }
    totals[sheet] += area_cell_count(area);
    analysis.context.spill_cells += area_cell_count(area);
    auto& extents = analysis.context.column_extents[static_cast<std::size_t>(anchor.sheet)];
    // Extents only grow here: a column already reaching row 10 stays at 10 when the spill ends at
    // row 7, and a smaller replacement does not lower what the earlier spill raised.
    for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
        auto& last = extents[column];
        last = std::max(last, area.last_row);
    }
}

namespace {

// Whether the area lies inside the spill range that the dynamic-array
// formula at the anchor records. Precedents are collected against the
// recorded ranges, so the readers of a placed cell outside it are not known
// as its formula's dependents. False for any other formula form.
bool inside_recorded_spill_range(const WorkbookSnapshot& snapshot, FormulaKey anchor, const SheetArea& area)
{
    // The shape is DynamicArray only when the key is the formula's own anchor, and its range is
    // empty when none is recorded, so both cases answer false.
    const FormulaShape shape = formula_shape(snapshot, anchor);
    if (shape.form != FormulaForm::DynamicArray || !shape.range)
        return false;
    const workbook::CellRange& recorded = *shape.range;
    return area.sheet() == anchor.sheet && area.first_row >= recorded.start.row && area.last_row <= recorded.end.row
        && area.first_column >= recorded.start.column && area.last_column <= recorded.end.column;
}

} // namespace

bool has_pass_placed_range(const FormulaAnalysis& analysis)
{
    return std::any_of(analysis.array_ranges.begin(), analysis.array_ranges.end(),
        [](const ArrayRange& range) { return range.placed_by_pass; });
}

std::vector<ArrayRange> pass_placed_ranges(const FormulaAnalysis& analysis)
{
    std::vector<ArrayRange> placed;
    for (const ArrayRange& range : analysis.array_ranges)
        if (range.placed_by_pass)
            placed.push_back(range);
    return placed;
}

std::vector<FormulaKey> cut_spill_anchors(const FormulaAnalysis& analysis)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    std::vector<FormulaKey> cut;
    // A cut shows as a mismatch: the analysis holds a single cell for the anchor while the formula
    // itself still records a larger range, such as one cell against rows 2 to 5.
    for (const ArrayRange& range : analysis.array_ranges) {
        if (range.placed_by_pass || range.area.first_row != range.area.last_row
            || range.area.first_column != range.area.last_column || range.anchor.sheet >= snapshot.sheets.size())
            continue;
        auto anchor = snapshot.sheets[static_cast<std::size_t>(range.anchor.sheet)].cells.find(range.anchor.row,
            range.anchor.column);
        if (!anchor || !anchor->is_formula())
            continue;
        // Held in a local because the pointer taken from its kind below must not outlive it.
        const workbook::FormulaCell formula = anchor->formula();
        const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&formula.kind);
        if (dynamic != nullptr && dynamic->range && dynamic->range->start != dynamic->range->end)
            cut.push_back(range.anchor);
    }
    // The order is needed by spill_left_recorded_range, which searches this list with a binary
    // search.
    std::sort(cut.begin(), cut.end());
    return cut;
}

template <CancellationToken Token>
std::optional<bool> spill_left_recorded_range(const FormulaAnalysis& analysis, std::span<const FormulaKey> cut_anchors,
    const CalculatedCells& earlier, const FormulaKeySet& dirty, const Token& token)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    // For a cut anchor, lying within the recorded range is not enough: only a single-cell area
    // counts as inside, as its other cells were not tied to the anchor.
    auto inside = [&](const FormulaKey& key, const SheetArea& area) {
        if (!inside_recorded_spill_range(snapshot, key, area))
            return false;
        return area.is_single_cell() || !std::binary_search(cut_anchors.begin(), cut_anchors.end(), key);
    };
    for (const FormulaKey& key : dirty) {
        if (token.is_cancelled())
            return std::nullopt;
        // The sheet is indexed directly, so each dirty key must hold a sheet position of this
        // snapshot.
        const workbook::Sheet& sheet = snapshot.sheets[static_cast<std::size_t>(key.sheet)];
        auto view = sheet.cells.find(key.row, key.column);
        if (!view || !view->is_formula() || !view->formula_kind_is<workbook::DynamicArrayFormula>())
            continue;
        if (auto placed = analysis.spill_ranges().find(key);
            placed != analysis.spill_ranges().end() && !inside(key, placed->second))
            return true;
        // Earlier results are keyed by sheet id rather than position, so the key is translated
        // before the lookup.
        const ResultKey anchor{sheet.id, key.row, key.column};
        auto before = earlier.find(anchor);
        // Only an entry that is its own spill's anchor tells of this formula's earlier spill; a
        // cell covered by another anchor's spill is passed over.
        if (before == earlier.end() || before->second.origin != CellOrigin::DynamicSpill
            || !(before->second.anchor == anchor))
            continue;
        const workbook::CellRange& range = before->second.range;
        // The earlier range is tested too, since a spill that shrank from rows 2 to 8 back into a
        // recorded 2 to 5 leaves readers of rows 6 to 8 with old values.
        if (!inside(key,
                SheetArea::single_sheet(key.sheet, range.start.row, range.start.column, range.end.row,
                    range.end.column)))
            return true;
    }
    return false;
}

// The template's body is visible only in this source file, so each token type callers use has to
// be instantiated here or the link fails.
#define BX_INSTANTIATE_PLACED_SPILLS(Token)                                                                            \
    template std::optional<bool> spill_left_recorded_range(const FormulaAnalysis&, std::span<const FormulaKey>,       \
        const CalculatedCells&, const FormulaKeySet&, const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_INSTANTIATE_PLACED_SPILLS)
#undef BX_INSTANTIATE_PLACED_SPILLS

} // namespace brindlex::calculation
