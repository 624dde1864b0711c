// The rows a sheet hides, and those of them hidden by hand, as normal spans.
#include "brindlex/workbook/sheet.h"

#include <algorithm>

namespace brindlex::workbook {

namespace {

// Only the last span is looked at, so rows added in ascending order come out normal: 3, 4, 5, 9
// give 3..5 and 9..9. Adding 4 after that pushes a separate 4..4, left for normalize_row_spans to
// join.
void add_row_span(std::vector<RowSpan>& spans, std::uint32_t row)
{
    if (!spans.empty() && row >= spans.back().first && row <= spans.back().last + 1) {
        spans.back().last = std::max(spans.back().last, row);
        return;
    }
    spans.push_back(RowSpan{row, row});
}

void normalize_row_spans(std::vector<RowSpan>& spans)
{
    auto before = [](const RowSpan& left, const RowSpan& right) { return left.first < right.first; };
    if (!std::ranges::is_sorted(spans, before))
        std::ranges::sort(spans, before);
    // Spans are joined in place: `kept` never passes the span being read, so no unread span is
    // overwritten.
    std::size_t kept = 0;
    for (const RowSpan& span : spans) {
        // The sum is taken in 64 bits so that a last row at the 32-bit maximum does not wrap to 0.
        if (kept != 0 && span.first <= std::uint64_t{spans[kept - 1].last} + 1)
            spans[kept - 1].last = std::max(spans[kept - 1].last, span.last);
        else
            spans[kept++] = span;
    }
    spans.resize(kept);
}

} // namespace

void hide_row(Sheet& sheet, std::uint32_t row)
{
    add_row_span(sheet.hidden_rows, row);
}

void hide_row_by_hand(Sheet& sheet, std::uint32_t row)
{
    add_row_span(sheet.hidden_rows, row);
    add_row_span(sheet.rows_hidden_by_hand, row);
}

// Needed before is_row_hidden when rows were added out of order, since its binary search relies on
// ascending, disjoint spans.
void normalize_hidden_rows(Sheet& sheet)
{
    normalize_row_spans(sheet.hidden_rows);
    normalize_row_spans(sheet.rows_hidden_by_hand);
}

bool is_row_hidden(const Sheet& sheet, std::uint32_t row)
{
    auto span = std::ranges::lower_bound(sheet.hidden_rows, row, {}, &RowSpan::last);
    return span != sheet.hidden_rows.end() && span->first <= row;
}

bool has_filtering_auto_filter(const Sheet& sheet)
{
    // filter_range is kept only while the sheet's own filter has a column.
    return sheet.filter_range.has_value() || std::ranges::any_of(sheet.tables, [](const Table& table) {
        // A table's filter without filter columns does not count.
        return table.auto_filter && !table.auto_filter->filter_columns.empty();
    });
}

} // namespace brindlex::workbook
