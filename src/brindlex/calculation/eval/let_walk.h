// The LET and binding-call handlers of the dependency and name-graph walks:
// names bound by an enclosing LET or LAMBDA are walked as local names, never
// as workbook defined names. The walkers themselves are the caller's.
#pragma once

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/call.h"

#include <algorithm>
#include <string>
#include <vector>

namespace brindlex::calculation {

/// validate_call_arguments, then LET's names (count within max_let_bindings,
/// valid and distinct keys) and LAMBDA's signature.
[[nodiscard]] bool validate_call_shape(const FunctionDescriptor& descriptor, ArgumentList arguments,
    std::uint64_t max_let_bindings);

/// For a Call of LET, LAMBDA or MAP: walks its parts with `walk(node, keys)`
/// under the bound keys (extended while a scope is walked, cut back after) and
/// answers true; an invalid call is answered true with nothing walked. False
/// for every other call, which the walker walks itself.
template <typename Walk>
[[nodiscard]] bool walk_binding_call(std::string_view name, ArgumentList arguments, std::vector<std::string>& keys,
    std::uint64_t max_let_bindings, Walk&& walk)
{
    const FunctionDescriptor* descriptor = lookup_function(name);
    if (descriptor == nullptr
        || !(descriptor->is_lambda() || descriptor->is_let() || descriptor->is(LambdaFunction::Map)))
        return false;
    if (!validate_call_shape(*descriptor, arguments, max_let_bindings))
        return true;
    const std::size_t entry_length = keys.size();
    if (descriptor->is(LambdaFunction::Map)) {
        const SyntaxNode& last = arguments.back();
        const FunctionDescriptor* callee = function_of(last);
        if (callee == nullptr || !callee->is_lambda())
            return false;
        auto signature = lambda_signature(arguments_of(last));
        if (!signature)
            return false;
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
            walk(arguments[i], keys);
        keys.insert(keys.end(), signature->parameters.begin(), signature->parameters.end());
        walk(*signature->body, keys);
        keys.resize(entry_length);
        return true;
    }
    if (descriptor->is_let()) {
        if (arguments.empty())
            return true;
        // Pairs before the last argument; with an even count the argument
        // before the final expression has no partner and is not walked.
        for (std::size_t i = 0; 2 * i + 1 < arguments.size() - 1; ++i) {
            walk(arguments[2 * i + 1], keys);
            if (node_kind(arguments[2 * i]) == ExpressionKind::Name)
                keys.push_back(normalize_binding_name(text_of(arguments[2 * i])));
        }
        walk(arguments.back(), keys);
        keys.resize(entry_length);
        return true;
    }
    auto signature = lambda_signature(arguments); // LAMBDA
    if (!signature)
        return false;
    keys.insert(keys.end(), signature->parameters.begin(), signature->parameters.end());
    walk(*signature->body, keys);
    keys.resize(entry_length);
    return true;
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
    if (!validate_call_arguments(descriptor_at(LambdaFunction::Let), arguments))
        return FormulaError::Value;
    const std::size_t count = arguments.size();
    if (count < 3 || count % 2 == 0)
        return FormulaError::Value;
    const std::size_t binding_count = (count - 1) / 2;
    if (binding_count > context.limits().max_let_bindings)
        return resource_limit_error(LimitKind::LetBindings);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < binding_count; ++i) {
        const SyntaxNode& name = arguments[2 * i];
        if (node_kind(name) != ExpressionKind::Name)
            return FormulaError::Value;
        auto key = validate_binding_name(text_of(name), BindingNameUse::LetName);
        if (!key || std::find(keys.begin(), keys.end(), *key) != keys.end())
            return FormulaError::Value;
        keys.push_back(std::move(*key));
    }
    BindingScope scope;
    scope.reserve(frame.bindings.size() + binding_count);
    scope.assign(frame.bindings.begin(), frame.bindings.end());
    EvaluationFrame child = frame;
    for (std::size_t i = 0; i < binding_count; ++i) {
        child.bindings = BindingView(scope);
        walk(arguments[2 * i + 1], child, LetPart::Binding);
        EvaluatedValue value = evaluate_expression_value(context, child, arguments[2 * i + 1]);
        FormulaError fatal = find_fatal_error(value);
        if (fatal != FormulaError::NoError)
            return fatal;
        scope.push_back(new_binding_record(std::move(keys[i]), std::move(value)));
    }
    child.bindings = BindingView(scope);
    walk(arguments[count - 1], child, LetPart::Final);
    return FormulaError::NoError;
}

} // namespace brindlex::calculation
