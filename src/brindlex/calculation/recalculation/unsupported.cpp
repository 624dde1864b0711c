// The unsupported-feature walk.
#include "brindlex/calculation/recalculation/unsupported.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/let_walk.h"
#include "brindlex/calculation/eval/result_kind.h"
#include "brindlex/calculation/eval/snapshot_view.h"
#include "brindlex/calculation/formula/stored_formula_text.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

// Changes only the bytes a to z, whatever the locale, so the bytes of multi-byte characters pass
// through as they are.
std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (char& byte : upper)
        if (byte >= 'a' && byte <= 'z')
            byte = static_cast<char>(byte - 'a' + 'A');
    return upper;
}

// A function without a policy of its own gets ValueError for its arguments, under which
// on_reference reports no sheet span.
SheetSpanPolicy policy_or_value_error(SheetSpanPolicy policy)
{
    return policy == SheetSpanPolicy::NoPolicy ? SheetSpanPolicy::ValueError : policy;
}

// Finds issues by walking an expression down through its children and on into the values of LET
// bindings and the formulas of defined names. Four things travel with the walk: the scope names
// resolve in, `tolerate` (a bare name without a readable formula is then no issue), the sheet-span
// policy set by the enclosing call, and the shadow stack of LET names and LAMBDA parameters.
// `visits` keeps names that lead back to themselves from being followed forever.
struct UnsupportedWalker : SyntaxWalker<UnsupportedWalker> {
    UnsupportedWalker(const FormulaAnalysis& walked, UnsupportedVisits& visited, std::vector<CalculationIssue>& found)
        : analysis(walked)
        , visits(visited)
        , issues(found)
    {
    }

    const FormulaAnalysis& analysis;
    // Belongs to the caller: walks given the same object skip the names and bindings an earlier
    // one followed with the same flag and policy.
    UnsupportedVisits& visits;
    std::vector<CalculationIssue>& issues;

    void issue(CalculationIssueKind kind, std::string detail) { issues.push_back({kind, std::move(detail)}); }

    // Searches from the innermost binding outwards: in LET(x,1,LET(x,2,x)) the last x finds the 2.
    // The result points into `shadow`, so it must not be kept across a push or a resize.
    const ShadowBinding* find_shadow(const ShadowScope& shadow, std::string_view name) const
    {
        std::string key = normalize_binding_name(name);
        for (auto it = shadow.rbegin(); it != shadow.rend(); ++it)
            if (it->key == key)
                return &*it;
        return nullptr;
    }

    // Gives a position only where an expression stands behind the name, so callers may dereference
    // defined_name_formulas there. A name that exists without one gives nullopt just as an absent
    // name does; defined_without_formula tells the two apart.
    std::optional<std::size_t> defined_name(NameScope scope, std::string_view name) const
    {
        auto position = find_name_in_scope(analysis.context, scope.sheet, scope.explicit_scope, scope.scope, name);
        if (!position || *position >= analysis.context.defined_name_formulas.size()
            || !analysis.context.defined_name_formulas[*position])
            return std::nullopt;
        return position;
    }

    bool defined_without_formula(NameScope scope, std::string_view name) const
    {
        return find_name_in_scope(analysis.context, scope.sheet, scope.explicit_scope, scope.scope, name).has_value()
            && !defined_name(scope, name);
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
        // walk_call takes this as leave to look the name up among the functions.
        return std::nullopt;
    }

    // The visit is entered before the walk starts, so a formula that names itself comes back here,
    // fails to insert and stops. Flag and policy are part of the key because they change what is
    // reported: a name first met tolerated is walked again when met untolerated.
    void walk_defined(std::size_t position, bool tolerate, SheetSpanPolicy policy)
    {
        if (!visits.names.emplace(position, tolerate, static_cast<std::uint8_t>(policy)).second)
            return;
        const workbook::DefinedName& record = analysis.snapshot().defined_names[position];
        // The formula is read in the scope its own record gives, with an empty shadow: the LET
        // names and LAMBDA parameters around the use must not capture names inside it.
        NameScope inner{.sheet = 0, .explicit_scope = true, .scope = record.scope};
        ShadowScope fresh;
        walk(*analysis.context.defined_name_formulas[position], inner, tolerate, policy, fresh);
    }

    // The value is classified against the bindings already on the stack and pushed only
    // afterwards, so a binding does not see itself.
    void push_let_binding(NameScope scope, ShadowScope& shadow, std::string key, const Expression& value)
    {
        ShapeBindings bindings;
        bindings.reserve(shadow.size());
        for (const ShadowBinding& binding : shadow)
            bindings.push_back({binding.key, binding.shape});
        // Each lookup starts with nothing in progress, as binding_presence_lookup.
        std::vector<std::size_t> in_progress;
        DefinedNameShapes names(analysis.context, scope.sheet, scope.explicit_scope, scope.scope,
            analysis.options().limits.max_let_bindings, in_progress);
        CallableShape shape = classify_result_kind(value, bindings, names);
        // The last field, bound_at, is the stack's depth before this push, which is the number of
        // bindings the value may see. From an empty stack, LET(a,1,b,a+1,b) gives a 0 and b 1.
        shadow.push_back({&value, std::move(key), shape, shadow.size()});
    }

    // Looks for a binding first, then for a defined name with a formula. Function references come
    // here too, but only a bare Name node can raise the issue at the end.
    void walk_name(NameScope scope, const Expression& node, bool tolerate, SheetSpanPolicy policy, ShadowScope& shadow)
    {
        std::string_view name = text_of(node);
        if (const ShadowBinding* bound = find_shadow(shadow, name)) {
            // A null expression marks a LAMBDA parameter: its value comes with a call, so there is
            // nothing to walk.
            if (bound->expression == nullptr)
                return;
            // Each binding once per (tolerate, policy), seeing the scope it was bound in.
            if (!visits.bindings.emplace(bound->expression, tolerate, static_cast<std::uint8_t>(policy)).second)
                return;
            // Cutting the copy at bound_at hides this binding and all later ones from the value.
            // In LET(x,1,LET(x,x+1,x)) the inner x has bound_at 1, so the x in x+1 finds the outer
            // binding and not itself.
            ShadowScope visible(shadow.begin(), shadow.begin() + static_cast<std::ptrdiff_t>(bound->bound_at));
            walk(*bound->expression, scope, tolerate, policy, visible);
            return;
        }
        if (auto position = defined_name(scope, name)) {
            walk_defined(*position, tolerate, policy);
            return;
        }
        // A name defined nowhere is the value #NAME?; one defined without a
        // formula read here has a value this engine does not know.
        if (node_kind(node) == ExpressionKind::Name && !tolerate && defined_without_formula(scope, name))
            issue(CalculationIssueKind::UnsupportedName, std::string(name));
    }

    // A binding or defined name of the called name goes before the function of that name. Where
    // the argument count or call shape is rejected, the walk leaves before the arguments, so
    // nothing inside them is reported.
    void walk_call(NameScope scope, const Expression& node, bool tolerate, SheetSpanPolicy policy, ShadowScope& shadow)
    {
        std::string_view name = text_of(node);
        ArgumentList arguments = arguments_of(node);
        if (auto shape = shadow_name_shape(scope, shadow, name)) {
            // The shape may have come from a binding, which hides a defined name of the same
            // spelling; that name's formula is then not part of this call.
            if (!find_shadow(shadow, name))
                if (auto position = defined_name(scope, name))
                    walk_defined(*position, tolerate, policy);
            // An Undefined shape is exempt from the count test, and its arguments are walked.
            if (!arity_accepts(*shape, arguments.size()) && shape->kind != CallableShapeKind::Undefined)
                return;
            // Stays ValueError unless the shape carries a function, whose own policy then governs
            // the arguments, as if it were called directly.
            SheetSpanPolicy argument_policy = SheetSpanPolicy::ValueError;
            if (shape->kind == CallableShapeKind::Callable && shape->function)
                argument_policy = policy_or_value_error(descriptor_for_id(*shape->function).sheet_span_policy);
            for (const Expression& argument : arguments)
                walk(argument, scope, tolerate, argument_policy, shadow);
            return;
        }
        const FunctionDescriptor* descriptor = function_of(node);
        if (descriptor == nullptr) {
            // A name that is no function of the application calls nothing: #NAME?.
            if (unknown_call_has_unknown_value(analysis.options(), name))
                issue(CalculationIssueKind::UnsupportedFunction, shown_function_name(ascii_upper(name)));
        } else if (!validate_call_shape(*descriptor, arguments, analysis.options().limits.max_let_bindings)) {
            return;
        }
        if (descriptor != nullptr && descriptor->is_let()) {
            walk_let_scope(arguments, scope, tolerate, policy, shadow);
            return;
        }
        if (descriptor != nullptr && descriptor->is_lambda()) {
            // A LAMBDA whose arguments form no signature is left unwalked.
            if (auto signature = lambda_signature(arguments))
                walk_lambda_scope(signature->parameters, *signature->body, scope, tolerate, policy, shadow);
            return;
        }
        // The arguments of an unknown function are still walked, under RejectSpans: no descriptor
        // says how a sheet span would be read there, so one is reported.
        SheetSpanPolicy argument_policy = descriptor == nullptr ? SheetSpanPolicy::RejectSpans
                                                                : policy_or_value_error(descriptor->sheet_span_policy);
        // Tolerance is only ever raised on the way down: once on, it holds for everything below
        // this call.
        bool argument_flag = tolerate;
        if (descriptor != nullptr && descriptor->reference_behaviour.reads(MetadataReader::Isref))
            argument_flag = true;
        // MAP with a LAMBDA written as its last argument is walked as one scope, parameters and
        // body together with the arrays. A last argument that is another call, or a LAMBDA without
        // a signature, falls through to the plain loop. The empty test must come before back().
        if (descriptor != nullptr && descriptor->family == FunctionFamily::Lambda && !arguments.empty()
            && node_kind(arguments.back()) == ExpressionKind::FunctionCall && function_family_index(name).index == index_of(LambdaFunction::Map)) {
            const Expression& last = arguments.back();
            const FunctionDescriptor* callee = function_of(last);
            if (callee != nullptr && callee->is_lambda()) {
                if (auto signature = lambda_signature(arguments_of(last))) {
                    walk_map_scope(arguments, signature->parameters, *signature->body, scope, argument_flag,
                        argument_policy, shadow);
                    return;
                }
            }
        }
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            bool flag = argument_flag;
            if (descriptor != nullptr) {
                // A function's bare name standing where the callee takes a lambda, such as SUM in
                // BYROW(A1:B2,SUM), is tolerated for that argument alone. Parentheses are stripped
                // for the test only; the argument is walked as written.
                const Expression& inner = strip_parentheses(arguments[i]);
                if (node_kind(inner) == ExpressionKind::Name && lookup_function(text_of(inner)) != nullptr
                    && argument_takes_lambda(name, i, arguments.size()))
                    flag = true;
            }
            walk(arguments[i], scope, flag, argument_policy, shadow);
        }
    }

    // Handles a call whose callee is itself an expression, such as LAMBDA(x,x+1)(2) or (f)(2).
    // Only a parenthesized name gets a shape and a count test; any other callee is walked and then
    // its arguments, under ValueError.
    void walk_call_result(NameScope scope, const Expression& node, bool tolerate, SheetSpanPolicy policy,
        ShadowScope& shadow)
    {
        const Expression& callee = callee_of(node);
        ArgumentList arguments = arguments_of(node);
        auto name = name_of_parenthesized(callee);
        std::optional<CallableShape> shape;
        if (name) {
            const ShadowBinding* bound = find_shadow(shadow, *name);
            // `shape` is set whenever `name` is, and the reads of shape->kind behind `name` below
            // rely on that.
            shape = bound != nullptr ? bound->shape : presence(scope, *name);
        }
        // A self-referential callee is not entered, but the count test below still decides whether
        // its arguments are walked.
        if (!shape || shape->kind != CallableShapeKind::SelfReferential)
            walk(callee, scope, tolerate, policy, shadow);
        if (name) {
            bool accepts = false;
            // No binding or defined name gives this name a shape, so it may be a function, as in
            // (SUM)(A1,A2). The size is held below max_arity_count before arity_accepts sees it.
            if (shape->kind == CallableShapeKind::Undefined) {
                const FunctionDescriptor* descriptor = lookup_function(*name);
                accepts = descriptor != nullptr && arguments.size() < max_arity_count && arity_accepts(descriptor->id, arguments.size());
            } else {
                accepts = arity_accepts(*shape, arguments.size());
            }
            if (!accepts)
                return;
        }
        SheetSpanPolicy argument_policy = SheetSpanPolicy::ValueError;
        // The same split as for the count: an Undefined name takes the policy of the function so
        // called, a Callable shape that of the function it carries.
        if (name && shape->kind == CallableShapeKind::Undefined)
            argument_policy = policy_or_value_error(function_sheet_span_policy(*name));
        else if (name && shape->kind == CallableShapeKind::Callable && shape->function)
            argument_policy = policy_or_value_error(descriptor_for_id(*shape->function).sheet_span_policy);
        for (const Expression& argument : arguments)
            walk(argument, scope, tolerate, argument_policy, shadow);
    }

    void on_reference(const Expression& node, NameScope, bool, SheetSpanPolicy policy, ShadowScope&)
    {
        ReferenceSyntax reference = reference_of(node);
        if (!reference.first_sheet)
            return;
        // A bracket in a sheet name marks another workbook, as in [Book1]Sheet1. The return keeps
        // it to one issue per reference, even when both ends of a span carry a bracket.
        for (const auto* sheet : {&reference.first_sheet, &reference.last_sheet})
            if (*sheet && (*sheet)->find('[') != std::string::npos) {
                issue(CalculationIssueKind::UnsupportedExpression, **sheet);
                return;
            }
        // Under RejectSpans, Sheet1:Sheet3!A1 is reported as "Sheet1:Sheet3"; under the other
        // policies a span raises no issue.
        if (reference.last_sheet && policy == SheetSpanPolicy::RejectSpans)
            issue(CalculationIssueKind::UnsupportedSheetRange, *reference.first_sheet + ":" + *reference.last_sheet);
    }

    // A range's ends, operands and array elements are single references: a
    // sheet span there is a #VALUE!, whatever the enclosing call allows.
    void on_range(const Expression& node, NameScope scope, bool tolerate, SheetSpanPolicy, ShadowScope& shadow)
    {
        walk_children(node, scope, tolerate, SheetSpanPolicy::ValueError, shadow);
    }
    void on_binary(const Expression& node, NameScope scope, bool tolerate, SheetSpanPolicy, ShadowScope& shadow)
    {
        walk_children(node, scope, tolerate, SheetSpanPolicy::ValueError, shadow);
    }
    void on_array(const Expression& node, NameScope scope, bool tolerate, SheetSpanPolicy, ShadowScope& shadow)
    {
        walk_children(node, scope, tolerate, SheetSpanPolicy::ValueError, shadow);
    }

    // Reported whatever the flag and policy. The detail joins book and sheet with nothing between
    // them and puts a colon before the last sheet: "[1]", "Jan" and "Mar" give "[1]Jan:Mar".
    void on_external_reference(const Expression& node, NameScope, bool, SheetSpanPolicy, ShadowScope&)
    {
        const ExternalReference& external = *node.get_if<Expression::ExternalReference>()->reference;
        std::string detail = external.book;
        if (external.sheet) {
            detail += *external.sheet;
            if (external.last_sheet)
                detail += ":" + *external.last_sheet;
        }
        issue(CalculationIssueKind::UnsupportedExpression, std::move(detail));
    }

    // Sheet1!Name is the name in that sheet's scope, else the workbook's; a
    // missing sheet is #REF! and a missing name #NAME?, both values.
    void on_qualified_name(const Expression& node, NameScope, bool tolerate, SheetSpanPolicy policy, ShadowScope&)
    {
        const auto& qualified = *node.get_if<Expression::QualifiedName>();
        // Without a prefix, or with a span of sheets, there is no single sheet whose scope could
        // be searched, so the name is reported even when tolerated.
        if (!qualified.prefix || qualified.prefix->last_sheet) {
            issue(CalculationIssueKind::UnsupportedName, qualified.name);
            return;
        }
        auto sheet = sheet_position_by_name(analysis.snapshot(), qualified.prefix->sheet);
        if (!sheet)
            return;
        // The shadow stack is not consulted: within a LET that binds x, Sheet1!x still means the
        // defined name.
        NameScope scope{.sheet = *sheet, .explicit_scope = true, .scope = sheet_id_at(analysis.snapshot(), *sheet)};
        if (auto position = defined_name(scope, qualified.name))
            walk_defined(*position, tolerate, policy);
        else if (defined_without_formula(scope, qualified.name))
            issue(CalculationIssueKind::UnsupportedName, qualified.name);
    }

    void on_name(const Expression& node, NameScope scope, bool tolerate, SheetSpanPolicy policy, ShadowScope& shadow)
    {
        walk_name(scope, node, tolerate, policy, shadow);
    }
    void on_function_reference(const Expression& node, NameScope scope, bool tolerate, SheetSpanPolicy policy,
        ShadowScope& shadow)
    {
        walk_name(scope, node, tolerate, policy, shadow);
    }
    void on_call(const Expression& node, NameScope scope, bool tolerate, SheetSpanPolicy policy, ShadowScope& shadow)
    {
        walk_call(scope, node, tolerate, policy, shadow);
    }
    void on_apply(const Expression& node, NameScope scope, bool tolerate, SheetSpanPolicy policy, ShadowScope& shadow)
    {
        walk_call_result(scope, node, tolerate, policy, shadow);
    }

    // LET's values are read on every sheet of a span; its final expression
    // and a LAMBDA's body keep the enclosing policy.
    void on_let_value(const Expression& value, NameScope scope, bool tolerate, SheetSpanPolicy, ShadowScope& shadow)
    {
        walk(value, scope, tolerate, SheetSpanPolicy::ReadEverySheet, shadow);
    }
    void on_let_binding(std::string_view name, const Expression& value, NameScope scope, bool, SheetSpanPolicy,
        ShadowScope& shadow)
    {
        // The key must be normalized the way find_shadow normalizes the name it looks for, or the
        // binding would not be found.
        push_let_binding(scope, shadow, normalize_binding_name(name), value);
    }
    void on_lambda_parameter(const std::string& parameter, NameScope, bool, SheetSpanPolicy, ShadowScope& shadow)
    {
        // The null expression tells walk_name to stop at the parameter. The name is stored as
        // given, so it must already be in normalized form for find_shadow to match it.
        shadow.push_back({nullptr, parameter, CallableShape::of(CallableShapeKind::Indeterminate), shadow.size()});
    }
    // The mark is the stack's depth on entering a scope, and scope_restore cuts back to it:
    // entered at 2 with three bindings added, the stack goes from 5 to 2. Pushes in between must
    // only append.
    std::size_t scope_mark(NameScope, bool, SheetSpanPolicy, ShadowScope& shadow) const { return shadow.size(); }
    void scope_restore(std::size_t mark, NameScope, bool, SheetSpanPolicy, ShadowScope& shadow) const
    {
        shadow.resize(mark);
    }
};

} // namespace

// Appends to `issues` without clearing it and adds to `visits`, so a caller may gather several
// expressions into one list. `shadow` holds the bindings already in force around `node`.
void walk_unsupported_features(const FormulaAnalysis& analysis, NameScope scope, const Expression& node,
    bool tolerate, SheetSpanPolicy policy, UnsupportedVisits& visits, ShadowScope& shadow,
    std::vector<CalculationIssue>& issues)
{
    UnsupportedWalker(analysis, visits, issues).walk(node, scope, tolerate, policy, shadow);
}

// Visits and shadow are fresh for each formula, so a defined name with an unsupported feature is
// reported for every formula that reaches it. Issues are not merged: the same unknown function
// called twice in one formula gives two.
std::vector<CalculationIssue> collect_unsupported_features(const FormulaAnalysis& analysis, FormulaKey key,
    const Expression& expression)
{
    // A formula's own walk reports every bare unknown name.
    constexpr bool tolerate_names = false;
    std::vector<CalculationIssue> issues;
    UnsupportedVisits visits;
    ShadowScope shadow;
    // The outermost policy is ValueError, so a sheet span standing outside any call raises no
    // issue; RejectSpans comes in only with the arguments of a call.
    walk_unsupported_features(analysis, NameScope{.sheet = key.sheet}, expression, tolerate_names,
        SheetSpanPolicy::ValueError, visits, shadow, issues);
    return issues;
}

} // namespace brindlex::calculation
