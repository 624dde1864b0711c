// Literal nodes made during evaluation.
#include "brindlex/calculation/eval/syntax_tree.h"

namespace brindlex::calculation {

SyntaxNode number_node(double value, std::optional<Decimal> exact)
{
    SyntaxNode node;
    node.kind = NodeKind::NumberLiteral;
    node.number = value;
    node.exact = exact;
    return node;
}

SyntaxNode text_node(std::string_view text)
{
    SyntaxNode node;
    node.kind = NodeKind::TextLiteral;
    node.text = std::string(text);
    return node;
}

SyntaxNode boolean_node(bool value)
{
    SyntaxNode node;
    node.kind = NodeKind::BooleanLiteral;
    node.boolean = value;
    return node;
}

SyntaxNode error_node(FormulaError error)
{
    SyntaxNode node;
    node.kind = NodeKind::ErrorLiteral;
    node.error = error;
    return node;
}

SyntaxNode empty_argument_node()
{
    return SyntaxNode{};
}

} // namespace brindlex::calculation
