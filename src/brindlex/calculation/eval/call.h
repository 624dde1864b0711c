// Calls: a callable value applied to arguments, LET and LAMBDA, the array-aware
// evaluators of built-in functions and the scalar family dispatch.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/eval/evaluate_expression.h"

#include <optional>
#include <variant>

namespace brindlex::calculation {

/// Applies a callee value to argument nodes; its own errors are Scalar errors.
[[nodiscard]] EvaluatedValue evaluate_call(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& callee, ArgumentList arguments);

/// LET and LAMBDA of the catalog (a bad call shape is #VALUE!); none for every
/// other call. `function` is the call node's catalog row (null: unknown name).
[[nodiscard]] std::optional<EvaluatedValue> evaluate_let_lambda_call(const EvaluationContext& context,
    const EvaluationFrame& frame, const FunctionDescriptor* function, ArgumentList arguments);

/// The array-aware path: an array, an error, or none when the call goes on to
/// the scalar family path.
using BuiltinCallResult = std::optional<ArrayResult>;
[[nodiscard]] BuiltinCallResult dispatch_builtin_call(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor* function, ArgumentList arguments);

/// The scalar path, which answers every call: the name as a binding or a
/// defined name first, then the catalog row; an unknown function is
/// #UNSUPPORTED!, a bad call shape #VALUE!.
[[nodiscard]] EvaluatedScalar dispatch_function_family(const EvaluationContext& context, const EvaluationFrame& frame,
    std::string_view name, const FunctionDescriptor* function, ArgumentList arguments);

/// The scalar path of a call whose name is known to be neither bound nor a
/// defined name: dispatch_function_family without its first step.
[[nodiscard]] EvaluatedScalar dispatch_catalog_call(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor* function, ArgumentList arguments);

/// The value form of a catalog call whose shape was checked: LET, LAMBDA and
/// REDUCE keep their result's variant (a reference, a callable). None when the
/// family gives the function no value form.
[[nodiscard]] std::optional<EvaluatedValue> dispatch_value_call(const EvaluationContext& context,
    const EvaluationFrame& frame, const FunctionDescriptor& function, ArgumentList arguments);

/// A LET call that must give a reference: its areas, the error it holds, or #VALUE!.
[[nodiscard]] std::expected<std::optional<std::vector<ReferenceArea>>, FormulaError> evaluate_let_as_reference(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments);

[[nodiscard]] EvaluatedValue evaluate_let(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments);

/// A LAMBDA value; nothing is evaluated. With an origin (a defined name's
/// formula) the closure captures nothing and resolves names in the name's scope.
struct LambdaOrigin {
    std::uint32_t scope = 0;
};
[[nodiscard]] EvaluatedValue evaluate_lambda_definition(const EvaluationFrame& frame, ArgumentList arguments,
    std::optional<LambdaOrigin> origin);

/// Calls a LAMBDA closure or a built-in callable with argument values.
[[nodiscard]] EvaluatedValue invoke_lambda(const EvaluationContext& context, const EvaluationFrame& frame,
    const CallableValue& callable, std::vector<EvaluatedValue> arguments);

/// Every value a Number; the first other value decides: Blank, Text, Boolean
/// #VALUE!, an Error its own error.
[[nodiscard]] std::expected<std::vector<double>, FormulaError> numbers_from_values(
    std::span<const RuntimeValue> values);

/// The arguments a body receives: the caller's list when no default applies,
/// else an owned copy with the defaults written in. Moving keeps `view` valid;
/// a copy does not.
struct BoundArguments {
    std::vector<SyntaxNode> owned;
    ArgumentList view;

    BoundArguments() = default;
    BoundArguments(BoundArguments&&) = default;
    BoundArguments& operator=(BoundArguments&&) = default;
    BoundArguments(const BoundArguments&) = delete;
    BoundArguments& operator=(const BoundArguments&) = delete;
};

/// Writes the number, boolean and error defaults of omitted and empty
/// arguments in; the arguments must already fit the descriptor.
[[nodiscard]] BoundArguments bind_arguments(const FunctionDescriptor& descriptor, ArgumentList arguments);

/// Count, arity, argument kinds, name positions and empty callable positions.
[[nodiscard]] bool validate_call_arguments(const FunctionDescriptor& descriptor, ArgumentList arguments);

/// LAMBDA's parameter keys and body; none for an invalid signature.
struct LambdaSignature {
    std::vector<std::string> parameters;
    const SyntaxNode* body = nullptr;
};
[[nodiscard]] std::optional<LambdaSignature> lambda_signature(ArgumentList arguments);

/// The key of a valid LET name or LAMBDA parameter; none for an invalid one.
[[nodiscard]] std::optional<std::string> validate_binding_name(std::string_view name, BindingNameUse use);

/// Whether the name's key is one of the keys (searched from the last).
[[nodiscard]] bool name_in_list(std::string_view name, std::span<const std::string> keys);

// The entry points of a family's bodies, each given (context, frame, the row's
// index in its family, bound arguments). The table that maps a family to them
// is kept with the bodies (functions/family_bodies.cpp).

/// The scalar entry: the call's value, with no exact decimal.
using FamilyDispatcher = RuntimeValue (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex, ArgumentList);

/// The array-aware entry, reached only by rows whose special evaluator is
/// neither None nor ElementWise: an array, an error, or none to go on to the
/// scalar path.
using FamilyArrayDispatcher = BuiltinCallResult (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex,
    ArgumentList);

/// A scalar entry whose answer keeps its exact decimal; used instead of the
/// plain scalar entry where a family has one.
using FamilyExactDispatcher = EvaluatedScalar (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex,
    ArgumentList);

/// The value entry: the call as a whole value, or none for the usual path.
using FamilyValueDispatcher = std::optional<EvaluatedValue> (*)(const EvaluationContext&, const EvaluationFrame&,
    FunctionIndex, ArgumentList);

/// The built-in callable entry: a row used as a callable value (SUM passed to
/// a LAMBDA helper) applied to argument values computed earlier.
using FamilyCallableDispatcher = RuntimeValue (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex,
    std::span<const EvaluatedValue>);

/// A family's entry points; all null while its bodies are not built (its calls
/// then give #UNSUPPORTED!).
struct FamilyEntryPoints {
    FamilyDispatcher scalar = nullptr;
    FamilyArrayDispatcher array = nullptr;
    FamilyExactDispatcher exact_scalar = nullptr;
    FamilyValueDispatcher value = nullptr;
    FamilyCallableDispatcher callable = nullptr;
};

[[nodiscard]] const FamilyEntryPoints& family_entry_points(FunctionFamily family);

} // namespace brindlex::calculation
