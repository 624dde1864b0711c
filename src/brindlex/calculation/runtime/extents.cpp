// Spill-region lookups and the used extents of whole-column areas.
#include "brindlex/calculation/runtime/extents.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

// 2^32: the largest row or column count a spill is described with.
constexpr std::uint64_t max_spill_extent = std::uint64_t{1} << 32;

bool overlaps(std::uint32_t first_a, std::uint32_t last_a, std::uint32_t first_b, std::uint32_t last_b)
{
    // Sharing a single line is enough: 2..4 and 4..6 overlap because 2 <= 6 and 4 <= 4.
    return first_a <= last_b && first_b <= last_a;
}

// Names the axis whose last used line is wanted; the overlap test runs on the other axis.
enum class SpillAxis : bool { Rows, Columns };

// Both ends are inclusive, and whether they count rows or columns depends on the axis in use.
struct LineSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// The stored last row (or column) raised to the last one of every spill
// region of the sheet that crosses `across`, the columns (or rows) asked about.
std::uint32_t used_last_line(std::optional<std::uint32_t> stored_last, std::span<const SpillRegion> regions,
    std::uint64_t sheet, LineSpan across, SpillAxis axis)
{
    const bool rows = axis == SpillAxis::Rows;
    // With no stored cell the search starts from 0, so a result of 0 means that nothing is used.
    std::uint32_t last = stored_last.value_or(0);
    for (const SpillRegion& region : regions) {
        const workbook::CellRectangle& cells = region.rectangle;
        const LineSpan region_across = rows ? LineSpan{cells.first_column, cells.last_column}
                                            : LineSpan{cells.first_row, cells.last_row};
        if (region.sheet == sheet && overlaps(region_across.first, region_across.last, across.first, across.last))
            last = std::max(last, rows ? cells.last_row : cells.last_column);
    }
    return last;
}

} // namespace

std::optional<CellKey> spill_region_anchor(std::span<const SpillRegion> regions, CellKey key)
{
    for (const SpillRegion& region : regions) {
        if (region.sheet == key.sheet && region.rectangle.contains(key.row, key.column))
            return region.anchor;
    }
    return std::nullopt;
}

std::optional<ReferenceArea> anchored_area(CellKey anchor, std::uint64_t rows, std::uint64_t columns)
{
    // This check comes before the sums: sizes between 1 and 2^32 added to a 32-bit anchor cannot
    // wrap 64 bits, and a size of 0 never reaches the minus 1.
    if (rows < 1 || rows > max_spill_extent || columns < 1 || columns > max_spill_extent)
        return std::nullopt;
    // 32-bit arithmetic as the sheet grid uses; an overflow leaves the grid.
    std::uint64_t last_row = std::uint64_t{anchor.row} + rows - 1;
    // The last line is inclusive, hence the minus 1: an anchor in column 3 with 4 columns ends in
    // column 6.
    std::uint64_t last_column = std::uint64_t{anchor.column} + columns - 1;
    if (last_row > UINT32_MAX || last_column > UINT32_MAX || last_row > max_sheet_rows
        || last_column > max_sheet_columns)
        return std::nullopt;
    // The casts lose nothing after the check above. The final argument is true only when the area
    // runs from row 1 to the last row of the sheet.
    return ReferenceArea::single_sheet(anchor.sheet, anchor.row, anchor.column, static_cast<std::uint32_t>(last_row),
        static_cast<std::uint32_t>(last_column), anchor.row == 1 && last_row == max_sheet_rows);
}

std::uint32_t used_last_row(std::optional<std::uint32_t> stored_last_row, std::span<const SpillRegion> regions,
    std::uint64_t sheet, std::uint32_t first_column, std::uint32_t last_column)
{
    return used_last_line(stored_last_row, regions, sheet, {first_column, last_column}, SpillAxis::Rows);
}

std::uint32_t used_last_column(std::optional<std::uint32_t> stored_last_column, std::span<const SpillRegion> regions,
    std::uint64_t sheet, std::uint32_t first_row, std::uint32_t last_row)
{
    return used_last_line(stored_last_column, regions, sheet, {first_row, last_row}, SpillAxis::Columns);
}

std::uint32_t column_extent_last_row(const ColumnExtents& extents, std::span<const SpillRegion> regions,
    std::uint64_t sheet, std::uint32_t first_column, std::uint32_t last_column)
{
    std::uint32_t last = 0;
    // A sheet past the end of the extents has no stored rows, but its spill regions still count
    // below.
    if (sheet < extents.size()) {
        const auto& columns = extents[static_cast<std::size_t>(sheet)];
        // The map is ordered by column, so the walk starts at the first entry inside the range and
        // stops after its right edge. With entries 2 -> 5, 4 -> 9 and 7 -> 30, columns 3 to 6 read
        // only column 4 and give 9.
        for (auto it = columns.lower_bound(first_column); it != columns.end() && it->first <= last_column; ++it)
            last = std::max(last, it->second);
    }
    return used_last_row(last, regions, sheet, first_column, last_column);
}

WholeColumnExtent whole_column_extent(const ColumnExtents& extents, std::span<const SpillRegion> regions,
    std::span<const ReferenceArea> areas)
{
    WholeColumnExtent result;
    for (const ReferenceArea& area : areas) {
        if (!area.whole_column)
            continue;
        // Each whole-column area adds at least 1 below, so a row extent of 0 goes only with found
        // being false.
        result.found = true;
        // Sheets past the run's sheet list hold nothing: the span is clamped to it.
        std::uint64_t last_sheet = std::min<std::uint64_t>(area.span.last, extents.empty() ? area.span.first : extents.size() - 1);
        // The larger of the two ends keeps one pass even when the span starts past the clamp: with
        // 3 sheets and a span of 5 to 8, last_sheet is 2 and sheet 5 alone is visited.
        for (std::uint64_t sheet = area.span.first; sheet <= std::max(last_sheet, area.span.first); ++sheet) {
            std::uint32_t last = column_extent_last_row(extents, regions, sheet, area.first_column, area.last_column);
            // Cut to the area first, then raised to 1, so empty columns still give one row. For an
            // area ending at row 100, 0 becomes 1, 40 stays and 250 becomes 100.
            last = std::max<std::uint32_t>(std::min(last, area.last_row), 1);
            result.row_extent = std::max(result.row_extent, last);
        }
    }
    return result;
}

} // namespace brindlex::calculation
