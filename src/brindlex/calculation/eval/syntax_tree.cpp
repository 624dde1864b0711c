// Accessors of the syntax tree and the literal nodes made during evaluation.
#include "brindlex/calculation/eval/syntax_tree.h"

#include "brindlex/calculation/eval/detail/plain_cell.h"

#include <cassert>

namespace brindlex::calculation {

namespace {

const Expression unreachable_node{};

} // namespace

std::string_view text_of(const SyntaxNode& node)
{
    if (auto* text = node.get_if<Expression::Text>())
        return text->text;
    if (auto* name = node.get_if<Expression::Name>())
        return name->name;
    if (auto* function = node.get_if<Expression::FunctionReference>())
        return function->name;
    if (auto* call = node.get_if<Expression::FunctionCall>())
        return call->name;
    if (auto* qualified = node.get_if<Expression::QualifiedName>())
        return qualified->name;
    return {};
}


ReferenceSyntax reference_of(const SyntaxNode& node) { return reference_of(node, ReferenceOffset{}); }

// One visit of the reference, with the offset applied as each part is read:
// a shared tree's moved reference costs what the formula's own parse does.
ReferenceSyntax reference_of(const SyntaxNode& node, ReferenceOffset offset)
{
    ReferenceSyntax syntax;
    const auto* reference = node.get_if<Expression::Reference>();
    assert(reference != nullptr && "reference_of needs a Reference node");
    if (reference->prefix) {
        syntax.first_sheet = reference->prefix->sheet;
        syntax.last_sheet = reference->prefix->last_sheet;
    }
    auto row = [&](std::uint32_t value, bool absolute) {
        return moved_reference_part(value, absolute, offset.rows, max_sheet_rows);
    };
    auto column = [&](std::uint32_t value, bool absolute) {
        return moved_reference_part(value, absolute, offset.columns, max_sheet_columns);
    };
    std::visit(
        [&](const auto& form) {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, SingleCell>) {
                syntax.first_row = syntax.last_row = row(form.cell.row, form.cell.row_absolute);
                syntax.first_column = syntax.last_column = column(form.cell.column, form.cell.column_absolute);
            } else if constexpr (std::is_same_v<Form, CellArea>) {
                syntax.first_row = row(form.first.row, form.first.row_absolute);
                syntax.first_column = column(form.first.column, form.first.column_absolute);
                syntax.last_row = row(form.last.row, form.last.row_absolute);
                syntax.last_column = column(form.last.column, form.last.column_absolute);
            } else if constexpr (std::is_same_v<Form, WholeColumns>) {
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

bool plain_cell_of(const SyntaxNode& node, ReferenceOffset offset, std::uint32_t& row, std::uint32_t& column)
{
    const auto* reference = node.get_if<Expression::Reference>();
    if (reference == nullptr || reference->prefix)
        return false;
    const auto* single = std::get_if<SingleCell>(&reference->reference);
    if (single == nullptr)
        return false;
    row = moved_reference_part(single->cell.row, single->cell.row_absolute, offset.rows, max_sheet_rows);
    column = moved_reference_part(single->cell.column, single->cell.column_absolute, offset.columns,
        max_sheet_columns);
    return true;
}

const SyntaxNode& operand_of(const SyntaxNode& node)
{
    if (auto* paren = node.get_if<Expression::Parenthesized>())
        return *paren->operand;
    if (auto* spill = node.get_if<Expression::Spill>())
        return *spill->operand;
    if (auto* at = node.get_if<Expression::ImplicitIntersection>())
        return *at->operand;
    if (auto* unary = node.get_if<Expression::Unary>())
        return *unary->operand;
    assert(false && "operand_of needs a node with one operand");
    return unreachable_node;
}

const SyntaxNode& left_of(const SyntaxNode& node)
{
    if (auto* binary = node.get_if<Expression::Binary>())
        return *binary->left;
    if (auto* range = node.get_if<Expression::Range>())
        return *range->left;
    if (auto* united = node.get_if<Expression::Union>())
        return *united->left;
    if (auto* intersection = node.get_if<Expression::Intersection>())
        return *intersection->left;
    assert(false && "left_of needs a node with two operands");
    return unreachable_node;
}

const SyntaxNode& right_of(const SyntaxNode& node)
{
    if (auto* binary = node.get_if<Expression::Binary>())
        return *binary->right;
    if (auto* range = node.get_if<Expression::Range>())
        return *range->right;
    if (auto* united = node.get_if<Expression::Union>())
        return *united->right;
    if (auto* intersection = node.get_if<Expression::Intersection>())
        return *intersection->right;
    assert(false && "right_of needs a node with two operands");
    return unreachable_node;
}

ArgumentList arguments_of(const SyntaxNode& node)
{
    if (auto* call = node.get_if<Expression::FunctionCall>())
        return call->arguments;
    if (auto* apply = node.get_if<Expression::Apply>())
        return apply->arguments;
    return {};
}

SyntaxNode number_node(double value, std::optional<Decimal> exact)
{
    return Expression{Expression::Variant(Expression::Number{value, exact})};
}

SyntaxNode text_node(std::string_view text)
{
    return Expression{Expression::Variant(Expression::Text{std::string(text)})};
}

SyntaxNode boolean_node(bool value)
{
    return Expression{Expression::Variant(Expression::Boolean{value})};
}

SyntaxNode error_node(FormulaError error)
{
    return Expression{Expression::Variant(Expression::Error{error})};
}

SyntaxNode empty_argument_node()
{
    return Expression{};
}

} // namespace brindlex::calculation
