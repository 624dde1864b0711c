// The references of a remembered tree, resolved once so that a replay only
// moves their rows and columns.
#include "brindlex/calculation/recalculation/detail/tree_memo.h"

#include "brindlex/calculation/eval/evaluator.h"

#include <type_traits>
#include <variant>

namespace brindlex::calculation {

// The reference is resolved against `sheet` once, and only the sheet span is kept from that. The
// corners come from the syntax form itself, since only the form says which parts are absolute.
// Nullopt when the area does not resolve. `node` must hold an Expression::Reference, whose payload
// the visit reads directly.
std::optional<MovableReference> movable_reference(const FormulaAnalysis& analysis, std::uint64_t sheet,
    const Expression& node)
{
    auto area = resolve_reference_area(analysis.context.snapshot, sheet, reference_of(node));
    if (!area)
        return std::nullopt;
    MovableReference movable;
    movable.span = area->span;
    // One corner as written: $B3 gives a fixed column and a free row, B$3 the reverse.
    auto cell = [](const CellRef& part, std::uint32_t& row, bool& row_fixed, std::uint32_t& column,
                    bool& column_fixed) {
        row = part.row;
        row_fixed = part.row_absolute;
        column = part.column;
        column_fixed = part.column_absolute;
    };
    std::visit(
        [&](const auto& form) {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, SingleCell>) {
                // A single cell fills both corners with the same flags, so both ends move alike
                // and it stays one cell.
                cell(form.cell, movable.first_row, movable.first_row_fixed, movable.first_column,
                    movable.first_column_fixed);
                cell(form.cell, movable.last_row, movable.last_row_fixed, movable.last_column,
                    movable.last_column_fixed);
            } else if constexpr (std::is_same_v<Form, CellArea>) {
                // Each corner keeps its own flags: in A$1:A5 the first row is fixed and the last
                // is free, so two rows further down it reads A$1:A7.
                cell(form.first, movable.first_row, movable.first_row_fixed, movable.first_column,
                    movable.first_column_fixed);
                cell(form.last, movable.last_row, movable.last_row_fixed, movable.last_column,
                    movable.last_column_fixed);
            } else if constexpr (std::is_same_v<Form, WholeColumns>) {
                // The row fields stay as initialised; this flag tells a reader not to take them as
                // bounds.
                movable.whole_columns = true;
                movable.first_column = form.first.column;
                movable.first_column_fixed = form.first.absolute;
                movable.last_column = form.last.column;
                movable.last_column_fixed = form.last.absolute;
            } else {
                movable.whole_rows = true;
                movable.first_row = form.first.row;
                movable.first_row_fixed = form.first.absolute;
                movable.last_row = form.last.row;
                movable.last_row_fixed = form.last.absolute;
            }
        },
        node.get_if<Expression::Reference>()->reference);
    return movable;
}

} // namespace brindlex::calculation
