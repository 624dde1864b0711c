// The one classification of callables from the syntax.
#include "brindlex/calculation/defined_name_analysis/callable_shape.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/formula/binding_name.h"
#include "brindlex/calculation/formula/call_shape.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/common/common.h"

namespace brindlex::calculation {

namespace {

/// What a call of something of that shape gives.
CallableShape shape_of_call_of(const CallableShape& callee)
{
    // Calling something callable may hand back another LAMBDA, so even a known Callable gives
    // Indeterminate. A name met again while it is being classified counts as not callable.
    switch (callee.kind) {
    case CallableShapeKind::Undefined:
    case CallableShapeKind::Callable:
    case CallableShapeKind::Indeterminate: return CallableShape::of(CallableShapeKind::Indeterminate);
    case CallableShapeKind::NotCallable:
    case CallableShapeKind::SelfReferential: break;
    }
    return CallableShape::of(CallableShapeKind::NotCallable);
}

/// A nested classification inside the resolver's depth bound.
ShapeResult classify_nested(const Expression& node, ShapeBindings& bindings, CallableShapeResolver& resolver)
{
    // A failure here or in the nested call returns before ascend, which fits the rule that a
    // failure ends the whole classification.
    BX_TRY(resolver.descend());
    auto shape = BX_TRY(classify_callable_shape(node, bindings, resolver));
    resolver.ascend();
    return shape;
}

// Each value is classified with the earlier pairs bound but not its own name, and the last
// argument gives the result. For LET(a, v, b, w, body) the loop runs for i = 0 and 1 and the body
// is argument 4. Once entry_length is taken, every way out cuts the bindings back to it, so names
// of this LET do not leak to the caller.
ShapeResult shape_of_let(const FunctionDescriptor& let, std::span<const Expression> arguments,
                         ShapeBindings& bindings, CallableShapeResolver& resolver)
{
    const bool as_evaluated = resolver.binding_call_check == BindingCallCheck::AsEvaluated;
    if (arguments.empty()
        || (as_evaluated && !validate_call_shape(let, arguments, resolver.max_let_bindings)))
        return CallableShape::of(CallableShapeKind::NotCallable);
    const std::size_t entry_length = bindings.size();
    for (std::size_t i = 0; 2 * i + 2 < arguments.size(); ++i) {
        const auto* name = arguments[2 * i].get_if<Expression::Name>();
        if (name == nullptr) {
            // AsWritten passes over the whole pair, so its value is neither classified nor
            // charged.
            if (!as_evaluated)
                continue;
            bindings.resize(entry_length);
            return CallableShape::of(CallableShapeKind::NotCallable);
        }
        auto value = classify_nested(arguments[2 * i + 1], bindings, resolver);
        if (!value) {
            bindings.resize(entry_length);
            return value;
        }
        bindings.push_back(ShapeBinding{normalize_binding_name(name->name), std::move(*value)});
    }
    auto result = classify_nested(arguments.back(), bindings, resolver);
    bindings.resize(entry_length);
    return result;
}

// A binding comes first, then a defined name, then the built-in; only Undefined lets the call
// reach the catalog, so a user's name hides a function of the same name.
ShapeResult shape_of_function_call(const Expression::FunctionCall& call, ShapeBindings& bindings,
                                   CallableShapeResolver& resolver)
{
    CallableShape callee;
    if (const ShapeBinding* bound = find_shape_binding(bindings, call.name))
        callee = bound->shape;
    else
        callee = BX_TRY(resolver.resolve(call.name));
    if (callee.kind != CallableShapeKind::Undefined)
        return shape_of_call_of(callee);
    const FunctionDescriptor* descriptor = call.function;
    if (descriptor == nullptr)
        return CallableShape::of(CallableShapeKind::NotCallable);
    if (descriptor->is_let())
        return shape_of_let(*descriptor, call.arguments, bindings, resolver);
    if (descriptor->is_lambda()) {
        // The body is not classified, only the parameters are counted: LAMBDA(x, y, x+y) is
        // Callable with 2. Without a valid signature, AsWritten falls through to the result kind
        // below.
        if (auto signature = lambda_signature(call.arguments))
            return CallableShape{CallableShapeKind::Callable, std::nullopt, signature->parameters.size()};
        if (resolver.binding_call_check == BindingCallCheck::AsEvaluated)
            return CallableShape::of(CallableShapeKind::NotCallable);
    }
    switch (descriptor->result_kind) {
    case ResultKind::LambdaValue:
    case ResultKind::FinalExpression: return CallableShape::of(CallableShapeKind::Indeterminate);
    case ResultKind::Value:
    case ResultKind::MayBeArray:
    case ResultKind::Reference:
    case ResultKind::ReferenceOrArray: break;
    }
    return CallableShape::of(CallableShapeKind::NotCallable);
}

/// The shape of one node inside its parentheses; every other kind is no callable.
struct CallableShapeQuestion : SyntaxNodeQuestion<CallableShapeQuestion, ShapeResult> {
    CallableShapeQuestion(ShapeBindings& bound, CallableShapeResolver& names)
        : bindings(bound)
        , resolver(names)
    {
    }

    ShapeBindings& bindings;
    CallableShapeResolver& resolver;

    ShapeResult on_name(const Expression& node)
    {
        // Both forms can be bound or defined, so they share one lookup. They part only when it
        // finds nothing: a plain name is then not callable, while a function name goes to the
        // catalog.
        const bool is_function = node.kind() == ExpressionKind::FunctionReference;
        const std::string_view name =
            is_function ? node.get_if<Expression::FunctionReference>()->name : node.get_if<Expression::Name>()->name;
        if (const ShapeBinding* bound = find_shape_binding(bindings, name))
            return bound->shape;
        auto resolved = BX_TRY(resolver.resolve(name));
        if (resolved.kind != CallableShapeKind::Undefined)
            return resolved;
        if (!is_function)
            return CallableShape::of(CallableShapeKind::NotCallable);
        // The parser writes a function named as a value by its callable id,
        // so the catalog always has it.
        const FunctionDescriptor* descriptor = lookup_function(name);
        if (descriptor == nullptr)
            return CallableShape::of(CallableShapeKind::NotCallable);
        // The count stays 0 because it has a meaning only when there is no id.
        return CallableShape{CallableShapeKind::Callable, descriptor->callable_id.value_or(descriptor->id), 0};
    }
    ShapeResult on_function_reference(const Expression& node) { return on_name(node); }
    ShapeResult on_call(const Expression& node)
    {
        return shape_of_function_call(*node.get_if<Expression::FunctionCall>(), bindings, resolver);
    }
    ShapeResult on_apply(const Expression& node)
    {
        // The callee may itself be a LAMBDA written in place: LAMBDA(x, x)(1) has a Callable
        // callee, so the whole is Indeterminate.
        auto callee = BX_TRY(classify_nested(*node.get_if<Expression::Apply>()->callee, bindings, resolver));
        return shape_of_call_of(callee);
    }
    ShapeResult on_other(const Expression&) { return CallableShape::of(CallableShapeKind::NotCallable); }
};

} // namespace

// The pointer is into the vector and holds only until the bindings next change.
const ShapeBinding* find_shape_binding(const ShapeBindings& bindings, std::string_view name)
{
    const std::string key = normalize_binding_name(name);
    // Searching from the back lets an inner LET shadow an outer one that binds the same name.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

ShapeResult classify_callable_shape(const Expression& root, ShapeBindings& bindings, CallableShapeResolver& resolver)
{
    // Parentheses are peeled off in a loop and take no depth, but each layer is charged: ((A1))
    // costs three nodes.
    const Expression* node = &root;
    for (;;) {
        BX_TRY(resolver.charge_node());
        const auto* parenthesized = node->get_if<Expression::Parenthesized>();
        if (parenthesized == nullptr)
            break;
        node = parenthesized->operand.get();
    }
    return CallableShapeQuestion(bindings, resolver).dispatch(*node);
}

} // namespace brindlex::calculation
