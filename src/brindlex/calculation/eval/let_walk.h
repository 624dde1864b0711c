// The LET handlers of the evaluator's walks: LET's names bound as evaluation
// binds them. The binding-call walk of the syntax is formula/call_shape.h.
#pragma once

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/formula/call_shape.h"
#include "brindlex/calculation/syntax/syntax_walker.h"

#include <algorithm>
#include <string>
#include <vector>

namespace brindlex::calculation {

/// LET's checks as evaluation makes them, then each binding value bound in
/// `scope` (a copy of the frame's bindings first) after `on_value(node,
/// child)` saw it, `child` then seeing every binding. The first error (a
/// fatal binding value included) is returned; NoError otherwise.
template <typename OnValue>
[[nodiscard]] FormulaError bind_let_values(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, BindingScope& scope, EvaluationFrame& child, OnValue&& on_value)
{
    if (!validate_call_arguments(descriptor_at(LambdaFunction::Let), arguments))
        return FormulaError::Value;
    const std::size_t count = arguments.size();
    if (count < 3 || count % 2 == 0)
        return FormulaError::Value;
    const std::size_t binding_count = (count - 1) / 2;
    if (!context.limits().within(LimitKind::LetBindings, binding_count))
        return resource_limit_error(LimitKind::LetBindings);
    std::vector<std::string> keys;
    keys.reserve(binding_count);
    for (std::size_t i = 0; i < binding_count; ++i) {
        const Expression& name = arguments[2 * i];
        if (node_kind(name) != ExpressionKind::Name)
            return FormulaError::Value;
        auto key = validate_binding_name(text_of(name), BindingNameUse::LetName);
        if (!key || std::find(keys.begin(), keys.end(), *key) != keys.end())
            return FormulaError::Value;
        keys.push_back(std::move(*key));
    }
    scope.reserve(frame.bindings.size() + binding_count);
    scope.assign(frame.bindings.begin(), frame.bindings.end());
    child = frame;
    for (std::size_t i = 0; i < binding_count; ++i) {
        child.bindings = BindingView(scope);
        on_value(arguments[2 * i + 1], static_cast<const EvaluationFrame&>(child));
        EvaluatedValue value = evaluate_expression_value(context, child, arguments[2 * i + 1]);
        FormulaError fatal = find_fatal_error(value);
        if (fatal != FormulaError::NoError)
            return fatal;
        scope.push_back(new_binding_record(std::move(keys[i]), std::move(value)));
    }
    child.bindings = BindingView(scope);
    return FormulaError::NoError;
}

/// The LET handler of the walks: the checks of LET evaluation, then each
/// binding value handed to `walk(node, frame, LetPart::Binding)` and bound,
/// then the final expression handed over with LetPart::Final (not evaluated). The
/// first error (a fatal binding value included) is returned; NoError otherwise.
enum class LetPart : bool { Binding, Final };

template <typename Walk>
[[nodiscard]] FormulaError walk_let(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, Walk&& walk)
{
    BindingScope scope;
    EvaluationFrame child = frame;
    FormulaError error = bind_let_values(context, frame, arguments, scope, child,
        [&](const Expression& value, const EvaluationFrame& value_frame) { walk(value, value_frame, LetPart::Binding); });
    if (error != FormulaError::NoError)
        return error;
    walk(arguments[arguments.size() - 1], static_cast<const EvaluationFrame&>(child), LetPart::Final);
    return FormulaError::NoError;
}

} // namespace brindlex::calculation
