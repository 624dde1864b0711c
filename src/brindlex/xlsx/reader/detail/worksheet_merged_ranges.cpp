// Merged ranges: each declaration read with the lenient reference reader (a bad
// one only warns), then the overlaps found in one sweep down the rows, the
// range that starts first kept.
#include "brindlex/xlsx/reader/detail/worksheet_merged_ranges.h"

#include "brindlex/common/common.h"
#include "brindlex/xlsx/reader/detail/load_warning.h"
#include "brindlex/xlsx/reader/detail/worksheet_cell_reference.h"
#include "brindlex/xlsx/reader/detail/worksheet_formula.h"
#include "brindlex/xlsx/reader/worksheet_presentation.h"

#include <algorithm>
#include <map>
#include <queue>

namespace brindlex::xlsx {
namespace {

// Declarations pass through two stages that share the candidates vector: read_merge_cell judges
// each one on its own, and add_merged_range then settles the collected ones against each other.
// Only the count limit makes the read fail; other unusable declarations are dropped with a warning
// that carries the sheet's id. The second stage relies on the first having refused reversed
// ranges, because its sweep takes start as the top-left corner and end as the bottom-right one.
void push_merged_range_warning(std::vector<workbook::Diagnostic>& load_warnings, LoadWarning warning,
                               std::string_view detail, workbook::SheetId sheet_id, const PartReadContext& context)
{
    load_warnings.push_back(make_load_warning(warning, detail, context.source_id, sheet_id));
}

} // namespace

std::expected<void, XlsxReadError> read_merge_cell(std::optional<std::string_view> ref,
                                                   std::vector<workbook::CellRange>& candidates,
                                                   std::uint64_t& workbook_count, workbook::SheetId sheet_id,
                                                   std::vector<workbook::Diagnostic>& load_warnings,
                                                   const PartReadContext& context)
{
    // Counted before the declaration is judged, so a missing, malformed or single-cell one uses up
    // the limit too. The saturating add keeps the counter from wrapping to a small number that
    // would pass the check.
    workbook_count = saturating_add(workbook_count, 1);
    BX_TRY(check_part_limit(context, ReadLimit::max_merged_ranges, workbook_count));
    if (!ref) {
        push_merged_range_warning(load_warnings, LoadWarning::MergedRangeInvalid, "missing ref attribute",
                                  sheet_id, context);
        return {};
    }
    std::string_view text = *ref;
    std::size_t colon = text.find(':');
    std::optional<workbook::CellAddress> start;
    std::optional<workbook::CellAddress> end;
    // Without a colon the cell is both corners, so "B2" reaches the single-cell warning rather
    // than the invalid one. With a second colon, as in "A1:B2:C3", both corners stay empty and the
    // check below refuses the text.
    if (colon == std::string_view::npos) {
        start = parse_lenient_cell_address(text);
        end = start;
    } else if (text.find(':', colon + 1) == std::string_view::npos) {
        start = parse_lenient_cell_address(text.substr(0, colon));
        end = parse_lenient_cell_address(text.substr(colon + 1));
    }
    // Reversed corners are not swapped: "C3:A1" is dropped as invalid.
    if (!start || !end || start->row > end->row || start->column > end->column) {
        push_merged_range_warning(load_warnings, LoadWarning::MergedRangeInvalid, text, sheet_id, context);
        return {};
    }
    if (*start == *end) {
        push_merged_range_warning(load_warnings, LoadWarning::MergedRangeSingleCell, text, sheet_id,
                                  context);
        return {};
    }
    candidates.push_back(workbook::CellRange{*start, *end});
    return {};
}

std::vector<workbook::CellRange> add_merged_range(std::vector<workbook::CellRange>& candidates,
                                                  workbook::SheetId sheet_id,
                                                  std::vector<workbook::Diagnostic>& load_warnings,
                                                  const PartReadContext& context)
{
    // The start row must lead the key, since the sweep below expects candidates from top to
    // bottom.
    auto key = [](const workbook::CellRange& range) {
        return std::tuple(range.start.row, range.start.column, range.end.row, range.end.column);
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const workbook::CellRange& left, const workbook::CellRange& right) {
                         return key(left) < key(right);
                     });
    std::vector<workbook::CellRange> kept;
    // The column spans held here never overlap each other, which is what lets a single lookup
    // decide each candidate.
    std::map<std::uint32_t, std::uint32_t> active; // start column -> end column
    using HeapEntry = std::pair<std::uint32_t, std::uint32_t>; // end row, start column
    std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<>> expiring;
    for (const workbook::CellRange& candidate : candidates) {
        // The comparison is strict because a range ending in row 5 still shares that row with a
        // candidate starting in row 5. Start columns are unique among active ranges, so the erase
        // removes exactly the expired one.
        while (!expiring.empty() && expiring.top().first < candidate.start.row) {
            active.erase(expiring.top().second);
            expiring.pop();
        }
        // Only the last span starting at or before the candidate's end column can matter; spans
        // further left end before that one starts. With active spans 1-3 and 6-7, a candidate over
        // columns 3-5 finds 1-3 and is dropped because 3 >= 3, while one over 4-5 fits.
        auto after = active.upper_bound(candidate.end.column);
        if (after != active.begin() && std::prev(after)->second >= candidate.start.column) {
            push_merged_range_warning(load_warnings, LoadWarning::MergedRangeOverlap,
                                      workbook::a1_text(candidate.start) + ":" + workbook::a1_text(candidate.end), sheet_id, context);
            // A dropped range never becomes active, so it cannot cause a later candidate to be
            // dropped.
            continue;
        }
        active.emplace(candidate.start.column, candidate.end.column);
        expiring.emplace(candidate.end.row, candidate.start.column);
        kept.push_back(candidate);
    }
    return kept;
}

} // namespace brindlex::xlsx
