// The unsupported-feature walk.
#include "brindlex/calculation/recalculation/unsupported.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/let_walk.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (char& byte : upper)
        if (byte >= 'a' && byte <= 'z')
            byte = static_cast<char>(byte - 'a' + 'A');
    return upper;
}

SheetSpanPolicy policy_or_value_error(SheetSpanPolicy policy)
{
    return policy == SheetSpanPolicy::NoPolicy ? SheetSpanPolicy::ValueError : policy;
}

struct ShadowResolver {
    const EvaluationContext* context;
    NameScope scope;
};

CallableShape resolve_presence(const void* state, std::string_view name)
{
    const auto& resolver = *static_cast<const ShadowResolver*>(state);
    return binding_presence_lookup(*resolver.context, resolver.scope.sheet, resolver.scope.explicit_scope,
        resolver.scope.scope, name);
}

struct UnsupportedWalker {
    const FormulaAnalysis& analysis;
    UnsupportedVisits& visits;
    std::vector<CalculationIssue>& issues;

    void issue(CalculationIssueKind kind, std::string detail) { issues.push_back({kind, std::move(detail)}); }

    const ShadowBinding* find_shadow(const ShadowScope& shadow, std::string_view name) const
    {
        std::string key = normalize_binding_name(name);
        for (auto it = shadow.rbegin(); it != shadow.rend(); ++it)
            if (it->key == key)
                return &*it;
        return nullptr;
    }

    std::optional<std::size_t> defined_name(NameScope scope, std::string_view name) const
    {
        auto position = find_name_in_scope(analysis.context, scope.sheet, scope.explicit_scope, scope.scope, name);
        if (!position || *position >= analysis.context.defined_name_formulas.size()
            || !analysis.context.defined_name_formulas[*position])
            return std::nullopt;
        return position;
    }

    CallableShape presence(NameScope scope, std::string_view name) const
    {
        return binding_presence_lookup(analysis.context, scope.sheet, scope.explicit_scope, scope.scope, name);
    }

    /// The shape of the innermost shadow binding, else of the defined name; none when neither.
    std::optional<CallableShape> shadow_name_shape(NameScope scope, const ShadowScope& shadow,
        std::string_view name) const
    {
        if (const ShadowBinding* bound = find_shadow(shadow, name))
            return bound->shape;
        if (defined_name(scope, name))
            return presence(scope, name);
        return std::nullopt;
    }

    void walk_defined(std::size_t position, bool tolerate, SheetSpanPolicy policy)
    {
        if (!visits.names.emplace(position, tolerate, static_cast<std::uint8_t>(policy)).second)
            return;
        const workbook::DefinedName& record = analysis.snapshot().defined_names[position];
        NameScope inner{0, true, record.scope};
        ShadowScope fresh;
        walk(inner, *analysis.context.defined_name_formulas[position], tolerate, policy, fresh);
    }

    void push_let_binding(NameScope scope, ShadowScope& shadow, std::string key, const SyntaxNode& value)
    {
        std::vector<ShapeBinding> bindings;
        bindings.reserve(shadow.size());
        for (const ShadowBinding& binding : shadow)
            bindings.push_back({binding.key, binding.shape});
        ShadowResolver resolver{&analysis.context, scope};
        CallableShape shape = classify_result_kind(value, bindings, analysis.options().limits.max_let_bindings,
            &resolve_presence, &resolver);
        shadow.push_back({&value, std::move(key), shape, shadow.size()});
    }

    void walk_name(NameScope scope, const SyntaxNode& node, bool tolerate, SheetSpanPolicy policy, ShadowScope& shadow)
    {
        std::string_view name = text_of(node);
        if (const ShadowBinding* bound = find_shadow(shadow, name)) {
            if (bound->expression == nullptr)
                return;
            // Each binding once per (tolerate, policy), seeing the scope it was bound in.
            if (!visits.bindings.emplace(bound->expression, tolerate, static_cast<std::uint8_t>(policy)).second)
                return;
            ShadowScope visible(shadow.begin(), shadow.begin() + static_cast<std::ptrdiff_t>(bound->bound_at));
            walk(scope, *bound->expression, tolerate, policy, visible);
            return;
        }
        if (auto position = defined_name(scope, name)) {
            walk_defined(*position, tolerate, policy);
            return;
        }
        if (node_kind(node) == ExpressionKind::Name && !tolerate)
            issue(CalculationIssueKind::UnsupportedName, std::string(name));
    }

    void walk_lambda_body(NameScope scope, const LambdaSignature& signature, bool tolerate, SheetSpanPolicy policy,
        ShadowScope& shadow)
    {
        const std::size_t length = shadow.size();
        for (const std::string& parameter : signature.parameters)
            shadow.push_back({nullptr, parameter, CallableShape::of(CallableClass::Indeterminate), shadow.size()});
        walk(scope, *signature.body, tolerate, policy, shadow);
        shadow.resize(length);
    }

    void walk_call(NameScope scope, const SyntaxNode& node, bool tolerate, SheetSpanPolicy policy, ShadowScope& shadow)
    {
        std::string_view name = text_of(node);
        ArgumentList arguments = arguments_of(node);
        if (auto shape = shadow_name_shape(scope, shadow, name)) {
            if (!find_shadow(shadow, name))
                if (auto position = defined_name(scope, name))
                    walk_defined(*position, tolerate, policy);
            if (!arity_accepts(*shape, arguments.size()) && shape->kind != CallableClass::Undefined)
                return;
            SheetSpanPolicy argument_policy = SheetSpanPolicy::ValueError;
            if (shape->kind == CallableClass::Callable && shape->function)
                argument_policy = policy_or_value_error(descriptor_for_id(*shape->function).sheet_span_policy);
            for (const SyntaxNode& argument : arguments)
                walk(scope, argument, tolerate, argument_policy, shadow);
            return;
        }
        const FunctionDescriptor* descriptor = lookup_function(name);
        if (descriptor == nullptr)
            issue(CalculationIssueKind::UnsupportedFunction, ascii_upper(name));
        else if (!validate_call_shape(*descriptor, arguments, analysis.options().limits.max_let_bindings))
            return;
        if (descriptor != nullptr && descriptor->is_let()) {
            const std::size_t length = shadow.size();
            for (std::size_t i = 0; 2 * i + 2 < arguments.size(); ++i) {
                walk(scope, arguments[2 * i + 1], tolerate, SheetSpanPolicy::ReadEverySheet, shadow);
                if (node_kind(arguments[2 * i]) == ExpressionKind::Name)
                    push_let_binding(scope, shadow, normalize_binding_name(text_of(arguments[2 * i])),
                        arguments[2 * i + 1]);
            }
            if (!arguments.empty())
                walk(scope, arguments.back(), tolerate, policy, shadow);
            shadow.resize(length);
            return;
        }
        if (descriptor != nullptr && descriptor->is_lambda()) {
            if (auto signature = lambda_signature(arguments))
                walk_lambda_body(scope, *signature, tolerate, policy, shadow);
            return;
        }
        SheetSpanPolicy argument_policy = descriptor == nullptr ? SheetSpanPolicy::RejectSpans
                                                                : policy_or_value_error(descriptor->sheet_span_policy);
        bool argument_flag = tolerate;
        if (descriptor != nullptr && descriptor->reference_behaviour == ReferenceBehaviour{ReferenceBehaviourTag::ReadsMetadata, 0})
            argument_flag = true;
        if (descriptor != nullptr && descriptor->family == FunctionFamily::Lambda && !arguments.empty()
            && node_kind(arguments.back()) == ExpressionKind::FunctionCall && function_family_index(name).index == 6) {
            const SyntaxNode& last = arguments.back();
            const FunctionDescriptor* callee = lookup_function(text_of(last));
            if (callee != nullptr && callee->is_lambda()) {
                if (auto signature = lambda_signature(arguments_of(last))) {
                    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
                        walk(scope, arguments[i], argument_flag, argument_policy, shadow);
                    walk_lambda_body(scope, *signature, argument_flag, argument_policy, shadow);
                    return;
                }
            }
        }
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            bool flag = argument_flag;
            if (descriptor != nullptr) {
                const SyntaxNode& inner = strip_parentheses(arguments[i]);
                if (node_kind(inner) == ExpressionKind::Name && lookup_function(text_of(inner)) != nullptr
                    && argument_takes_lambda(name, i, arguments.size()))
                    flag = true;
            }
            walk(scope, arguments[i], flag, argument_policy, shadow);
        }
    }

    void walk_call_result(NameScope scope, const SyntaxNode& node, bool tolerate, SheetSpanPolicy policy,
        ShadowScope& shadow)
    {
        const SyntaxNode& callee = callee_of(node);
        ArgumentList arguments = arguments_of(node);
        auto name = name_of_parenthesized(callee);
        std::optional<CallableShape> shape;
        if (name) {
            const ShadowBinding* bound = find_shadow(shadow, *name);
            shape = bound != nullptr ? bound->shape : presence(scope, *name);
        }
        if (!shape || shape->kind != CallableClass::SelfReferential)
            walk(scope, callee, tolerate, policy, shadow);
        if (name) {
            bool accepts = false;
            if (shape->kind == CallableClass::Undefined) {
                const FunctionDescriptor* descriptor = lookup_function(*name);
                accepts = descriptor != nullptr && arguments.size() < 65536 && arity_accepts(descriptor->id, arguments.size());
            } else {
                accepts = arity_accepts(*shape, arguments.size());
            }
            if (!accepts)
                return;
        }
        SheetSpanPolicy argument_policy = SheetSpanPolicy::ValueError;
        if (name && shape->kind == CallableClass::Undefined)
            argument_policy = policy_or_value_error(function_sheet_span_policy(*name));
        else if (name && shape->kind == CallableClass::Callable && shape->function)
            argument_policy = policy_or_value_error(descriptor_for_id(*shape->function).sheet_span_policy);
        for (const SyntaxNode& argument : arguments)
            walk(scope, argument, tolerate, argument_policy, shadow);
    }

    void walk(NameScope scope, const SyntaxNode& node, bool tolerate, SheetSpanPolicy policy, ShadowScope& shadow)
    {
        switch (node_kind(node)) {
        case ExpressionKind::Reference: {
            ReferenceSyntax reference = reference_of(node);
            if (!reference.first_sheet)
                return;
            for (const auto* sheet : {&reference.first_sheet, &reference.last_sheet})
                if (*sheet && (*sheet)->find('[') != std::string::npos) {
                    issue(CalculationIssueKind::UnsupportedExpression, **sheet);
                    return;
                }
            if (reference.last_sheet && policy == SheetSpanPolicy::RejectSpans)
                issue(CalculationIssueKind::UnsupportedSheetRange, *reference.first_sheet + ":" + *reference.last_sheet);
            return;
        }
        case ExpressionKind::Union:
        case ExpressionKind::Intersection:
            walk(scope, left_of(node), tolerate, policy, shadow);
            walk(scope, right_of(node), tolerate, policy, shadow);
            return;
        case ExpressionKind::Range:
        case ExpressionKind::Binary:
            walk(scope, left_of(node), tolerate, SheetSpanPolicy::ValueError, shadow);
            walk(scope, right_of(node), tolerate, SheetSpanPolicy::ValueError, shadow);
            return;
        case ExpressionKind::Spill:
        case ExpressionKind::ImplicitIntersection:
        case ExpressionKind::Unary:
        case ExpressionKind::Parenthesized: walk(scope, operand_of(node), tolerate, policy, shadow); return;
        case ExpressionKind::ExternalReference: {
            const ExternalReference& external = *node.get_if<Expression::ExternalReference>()->reference;
            std::string detail = external.book;
            if (external.sheet) {
                detail += *external.sheet;
                if (external.last_sheet)
                    detail += ":" + *external.last_sheet;
            }
            issue(CalculationIssueKind::UnsupportedExpression, std::move(detail));
            return;
        }
        case ExpressionKind::QualifiedName:
            issue(CalculationIssueKind::UnsupportedName, node.get_if<Expression::QualifiedName>()->name);
            return;
        case ExpressionKind::Name:
        case ExpressionKind::FunctionReference: walk_name(scope, node, tolerate, policy, shadow); return;
        case ExpressionKind::FunctionCall: walk_call(scope, node, tolerate, policy, shadow); return;
        case ExpressionKind::Apply: walk_call_result(scope, node, tolerate, policy, shadow); return;
        case ExpressionKind::Array:
            for (std::size_t row = 0; row < row_count_of(node); ++row)
                for (const SyntaxNode& element : row_of(node, row))
                    walk(scope, element, tolerate, SheetSpanPolicy::ValueError, shadow);
            return;
        case ExpressionKind::Number:
        case ExpressionKind::Text:
        case ExpressionKind::Boolean:
        case ExpressionKind::Error:
        case ExpressionKind::StructuredReference:
        case ExpressionKind::MissingArgument: return;
        }
    }
};

} // namespace

void walk_unsupported_features(const FormulaAnalysis& analysis, NameScope scope, const SyntaxNode& node,
    bool tolerate, SheetSpanPolicy policy, UnsupportedVisits& visits, ShadowScope& shadow,
    std::vector<CalculationIssue>& issues)
{
    UnsupportedWalker{analysis, visits, issues}.walk(scope, node, tolerate, policy, shadow);
}

std::vector<CalculationIssue> collect_unsupported_features(const FormulaAnalysis& analysis, FormulaKey key,
    const SyntaxNode& expression)
{
    std::vector<CalculationIssue> issues;
    UnsupportedVisits visits;
    ShadowScope shadow;
    walk_unsupported_features(analysis, NameScope{key.sheet, false, 0}, expression, false,
        SheetSpanPolicy::ValueError, visits, shadow, issues);
    return issues;
}

} // namespace brindlex::calculation
