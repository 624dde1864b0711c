// Child counts of syntax nodes and the accessors of the shared parsed formula.
#include "brindlex/calculation/syntax/expression.h"

namespace brindlex::calculation {

std::size_t expression_child_count(const Expression& expression)
{
    switch (expression.kind()) {
    case ExpressionKind::Number:
    case ExpressionKind::Text:
    case ExpressionKind::Boolean:
    case ExpressionKind::Error:
    case ExpressionKind::Reference:
    case ExpressionKind::StructuredReference:
    case ExpressionKind::ExternalReference:
    case ExpressionKind::QualifiedName:
    case ExpressionKind::Name:
    case ExpressionKind::FunctionReference:
    case ExpressionKind::MissingArgument: return 0;
    case ExpressionKind::Spill:
    case ExpressionKind::ImplicitIntersection:
    case ExpressionKind::Unary:
    case ExpressionKind::Parenthesized: return 1;
    case ExpressionKind::Union:
    case ExpressionKind::Intersection:
    case ExpressionKind::Range:
    case ExpressionKind::Binary: return 2;
    case ExpressionKind::FunctionCall: return std::get<Expression::FunctionCall>(expression.node).arguments.size();
    case ExpressionKind::Apply: return std::get<Expression::Apply>(expression.node).arguments.size() + 1;
    case ExpressionKind::Array: {
        std::size_t count = 0;
        for (const auto& row : std::get<Expression::Array>(expression.node).rows)
            count += row.size();
        return count;
    }
    }
    return 0;
}

Span SyntaxSpanNode::span() const
{
    return m_storage->nodes[m_index].span;
}

std::span<const SourcePart> SyntaxSpanNode::parts() const
{
    const auto& entry = m_storage->nodes[m_index];
    return m_storage->parts.subspan(entry.parts_begin, entry.parts_count);
}

std::size_t SyntaxSpanNode::child_count() const
{
    return m_storage->nodes[m_index].children_count;
}

SyntaxSpanNode SyntaxSpanNode::child(std::size_t index) const
{
    const auto& entry = m_storage->nodes[m_index];
    return SyntaxSpanNode(m_storage, m_storage->children[entry.children_begin + index]);
}

std::span<const Span> FormulaSourceMap::token_spans() const
{
    return m_storage->token_spans;
}

std::span<const Span> FormulaSourceMap::whitespace() const
{
    return m_storage->whitespace;
}

SyntaxSpanNode FormulaSourceMap::root() const
{
    return SyntaxSpanNode(m_storage, static_cast<std::uint32_t>(m_storage->nodes.size() - 1));
}

const Expression& ParsedFormula::expression() const
{
    return m_storage->expression;
}

Span ParsedFormula::span() const
{
    return m_storage->span;
}

std::string_view ParsedFormula::source() const
{
    return m_storage->source;
}

} // namespace brindlex::calculation
