// The classification of callables from the syntax, and the arity checks built on it.
#include "brindlex/calculation/eval/result_kind.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/detail/recursion.h"
#include "brindlex/calculation/eval/let_walk.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

// Counts of 65536 or more never fit an arity.
constexpr std::uint64_t max_arity_count = 65536;

const ShapeBinding* innermost_binding(const std::vector<ShapeBinding>& bindings, std::string_view key)
{
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

CallableShape classify_call(const SyntaxNode& node, std::vector<ShapeBinding>& bindings,
    std::uint64_t max_let_bindings, ShapeResolver resolve, const void* state)
{
    std::string_view name = text_of(node);
    CallableShape callee;
    if (const ShapeBinding* bound = innermost_binding(bindings, normalize_binding_name(name)))
        callee = bound->shape;
    else
        callee = resolve(state, name);
    switch (callee.kind) {
    case CallableClass::Callable:
    case CallableClass::Indeterminate: return CallableShape::of(CallableClass::Indeterminate);
    case CallableClass::NotCallable:
    case CallableClass::SelfReferential: return CallableShape::of(CallableClass::NotCallable);
    case CallableClass::Undefined: break;
    }
    const FunctionDescriptor* descriptor = lookup_function(name);
    if (descriptor == nullptr)
        return CallableShape::of(CallableClass::NotCallable);
    ArgumentList arguments = arguments_of(node);
    if (descriptor->is_let()) {
        if (!validate_call_shape(*descriptor, arguments, max_let_bindings) || arguments.empty())
            return CallableShape::of(CallableClass::NotCallable);
        const std::size_t entry_length = bindings.size();
        for (std::size_t i = 0; 2 * i + 2 < arguments.size(); ++i) {
            if (node_kind(arguments[2 * i]) != ExpressionKind::Name) {
                bindings.resize(entry_length);
                return CallableShape::of(CallableClass::NotCallable);
            }
            CallableShape value = classify_result_kind(arguments[2 * i + 1], bindings, max_let_bindings, resolve, state);
            bindings.push_back({normalize_binding_name(text_of(arguments[2 * i])), value});
        }
        CallableShape result = classify_result_kind(arguments.back(), bindings, max_let_bindings, resolve, state);
        bindings.resize(entry_length);
        return result;
    }
    if (descriptor->is_lambda()) {
        auto signature = lambda_signature(arguments);
        if (!signature)
            return CallableShape::of(CallableClass::NotCallable);
        return {CallableClass::Callable, std::nullopt, signature->parameters.size()};
    }
    if (descriptor->result_kind == ResultKind::LambdaValue || descriptor->result_kind == ResultKind::FinalExpression)
        return CallableShape::of(CallableClass::Indeterminate);
    return CallableShape::of(CallableClass::NotCallable);
}

struct WorkbookResolverState {
    const EvaluationContext* context;
    std::uint64_t sheet;
    std::uint32_t scope;
    std::vector<std::size_t>* in_progress;
};

// Inside a defined name's formula, names resolve in that name's own scope.
constexpr bool in_name_scope = true;

CallableShape resolve_in_workbook(const void* state, std::string_view name)
{
    const auto& resolver = *static_cast<const WorkbookResolverState*>(state);
    return workbook_name_lookup(*resolver.context, resolver.sheet, in_name_scope, resolver.scope, name,
        *resolver.in_progress);
}

} // namespace

namespace {

/// The shape of one node inside its parentheses; every other kind is no callable.
struct ResultKindQuestion : SyntaxNodeQuestion<ResultKindQuestion, CallableShape> {
    ResultKindQuestion(std::vector<ShapeBinding>& bound, std::uint64_t let_bindings, ShapeResolver resolver,
        const void* resolver_state)
        : bindings(bound)
        , max_let_bindings(let_bindings)
        , resolve(resolver)
        , state(resolver_state)
    {
    }

    std::vector<ShapeBinding>& bindings;
    std::uint64_t max_let_bindings;
    ShapeResolver resolve;
    const void* state;

    CallableShape on_name(const SyntaxNode& inner)
    {
        if (const ShapeBinding* bound = innermost_binding(bindings, normalize_binding_name(text_of(inner))))
            return bound->shape;
        CallableShape shape = resolve(state, text_of(inner));
        if (shape.kind != CallableClass::Undefined)
            return shape;
        if (node_kind(inner) == ExpressionKind::Name)
            return CallableShape::of(CallableClass::NotCallable);
        const FunctionDescriptor* descriptor = lookup_function(text_of(inner));
        if (descriptor == nullptr)
            return CallableShape::of(CallableClass::NotCallable);
        return {CallableClass::Callable, descriptor->callable_id.value_or(descriptor->id), 0};
    }
    CallableShape on_function_reference(const SyntaxNode& inner) { return on_name(inner); }
    CallableShape on_call(const SyntaxNode& inner)
    {
        return classify_call(inner, bindings, max_let_bindings, resolve, state);
    }
    CallableShape on_apply(const SyntaxNode& inner)
    {
        CallableShape callee = classify_result_kind(callee_of(inner), bindings, max_let_bindings, resolve, state);
        switch (callee.kind) {
        case CallableClass::Undefined:
        case CallableClass::Callable:
        case CallableClass::Indeterminate: return CallableShape::of(CallableClass::Indeterminate);
        case CallableClass::NotCallable:
        case CallableClass::SelfReferential: break;
        }
        return CallableShape::of(CallableClass::NotCallable);
    }
    CallableShape on_other(const SyntaxNode&) { return CallableShape::of(CallableClass::NotCallable); }
};

} // namespace

CallableShape classify_result_kind(const SyntaxNode& node, std::vector<ShapeBinding>& bindings,
    std::uint64_t max_let_bindings, ShapeResolver resolve, const void* state)
{
    return ResultKindQuestion(bindings, max_let_bindings, resolve, state).dispatch(strip_parentheses(node));
}

CallableShape workbook_name_lookup(const EvaluationContext& context, std::uint64_t sheet, bool scoped,
    std::uint32_t scope, std::string_view name, std::vector<std::size_t>& in_progress)
{
    auto position = find_name_in_scope(context, sheet, scoped, scope, name);
    if (!position)
        return CallableShape::of(CallableClass::Undefined);
    if (std::find(in_progress.begin(), in_progress.end(), *position) != in_progress.end())
        return CallableShape::of(CallableClass::SelfReferential);
    if (*position >= context.defined_name_formulas.size() || !context.defined_name_formulas[*position])
        return CallableShape::of(CallableClass::Indeterminate);
    const workbook::DefinedName& record = context.snapshot->defined_names[*position];
    in_progress.push_back(*position);
    WorkbookResolverState state{&context, sheet, record.scope, &in_progress};
    std::vector<ShapeBinding> bindings;
    CallableShape shape = classify_result_kind(*context.defined_name_formulas[*position], bindings,
        context.limits().max_let_bindings, &resolve_in_workbook, &state);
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
    case CallableClass::Undefined:
    case CallableClass::Indeterminate: return true;
    case CallableClass::Callable:
        if (count >= max_arity_count)
            return false;
        if (shape.function)
            return arity_accepts(*shape.function, count);
        return count == shape.parameter_count;
    case CallableClass::NotCallable:
    case CallableClass::SelfReferential: break;
    }
    return false;
}

std::optional<std::string_view> name_of_parenthesized(const SyntaxNode& node)
{
    const SyntaxNode& inner = strip_parentheses(node);
    if (node_kind(inner) != ExpressionKind::FunctionReference)
        return std::nullopt;
    return text_of(inner);
}

bool callee_accepts_arguments(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& callee, std::uint64_t count, std::span<const std::string> bound)
{
    auto name = name_of_parenthesized(callee);
    if (!name)
        return true;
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
    if (shape.kind == CallableClass::Undefined) {
        const FunctionDescriptor* descriptor = lookup_function(*name);
        return descriptor != nullptr && count < max_arity_count && arity_accepts(descriptor->id, count);
    }
    return arity_accepts(shape, count);
}

} // namespace brindlex::calculation
