// The literal nodes made during evaluation and the evaluator's direct cell reads.
#include "brindlex/calculation/eval/syntax_tree.h"

#include "brindlex/calculation/eval/detail/plain_cell.h"

namespace brindlex::calculation {

// Recognises references that can be read directly as one cell, and builds the literal nodes that
// evaluation needs. The recogniser accepts only a single-cell reference without a prefix and
// writes row and column only when it returns true. The builders each return a new node that the
// caller owns.
bool plain_cell_of(const Expression& node, ReferenceOffset offset, std::uint32_t& row, std::uint32_t& column)
{
    const auto* reference = node.get_if<Expression::Reference>();
    if (reference == nullptr || reference->prefix)
        return false;
    const auto* single = std::get_if<SingleCell>(&reference->reference);
    if (single == nullptr)
        return false;
    // Row and column move separately, each with its own absolute flag and sheet limit, so a mixed
    // reference such as A$1 is handled per part.
    row = moved_reference_part(single->cell.row, single->cell.row_absolute, offset.rows, max_sheet_rows, offset.wraps);
    column = moved_reference_part(single->cell.column, single->cell.column_absolute, offset.columns,
        max_sheet_columns, offset.wraps);
    return true;
}

Expression number_node(double value, std::optional<Decimal> exact)
{
    return Expression{Expression::Variant(Expression::Number{value, exact})};
}

Expression text_node(std::string_view text)
{
    // The characters are copied, so the node may outlive the view it was made from.
    return Expression{Expression::Variant(Expression::Text{std::string(text)})};
}

Expression boolean_node(bool value)
{
    return Expression{Expression::Variant(Expression::Boolean{value})};
}

Expression error_node(FormulaError error)
{
    return Expression{Expression::Variant(Expression::Error{error})};
}

Expression empty_argument_node()
{
    return Expression{};
}

} // namespace brindlex::calculation
