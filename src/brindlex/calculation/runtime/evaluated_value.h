// A value as the evaluator holds an argument, a LET binding or a LAMBDA
// parameter before reducing it: omitted, scalar, shared array, reference or
// callable; and the records and scopes that bind names to such values.
#pragma once

#include "brindlex/calculation/runtime/evaluated.h"
#include "brindlex/calculation/runtime/runtime_value.h"

#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace brindlex::calculation {

/// A LAMBDA value: its body, parameters, captured scope and name scope (built by
/// the evaluator, never changed once shared).
struct LambdaClosure;

/// A LAMBDA closure or a built-in function used as a value.
struct CallableValue {
    std::variant<std::shared_ptr<const LambdaClosure>, BuiltinCallable> target;

    [[nodiscard]] bool is_lambda() const { return target.index() == 0; }
    [[nodiscard]] const LambdaClosure& lambda() const { return *std::get<0>(target); }
    [[nodiscard]] const BuiltinCallable& builtin() const { return std::get<1>(target); }
};

struct OmittedValue {};

enum class EvaluatedValueKind : std::uint8_t { Omitted = 0, Scalar = 1, Array = 2, Reference = 3, Callable = 4 };

/// Copying shares arrays and closures (atomic counts).
struct EvaluatedValue {
    std::variant<OmittedValue, EvaluatedScalar, std::shared_ptr<const EvaluatedArray>, RuntimeReference, CallableValue>
        payload;

    [[nodiscard]] EvaluatedValueKind kind() const { return static_cast<EvaluatedValueKind>(payload.index()); }
    [[nodiscard]] static EvaluatedValue omitted() { return {OmittedValue{}}; }
    [[nodiscard]] static EvaluatedValue scalar(EvaluatedScalar scalar) { return {std::move(scalar)}; }
    [[nodiscard]] static EvaluatedValue scalar_value(RuntimeValue value) { return {EvaluatedScalar::of(std::move(value))}; }
    [[nodiscard]] static EvaluatedValue error(FormulaError error) { return {EvaluatedScalar::error(error)}; }
    [[nodiscard]] static EvaluatedValue array(EvaluatedArray array)
    {
        return {std::make_shared<const EvaluatedArray>(std::move(array))};
    }
    [[nodiscard]] static EvaluatedValue reference(RuntimeReference reference) { return {std::move(reference)}; }
    [[nodiscard]] static EvaluatedValue callable(CallableValue callable) { return {std::move(callable)}; }

    [[nodiscard]] const EvaluatedScalar& as_scalar() const { return std::get<1>(payload); }
    [[nodiscard]] const EvaluatedArray& as_array() const { return *std::get<2>(payload); }
    [[nodiscard]] const std::shared_ptr<const EvaluatedArray>& shared_array() const { return std::get<2>(payload); }
    [[nodiscard]] const RuntimeReference& as_reference() const { return std::get<3>(payload); }
    [[nodiscard]] const CallableValue& as_callable() const { return std::get<4>(payload); }
};

/// The first fatal error (a resource limit or #UNSUPPORTED!) held by a scalar,
/// or by an array's elements in row-major order; NoError for everything else.
[[nodiscard]] FormulaError find_fatal_error(const EvaluatedValue& value);

/// One binding: its key (never changes) and its shared value.
struct BindingRecord {
    std::string name;
    std::shared_ptr<const EvaluatedValue> value;
};

/// Outermost binding first, innermost last; never changed while a frame views it.
using BindingScope = std::vector<BindingRecord>;

/// The bindings a frame sees: a view of a scope.
using BindingView = std::span<const BindingRecord>;

/// The key's storage shrunk to its length; the value moved into a new shared cell.
[[nodiscard]] BindingRecord new_binding_record(std::string key, EvaluatedValue value);

/// The innermost record whose name equals the key byte for byte.
[[nodiscard]] const BindingRecord* find_binding_by_key(BindingView bindings, std::string_view key);

} // namespace brindlex::calculation
