// Whether an expression yields something callable, and with how many
// arguments, decided from the syntax alone. The defined-name analysis and the
// evaluator's walks ask the same question and share this one classifier; they
// differ only in how a free name resolves and how LET and LAMBDA are checked.
#pragma once

#include "brindlex/calculation/catalog/function_id.h"
#include "brindlex/calculation/defined_name_analysis/analyzer.h"
#include "brindlex/calculation/syntax/expression.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

enum class CallableShapeKind : std::uint8_t {
    Undefined = 0,       ///< neither bound nor a defined name
    Callable = 1,        ///< a built-in (with its id) or a LAMBDA written in place (with its parameter count)
    Indeterminate = 2,   ///< may be callable, arity open: a call whose result may be a LAMBDA, an unparsable definition
    NotCallable = 3,     ///< never callable
    SelfReferential = 4, ///< a defined name met again while it is classified
};

struct CallableShape {
    CallableShapeKind kind = CallableShapeKind::Undefined;
    std::optional<FunctionId> function; ///< Callable: the built-in's id, none for a LAMBDA
    std::uint64_t parameter_count = 0;  ///< Callable without id

    [[nodiscard]] static CallableShape of(CallableShapeKind kind) { return {kind, std::nullopt, 0}; }
    friend bool operator==(const CallableShape&, const CallableShape&) = default;
};

/// One name bound by an enclosing LET or LAMBDA and the shape of its value.
struct ShapeBinding {
    std::string key; ///< normalize_binding_name
    CallableShape shape;
    friend bool operator==(const ShapeBinding&, const ShapeBinding&) = default;
};
using ShapeBindings = std::vector<ShapeBinding>;

/// The innermost binding with the name's key, or null.
[[nodiscard]] const ShapeBinding* find_shape_binding(const ShapeBindings& bindings, std::string_view name);

using ShapeResult = std::expected<CallableShape, DefinedNameAnalysisError>;

/// How LET and LAMBDA calls are read.
enum class BindingCallCheck : std::uint8_t {
    /// As a definition is read before evaluation: a LET pair whose name is no
    /// name binds nothing, and a LAMBDA without a valid signature is judged
    /// by its catalog row (may be callable).
    AsWritten,
    /// As evaluation checks them: a LET that fails the checks of its
    /// evaluation and a LAMBDA without a valid signature are not callable.
    AsEvaluated,
};

/// What the classifier asks of its caller: the shape of a free name, and for
/// the defined-name analysis a charge for each node and a bound on the depth
/// (a failure stops the classification at once and is passed on unchanged).
class CallableShapeResolver {
public:
    explicit CallableShapeResolver(BindingCallCheck check, std::uint64_t max_let_bindings = 0)
        : binding_call_check(check)
        , max_let_bindings(max_let_bindings)
    {
    }
    virtual ~CallableShapeResolver() = default;

    /// Undefined when the name is no defined name.
    [[nodiscard]] virtual ShapeResult resolve(std::string_view name) = 0;
    [[nodiscard]] virtual std::expected<void, DefinedNameAnalysisError> charge_node() { return {}; }
    /// Around each nested classification (a LET value or body, a callee).
    [[nodiscard]] virtual std::expected<void, DefinedNameAnalysisError> descend() { return {}; }
    virtual void ascend() {}

    const BindingCallCheck binding_call_check;
    /// The LET binding limit of AsEvaluated.
    const std::uint64_t max_let_bindings;
};

/// The shape of an expression: parentheses are looked through; names and
/// functions named as values are looked up among the bindings (innermost
/// last) and then through the resolver; a call of something callable may be
/// callable; LET gives its final argument's shape, LAMBDA with a valid
/// signature Callable. The bindings are as they were on return.
[[nodiscard]] ShapeResult classify_callable_shape(const Expression& node, ShapeBindings& bindings,
                                                  CallableShapeResolver& resolver);

} // namespace brindlex::calculation
