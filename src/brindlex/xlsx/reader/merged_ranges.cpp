// The overlap sweep keeps the active kept ranges (those still covering the
// candidate's start row) by start column: they never share a column, so one
// ordered lookup finds any overlap. O(n log n) for n declarations.
#include "brindlex/xlsx/reader/merged_ranges.h"

#include "brindlex/xlsx/reader/reference_text.h"

#include <algorithm>
#include <map>
#include <queue>

namespace brindlex::xlsx {
namespace {

// Reads merged-range declarations in two stages that share the caller's warning list. First
// read_merge_cell takes one declaration at a time, counts it, and appends it to the candidates if
// it names a proper multi-cell range. Once a sheet's candidates are collected, add_merged_range
// sorts them and drops those that overlap one already kept. A dropped declaration costs a warning
// and the read goes on; errors come from exceeding the merge limit or from a warning that cannot
// itself be built.
constexpr std::string_view invalid_code = "xlsx.merged_range.invalid";
constexpr std::string_view invalid_message = "merged range declaration is invalid and was dropped";
constexpr std::string_view single_cell_code = "xlsx.merged_range.single_cell";
constexpr std::string_view single_cell_message = "single-cell merged range carries no merge semantics and was dropped";
constexpr std::string_view overlap_code = "xlsx.merged_range.overlap";
constexpr std::string_view overlap_message = "merged range overlaps an earlier merged range and was dropped";

// Letters then digits (leading zeros accepted), within the sheet bounds.
std::optional<workbook::CellAddress> parse_merge_corner(std::string_view text)
{
    auto address = workbook::parse_a1_address(text);
    // The parser's own error is discarded, because every bad corner ends in the same invalid-range
    // warning.
    if (!address)
        return std::nullopt;
    return *address;
}

} // namespace

// Appends one warning reading "message: detail". The code, source id and finished text are each
// validated first, and a failure there is returned as an InvalidWorksheet error with load_warnings
// left unchanged.
std::expected<void, XlsxReadError> push_merged_range_warning(std::vector<workbook::Diagnostic>& load_warnings,
                                                             std::string_view code, std::string_view message,
                                                             std::string_view detail, workbook::SheetId sheet_id,
                                                             const PartReadContext& context)
{
    auto model_error = [&](const workbook::ValidationError& error) {
        return std::unexpected(part_validation_error(context, XlsxReadErrorCode::InvalidWorksheet, error));
    };
    auto diagnostic_code = workbook::new_diagnostic_code(code);
    if (!diagnostic_code)
        return model_error(diagnostic_code.error());
    auto source = workbook::new_source_id(context.source_id);
    if (!source)
        return model_error(source.error());
    std::string text(message);
    text += ": ";
    text += detail;
    auto diagnostic = workbook::new_diagnostic_owned(
        workbook::DiagnosticLocation{std::move(*source), sheet_id, std::nullopt}, std::move(*diagnostic_code),
        workbook::warning_level, std::move(text));
    if (!diagnostic)
        return model_error(diagnostic.error());
    load_warnings.push_back(std::move(*diagnostic));
    return {};
}

std::expected<void, XlsxReadError> read_merge_cell(std::optional<std::string_view> ref,
                                                   std::vector<workbook::CellRange>& candidates,
                                                   std::uint64_t& workbook_count, workbook::SheetId sheet_id,
                                                   std::vector<workbook::Diagnostic>& load_warnings,
                                                   const PartReadContext& context)
{
    // Counts before any check, so declarations later dropped also use up the limit. With a limit
    // of 3 the third call passes and the fourth fails. Saturating keeps the count from wrapping
    // back under the limit.
    workbook_count = saturating_add(workbook_count, 1);
    if (workbook_count > context.limits.max_merged_ranges)
        return std::unexpected(part_error(context, XlsxReadErrorCode::TooManyMergedRanges));
    if (!ref)
        return push_merged_range_warning(load_warnings, invalid_code, invalid_message, "missing ref attribute",
                                         sheet_id, context);
    std::string_view text = *ref;
    std::size_t colon = text.find(':');
    // Without a colon substr takes the whole text, so "B2" gives equal corners and ends as a
    // single-cell warning.
    std::optional<workbook::CellAddress> start = parse_merge_corner(text.substr(0, colon));
    std::optional<workbook::CellAddress> end = start;
    bool valid = start.has_value();
    if (colon != std::string_view::npos) {
        std::string_view rest = text.substr(colon + 1);
        end = parse_merge_corner(rest);
        // The order matters: start and end are dereferenced only once both are known to hold a
        // value. Reversed corners such as "C3:A1" are rejected, not swapped.
        valid = valid && end && rest.find(':') == std::string_view::npos && start->row <= end->row &&
                start->column <= end->column;
    }
    if (!valid)
        return push_merged_range_warning(load_warnings, invalid_code, invalid_message, text, sheet_id, context);
    if (*start == *end)
        return push_merged_range_warning(load_warnings, single_cell_code, single_cell_message, text, sheet_id,
                                         context);
    candidates.push_back(workbook::CellRange{*start, *end});
    return {};
}

std::expected<std::vector<workbook::CellRange>, XlsxReadError>
add_merged_range(std::vector<workbook::CellRange> candidates, workbook::SheetId sheet_id,
                 std::vector<workbook::Diagnostic>& load_warnings, const PartReadContext& context)
{
    // The sweep needs start rows that never decrease. It also means "earlier" in the overlap
    // warning is sheet position, not declaration order: B2:C3 wins over C3:D4 even if declared
    // after it.
    std::stable_sort(candidates.begin(), candidates.end(), [](const workbook::CellRange& a, const workbook::CellRange& b) {
        return std::tie(a.start.row, a.start.column, a.end.row, a.end.column) <
               std::tie(b.start.row, b.start.column, b.end.row, b.end.column);
    });
    std::map<std::uint32_t, std::uint32_t> active; // start column -> end column
    using Ending = std::pair<std::uint32_t, std::uint32_t>; // end row, start column
    // std::greater puts the smallest end row on top, so expired ranges are found without scanning.
    std::priority_queue<Ending, std::vector<Ending>, std::greater<>> endings;
    std::vector<workbook::CellRange> kept;
    for (const workbook::CellRange& candidate : candidates) {
        // Strictly less, since a range ending on row 5 still covers a candidate starting on row 5.
        while (!endings.empty() && endings.top().first < candidate.start.row) {
            active.erase(endings.top().second);
            endings.pop();
        }
        // Finds the active range with the last start column not past the candidate's end. Active
        // ranges are disjoint, so it also reaches furthest right of those. With A:B and D:F
        // active, candidate C:D finds D:F and overlaps, while C:C finds A:B, which stops short.
        auto after = active.upper_bound(candidate.end.column);
        if (after != active.begin() && std::prev(after)->second >= candidate.start.column) {
            BX_TRY(push_merged_range_warning(load_warnings, overlap_code, overlap_message,
                                             a1_text(candidate.start) + ":" + a1_text(candidate.end), sheet_id,
                                             context));
            // A dropped range never becomes active, so it blocks nothing: of A1:B2, B2:C3 and
            // C3:D4 only the middle one goes.
            continue;
        }
        // The start column is free here, as an active range holding it would have overlapped. Both
        // containers must gain the range together, because expiry erases by this key.
        active.emplace(candidate.start.column, candidate.end.column);
        endings.emplace(candidate.end.row, candidate.start.column);
        kept.push_back(candidate);
    }
    return kept;
}

} // namespace brindlex::xlsx
