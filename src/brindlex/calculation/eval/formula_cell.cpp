// Formula cell entries: roots that can produce a callable take the value path,
// so a LAMBDA-valued cell shows #CALC! instead of being read as a scalar.
#include "brindlex/calculation/eval/detail/recursion.h"

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/syntax/syntax_walker.h"

#include <type_traits>
#include <utility>

namespace brindlex::calculation {

namespace {

enum class Entry : bool { Array, Scalar };

/// Whether the root is a call or name whose value may be callable.
struct ValuePathQuestion : SyntaxNodeQuestion<ValuePathQuestion, bool> {
    ValuePathQuestion(const EvaluationContext& evaluated, const EvaluationFrame& at, Entry walked_entry)
        : context(evaluated)
        , frame(at)
        , entry(walked_entry)
    {
    }

    const EvaluationContext& context;
    const EvaluationFrame& frame;
    Entry entry;

    /// A LET/LAMBDA binding or a defined name in scope: either may hold a callable.
    bool is_bound_or_defined(const Expression& root) const
    {
        return find_binding(frame.bindings, text_of(root)) != nullptr
            || find_defined_name_formula(context, frame, text_of(root)).has_value();
    }

    bool on_apply(const Expression&) { return true; }
    bool on_function_reference(const Expression&) { return true; }
    bool on_call(const Expression& root)
    {
        const FunctionDescriptor* descriptor = function_of(root);
        if (descriptor != nullptr
            && (descriptor->result_kind == ResultKind::LambdaValue || descriptor->result_kind == ResultKind::FinalExpression))
            return true;
        return is_bound_or_defined(root);
    }
    bool on_name(const Expression& root)
    {
        if (entry == Entry::Scalar)
            return true;
        return is_bound_or_defined(root);
    }
    bool on_qualified_name(const Expression& root)
    {
        if (entry == Entry::Scalar)
            return true;
        auto scoped = qualified_name_frame(context, frame, root);
        return scoped && find_defined_name_formula(context, *scoped, text_of(root)).has_value();
    }
};

bool takes_value_path(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& root,
    Entry entry)
{
    return ValuePathQuestion(context, frame, entry).dispatch(root);
}

// An entry evaluates the root directly unless it may be callable; then by its
// value, a callable value giving #CALC! and any other the entry's result.
template <typename Result, typename Direct, typename FromValue>
Result evaluate_entry(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& root,
    Entry entry, Direct&& direct, FromValue&& from_value)
{
    const Expression& inner = strip_parentheses(root);
    if (!takes_value_path(context, frame, inner, entry))
        return direct(inner);
    EvaluationFrame copy = frame;
    EvaluatedValue value = evaluate_expression_value(context, copy, inner);
    if (value.kind() == EvaluatedValueKind::Callable) {
        EvaluatedScalar calc = EvaluatedScalar::error(FormulaError::Calc);
        if constexpr (std::is_same_v<Result, EvaluatedScalar>)
            return calc;
        else
            return EvaluatedArray::from_scalar(std::move(calc));
    }
    return from_value(copy, value);
}

} // namespace

ArrayResult evaluate_formula_cell(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& root)
{
    return evaluate_entry<ArrayResult>(context, frame, root, Entry::Array,
        [&](const Expression& inner) { return evaluate_expression(context, frame, inner); },
        [&](EvaluationFrame& copy, const EvaluatedValue& value) {
            ArrayCellBudget budget;
            return value_to_array_result(context, copy, value, budget);
        });
}

EvaluatedScalar evaluate_formula_result(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& root)
{
    return evaluate_entry<EvaluatedScalar>(context, frame, root, Entry::Scalar,
        [&](const Expression& inner) { return evaluate_scalar(context, frame, inner); },
        [&](EvaluationFrame& copy, const EvaluatedValue& value) { return value_to_scalar(context, copy, value); });
}

} // namespace brindlex::calculation
