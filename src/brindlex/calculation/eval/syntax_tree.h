// The syntax tree as the evaluator reads it: the parser's Expression seen
// through a node kind and accessors, so the evaluator does not depend on the
// tree's storage.
#pragma once

#include "brindlex/calculation/reference_resolution/reference_area.h"
#include "brindlex/calculation/syntax/decimal.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/calculation/syntax/formula_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

using SyntaxNode = Expression;



using ArgumentList = std::span<const SyntaxNode>;

[[nodiscard]] inline ExpressionKind node_kind(const SyntaxNode& node) { return node.kind(); }
[[nodiscard]] inline double number_of(const SyntaxNode& node) { return node.get_if<Expression::Number>()->value; }
[[nodiscard]] inline std::optional<Decimal> exact_of(const SyntaxNode& node)
{
    return node.get_if<Expression::Number>()->exact.get();
}
/// The text of a text literal, a name, a function name or a call.
[[nodiscard]] std::string_view text_of(const SyntaxNode& node);
[[nodiscard]] inline bool boolean_of(const SyntaxNode& node) { return node.get_if<Expression::Boolean>()->value; }
[[nodiscard]] inline FormulaError error_of(const SyntaxNode& node) { return node.get_if<Expression::Error>()->error; }
[[nodiscard]] inline UnaryOperator unary_of(const SyntaxNode& node) { return node.get_if<Expression::Unary>()->op; }
[[nodiscard]] inline BinaryOperator binary_of(const SyntaxNode& node) { return node.get_if<Expression::Binary>()->op; }
[[nodiscard]] ReferenceSyntax reference_of(const SyntaxNode& node);
/// A relative row or column moved by `by`; off the grid it becomes 0 or one
/// past the last, which resolution refuses with #REF!.
[[nodiscard]] inline std::uint32_t moved_reference_part(std::uint32_t value, bool absolute, std::int32_t by,
    std::uint32_t last)
{
    if (absolute || by == 0)
        return value;
    const std::int64_t moved = std::int64_t{value} + by;
    if (moved < 1)
        return 0;
    return moved > std::int64_t{last} ? last + 1 : static_cast<std::uint32_t>(moved);
}
/// The reference with its relative parts moved by `offset`; a part moved off
/// the grid becomes a row or column that resolves to #REF!.
[[nodiscard]] ReferenceSyntax reference_of(const SyntaxNode& node, ReferenceOffset offset);
/// The table reference of a StructuredReference node.
[[nodiscard]] inline const StructuredReference& structured_of(const SyntaxNode& node)
{
    return *node.get_if<Expression::StructuredReference>()->reference;
}
/// The one operand of Parenthesized, SpillReference, ImplicitIntersection and Unary.
[[nodiscard]] const SyntaxNode& operand_of(const SyntaxNode& node);
/// The operands of Union, Intersection, Range and Binary.
[[nodiscard]] const SyntaxNode& left_of(const SyntaxNode& node);
[[nodiscard]] const SyntaxNode& right_of(const SyntaxNode& node);
/// The catalog row of a Call node, resolved when the node was made; null for
/// a name the catalog does not have and for every other node.
[[nodiscard]] inline const FunctionDescriptor* function_of(const SyntaxNode& node)
{
    const auto* call = node.get_if<Expression::FunctionCall>();
    return call != nullptr ? call->function : nullptr;
}
[[nodiscard]] inline const SyntaxNode& callee_of(const SyntaxNode& node) { return *node.get_if<Expression::Apply>()->callee; }
/// The arguments of a Call or CallResult.
[[nodiscard]] ArgumentList arguments_of(const SyntaxNode& node);
[[nodiscard]] inline std::size_t row_count_of(const SyntaxNode& node) { return node.get_if<Expression::Array>()->rows.size(); }
[[nodiscard]] inline std::span<const SyntaxNode> row_of(const SyntaxNode& node, std::size_t row)
{
    return node.get_if<Expression::Array>()->rows[row];
}

/// A deep copy, shared read-only (LAMBDA closures keep their body this way).
[[nodiscard]] inline std::shared_ptr<const SyntaxNode> share_copy(const SyntaxNode& node)
{
    return std::make_shared<const SyntaxNode>(node);
}

/// Literal nodes built by argument binding and element-wise lifting.
[[nodiscard]] SyntaxNode number_node(double value, std::optional<Decimal> exact);
[[nodiscard]] SyntaxNode text_node(std::string_view text);
[[nodiscard]] SyntaxNode boolean_node(bool value);
[[nodiscard]] SyntaxNode error_node(FormulaError error);
[[nodiscard]] SyntaxNode empty_argument_node();

/// The node inside any parentheses.
[[nodiscard]] inline const SyntaxNode& strip_parentheses(const SyntaxNode& node)
{
    const SyntaxNode* current = &node;
    while (node_kind(*current) == ExpressionKind::Parenthesized)
        current = &operand_of(*current);
    return *current;
}

[[nodiscard]] constexpr bool is_reference_kind(ExpressionKind kind)
{
    return kind == ExpressionKind::Reference || kind == ExpressionKind::StructuredReference || kind == ExpressionKind::Union
        || kind == ExpressionKind::Intersection || kind == ExpressionKind::Spill || kind == ExpressionKind::Range;
}

} // namespace brindlex::calculation
