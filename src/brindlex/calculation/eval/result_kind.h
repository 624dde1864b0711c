// Whether a name yields something callable, and with how many arguments, as
// the walks over formulas see it: the shared classifier with the workbook's
// defined names as resolver, and the arity checks built on its shapes.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/defined_name_analysis/callable_shape.h"
#include "brindlex/calculation/eval/context.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

/// Free names as the defined names a formula sees, LET and LAMBDA checked as
/// evaluation checks them; never fails. `in_progress` (defined-name
/// positions being classified, SelfReferential when met again) is as it was
/// after each lookup.
class DefinedNameShapes final : public CallableShapeResolver {
public:
    DefinedNameShapes(const EvaluationContext& context, std::uint64_t sheet, bool scoped, std::uint32_t scope,
        std::uint64_t max_let_bindings, std::vector<std::size_t>& in_progress);
    [[nodiscard]] ShapeResult resolve(std::string_view name) override;

private:
    const EvaluationContext& m_context;
    std::uint64_t m_sheet;
    bool m_scoped;
    std::uint32_t m_scope;
    std::vector<std::size_t>& m_in_progress;
};

/// classify_callable_shape with a resolver that never fails.
[[nodiscard]] CallableShape classify_result_kind(const Expression& node, ShapeBindings& bindings,
    CallableShapeResolver& resolver);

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
/// parameter count, a built-in its arity (max_arity_count or more never);
/// Undefined and Indeterminate carry no arity and accept; NotCallable and
/// SelfReferential refuse.
[[nodiscard]] bool arity_accepts(const CallableShape& shape, std::uint64_t count);

/// Whether the callee of a call of an expression result accepts `count`
/// arguments: a callee that is no function-name value goes ahead; a name
/// bound in the frame decides by its value, a key of `bound` goes ahead, any
/// other name by its defined-name shape (Undefined: the catalog arity).
[[nodiscard]] bool callee_accepts_arguments(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& callee, std::uint64_t count, std::span<const std::string> bound);

} // namespace brindlex::calculation
