// The formula columns of a sheet, kept under its formula cells' revision.
#include "brindlex/workbook/formula_columns.h"

#include <algorithm>

namespace brindlex::workbook {

namespace {

/// About how many cells a walk passes in the time of one store search.
constexpr std::size_t formula_columns_search_cost = 16;

/// Sorts the spans and joins those that meet or touch.
std::vector<ColumnSpan> joined_spans(std::vector<ColumnSpan> spans)
{
    // Sorting by first column alone is enough: the loop below sees a span only after those that
    // start before it, and the order of spans with an equal start does not change the joined
    // result.
    std::sort(spans.begin(), spans.end(), [](const ColumnSpan& a, const ColumnSpan& b) { return a.first < b.first; });
    std::vector<ColumnSpan> joined;
    for (const ColumnSpan& span : spans) {
        // Spans 2..4 and 5..7 become 2..7, since 5 <= 4 + 1, while 2..4 and 6..7 stay apart. The
        // larger last column is kept because a span may lie wholly inside the one before it.
        if (!joined.empty() && span.first <= joined.back().last + 1)
            joined.back().last = std::max(joined.back().last, span.last);
        else
            joined.push_back(span);
    }
    return joined;
}

FormulaColumns work_out_formula_columns(const Sheet& sheet)
{
    std::vector<ColumnSpan> fills;
    std::vector<bool> holds_formula;
    auto note = [&](const CellView& cell) {
        if (!cell.is_formula())
            return;
        const std::uint32_t column = cell.column();
        // The flags are indexed by column number, so the vector needs one element more than the
        // column; they grow only as far as the rightmost formula cell.
        if (column >= holds_formula.size())
            holds_formula.resize(std::size_t{column} + 1, false);
        holds_formula[column] = true;
        if (cell.formula_kind_is<NormalFormula>() || cell.formula_kind_is<SharedFormula>())
            return;
        if (cell.formula_kind_is<ArrayFormula>()) {
            const FormulaCell formula = cell.formula();
            const CellRange& range = std::get<ArrayFormula>(formula.kind).range;
            // The formula's own column is kept in the span even if its stored range does not reach
            // it: a formula in column 3 with a range over columns 5 to 7 gives 3..7.
            fills.push_back(ColumnSpan{std::min(column, range.start.column), std::max(column, range.end.column)});
            return;
        }
        fills.push_back(ColumnSpan{column, max_column});
    };
    // A search per formula cell, unless they are so many that one walk over every cell is cheaper.
    if (sheet.formula_cells.size() < sheet.cells.size() / formula_columns_search_cost) {
        // With 1600 stored cells the bound is 100, so 99 formula cells are searched for one by one
        // and 100 make the walk. Below 16 stored cells the bound is 0 and the walk is taken.
        sheet.formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
            if (auto cell = sheet.cells.find(row, column))
                note(*cell);
        });
    } else {
        sheet.cells.for_each(note);
    }
    FormulaColumns columns;
    columns.fills = joined_spans(std::move(fills));
    // Starting from the fills keeps columns that an array may reach but no formula stands in. A
    // fill of 3..5 with formulas in columns 2, 3 and 7 gives 2..5 and 7..7.
    std::vector<ColumnSpan> calculated = columns.fills;
    for (std::uint32_t column = 0; column < holds_formula.size(); ++column)
        if (holds_formula[column])
            calculated.push_back(ColumnSpan{column, column});
    columns.calculated = joined_spans(std::move(calculated));
    return columns;
}

/// The first span of the ascending spans whose last column is not before `column`.
std::vector<ColumnSpan>::const_iterator first_reaching(const std::vector<ColumnSpan>& spans, std::uint32_t column)
{
    // Binary search on the last columns works because the spans are ascending and disjoint, so
    // their last columns ascend too.
    return std::lower_bound(spans.begin(), spans.end(), column,
        [](const ColumnSpan& span, std::uint32_t wanted) { return span.last < wanted; });
}

} // namespace

bool FormulaColumns::may_fill(std::uint32_t column) const
{
    auto span = first_reaching(fills, column);
    // With fills 2..4 and 8..9, column 6 finds 8..9, which starts after it, so the answer is
    // false.
    return span != fills.end() && span->first <= column;
}

std::optional<ColumnSpan> FormulaColumns::calculated_within(std::uint32_t first, std::uint32_t last) const
{
    auto from = first_reaching(calculated, first);
    if (from == calculated.end() || from->first > last)
        return std::nullopt;
    // The span at `from` starts no later than `last`, so the search ends past it and std::prev has
    // a span to return. For spans 2..4, 8..9 and 15..20, asking for 3..10 gives 3..9, gap
    // included.
    auto after = std::upper_bound(from, calculated.end(), last,
        [](std::uint32_t wanted, const ColumnSpan& span) { return wanted < span.first; });
    return ColumnSpan{std::max(first, from->first), std::min(last, std::prev(after)->last)};
}

std::shared_ptr<const FormulaColumns> formula_columns(const Sheet& sheet)
{
    KeptColumns* kept = sheet.cells.kept_columns();
    // The revision is read before the columns are worked out, and the result is filed under that
    // same number.
    const std::uint64_t revision = sheet.cells.formula_revision();
    if (kept != nullptr)
        if (auto found = kept->find_of_formulas(revision))
            return std::static_pointer_cast<const FormulaColumns>(found);
    auto worked_out = std::make_shared<const FormulaColumns>(work_out_formula_columns(sheet));
    if (kept == nullptr)
        return worked_out;
    return std::static_pointer_cast<const FormulaColumns>(kept->keep_of_formulas(revision, std::move(worked_out)));
}

} // namespace brindlex::workbook
