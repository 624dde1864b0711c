// Binding names and the shape of names before evaluation.
#include "brindlex/calculation/defined_name_analysis/scope.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/defined_name_analysis/analyzer_state.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/common/common.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

// The shape analysis recurses into LET values and callees and, through the
// resolver, into the definitions of called names. Name chains are bounded by
// max_name_chain_depth; this bounds the native depth of everything together
// so that no formula can exhaust the stack.
constexpr std::uint64_t max_shape_recursion_depth = 1024;

CallableShape shape_of_call_of(const CallableShape& callee)
{
    switch (callee.kind) {
    case CallableShapeKind::Callable:
    case CallableShapeKind::MaybeCallable: return CallableShape::of(CallableShapeKind::MaybeCallable);
    case CallableShapeKind::Value:
    case CallableShapeKind::Circular:
    case CallableShapeKind::Unresolved: break;
    }
    return CallableShape::of(CallableShapeKind::Value);
}

ShapeResult shape_of_let(const ExpressionList& arguments, const Bindings& bindings, ShapeResolver& resolver)
{
    if (arguments.empty())
        return CallableShape::of(CallableShapeKind::Value);
    Bindings inner = bindings;
    for (std::size_t i = 0; 2 * i + 1 < arguments.size() - 1; ++i) {
        const auto* name = arguments[2 * i].get_if<Expression::Name>();
        if (name == nullptr)
            continue;
        BX_TRY(resolver.descend());
        auto shape = BX_TRY(result_kind_with_scope_resolver(arguments[2 * i + 1], inner, resolver));
        resolver.ascend();
        inner.push_back(Binding{normalize_binding_name(name->name), std::move(shape)});
    }
    BX_TRY(resolver.descend());
    auto shape = BX_TRY(result_kind_with_scope_resolver(arguments.back(), inner, resolver));
    resolver.ascend();
    return shape;
}

ShapeResult shape_of_function_call(const Expression::FunctionCall& call, const Bindings& bindings,
                                   ShapeResolver& resolver)
{
    if (const Binding* bound = find_binding(call.name, bindings))
        return shape_of_call_of(bound->shape);
    auto resolved = BX_TRY(resolver.resolve(call.name));
    if (resolved.kind != CallableShapeKind::Unresolved)
        return shape_of_call_of(resolved);
    const FunctionDescriptor* descriptor = call.function;
    if (descriptor == nullptr)
        return CallableShape::of(CallableShapeKind::Value);
    if (descriptor->is_let())
        return shape_of_let(call.arguments, bindings, resolver);
    if (descriptor->is_lambda()) {
        if (auto signature = lambda_signature(call.arguments)) {
            CallableShape shape = CallableShape::of(CallableShapeKind::Callable);
            shape.parameter_count = signature->parameters.size();
            return shape;
        }
    }
    switch (descriptor->result_kind) {
    case ResultKind::LambdaValue:
    case ResultKind::FinalExpression: return CallableShape::of(CallableShapeKind::MaybeCallable);
    case ResultKind::Value:
    case ResultKind::MayBeArray:
    case ResultKind::Reference:
    case ResultKind::ReferenceOrArray: break;
    }
    return CallableShape::of(CallableShapeKind::Value);
}

} // namespace

const Binding* find_binding(std::string_view name, const Bindings& bindings)
{
    const std::string key = normalize_binding_name(name);
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

bool is_let_function_name(std::string_view name)
{
    const FunctionDescriptor* descriptor = lookup_function(name);
    return descriptor != nullptr && descriptor->is_let();
}

namespace {

/// The shape of one node inside its parentheses; every other kind is a value.
struct ScopeShapeQuestion : SyntaxNodeQuestion<ScopeShapeQuestion, ShapeResult> {
    ScopeShapeQuestion(const Bindings& bound, ShapeResolver& names)
        : bindings(bound)
        , resolver(names)
    {
    }

    const Bindings& bindings;
    ShapeResolver& resolver;

    ShapeResult on_name(const Expression& node)
    {
        const bool is_function = node.kind() == ExpressionKind::FunctionReference;
        const std::string_view name =
            is_function ? node.get_if<Expression::FunctionReference>()->name : node.get_if<Expression::Name>()->name;
        if (const Binding* bound = find_binding(name, bindings))
            return bound->shape;
        auto resolved = BX_TRY(resolver.resolve(name));
        if (resolved.kind != CallableShapeKind::Unresolved)
            return resolved;
        if (!is_function)
            return CallableShape::of(CallableShapeKind::Value);
        CallableShape shape = CallableShape::of(CallableShapeKind::Callable);
        shape.function_name = std::string(name);
        return shape;
    }
    ShapeResult on_function_reference(const Expression& node) { return on_name(node); }
    ShapeResult on_call(const Expression& node)
    {
        return shape_of_function_call(*node.get_if<Expression::FunctionCall>(), bindings, resolver);
    }
    ShapeResult on_apply(const Expression& node)
    {
        BX_TRY(resolver.descend());
        auto callee = BX_TRY(result_kind_with_scope_resolver(*node.get_if<Expression::Apply>()->callee, bindings,
                                                             resolver));
        resolver.ascend();
        return shape_of_call_of(callee);
    }
    ShapeResult on_other(const Expression&) { return CallableShape::of(CallableShapeKind::Value); }
};

} // namespace

ShapeResult result_kind_with_scope_resolver(const Expression& root, const Bindings& bindings, ShapeResolver& resolver)
{
    const Expression* node = &root;
    for (;;) {
        BX_TRY(resolver.charge_node());
        const auto* parenthesized = node->get_if<Expression::Parenthesized>();
        if (parenthesized == nullptr)
            break;
        node = parenthesized->operand.get();
    }
    return ScopeShapeQuestion(bindings, resolver).dispatch(*node);
}

namespace {

std::expected<void, DefinedNameAnalysisError> enter_shape_frame(DefinedNameAnalyzer& analyzer)
{
    if (analyzer.shape_depth >= max_shape_recursion_depth)
        return std::unexpected(analysis_limit_error(AnalysisLimitKind::NameChainDepth));
    ++analyzer.shape_depth;
    return {};
}

class DefinitionResolver final : public ShapeResolver {
public:
    DefinitionResolver(DefinedNameAnalyzer& analyzer, std::optional<std::uint64_t> current_sheet,
                       workbook::DefinedNameScope scope, VisitedDefinitions& visited)
        : m_analyzer(analyzer)
        , m_current_sheet(current_sheet)
        , m_scope(scope)
        , m_visited(visited)
    {
    }

    ShapeResult resolve(std::string_view name) override
    {
        return classify_name_reference(m_analyzer, m_current_sheet, m_scope, name, m_visited);
    }
    std::expected<void, DefinedNameAnalysisError> charge_node() override
    {
        return charge_scan_nodes(m_analyzer, 1);
    }
    std::expected<void, DefinedNameAnalysisError> descend() override { return enter_shape_frame(m_analyzer); }
    void ascend() override { --m_analyzer.shape_depth; }

private:
    DefinedNameAnalyzer& m_analyzer;
    std::optional<std::uint64_t> m_current_sheet;
    workbook::DefinedNameScope m_scope;
    VisitedDefinitions& m_visited;
};

} // namespace

ShapeResult classify_name_reference(DefinedNameAnalyzer& analyzer, std::optional<std::uint64_t> current_sheet,
                                    workbook::DefinedNameScope scope, std::string_view name,
                                    VisitedDefinitions& visited)
{
    auto position = find_name_in_sheet_scope(*analyzer.workbook, scope, name);
    if (!position)
        return CallableShape::of(CallableShapeKind::Unresolved);
    if (!visited.insert(*position).second)
        return CallableShape::of(CallableShapeKind::Circular);
    // The chain of definitions examined is the visited set; without this bound
    // a long chain of called names would recurse once per name.
    if (visited.size() > analyzer.options.max_name_chain_depth)
        return std::unexpected(analysis_limit_error(AnalysisLimitKind::NameChainDepth));
    auto parsed = BX_TRY(parse_definition(analyzer, *position));
    CallableShape shape = CallableShape::of(CallableShapeKind::MaybeCallable);
    if (const auto* formula = std::get_if<ParsedFormula>(&parsed)) {
        const workbook::DefinedNameScope own_scope = analyzer.workbook->defined_names[*position].scope;
        shape = BX_TRY(result_kind_with_bindings(analyzer, formula->expression(), current_sheet, own_scope, {},
                                                 visited));
    }
    visited.erase(*position);
    return shape;
}

ShapeResult result_kind_with_bindings(DefinedNameAnalyzer& analyzer, const Expression& node,
                                      std::optional<std::uint64_t> current_sheet, workbook::DefinedNameScope scope,
                                      const Bindings& bindings, VisitedDefinitions& visited)
{
    BX_TRY(enter_shape_frame(analyzer));
    DefinitionResolver resolver(analyzer, current_sheet, scope, visited);
    auto shape = result_kind_with_scope_resolver(node, bindings, resolver);
    --analyzer.shape_depth;
    return shape;
}

std::expected<void, DefinedNameAnalysisError> prescan_let_call(DefinedNameAnalyzer& analyzer,
                                                               std::vector<ScanNode>& tasks,
                                                               std::span<const Expression> arguments,
                                                               std::optional<std::uint64_t> current_sheet,
                                                               workbook::DefinedNameScope scope, Bindings bindings,
                                                               std::uint64_t level)
{
    if (arguments.empty())
        return {};
    std::vector<ScanNode> pending;
    for (std::size_t i = 0; 2 * i + 1 < arguments.size() - 1; ++i) {
        pending.push_back(ScanNode{current_sheet, &arguments[2 * i + 1], scope, level, bindings});
        const auto* name = arguments[2 * i].get_if<Expression::Name>();
        if (name == nullptr)
            continue;
        VisitedDefinitions visited;
        auto shape = BX_TRY(
            result_kind_with_bindings(analyzer, arguments[2 * i + 1], current_sheet, scope, bindings, visited));
        bindings.push_back(Binding{normalize_binding_name(name->name), std::move(shape)});
    }
    pending.push_back(ScanNode{current_sheet, &arguments.back(), scope, level, std::move(bindings)});
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        tasks.push_back(std::move(*it));
    return {};
}

void push_scan_tasks(std::vector<ScanNode>& tasks, std::span<const Expression> nodes,
                     std::optional<std::uint64_t> current_sheet, workbook::DefinedNameScope scope,
                     const Bindings& bindings, std::uint64_t level)
{
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        tasks.push_back(ScanNode{current_sheet, &*it, scope, level, bindings});
}

} // namespace brindlex::calculation
