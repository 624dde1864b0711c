// Whether an expression or a name yields something callable, and with how
// many arguments, decided from the syntax alone: the walks over formulas use
// it to follow calls of LET- and LAMBDA-valued names without evaluating.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/eval/context.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

enum class CallableClass : std::uint8_t {
    Undefined = 0,     ///< neither bound nor a defined name
    Callable = 1,      ///< a built-in (with its id) or a LAMBDA (with its parameter count)
    Indeterminate = 2, ///< may be callable, arity open
    NotCallable = 3,
    SelfReferential = 4, ///< a defined name met again while it is classified
};

struct CallableShape {
    CallableClass kind = CallableClass::Undefined;
    std::optional<FunctionId> function; ///< Callable: the built-in's id, none for a LAMBDA
    std::uint64_t parameter_count = 0;  ///< Callable without id

    [[nodiscard]] static CallableShape of(CallableClass kind) { return {kind, std::nullopt, 0}; }
};

/// One entry of the classification's binding list: a binding key and its shape.
struct ShapeBinding {
    std::string key;
    CallableShape shape;
};

/// Resolves a free name to its shape (Undefined when it is nothing).
using ShapeResolver = CallableShape (*)(const void* state, std::string_view name);

/// The shared classification: free names go to `resolve` after the bindings
/// (innermost last) are searched; the list is restored before returning.
[[nodiscard]] CallableShape classify_result_kind(const SyntaxNode& node, std::vector<ShapeBinding>& bindings,
    std::uint64_t max_let_bindings, ShapeResolver resolve, const void* state);

/// The defined name's shape for calls: Undefined when no defined name is
/// found (the frame's scope rules), SelfReferential when it is already in
/// `in_progress` (defined-name positions), Indeterminate when its formula did
/// not parse, else the classification of its formula in its own scope.
[[nodiscard]] CallableShape workbook_name_lookup(const EvaluationContext& context, std::uint64_t sheet,
    bool scoped, std::uint32_t scope, std::string_view name, std::vector<std::size_t>& in_progress);

/// workbook_name_lookup with nothing in progress: the shape a defined name's
/// binding presents where the walks meet it.
[[nodiscard]] CallableShape binding_presence_lookup(const EvaluationContext& context, std::uint64_t sheet,
    bool scoped, std::uint32_t scope, std::string_view name);

/// Whether a callable of that shape takes `count` arguments: a LAMBDA its
/// parameter count, a built-in its arity (65536 or more never); Undefined and
/// Indeterminate carry no arity and accept; NotCallable and SelfReferential refuse.
[[nodiscard]] bool arity_accepts(const CallableShape& shape, std::uint64_t count);

/// The text of a FunctionName node seen through parentheses; none otherwise.
[[nodiscard]] std::optional<std::string_view> name_of_parenthesized(const SyntaxNode& node);

/// Whether the callee of a call of an expression result accepts `count`
/// arguments: a callee that is no function-name value goes ahead; a name
/// bound in the frame decides by its value, a key of `bound` goes ahead, any
/// other name by its defined-name shape (Undefined: the catalog arity).
[[nodiscard]] bool callee_accepts_arguments(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& callee, std::uint64_t count, std::span<const std::string> bound);

} // namespace brindlex::calculation
