// The syntax tree read through a node kind and accessors, so its readers (the
// evaluator, the analyses) do not depend on the tree's storage.
#pragma once

#include "brindlex/calculation/syntax/decimal.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/calculation/syntax/formula_error.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace brindlex::calculation {

using ArgumentList = std::span<const Expression>;

[[nodiscard]] inline ExpressionKind node_kind(const Expression& node) { return node.kind(); }
[[nodiscard]] inline double number_of(const Expression& node) { return node.get_if<Expression::Number>()->value; }
[[nodiscard]] inline std::optional<Decimal> exact_of(const Expression& node)
{
    return node.get_if<Expression::Number>()->exact.get();
}
/// The text of a text literal, a name, a function name or a call.
[[nodiscard]] std::string_view text_of(const Expression& node);
[[nodiscard]] inline bool boolean_of(const Expression& node) { return node.get_if<Expression::Boolean>()->value; }
[[nodiscard]] inline FormulaError error_of(const Expression& node) { return node.get_if<Expression::Error>()->error; }
[[nodiscard]] inline UnaryOperator unary_of(const Expression& node) { return node.get_if<Expression::Unary>()->op; }
[[nodiscard]] inline BinaryOperator binary_of(const Expression& node) { return node.get_if<Expression::Binary>()->op; }
/// The table reference of a StructuredReference node.
[[nodiscard]] inline const StructuredReference& structured_of(const Expression& node)
{
    return *node.get_if<Expression::StructuredReference>()->reference;
}
/// The one operand of Parenthesized, SpillReference, ImplicitIntersection and Unary.
[[nodiscard]] const Expression& operand_of(const Expression& node);
/// The operands of Union, Intersection, Range and Binary.
[[nodiscard]] const Expression& left_of(const Expression& node);
[[nodiscard]] const Expression& right_of(const Expression& node);
/// The catalog row of a Call node, resolved when the node was made; null for
/// a name the catalog does not have and for every other node.
[[nodiscard]] inline const FunctionDescriptor* function_of(const Expression& node)
{
    const auto* call = node.get_if<Expression::FunctionCall>();
    return call != nullptr ? call->function : nullptr;
}
[[nodiscard]] inline const Expression& callee_of(const Expression& node) { return *node.get_if<Expression::Apply>()->callee; }
/// The arguments of a Call or CallResult.
[[nodiscard]] ArgumentList arguments_of(const Expression& node);
[[nodiscard]] inline std::size_t row_count_of(const Expression& node) { return node.get_if<Expression::Array>()->rows.size(); }
[[nodiscard]] inline std::span<const Expression> row_of(const Expression& node, std::size_t row)
{
    return node.get_if<Expression::Array>()->rows[row];
}

/// The node inside any parentheses.
[[nodiscard]] inline const Expression& strip_parentheses(const Expression& node)
{
    const Expression* current = &node;
    while (const auto* parenthesized = current->get_if<Expression::Parenthesized>())
        current = parenthesized->operand.get();
    return *current;
}
[[nodiscard]] inline Expression& strip_parentheses(Expression& node)
{
    return const_cast<Expression&>(strip_parentheses(static_cast<const Expression&>(node)));
}

/// The node inside any parentheses and implicit intersections (@), which
/// neither change what a reference names.
[[nodiscard]] inline const Expression& strip_parentheses_and_intersections(const Expression& node)
{
    const Expression* current = &node;
    while (current->kind() == ExpressionKind::Parenthesized || current->kind() == ExpressionKind::ImplicitIntersection)
        current = &operand_of(*current);
    return *current;
}

/// Which nodes name_of_parenthesized reads a name from.
enum class ParenthesizedName : bool { FunctionReference, NameOrFunctionReference };

/// The text of a FunctionReference node (and for NameOrFunctionReference of a
/// Name node too) seen through parentheses; none for every other node.
[[nodiscard]] std::optional<std::string_view> name_of_parenthesized(const Expression& node,
    ParenthesizedName accepted = ParenthesizedName::FunctionReference);

/// The questions the evaluator and the analyses ask of a node kind.
struct NodeClass {
    bool literal = false;         // written as a literal, so one value whatever the evaluation around it
    bool reference = false;       // evaluates to a reference: A1, T[C], A1:B2, A1 B1, (A1,B1), A1#
    bool may_yield_array = false; // may evaluate to an array value (seen through parentheses)
};

/// One row per kind, so that a new kind is classed in one place.
[[nodiscard]] constexpr NodeClass node_class(ExpressionKind kind)
{
    switch (kind) {
    case ExpressionKind::Number: return {.literal = true};
    case ExpressionKind::Text: return {.literal = true};
    case ExpressionKind::Boolean: return {.literal = true};
    case ExpressionKind::Error: return {.literal = true};
    case ExpressionKind::Reference: return {.reference = true};
    case ExpressionKind::StructuredReference: return {.reference = true};
    case ExpressionKind::Union: return {.reference = true};
    case ExpressionKind::Intersection: return {.reference = true};
    case ExpressionKind::Spill: return {.reference = true};
    case ExpressionKind::ExternalReference: return {};
    case ExpressionKind::QualifiedName: return {};
    case ExpressionKind::Range: return {.reference = true};
    case ExpressionKind::Name: return {.may_yield_array = true};
    case ExpressionKind::FunctionReference: return {};
    case ExpressionKind::FunctionCall: return {.may_yield_array = true};
    case ExpressionKind::Apply: return {.may_yield_array = true};
    case ExpressionKind::ImplicitIntersection: return {.may_yield_array = true};
    case ExpressionKind::Unary: return {.may_yield_array = true};
    case ExpressionKind::Binary: return {.may_yield_array = true};
    case ExpressionKind::Parenthesized: return {}; // asked of what it holds
    case ExpressionKind::Array: return {.may_yield_array = true};
    case ExpressionKind::MissingArgument: return {.literal = true};
    }
    return {};
}

[[nodiscard]] constexpr bool is_literal_kind(ExpressionKind kind) { return node_class(kind).literal; }

[[nodiscard]] constexpr bool is_reference_kind(ExpressionKind kind) { return node_class(kind).reference; }

} // namespace brindlex::calculation
