// Resolution of written A1 references and the bounding box of the ":" operator.
#include "brindlex/calculation/reference_resolution/reference_area.h"

#include <algorithm>
#include <cassert>
#include <type_traits>
#include <variant>

namespace brindlex::calculation {

namespace {

// Turns a reference node into plain corners and sheet names, resolves those to an area on sheet
// positions, and joins two resolved operands into one bounding box. reference_of copies what the
// node writes, moving relative parts by the offset without judging them; a part that left the grid
// is refused later, when resolve_reference_area passes the corners to reference_rectangle.
// range_between_references works on areas already resolved, so it needs no workbook.
bool all_single_sheet_on(const AreaList& areas, std::uint64_t sheet)
{
    return std::all_of(areas.begin(), areas.end(),
        [sheet](const ReferenceArea& area) { return area.is_single_sheet() && area.sheet() == sheet; });
}

} // namespace

std::expected<ReferenceArea, FormulaError> resolve_reference_area(const workbook::WorkbookModel* snapshot,
    std::uint64_t current_sheet, const ReferenceSyntax& reference)
{
    SheetSpan span{current_sheet, current_sheet, false};
    // A sheet name holding "[" is a reference into another workbook.
    auto bracketed = [](const std::optional<std::string>& sheet) {
        return sheet && sheet->find('[') != std::string::npos;
    };
    // Tested before the workbook is looked at, so a reference into another workbook gives
    // #UNSUPPORTED! even with a null snapshot.
    if (bracketed(reference.first_sheet) || bracketed(reference.last_sheet))
        return std::unexpected(FormulaError::Unsupported);
    // Only a named sheet needs the workbook; a reference without a prefix stays on the current
    // sheet and resolves with a null snapshot.
    if (reference.first_sheet) {
        if (snapshot == nullptr)
            return std::unexpected(FormulaError::Ref);
        auto first = workbook::sheet_index_by_name(*snapshot, *reference.first_sheet);
        if (!first)
            return std::unexpected(FormulaError::Ref);
        span = SheetSpan{*first, *first, false};
        if (reference.last_sheet) {
            auto last = workbook::sheet_index_by_name(*snapshot, *reference.last_sheet);
            if (!last)
                return std::unexpected(FormulaError::Ref);
            // The sheets may be named in either order: positions 4 and 2 give the span 2 to 4. The
            // span stays marked as a range even when both names are the same sheet, so the ":"
            // operator still refuses it.
            span = SheetSpan{std::min(*first, *last), std::max(*first, *last), true};
        }
    }
    return reference_rectangle(span, reference, reference.whole_columns, reference.whole_rows);
}

std::expected<ReferenceArea, FormulaError> range_between_references(const std::optional<AreaList>& left,
    const std::optional<AreaList>& right)
{
    // Each side is checked in full before the other, so a bad left side
    // decides even when the right one has no areas.
    for (const std::optional<AreaList>* side : {&left, &right}) {
        if (!*side)
            return std::unexpected(FormulaError::Ref);
        // The emptiness test has to come first, since front() on an empty list is undefined.
        if ((*side)->empty() || !all_single_sheet_on(**side, (*side)->front().sheet()))
            return std::unexpected(FormulaError::Value);
    }
    std::uint64_t sheet = left->front().sheet();
    if (right->front().sheet() != sheet)
        return std::unexpected(FormulaError::Value);
    // Starting from a real area gives the box its sheet span and corners to widen; its
    // whole_column mark is replaced after the loop.
    ReferenceArea bounds = left->front();
    bool whole_column_seen = false;
    for (const AreaList* side : {&*left, &*right}) {
        for (const ReferenceArea& area : *side) {
            bounds.first_row = std::min(bounds.first_row, area.first_row);
            bounds.first_column = std::min(bounds.first_column, area.first_column);
            bounds.last_row = std::max(bounds.last_row, area.last_row);
            bounds.last_column = std::max(bounds.last_column, area.last_column);
            whole_column_seen = whole_column_seen || area.whole_column;
        }
    }
    // The mark survives only if a side carried it and the box covers every row. G7:G1048576 is
    // marked, and joined with H1 it spans rows 1 to 1048576 and stays marked; joined with H9 it
    // starts at row 7 and loses the mark.
    bounds.whole_column = whole_column_seen && bounds.first_row == 1 && bounds.last_row == max_sheet_rows;
    return bounds;
}

ReferenceSyntax reference_of(const Expression& node) { return reference_of(node, ReferenceOffset{}); }

// One visit of the reference, with the offset applied as each part is read:
// a shared tree's moved reference costs what the formula's own parse does.
ReferenceSyntax reference_of(const Expression& node, ReferenceOffset offset)
{
    ReferenceSyntax syntax;
    const auto* reference = node.get_if<Expression::Reference>();
    assert(reference != nullptr && "reference_of needs a Reference node");
    if (reference->prefix) {
        syntax.first_sheet = reference->prefix->sheet;
        syntax.last_sheet = reference->prefix->last_sheet;
    }
    // Absolute parts stay put: B$3 moved by two rows and one column becomes C$3. Row 2 moved by -5
    // becomes 0, which resolves to #REF!, or row 1048573 when the offset wraps.
    auto row = [&](std::uint32_t value, bool absolute) {
        return moved_reference_part(value, absolute, offset.rows, max_sheet_rows, offset.wraps);
    };
    auto column = [&](std::uint32_t value, bool absolute) {
        return moved_reference_part(value, absolute, offset.columns, max_sheet_columns, offset.wraps);
    };
    std::visit(
        [&](const auto& form) {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, SingleCell>) {
                syntax.first_row = syntax.last_row = row(form.cell.row, form.cell.row_absolute);
                syntax.first_column = syntax.last_column = column(form.cell.column, form.cell.column_absolute);
            } else if constexpr (std::is_same_v<Form, CellArea>) {
                // The corners are kept as written, even in reverse: A5:A3 leaves first_row 5 and
                // last_row 3, and a move can reverse them when just one is absolute.
                // reference_rectangle puts them in order.
                syntax.first_row = row(form.first.row, form.first.row_absolute);
                syntax.first_column = column(form.first.column, form.first.column_absolute);
                syntax.last_row = row(form.last.row, form.last.row_absolute);
                syntax.last_column = column(form.last.column, form.last.column_absolute);
            } else if constexpr (std::is_same_v<Form, WholeColumns>) {
                // The rows are left unset here, as reference_rectangle replaces them with the full
                // height when this flag is set; whole rows do the same with the columns.
                syntax.whole_columns = true;
                syntax.first_column = column(form.first.column, form.first.absolute);
                syntax.last_column = column(form.last.column, form.last.absolute);
            } else {
                syntax.whole_rows = true;
                syntax.first_row = row(form.first.row, form.first.absolute);
                syntax.last_row = row(form.last.row, form.last.absolute);
            }
        },
        reference->reference);
    return syntax;
}

} // namespace brindlex::calculation
