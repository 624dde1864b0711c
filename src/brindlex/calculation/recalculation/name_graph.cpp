// The two walks of the name graph, one body with the difference as a flag.
#include "brindlex/calculation/recalculation/name_graph.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/let_walk.h"

namespace brindlex::calculation {

namespace {

enum class Precision : bool { Precise, Refresh };

struct NameGraphWalker {
    const FormulaAnalysis& analysis;
    Precision precision;

    bool walk_all(const EvaluationFrame& frame, ArgumentList nodes, NameVisits& visited,
        std::vector<std::string>& bound)
    {
        for (const SyntaxNode& node : nodes)
            if (walk(frame, node, visited, bound))
                return true;
        return false;
    }

    /// Walks a resolved defined name once per visited set, in its own scope.
    bool walk_defined(const EvaluationFrame& frame, std::string_view name, NameVisits& visited)
    {
        auto position = find_name_in_scope(analysis.context, frame.sheet, frame.name_scope_explicit,
            frame.name_scope_sheet, name);
        if (!position || *position >= analysis.context.defined_name_formulas.size()
            || !analysis.context.defined_name_formulas[*position])
            return false;
        if (!visited.insert(*position).second)
            return false;
        EvaluationFrame child = frame.for_defined_name(analysis.snapshot().defined_names[*position].scope);
        std::vector<std::string> fresh_bound;
        return walk(child, *analysis.context.defined_name_formulas[*position], visited, fresh_bound);
    }

    bool call_rule(const EvaluationFrame& frame, const SyntaxNode& node, NameVisits& visited,
        std::vector<std::string>& bound)
    {
        std::string_view name = text_of(node);
        ArgumentList arguments = arguments_of(node);
        CalleeLookup callee = dependency_scope_lookup(analysis, frame, name, arguments.size(), bound);
        switch (callee.scope) {
        case CalleeScope::NotBound: break;
        case CalleeScope::Circular: return callee.walk_arguments && walk_all(frame, arguments, visited, bound);
        case CalleeScope::LocalBinding:
        case CalleeScope::BoundName:
        case CalleeScope::DefinedName:
            if (walk_defined(frame, name, visited))
                return true;
            return callee.walk_arguments && walk_all(frame, arguments, visited, bound);
        }
        const std::uint64_t max_let_bindings = analysis.options().limits.max_let_bindings;
        if (!dependency_of_function_call(max_let_bindings, name, arguments))
            return false;
        const FunctionDescriptor* descriptor = lookup_function(name);
        if (precision == Precision::Precise && descriptor != nullptr && descriptor->is_let()) {
            bool answer = false;
            FormulaError error = walk_let(analysis.context, frame, arguments,
                [&](const SyntaxNode& part, const EvaluationFrame& child, LetPart) {
                    if (!answer)
                        answer = walk(child, part, visited, bound);
                });
            return error != FormulaError::NoError || answer;
        }
        ReferenceBehaviour behaviour = function_reference_behaviour(name);
        if (behaviour.tag == ReferenceBehaviourTag::ProducesReference) {
            if (precision == Precision::Refresh)
                return true;
            if (!evaluate_reference(analysis.context, frame, node))
                return true;
        }
        bool answer = false;
        bool handled = walk_binding_call(name, arguments, bound, max_let_bindings,
            [&](const SyntaxNode& part, std::vector<std::string>& keys) {
                if (!answer)
                    answer = walk(frame, part, visited, keys);
            });
        if (handled)
            return answer;
        return walk_all(frame, arguments, visited, bound);
    }

    bool walk(const EvaluationFrame& frame, const SyntaxNode& node, NameVisits& visited,
        std::vector<std::string>& bound)
    {
        if (frame.is_cancelled())
            return true;
        switch (node_kind(node)) {
        case ExpressionKind::Union:
        case ExpressionKind::Intersection:
        case ExpressionKind::Range:
        case ExpressionKind::Binary:
            return walk(frame, left_of(node), visited, bound) || walk(frame, right_of(node), visited, bound);
        case ExpressionKind::Unary:
        case ExpressionKind::ImplicitIntersection:
        case ExpressionKind::Spill:
        case ExpressionKind::Parenthesized: return walk(frame, operand_of(node), visited, bound);
        case ExpressionKind::Array:
            for (std::size_t row = 0; row < row_count_of(node); ++row)
                if (walk_all(frame, row_of(node, row), visited, bound))
                    return true;
            return false;
        case ExpressionKind::Name:
        case ExpressionKind::FunctionReference:
            if (find_binding(frame.bindings, text_of(node)) || name_in_list(text_of(node), bound))
                return false;
            return walk_defined(frame, text_of(node), visited);
        case ExpressionKind::FunctionCall: return call_rule(frame, node, visited, bound);
        case ExpressionKind::Apply: {
            const SyntaxNode& callee = callee_of(node);
            if (callee_needs_walk(analysis, frame, callee, bound) && walk(frame, callee, visited, bound))
                return true;
            if (!callee_accepts_arguments(analysis.context, frame, callee, arguments_of(node).size(), bound))
                return false;
            return walk_all(frame, arguments_of(node), visited, bound);
        }
        case ExpressionKind::Number:
        case ExpressionKind::Text:
        case ExpressionKind::Boolean:
        case ExpressionKind::Error:
        case ExpressionKind::Reference:
        case ExpressionKind::StructuredReference:
        case ExpressionKind::ExternalReference:
        case ExpressionKind::QualifiedName:
        case ExpressionKind::MissingArgument: break;
        }
        return false;
    }
};

} // namespace

bool walk_name_graph(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const SyntaxNode& node,
    NameVisits& visited, std::vector<std::string>& bound)
{
    return NameGraphWalker{analysis, Precision::Precise}.walk(frame, node, visited, bound);
}

bool walk_name_graph_refresh(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const SyntaxNode& node,
    NameVisits& visited, std::vector<std::string>& bound)
{
    return NameGraphWalker{analysis, Precision::Refresh}.walk(frame, node, visited, bound);
}

} // namespace brindlex::calculation
