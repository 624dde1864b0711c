// The one walk over a formula's syntax tree for every analysis: the child
// order, the LET, LAMBDA and MAP scopes and the only exhaustive switch over
// node kinds. An analysis derives from SyntaxWalker<Itself, Result> and
// overrides the hooks it needs; the rest walk the children in order.
#pragma once

#include "brindlex/calculation/syntax/expression.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace brindlex::calculation {

/// Calls `visit(child)` for each direct child in walk order (a pair's left
/// operand first, an apply's callee before its arguments, array elements row
/// by row) until one answers true; true when one did.
template <typename Visit>
bool for_each_child(const Expression& node, Visit&& visit)
{
    auto each = [&](std::span<const Expression> nodes) {
        for (const Expression& child : nodes)
            if (visit(child))
                return true;
        return false;
    };
    switch (node.kind()) {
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
    case ExpressionKind::MissingArgument: return false;
    case ExpressionKind::Union: {
        const auto& pair = *node.get_if<Expression::Union>();
        return visit(*pair.left) || visit(*pair.right);
    }
    case ExpressionKind::Intersection: {
        const auto& pair = *node.get_if<Expression::Intersection>();
        return visit(*pair.left) || visit(*pair.right);
    }
    case ExpressionKind::Range: {
        const auto& pair = *node.get_if<Expression::Range>();
        return visit(*pair.left) || visit(*pair.right);
    }
    case ExpressionKind::Binary: {
        const auto& pair = *node.get_if<Expression::Binary>();
        return visit(*pair.left) || visit(*pair.right);
    }
    case ExpressionKind::Spill: return visit(*node.get_if<Expression::Spill>()->operand);
    case ExpressionKind::ImplicitIntersection: return visit(*node.get_if<Expression::ImplicitIntersection>()->operand);
    case ExpressionKind::Unary: return visit(*node.get_if<Expression::Unary>()->operand);
    case ExpressionKind::Parenthesized: return visit(*node.get_if<Expression::Parenthesized>()->operand);
    case ExpressionKind::FunctionCall: return each(node.get_if<Expression::FunctionCall>()->arguments);
    case ExpressionKind::Apply: {
        const auto& apply = *node.get_if<Expression::Apply>();
        return visit(*apply.callee) || each(apply.arguments);
    }
    case ExpressionKind::Array:
        for (const auto& row : node.get_if<Expression::Array>()->rows)
            if (each(row))
                return true;
        return false;
    }
    return false;
}

/// Sibling results combine by the result type: a void walk visits every
/// child; a bool walk stops at the first true (a fault found, a cancelled
/// walk); any other result is or-ed over every child.
///
/// Hooks receive the node and the walk's context (whatever the analysis
/// passes to `walk` after the node: a frame, the bound names, a policy); a
/// derived `walk` with the same parameters runs before every node (a
/// cancellation poll) and ends in `dispatch`. Leaf kinds (literals,
/// references, names) default to `on_leaf`, the others to `on_composite`,
/// which walks the children.
template <typename Derived, typename Result = void>
class SyntaxWalker {
public:
    template <typename... Context>
    Result walk(const Expression& node, Context&&... context)
    {
        return dispatch(node, context...);
    }

    template <typename... Context>
    Result dispatch(const Expression& node, Context&&... context)
    {
        Derived& self = derived();
        switch (node.kind()) {
        case ExpressionKind::Number: return self.on_number(node, context...);
        case ExpressionKind::Text: return self.on_text(node, context...);
        case ExpressionKind::Boolean: return self.on_boolean(node, context...);
        case ExpressionKind::Error: return self.on_error(node, context...);
        case ExpressionKind::Reference: return self.on_reference(node, context...);
        case ExpressionKind::StructuredReference: return self.on_structured_reference(node, context...);
        case ExpressionKind::Union: return self.on_union(node, context...);
        case ExpressionKind::Intersection: return self.on_intersection(node, context...);
        case ExpressionKind::Spill: return self.on_spill(node, context...);
        case ExpressionKind::ExternalReference: return self.on_external_reference(node, context...);
        case ExpressionKind::QualifiedName: return self.on_qualified_name(node, context...);
        case ExpressionKind::Range: return self.on_range(node, context...);
        case ExpressionKind::Name: return self.on_name(node, context...);
        case ExpressionKind::FunctionReference: return self.on_function_reference(node, context...);
        case ExpressionKind::FunctionCall: return self.on_call(node, context...);
        case ExpressionKind::Apply: return self.on_apply(node, context...);
        case ExpressionKind::ImplicitIntersection: return self.on_implicit_intersection(node, context...);
        case ExpressionKind::Unary: return self.on_unary(node, context...);
        case ExpressionKind::Binary: return self.on_binary(node, context...);
        case ExpressionKind::Parenthesized: return self.on_parenthesized(node, context...);
        case ExpressionKind::Array: return self.on_array(node, context...);
        case ExpressionKind::MissingArgument: return self.on_missing_argument(node, context...);
        }
        return Result();
    }

    // Leaf kinds.
    template <typename... Context>
    Result on_leaf(const Expression&, Context&&...)
    {
        return Result();
    }
    template <typename... Context>
    Result on_number(const Expression& node, Context&&... context) { return derived().on_leaf(node, context...); }
    template <typename... Context>
    Result on_text(const Expression& node, Context&&... context) { return derived().on_leaf(node, context...); }
    template <typename... Context>
    Result on_boolean(const Expression& node, Context&&... context) { return derived().on_leaf(node, context...); }
    template <typename... Context>
    Result on_error(const Expression& node, Context&&... context) { return derived().on_leaf(node, context...); }
    template <typename... Context>
    Result on_missing_argument(const Expression& node, Context&&... context)
    {
        return derived().on_leaf(node, context...);
    }
    template <typename... Context>
    Result on_reference(const Expression& node, Context&&... context) { return derived().on_leaf(node, context...); }
    template <typename... Context>
    Result on_structured_reference(const Expression& node, Context&&... context)
    {
        return derived().on_leaf(node, context...);
    }
    template <typename... Context>
    Result on_external_reference(const Expression& node, Context&&... context)
    {
        return derived().on_leaf(node, context...);
    }
    template <typename... Context>
    Result on_qualified_name(const Expression& node, Context&&... context)
    {
        return derived().on_leaf(node, context...);
    }
    template <typename... Context>
    Result on_name(const Expression& node, Context&&... context) { return derived().on_leaf(node, context...); }
    template <typename... Context>
    Result on_function_reference(const Expression& node, Context&&... context)
    {
        return derived().on_leaf(node, context...);
    }

    // Kinds with children.
    template <typename... Context>
    Result on_composite(const Expression& node, Context&&... context)
    {
        return walk_children(node, context...);
    }
    template <typename... Context>
    Result on_union(const Expression& node, Context&&... context) { return derived().on_composite(node, context...); }
    template <typename... Context>
    Result on_intersection(const Expression& node, Context&&... context)
    {
        return derived().on_composite(node, context...);
    }
    template <typename... Context>
    Result on_range(const Expression& node, Context&&... context) { return derived().on_composite(node, context...); }
    template <typename... Context>
    Result on_binary(const Expression& node, Context&&... context) { return derived().on_composite(node, context...); }
    template <typename... Context>
    Result on_spill(const Expression& node, Context&&... context) { return derived().on_composite(node, context...); }
    template <typename... Context>
    Result on_implicit_intersection(const Expression& node, Context&&... context)
    {
        return derived().on_composite(node, context...);
    }
    template <typename... Context>
    Result on_unary(const Expression& node, Context&&... context) { return derived().on_composite(node, context...); }
    template <typename... Context>
    Result on_parenthesized(const Expression& node, Context&&... context)
    {
        return derived().on_composite(node, context...);
    }
    template <typename... Context>
    Result on_call(const Expression& node, Context&&... context) { return derived().on_composite(node, context...); }
    template <typename... Context>
    Result on_apply(const Expression& node, Context&&... context) { return derived().on_composite(node, context...); }
    template <typename... Context>
    Result on_array(const Expression& node, Context&&... context) { return derived().on_composite(node, context...); }

    /// The direct children in walk order, results combined.
    template <typename... Context>
    Result walk_children(const Expression& node, Context&&... context)
    {
        if constexpr (std::is_void_v<Result>) {
            for_each_child(node, [&](const Expression& child) {
                derived().walk(child, context...);
                return false;
            });
        } else if constexpr (std::is_same_v<Result, bool>) {
            return for_each_child(node, [&](const Expression& child) { return derived().walk(child, context...); });
        } else {
            Result result{};
            for_each_child(node, [&](const Expression& child) {
                result = result | derived().walk(child, context...);
                return false;
            });
            return result;
        }
    }

    /// Each node in order, results combined.
    template <typename... Context>
    Result walk_each(std::span<const Expression> nodes, Context&&... context)
    {
        if constexpr (std::is_void_v<Result>) {
            for (const Expression& node : nodes)
                derived().walk(node, context...);
        } else if constexpr (std::is_same_v<Result, bool>) {
            for (const Expression& node : nodes)
                if (derived().walk(node, context...))
                    return true;
            return false;
        } else {
            Result result{};
            for (const Expression& node : nodes)
                result = result | derived().walk(node, context...);
            return result;
        }
    }

    // The scopes of LET, LAMBDA and MAP. Names are bound through the hooks
    // `scope_mark` (where the scope starts), `on_let_binding`,
    // `on_lambda_parameter` and `scope_restore` (back to the mark), which an
    // analysis that walks such a scope defines over its own binding list.

    /// LET's parts of an already validated call: the value of each pair
    /// before the final expression (`on_let_value`, by default walked), its
    /// name bound after it (a pair whose name is no Name binds nothing), then
    /// the final expression (`on_let_final`). With an even count the argument
    /// before the final expression has no partner and is not walked.
    template <typename... Context>
    Result walk_let_scope(std::span<const Expression> arguments, Context&&... context)
    {
        if (arguments.empty())
            return Result();
        Derived& self = derived();
        const auto mark = self.scope_mark(context...);
        // For a bool walk: whether a part answered true (the rest is then skipped).
        bool stopped = false;
        Combined result;
        auto part = [&](const Expression& node, auto&& walk_part) {
            if constexpr (std::is_void_v<Result>) {
                walk_part(node);
            } else if constexpr (std::is_same_v<Result, bool>) {
                stopped = walk_part(node);
                result.value = stopped;
            } else {
                result.value = result.value | walk_part(node);
            }
        };
        for (std::size_t pair = 0; !stopped && 2 * pair + 1 < arguments.size() - 1; ++pair) {
            const Expression& value = arguments[2 * pair + 1];
            part(value, [&](const Expression& node) { return self.on_let_value(node, context...); });
            if (stopped)
                break;
            if (const auto* name = arguments[2 * pair].get_if<Expression::Name>())
                self.on_let_binding(name->name, value, context...);
        }
        if (!stopped)
            part(arguments.back(), [&](const Expression& node) { return self.on_let_final(node, context...); });
        self.scope_restore(mark, context...);
        if constexpr (!std::is_void_v<Result>)
            return result.value;
    }
    template <typename... Context>
    Result on_let_value(const Expression& value, Context&&... context)
    {
        return derived().walk(value, context...);
    }
    template <typename... Context>
    Result on_let_final(const Expression& final_expression, Context&&... context)
    {
        return derived().walk(final_expression, context...);
    }

    /// A LAMBDA's body with its parameters bound.
    template <typename... Context>
    Result walk_lambda_scope(std::span<const std::string> parameters, const Expression& body, Context&&... context)
    {
        Derived& self = derived();
        const auto mark = self.scope_mark(context...);
        for (const std::string& parameter : parameters)
            self.on_lambda_parameter(parameter, context...);
        if constexpr (std::is_void_v<Result>) {
            self.walk(body, context...);
            self.scope_restore(mark, context...);
        } else {
            Result result = self.walk(body, context...);
            self.scope_restore(mark, context...);
            return result;
        }
    }

    /// MAP's arrays in order, then its literal LAMBDA's body with the
    /// parameters bound.
    template <typename... Context>
    Result walk_map_scope(std::span<const Expression> arguments, std::span<const std::string> parameters,
        const Expression& body, Context&&... context)
    {
        if constexpr (std::is_void_v<Result>) {
            walk_each(arguments.first(arguments.size() - 1), context...);
            walk_lambda_scope(parameters, body, context...);
        } else if constexpr (std::is_same_v<Result, bool>) {
            return walk_each(arguments.first(arguments.size() - 1), context...)
                || walk_lambda_scope(parameters, body, context...);
        } else {
            Result arrays = walk_each(arguments.first(arguments.size() - 1), context...);
            return arrays | walk_lambda_scope(parameters, body, context...);
        }
    }

private:
    struct NoResult {};
    struct Combined {
        std::conditional_t<std::is_void_v<Result>, NoResult, Result> value{};
    };

    Derived& derived() { return static_cast<Derived&>(*this); }
};

/// A question about one node's own kind rather than a walk: every kind
/// without its own hook answers `on_other` (by default the empty result).
template <typename Derived, typename Result>
class SyntaxNodeQuestion : public SyntaxWalker<Derived, Result> {
public:
    template <typename... Context>
    Result on_leaf(const Expression& node, Context&&... context)
    {
        return static_cast<Derived&>(*this).on_other(node, context...);
    }
    template <typename... Context>
    Result on_composite(const Expression& node, Context&&... context)
    {
        return static_cast<Derived&>(*this).on_other(node, context...);
    }
    template <typename... Context>
    Result on_other(const Expression&, Context&&...)
    {
        return Result();
    }
};

} // namespace brindlex::calculation
