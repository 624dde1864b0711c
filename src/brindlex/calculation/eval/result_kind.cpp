// The evaluator's resolution of names for the classification of callables, and the arity checks built on it.
#include "brindlex/calculation/eval/result_kind.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/detail/recursion.h"
#include "brindlex/calculation/eval/let_walk.h"

#include <algorithm>
#include <cassert>

namespace brindlex::calculation {

namespace {

// Inside a defined name's formula, names resolve in that name's own scope.
constexpr bool in_name_scope = true;

} // namespace

// Tells, without evaluating anything, whether a name yields something callable and takes a given
// number of arguments. workbook_name_lookup finds a defined name and has its formula classified;
// the classifier resolves free names through DefinedNameShapes, which calls workbook_name_lookup
// again, so the two recurse along chains of names. The in_progress list, shared by reference down
// the chain, ends cycles. The arity checks turn the resulting shape into yes or no.
DefinedNameShapes::DefinedNameShapes(const EvaluationContext& context, std::uint64_t sheet, bool scoped,
    std::uint32_t scope, std::uint64_t max_let_bindings, std::vector<std::size_t>& in_progress)
    : CallableShapeResolver(BindingCallCheck::AsEvaluated, max_let_bindings)
    , m_context(context)
    , m_sheet(sheet)
    , m_scoped(scoped)
    , m_scope(scope)
    , m_in_progress(in_progress)
{
}

ShapeResult DefinedNameShapes::resolve(std::string_view name)
{
    return workbook_name_lookup(m_context, m_sheet, m_scoped, m_scope, name, m_in_progress);
}

CallableShape classify_result_kind(const Expression& node, ShapeBindings& bindings, CallableShapeResolver& resolver)
{
    auto shape = classify_callable_shape(node, bindings, resolver);
    // The assertion is gone when NDEBUG is defined, so a resolver passed here must truly never
    // fail: the next line reads the result unchecked.
    assert(shape.has_value() && "the evaluator's resolvers never fail");
    return *shape;
}

CallableShape workbook_name_lookup(const EvaluationContext& context, std::uint64_t sheet, bool scoped,
    std::uint32_t scope, std::string_view name, std::vector<std::size_t>& in_progress)
{
    auto position = find_name_in_scope(context, sheet, scoped, scope, name);
    if (!position)
        return CallableShape::of(CallableShapeKind::Undefined);
    // If A refers to B and B to A, looking up A lists A, then B, and meeting A again stops here
    // instead of recursing without end.
    if (std::find(in_progress.begin(), in_progress.end(), *position) != in_progress.end())
        return CallableShape::of(CallableShapeKind::SelfReferential);
    if (*position >= context.defined_name_formulas.size() || !context.defined_name_formulas[*position])
        return CallableShape::of(CallableShapeKind::Indeterminate);
    const workbook::DefinedName& record = context.snapshot->defined_names[*position];
    // Push and pop enclose the classification, so the list holds only the names on the current
    // path; a name used twice side by side is not mistaken for a cycle.
    in_progress.push_back(*position);
    DefinedNameShapes names(context, sheet, in_name_scope, record.scope, context.limits().max_let_bindings,
        in_progress);
    // The bindings start empty, so LET and LAMBDA names of the calling formula stay invisible
    // inside the defined name.
    ShapeBindings bindings;
    CallableShape shape = classify_result_kind(*context.defined_name_formulas[*position], bindings, names);
    in_progress.pop_back();
    return shape;
}

CallableShape binding_presence_lookup(const EvaluationContext& context, std::uint64_t sheet, bool scoped,
    std::uint32_t scope, std::string_view name)
{
    std::vector<std::size_t> in_progress;
    return workbook_name_lookup(context, sheet, scoped, scope, name, in_progress);
}

bool arity_accepts(const CallableShape& shape, std::uint64_t count)
{
    switch (shape.kind) {
    case CallableShapeKind::Undefined:
    case CallableShapeKind::Indeterminate: return true;
    case CallableShapeKind::Callable:
        if (count >= max_arity_count)
            return false;
        // A built-in is judged by its catalog arity; a LAMBDA needs an exact match, so 2 arguments
        // for 3 parameters are refused.
        if (shape.function)
            return arity_accepts(*shape.function, count);
        return count == shape.parameter_count;
    case CallableShapeKind::NotCallable:
    case CallableShapeKind::SelfReferential: break;
    }
    return false;
}

bool callee_accepts_arguments(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& callee, std::uint64_t count, std::span<const std::string> bound)
{
    auto name = name_of_parenthesized(callee);
    if (!name)
        return true;
    // The order follows shadowing: frame bindings first, then the names in bound, whose values are
    // not known here, then defined names, and the catalog last.
    if (auto value = find_binding(frame.bindings, *name)) {
        if (value->kind() != EvaluatedValueKind::Callable)
            return false;
        if (count >= max_arity_count)
            return false;
        const CallableValue& callable = value->as_callable();
        if (callable.is_lambda())
            return count == callable.lambda().parameters.size();
        return arity_accepts(callable.builtin().id, count);
    }
    if (name_in_list(*name, bound))
        return true;
    CallableShape shape = binding_presence_lookup(context, frame.sheet, frame.name_scope_explicit,
        frame.name_scope_sheet, *name);
    // arity_accepts would let Undefined pass, so the catalog is asked here instead, and a name it
    // does not know is refused.
    if (shape.kind == CallableShapeKind::Undefined) {
        const FunctionDescriptor* descriptor = lookup_function(*name);
        return descriptor != nullptr && count < max_arity_count && arity_accepts(descriptor->id, count);
    }
    return arity_accepts(shape, count);
}

} // namespace brindlex::calculation
