// A call's shape as written, checked before it is evaluated: its arguments
// fit the catalog row, LET's names and LAMBDA's signature are valid; and the
// walk of a LET, LAMBDA or MAP call, whose parts see the keys it binds (never
// workbook defined names). Walks of the syntax and the evaluator share it.
#pragma once

#include "brindlex/calculation/catalog/argument_forms.h"
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/formula/binding_name.h"
#include "brindlex/calculation/syntax/node_access.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace brindlex::calculation {

/// How the catalog's argument kinds see the node: an empty argument, a bare name or other.
[[nodiscard]] ArgumentForm form_of_node(const Expression& node);

/// Count, arity, argument kinds, name positions and empty callable positions.
[[nodiscard]] bool validate_call_arguments(const FunctionDescriptor& descriptor, ArgumentList arguments);

/// The key of a valid LET name or LAMBDA parameter; none for an invalid one.
[[nodiscard]] std::optional<std::string> validate_binding_name(std::string_view name, BindingNameUse use);

/// LAMBDA's parameter keys and body; none for an invalid signature.
struct LambdaSignature {
    std::vector<std::string> parameters;
    const Expression* body = nullptr;
};
[[nodiscard]] std::optional<LambdaSignature> lambda_signature(ArgumentList arguments);

/// validate_call_arguments, then LET's names (count within max_let_bindings,
/// valid and distinct keys) and LAMBDA's signature.
[[nodiscard]] bool validate_call_shape(const FunctionDescriptor& descriptor, ArgumentList arguments,
    std::uint64_t max_let_bindings);

/// What a walk answers for a binding call: its result (nothing for a void walk).
template <typename Result>
using BindingCallAnswer = std::optional<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>>;

/// For a Call of LET, LAMBDA or MAP: walks its parts through the walker's
/// scopes under the keys it binds and answers the result; an invalid call is
/// answered with the empty result and nothing walked. Nothing for every
/// other call, which the walker walks itself.
template <typename Result, typename Walker, typename... Context>
[[nodiscard]] BindingCallAnswer<Result> walk_binding_call(Walker& walker, const Expression& call,
    std::uint64_t max_let_bindings, Context&&... context)
{
    using Answer = typename BindingCallAnswer<Result>::value_type;
    const FunctionDescriptor* descriptor = function_of(call);
    if (descriptor == nullptr
        || !(descriptor->is_lambda() || descriptor->is_let() || descriptor->is(LambdaFunction::Map)))
        return std::nullopt;
    ArgumentList arguments = arguments_of(call);
    if (!validate_call_shape(*descriptor, arguments, max_let_bindings))
        return Answer{};
    auto answer = [](auto&& walk) -> Answer {
        if constexpr (std::is_void_v<Result>) {
            walk();
            return Answer{};
        } else {
            return walk();
        }
    };
    if (descriptor->is(LambdaFunction::Map)) {
        const Expression& last = arguments.back();
        const FunctionDescriptor* callee = function_of(last);
        if (callee == nullptr || !callee->is_lambda())
            return std::nullopt;
        auto signature = lambda_signature(arguments_of(last));
        if (!signature)
            return std::nullopt;
        return answer(
            [&] { return walker.walk_map_scope(arguments, signature->parameters, *signature->body, context...); });
    }
    if (descriptor->is_let())
        return answer([&] { return walker.walk_let_scope(arguments, context...); });
    auto signature = lambda_signature(arguments); // LAMBDA
    if (!signature)
        return std::nullopt;
    return answer([&] { return walker.walk_lambda_scope(signature->parameters, *signature->body, context...); });
}

} // namespace brindlex::calculation
