// The name-reference check of a calculation's formula analysis: the walk that
// lists the defined names an expression refers to, and the check of the names
// they reach for cycles and depth.
#include "brindlex/calculation/recalculation/analysis.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/let_walk.h"
#include "brindlex/calculation/eval/result_kind.h"
#include "brindlex/calculation/eval/snapshot_view.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace brindlex::calculation {

namespace {

/// What a name is bound to where the name walk meets it.
enum class NameBindingKind : std::uint8_t {
    OpenShape = 0, ///< callable, shape unknown
    Signature = 1, ///< a built-in (its id) or a LAMBDA (its parameter count)
    AnyCount = 2,  ///< callable with any argument count (a LAMBDA parameter)
    Value = 3,     ///< not callable
    Unbound = 4,   ///< no binding at all
};

struct NameBinding {
    NameBindingKind kind = NameBindingKind::Unbound;
    std::optional<FunctionId> function;
    std::uint64_t parameter_count = 0;
};

NameBinding binding_of(const CallableShape& shape)
{
    switch (shape.kind) {
    case CallableShapeKind::Undefined: return {NameBindingKind::Unbound, std::nullopt, 0};
    case CallableShapeKind::Callable: return {NameBindingKind::Signature, shape.function, shape.parameter_count};
    case CallableShapeKind::Indeterminate: return {NameBindingKind::OpenShape, std::nullopt, 0};
    case CallableShapeKind::NotCallable:
    case CallableShapeKind::SelfReferential: break;
    }
    return {NameBindingKind::Value, std::nullopt, 0};
}

CallableShape shape_of(const NameBinding& binding)
{
    switch (binding.kind) {
    case NameBindingKind::OpenShape:
    case NameBindingKind::AnyCount: return CallableShape::of(CallableShapeKind::Indeterminate);
    case NameBindingKind::Signature: return {CallableShapeKind::Callable, binding.function, binding.parameter_count};
    case NameBindingKind::Value: return CallableShape::of(CallableShapeKind::NotCallable);
    case NameBindingKind::Unbound: break;
    }
    return CallableShape::of(CallableShapeKind::Undefined);
}

/// Whether a callable so bound takes `count` arguments; `named` is the
/// function a callee of open shape is taken for.
bool binding_accepts(const NameBinding& binding, std::optional<std::string_view> named, std::uint64_t count)
{
    switch (binding.kind) {
    case NameBindingKind::Value:
    case NameBindingKind::Unbound: return false;
    case NameBindingKind::AnyCount: return true;
    case NameBindingKind::OpenShape: return !named || (count < max_arity_count && arity_accepts(*named, count));
    case NameBindingKind::Signature:
        if (binding.function)
            return count < max_arity_count && arity_accepts(*binding.function, count);
        return count == binding.parameter_count;
    }
    return false;
}

/// One name bound by an enclosing LET, LAMBDA or MAP: its key and binding.
struct NameScopeFrame {
    std::string key;
    NameBinding binding;
};

struct PositionLookup {
    const EvaluationContext* context;
    std::uint64_t sheet;
    bool scoped;
    std::uint32_t scope;
};

/// The name-reference walk of one expression: the defined names it refers
/// to, as written, in visit order. Names bound by LET, LAMBDA and MAP shadow
/// defined names; a call through a bound or defined name reaches its
/// arguments only when the binding takes that many. Polls on entering every
/// node; true when cancelled.
template <CancellationToken Token>
struct NameCollector : SyntaxWalker<NameCollector<Token>, bool> {
    NameCollector(const FormulaAnalysis& walked, PositionLookup lookup, const Token& poll,
        std::vector<std::string>& found)
        : analysis(walked)
        , position(lookup)
        , token(poll)
        , names(found)
    {
    }

    using SyntaxWalker<NameCollector<Token>, bool>::walk_each;
    using SyntaxWalker<NameCollector<Token>, bool>::walk_children;
    using SyntaxWalker<NameCollector<Token>, bool>::walk_let_scope;
    using SyntaxWalker<NameCollector<Token>, bool>::walk_lambda_scope;
    using SyntaxWalker<NameCollector<Token>, bool>::dispatch;

    const FormulaAnalysis& analysis;
    PositionLookup position;
    const Token& token;
    std::vector<NameScopeFrame> frames;
    std::vector<std::string>& names;
    /// The sheet-qualified names met, with the scope of their sheet; not
    /// collected when null.
    std::vector<std::pair<std::string, std::uint32_t>>* qualified_names = nullptr;
    /// What the parameters of the LAMBDA scope being entered hold.
    NameBindingKind parameter_kind = NameBindingKind::AnyCount;
    /// The node the walk goes on with after the current one, if any.
    const Expression* tail = nullptr;

    const NameScopeFrame* bound(std::string_view name) const
    {
        std::string key = normalize_binding_name(name);
        for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
            if (frame->key == key)
                return &*frame;
        return nullptr;
    }
    bool visible(std::string_view name) const
    {
        return find_name_in_scope(analysis.context, position.sheet, position.scoped, position.scope, name).has_value();
    }
    NameBinding presence(std::string_view name) const
    {
        return binding_of(
            binding_presence_lookup(*position.context, position.sheet, position.scoped, position.scope, name));
    }
    std::uint64_t max_let_bindings() const { return analysis.options().limits.max_let_bindings; }

    NameBinding let_binding_kind(const Expression& value) const
    {
        ShapeBindings copy;
        copy.reserve(frames.size());
        for (const NameScopeFrame& frame : frames)
            copy.push_back({frame.key, shape_of(frame.binding)});
        // Each lookup starts with nothing in progress, as binding_presence_lookup.
        std::vector<std::size_t> in_progress;
        DefinedNameShapes names(*position.context, position.sheet, position.scoped, position.scope,
            max_let_bindings(), in_progress);
        return binding_of(classify_result_kind(value, copy, names));
    }

    /// Walks `body` with one frame per parameter, then drops them.
    bool walk_scoped(const LambdaSignature& signature, NameBindingKind kind)
    {
        parameter_kind = kind;
        return walk_lambda_scope(signature.parameters, *signature.body);
    }

    bool walk_call(const Expression& node)
    {
        std::string_view name = text_of(node);
        ArgumentList arguments = arguments_of(node);
        if (const NameScopeFrame* frame = bound(name))
            return binding_accepts(frame->binding, std::nullopt, arguments.size()) && walk_each(arguments);
        if (visible(name)) {
            NameBinding binding = presence(name);
            if (binding.kind != NameBindingKind::Unbound)
                names.emplace_back(name);
            return binding_accepts(binding, std::nullopt, arguments.size()) && walk_each(arguments);
        }
        const FunctionDescriptor* descriptor = function_of(node);
        if (descriptor == nullptr)
            return walk_each(arguments);
        if (!validate_call_shape(*descriptor, arguments, max_let_bindings()))
            return false;
        if (descriptor->is_lambda()) {
            auto signature = lambda_signature(arguments);
            return signature && walk_scoped(*signature, NameBindingKind::AnyCount);
        }
        if (descriptor->is_let())
            return walk_let_scope(arguments);
        if (descriptor->is(LambdaFunction::Map)) {
            // Only a literal LAMBDA is followed; its parameters hold values.
            const Expression& last = arguments.back();
            const FunctionDescriptor* callee = function_of(last);
            auto signature = callee != nullptr && callee->is_lambda() ? lambda_signature(arguments_of(last))
                                                                       : std::nullopt;
            if (!signature)
                return false;
            return walk_each(arguments.first(arguments.size() - 1)) || walk_scoped(*signature, NameBindingKind::Value);
        }
        return walk_each(arguments);
    }

    bool walk_apply(const Expression& node)
    {
        const Expression& callee = callee_of(node);
        ArgumentList arguments = arguments_of(node);
        auto function_name = name_of_parenthesized(callee);
        NameBinding binding;
        if (function_name) {
            const NameScopeFrame* frame = bound(*function_name);
            binding = frame ? frame->binding : presence(*function_name);
            if (binding.kind != NameBindingKind::Unbound && walk(callee))
                return true;
        } else if (walk(callee)) {
            return true;
        }
        if (function_name && !binding_accepts(binding, function_name, arguments.size()))
            return false;
        return walk_each(arguments);
    }

    bool walk(const Expression& start)
    {
        // Chains of single operands and the right side of a range are
        // followed in this loop, not by recursion.
        const Expression* node = &start;
        while (node != nullptr) {
            if (token.is_cancelled())
                return true;
            tail = nullptr;
            if (dispatch(*node))
                return true;
            node = tail;
        }
        return false;
    }

    bool on_name(const Expression& node)
    {
        if (!bound(text_of(node)))
            names.emplace_back(text_of(node));
        return false;
    }
    bool on_function_reference(const Expression& node)
    {
        if (!bound(text_of(node)) && visible(text_of(node)))
            names.emplace_back(text_of(node));
        return false;
    }
    // Sheet1!Name is looked up in that sheet's scope, then the workbook's.
    bool on_qualified_name(const Expression& node)
    {
        const auto& qualified = *node.get_if<Expression::QualifiedName>();
        if (qualified_names == nullptr || !qualified.prefix || qualified.prefix->last_sheet)
            return false;
        if (auto sheet = sheet_position_by_name(analysis.snapshot(), qualified.prefix->sheet))
            qualified_names->emplace_back(qualified.name, sheet_id_at(analysis.snapshot(), *sheet));
        return false;
    }
    bool on_call(const Expression& node) { return walk_call(node); }
    bool on_apply(const Expression& node) { return walk_apply(node); }
    bool on_range(const Expression& node)
    {
        if (walk(left_of(node)))
            return true;
        tail = &right_of(node);
        return false;
    }
    bool go_on_with(const Expression& operand)
    {
        tail = &operand;
        return false;
    }
    bool on_spill(const Expression& node) { return go_on_with(operand_of(node)); }
    bool on_implicit_intersection(const Expression& node) { return go_on_with(operand_of(node)); }
    bool on_unary(const Expression& node) { return go_on_with(operand_of(node)); }
    bool on_parenthesized(const Expression& node) { return go_on_with(operand_of(node)); }

    // The pair's own name is bound only after its value is walked.
    void on_let_binding(std::string_view name, const Expression& value)
    {
        frames.push_back({normalize_binding_name(name), let_binding_kind(value)});
    }
    void on_lambda_parameter(const std::string& parameter)
    {
        frames.push_back({parameter, {parameter_kind, std::nullopt, 0}});
    }
    std::size_t scope_mark() const { return frames.size(); }
    void scope_restore(std::size_t mark) { frames.resize(mark); }
};

bool is_lambda_valued(const Expression& root)
{
    if (node_kind(root) != ExpressionKind::FunctionCall)
        return false;
    const FunctionDescriptor* descriptor = function_of(root);
    return descriptor != nullptr && descriptor->is_lambda() && lambda_signature(arguments_of(root)).has_value();
}

struct NameFrame {
    std::string name;
    std::uint64_t depth = 1;
    bool closing = false;
    std::optional<std::uint32_t> scope;
};

/// One path set and depth memo; names are identified by their position in
/// the defined-name list (recorded text and scope).
struct NameTrail {
    std::unordered_set<std::size_t> path;
    std::unordered_map<std::size_t, std::uint64_t> depths;
};

} // namespace

template <CancellationToken Token>
std::optional<std::vector<std::string>> collect_name_graph_nodes(const FormulaAnalysis& analysis, std::uint64_t sheet,
    NameResolution mode, std::uint32_t scope, const Expression& expression, const Token& token)
{
    std::vector<std::string> names;
    PositionLookup position{&analysis.context, sheet, mode == NameResolution::DefinedNameScope, scope};
    NameCollector<Token> collector(analysis, position, token, names);
    if (collector.walk(expression))
        return std::nullopt;
    return names;
}

namespace {

/// The names of collect_name_graph_nodes as stack frames of the name check,
/// followed by the sheet-qualified names with their sheets' scopes.
template <CancellationToken Token>
bool push_name_frames(const FormulaAnalysis& analysis, std::uint64_t sheet, NameResolution mode, std::uint32_t scope,
    const Expression& expression, const Token& token, std::uint64_t depth, std::vector<NameFrame>& stack)
{
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::uint32_t>> qualified;
    PositionLookup position{&analysis.context, sheet, mode == NameResolution::DefinedNameScope, scope};
    NameCollector<Token> collector(analysis, position, token, names);
    collector.qualified_names = &qualified;
    if (collector.walk(expression))
        return false;
    const std::optional<std::uint32_t> own_scope
        = mode == NameResolution::DefinedNameScope ? std::optional<std::uint32_t>(scope) : std::nullopt;
    for (std::string& name : names)
        stack.push_back({std::move(name), depth, false, own_scope});
    for (auto& [name, sheet_scope] : qualified)
        stack.push_back({std::move(name), depth, false, sheet_scope});
    return true;
}

} // namespace

template <CancellationToken Token>
NameCheckOutcome check_name_references(const FormulaAnalysis& analysis, FormulaKey key, const Expression& expression,
    const Token& token)
{
    std::vector<NameFrame> stack;
    if (!push_name_frames(analysis, key.sheet, NameResolution::FormulaSheet, 0, expression, token, 1, stack))
        return NameCheckOutcome::Cancelled;
    if (stack.empty())
        return NameCheckOutcome::Passed;
    NameTrail ordinary;
    NameTrail lambdas;
    const std::uint64_t max_depth = analysis.options().limits.max_formula_nesting_depth;
    while (!stack.empty()) {
        if (token.is_cancelled())
            return NameCheckOutcome::Cancelled;
        NameFrame frame = std::move(stack.back());
        stack.pop_back();
        auto position = find_name_in_scope(analysis.context, key.sheet, frame.scope.has_value(),
            frame.scope.value_or(0), frame.name);
        if (!position || !analysis.parsed_names[*position])
            continue;
        const Expression& formula = analysis.parsed_names[*position]->expression();
        NameTrail& trail = is_lambda_valued(formula) ? lambdas : ordinary;
        if (frame.closing) {
            trail.path.erase(*position);
            continue;
        }
        if (trail.path.contains(*position)) {
            if (&trail == &ordinary)
                return NameCheckOutcome::NameCycle;
            continue;
        }
        if (auto memo = trail.depths.find(*position); memo != trail.depths.end() && memo->second >= frame.depth)
            continue;
        if (frame.depth > max_depth)
            return NameCheckOutcome::TooDeep;
        trail.depths[*position] = frame.depth;
        trail.path.insert(*position);
        const std::uint32_t scope = analysis.snapshot().defined_names[*position].scope;
        const std::uint64_t depth = frame.depth;
        stack.push_back({std::move(frame.name), depth, true, frame.scope});
        if (!push_name_frames(analysis, key.sheet, NameResolution::DefinedNameScope, scope, formula, token, depth + 1,
                stack))
            return NameCheckOutcome::Cancelled;
    }
    return NameCheckOutcome::Passed;
}

template NameCheckOutcome check_name_references(const FormulaAnalysis&, FormulaKey, const Expression&,
    const NeverCancelled&);
template NameCheckOutcome check_name_references(const FormulaAnalysis&, FormulaKey, const Expression&,
    const SharedCancellationFlag&);
template std::optional<std::vector<std::string>> collect_name_graph_nodes(const FormulaAnalysis&, std::uint64_t,
    NameResolution, std::uint32_t, const Expression&, const NeverCancelled&);
template std::optional<std::vector<std::string>> collect_name_graph_nodes(const FormulaAnalysis&, std::uint64_t,
    NameResolution, std::uint32_t, const Expression&, const SharedCancellationFlag&);
template NameCheckOutcome check_name_references(const FormulaAnalysis&, FormulaKey, const Expression&,
    const CountdownCancellation&);
template std::optional<std::vector<std::string>> collect_name_graph_nodes(const FormulaAnalysis&, std::uint64_t,
    NameResolution, std::uint32_t, const Expression&, const CountdownCancellation&);

} // namespace brindlex::calculation
