// Formula cell entries: roots that can produce a callable take the value path,
// so a LAMBDA-valued cell shows #CALC! instead of being read as a scalar.
#include "brindlex/calculation/eval/formula_cell.h"

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/eval/shape.h"

namespace brindlex::calculation {

namespace {

enum class Entry : bool { Array, Scalar };

bool takes_value_path(const EvaluationContext& context, const EvaluationFrame& frame, const SyntaxNode& root,
    Entry entry)
{
    switch (node_kind(root)) {
    case ExpressionKind::Apply:
    case ExpressionKind::FunctionReference: return true;
    case ExpressionKind::FunctionCall: {
        const FunctionDescriptor* descriptor = function_of(root);
        if (descriptor != nullptr
            && (descriptor->result_kind == ResultKind::LambdaValue || descriptor->result_kind == ResultKind::FinalExpression))
            return true;
        return find_binding(frame.bindings, text_of(root)) != nullptr
            || find_defined_name_formula(context, frame, text_of(root)).has_value();
    }
    case ExpressionKind::Name:
        if (entry == Entry::Scalar)
            return true;
        return find_binding(frame.bindings, text_of(root)) != nullptr
            || find_defined_name_formula(context, frame, text_of(root)).has_value();
    case ExpressionKind::Number:
    case ExpressionKind::Text:
    case ExpressionKind::Boolean:
    case ExpressionKind::Error:
    case ExpressionKind::Reference:
    case ExpressionKind::StructuredReference:
    case ExpressionKind::Union:
    case ExpressionKind::Intersection:
    case ExpressionKind::Spill:
    case ExpressionKind::ExternalReference:
    case ExpressionKind::QualifiedName:
    case ExpressionKind::Range:
    case ExpressionKind::ImplicitIntersection:
    case ExpressionKind::Unary:
    case ExpressionKind::Binary:
    case ExpressionKind::Parenthesized:
    case ExpressionKind::Array:
    case ExpressionKind::MissingArgument: break;
    }
    return false;
}

} // namespace

ArrayResult evaluate_formula_cell(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& root)
{
    const SyntaxNode& inner = strip_parentheses(root);
    if (!takes_value_path(context, frame, inner, Entry::Array))
        return evaluate_expression(context, frame, inner);
    EvaluationFrame copy = frame;
    EvaluatedValue value = evaluate_expression_value(context, copy, inner);
    if (value.kind() == EvaluatedValueKind::Callable)
        return EvaluatedArray::from_scalar(EvaluatedScalar::error(FormulaError::Calc));
    ArrayCellBudget budget;
    return value_to_array_result(context, copy, value, budget);
}

EvaluatedScalar evaluate_formula_result(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& root)
{
    const SyntaxNode& inner = strip_parentheses(root);
    if (!takes_value_path(context, frame, inner, Entry::Scalar))
        return evaluate_scalar(context, frame, inner);
    EvaluationFrame copy = frame;
    EvaluatedValue value = evaluate_expression_value(context, copy, inner);
    if (value.kind() == EvaluatedValueKind::Callable)
        return EvaluatedScalar::error(FormulaError::Calc);
    return value_to_scalar(context, copy, value);
}

} // namespace brindlex::calculation
