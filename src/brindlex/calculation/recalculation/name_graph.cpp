// The two walks of the name graph, one body with the difference as a flag.
#include "brindlex/calculation/recalculation/name_graph.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/let_walk.h"
#include "brindlex/calculation/eval/result_kind.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

// Searches a formula's tree, following defined names into their own formulas, for a reference
// whose extent hangs on a value, and answers true at such a place. Precise evaluates the call in
// the given frame and answers true only where that yields no reference, while Refresh answers true
// without evaluating. The walker holds only the analysis and this flag; the visited names and the
// names bound so far travel as arguments through the handlers, which call back into walk for the
// parts below them.
enum class Precision : bool { Precise, Refresh };

struct NameGraphWalker : SyntaxWalker<NameGraphWalker, bool> {
    const FormulaAnalysis& analysis;
    Precision precision;

    /// Walks a resolved defined name once per visited set, in its own scope.
    bool walk_defined(const EvaluationFrame& frame, std::string_view name, NameVisits& visited)
    {
        auto resolved = resolve_defined_name(analysis, frame, name);
        // The position goes in before the formula is walked, so a name that leads back to itself
        // ends here. A repeat gives false because its first visit already gave its answer.
        if (!resolved || !visited.insert(resolved->position).second)
            return false;
        // The name's formula cannot see the LET names and parameters around its use, so it starts
        // with an empty list.
        std::vector<std::string> fresh_bound;
        return walk(*resolved->formula, frame.for_defined_name(resolved->scope), visited, fresh_bound);
    }

    bool walk(const Expression& node, const EvaluationFrame& frame, NameVisits& visited,
        std::vector<std::string>& bound)
    {
        // Cancellation gives the same true as a find, so a caller that gets true must check for
        // cancellation before relying on it.
        if (frame.is_cancelled())
            return true;
        return dispatch(node, frame, visited, bound);
    }

    bool on_name(const Expression& node, const EvaluationFrame& frame, NameVisits& visited,
        std::vector<std::string>& bound)
    {
        // A bound name hides a defined name of the same spelling, whether its binding is in the
        // frame or was only met by this walk.
        if (find_binding(frame.bindings, text_of(node)) || name_in_list(text_of(node), bound))
            return false;
        return walk_defined(frame, text_of(node), visited);
    }

    bool on_function_reference(const Expression& node, const EvaluationFrame& frame, NameVisits& visited,
        std::vector<std::string>& bound)
    {
        return on_name(node, frame, visited, bound);
    }

    bool on_qualified_name(const Expression& node, const EvaluationFrame& frame, NameVisits& visited,
        std::vector<std::string>&)
    {
        // Bound names are not consulted here: a qualified name goes straight to the defined names,
        // in the frame its qualifier gives.
        auto scoped = qualified_name_frame(analysis.context, frame, node);
        return scoped && walk_defined(*scoped, text_of(node), visited);
    }

    /// CHOOSE or INDEX standing where its reference's extent is read (a
    /// corner of a range, the criteria or sum range of SUMIF) with a pick
    /// that is no literal: a value then chooses what the reference covers,
    /// as OFFSET's arguments do, so it answers as OFFSET does.
    bool value_picks_extent(const Expression& side, const EvaluationFrame& frame, std::vector<std::string>& bound,
        int names_followed = 0)
    {
        const Expression& call = strip_parentheses(side);
        // A defined name standing there stands for its formula (a short chain:
        // a circular one is refused before the walk).
        if (node_kind(call) == ExpressionKind::Name && names_followed < 8 && !find_binding(frame.bindings, text_of(call))
            && !name_in_list(text_of(call), bound)) {
            auto resolved = resolve_defined_name(analysis, frame, text_of(call));
            std::vector<std::string> fresh;
            return resolved
                && value_picks_extent(*resolved->formula, frame.for_defined_name(resolved->scope), fresh,
                    names_followed + 1);
        }
        if (node_kind(call) != ExpressionKind::FunctionCall)
            return false;
        const FunctionDescriptor* descriptor = function_of(call);
        if (descriptor == nullptr
            || (!descriptor->is(LookupFunction::Choose) && !descriptor->is(CoreFunction::Index)))
            return false;
        const ArgumentList arguments = arguments_of(call);
        // The empty test protects the slicing below, and a call whose name is bound to something
        // else is not the built-in CHOOSE or INDEX.
        if (arguments.empty()
            || dependency_scope_lookup(analysis, frame, text_of(call), arguments.size(), bound).scope
                != CalleeScope::NotBound)
            return false;
        // INDEX picks with everything after its first argument, CHOOSE with its first alone:
        // INDEX(A1:C9,2,D1) tests 2 and D1, CHOOSE(D1,A1,B1) tests D1.
        const ArgumentList picks = descriptor->is(CoreFunction::Index) ? arguments.subspan(1) : arguments.first(1);
        // An omitted pick counts as a literal, and so does an INDEX with no pick at all, since
        // all_of holds for an empty list.
        const bool literal = std::ranges::all_of(picks, [](const Expression& pick) {
            const ExpressionKind kind = node_kind(strip_parentheses(pick));
            return kind == ExpressionKind::Number || kind == ExpressionKind::MissingArgument;
        });
        if (literal)
            return false;
        return precision == Precision::Refresh || !evaluate_reference(analysis.context, frame, call);
    }

    bool on_range(const Expression& node, const EvaluationFrame& frame, NameVisits& visited,
        std::vector<std::string>& bound)
    {
        // Both corners are tested before the children, because the general walk would not treat
        // CHOOSE or INDEX as special: CHOOSE(D1,A1,B1):C5 can be caught only here.
        if (value_picks_extent(left_of(node), frame, bound) || value_picks_extent(right_of(node), frame, bound))
            return true;
        return walk_children(node, frame, visited, bound);
    }

    bool on_call(const Expression& node, const EvaluationFrame& frame, NameVisits& visited,
        std::vector<std::string>& bound)
    {
        std::string_view name = text_of(node);
        ArgumentList arguments = arguments_of(node);
        CalleeLookup callee = dependency_scope_lookup(analysis, frame, name, arguments.size(), bound);
        switch (callee.scope) {
        case CalleeScope::NotBound: break;
        // The circular definition itself is not entered; only the arguments can still give true.
        case CalleeScope::Circular: return callee.walk_arguments && walk_each(arguments, frame, visited, bound);
        case CalleeScope::LocalBinding:
        case CalleeScope::BoundName:
        case CalleeScope::DefinedName:
            if (walk_defined(frame, name, visited))
                return true;
            return callee.walk_arguments && walk_each(arguments, frame, visited, bound);
        }
        const std::uint64_t max_let_bindings = analysis.options().limits.max_let_bindings;
        // A call reported as having no dependency ends here, with its arguments unwalked.
        if (!dependency_of_function_call(max_let_bindings, name, arguments))
            return false;
        const FunctionDescriptor* descriptor = function_of(node);
        // Only the precise walk takes LET through walk_let, whose child frames let later
        // evaluations see the bindings. The refresh walk leaves LET to walk_binding_call below,
        // which tracks names in the bound list.
        if (precision == Precision::Precise && descriptor != nullptr && descriptor->is_let()) {
            bool answer = false;
            FormulaError error = walk_let(analysis.context, frame, arguments,
                [&](const Expression& part, const EvaluationFrame& child, LetPart) {
                    // The callback returns nothing and so cannot stop walk_let; once the answer is
                    // true, the remaining parts are skipped instead.
                    if (!answer)
                        answer = walk(part, child, visited, bound);
                });
            // A LET that fails cannot be followed to its end, so it counts as true.
            return error != FormulaError::NoError || answer;
        }
        ReferenceBehaviour behaviour = function_reference_behaviour(name);
        // Only the three-argument form has a separate sum range; its first and third arguments are
        // tested, not the criterion between them.
        if (behaviour.tag == ReferenceBehaviourTag::SumRangeFollowsCriteria && arguments.size() == 3
            && (value_picks_extent(arguments[0], frame, bound) || value_picks_extent(arguments[2], frame, bound)))
            return true;
        if (behaviour.tag == ReferenceBehaviourTag::ProducesReference) {
            if (precision == Precision::Refresh)
                return true;
            // A call that does give a reference is not finished: its arguments are still walked
            // below, as they may hold another such call.
            if (!evaluate_reference(analysis.context, frame, node))
                return true;
        }
        // An empty result means the call was not handled as a binding form, and its arguments are
        // walked plainly.
        if (auto answer = walk_binding_call<bool>(*this, node, max_let_bindings, frame, visited, bound))
            return *answer;
        return walk_each(arguments, frame, visited, bound);
    }

    bool on_apply(const Expression& node, const EvaluationFrame& frame, NameVisits& visited,
        std::vector<std::string>& bound)
    {
        const Expression& callee = callee_of(node);
        if (callee_needs_walk(analysis, frame, callee, bound) && walk(callee, frame, visited, bound))
            return true;
        // When the callee does not take this number of arguments, they are left unwalked.
        if (!callee_accepts_arguments(analysis.context, frame, callee, arguments_of(node).size(), bound))
            return false;
        return walk_each(arguments_of(node), frame, visited, bound);
    }

    // The bound list is used as a stack whose mark is its length: with two names bound, a LET
    // adding three makes five, and restoring cuts it back to two.
    std::size_t scope_mark(const EvaluationFrame&, NameVisits&, std::vector<std::string>& bound) const
    {
        return bound.size();
    }
    void scope_restore(std::size_t mark, const EvaluationFrame&, NameVisits&, std::vector<std::string>& bound) const
    {
        bound.resize(mark);
    }
    void on_let_binding(std::string_view name, const Expression&, const EvaluationFrame&, NameVisits&,
        std::vector<std::string>& bound) const
    {
        bound.push_back(normalize_binding_name(name));
    }
    // Added as it comes, whereas a LET name is normalised first.
    void on_lambda_parameter(const std::string& parameter, const EvaluationFrame&, NameVisits&,
        std::vector<std::string>& bound) const
    {
        bound.push_back(parameter);
    }
};

} // namespace

// Names already in the caller's visited set are skipped, so a set reused across formulas gives
// true for a shared name only at its first visit.
bool walk_name_graph(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const Expression& node,
    NameVisits& visited, std::vector<std::string>& bound)
{
    return NameGraphWalker{{}, analysis, Precision::Precise}.walk(node, frame, visited, bound);
}

bool walk_name_graph_refresh(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const Expression& node,
    NameVisits& visited, std::vector<std::string>& bound)
{
    return NameGraphWalker{{}, analysis, Precision::Refresh}.walk(node, frame, visited, bound);
}

} // namespace brindlex::calculation
