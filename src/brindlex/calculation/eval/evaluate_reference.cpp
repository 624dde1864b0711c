// Reference evaluation.
#include "brindlex/calculation/eval/detail/recursion.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/eval/detail/name_memo.h"
#include "brindlex/calculation/reference_resolution/structured_resolution.h"
#include "brindlex/calculation/runtime/coercion.h"

#include <algorithm>
#include <cmath>

namespace brindlex::calculation {

namespace {

ReferenceResult one_area(ReferenceArea area)
{
    return std::optional<AreaList>(AreaList{area});
}

bool all_single_sheet_on(const AreaList& areas, std::uint64_t sheet)
{
    return std::all_of(areas.begin(), areas.end(),
        [sheet](const ReferenceArea& area) { return area.is_single_sheet() && area.sheet() == sheet; });
}

ReferenceResult check_reference_result(const EvaluationContext& context, ReferenceResult result)
{
    if (!result || !*result)
        return result;
    const AreaList& areas = **result;
    if (!context.limits().within(LimitKind::ReferenceAreas, areas.size()))
        return std::unexpected(resource_limit_error(LimitKind::ReferenceAreas));
    if (areas.size() >= 2 && !all_single_sheet_on(areas, areas.front().sheet()))
        return std::unexpected(FormulaError::Value);
    return result;
}

ReferenceResult intersect(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    auto left = BX_TRY(evaluate_as_reference(context, frame, left_of(node)));
    auto right = BX_TRY(evaluate_as_reference(context, frame, right_of(node)));
    if (!left || !right)
        return std::unexpected(FormulaError::Ref);
    auto has_span = [](const AreaList& areas) {
        return std::any_of(areas.begin(), areas.end(), [](const ReferenceArea& area) { return !area.is_single_sheet(); });
    };
    if (has_span(*left) || has_span(*right))
        return std::unexpected(FormulaError::Value);
    if (left->empty() != right->empty())
        return std::unexpected(FormulaError::Value);
    if (!left->empty() && left->front().sheet() != right->front().sheet())
        return std::unexpected(FormulaError::Value);
    std::uint64_t pairs = 0;
    const CalculationLimits& limits = context.limits();
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(left->size()), static_cast<std::uint64_t>(right->size()), &pairs)
        || !limits.within(LimitKind::FunctionIterations, pairs))
        return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
    if (frame.charge_iterations) {
        FormulaError error = charge_function_iterations(limits, *frame.counters, pairs);
        if (error != FormulaError::NoError)
            return std::unexpected(error);
    }
    AreaList result;
    for (const ReferenceArea& a : *left) {
        for (const ReferenceArea& b : *right) {
            if (frame.is_cancelled())
                return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
            if (a.sheet() != b.sheet() || a.first_row > b.last_row || b.first_row > a.last_row
                || a.first_column > b.last_column || b.first_column > a.last_column)
                continue;
            ReferenceArea overlap = ReferenceArea::single_sheet(a.sheet(), std::max(a.first_row, b.first_row),
                std::max(a.first_column, b.first_column), std::min(a.last_row, b.last_row),
                std::min(a.last_column, b.last_column));
            overlap.whole_column = a.whole_column && b.whole_column && overlap.first_row == 1
                && overlap.last_row == max_sheet_rows;
            result.push_back(overlap);
            if (!limits.within(LimitKind::ReferenceAreas, result.size()))
                return std::unexpected(resource_limit_error(LimitKind::ReferenceAreas));
        }
    }
    if (result.empty())
        return std::unexpected(FormulaError::Null);
    return std::optional<AreaList>(std::move(result));
}

ReferenceResult spill_reference(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    auto areas = BX_TRY(evaluate_as_reference(context, frame, operand_of(node)));
    if (!areas)
        return std::unexpected(FormulaError::Ref);
    if (areas->size() != 1 || !areas->front().is_single_sheet())
        return std::unexpected(FormulaError::Value);
    const ReferenceArea& anchor_area = areas->front();
    if (!anchor_area.is_single_cell())
        return std::unexpected(FormulaError::Ref);
    CellKey anchor{anchor_area.sheet(), anchor_area.first_row, anchor_area.first_column};
    if (auto found = context.spill_ranges.find(anchor); found != context.spill_ranges.end())
        return one_area(found->second);
    if (context.snapshot == nullptr || !stored_array_anchor(*context.snapshot, anchor.sheet, anchor.row, anchor.column))
        return std::unexpected(FormulaError::Ref);
    RuntimeValue value = cell_runtime_value(context, anchor);
    return std::unexpected(value.is_error() ? value.as_error() : FormulaError::Ref);
}

// What a value that is no reference gives where one is expected: its own
// error when it is one, else #VALUE!.
FormulaError not_a_reference_error(const EvaluatedValue& value)
{
    if (value.kind() == EvaluatedValueKind::Scalar && value.as_scalar().value.is_error())
        return value.as_scalar().value.as_error();
    return FormulaError::Value;
}

enum class NameUse : bool { AnyAreas, OneArea };

ReferenceResult name_reference(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node,
    NameUse use)
{
    std::string_view name = text_of(node);
    if (auto bound = find_binding(frame.bindings, name)) {
        if (bound->kind() != EvaluatedValueKind::Reference)
            return std::unexpected(not_a_reference_error(*bound));
        return bound->as_reference().areas;
    }
    auto found = find_defined_name_formula(context, frame, name);
    if (!found)
        return std::unexpected(node_kind(node) == ExpressionKind::FunctionReference ? FormulaError::Value : FormulaError::Name);
    auto failed = [](FormulaError error) -> ReferenceResult { return std::unexpected(error); };
    if (use == NameUse::AnyAreas)
        return remembered_name_value<ReferenceResult>(context, frame, *found, {nullptr, 0, NameShape::Areas, false, 0},
            failed, [&] { return evaluate_defined_name_reference(context, frame, *found); });
    return remembered_name_value<ReferenceResult>(context, frame, *found, {nullptr, 0, NameShape::OneArea, false, 0},
        failed, [&]() -> ReferenceResult {
            EvaluationFrame child = frame.for_defined_name(found->scope);
            auto area = BX_TRY(evaluate_reference(context, child, *found->formula));
            return one_area(area);
        });
}

bool is_choose_row(const FunctionDescriptor* descriptor)
{
    return descriptor != nullptr && descriptor->is(LookupFunction::Choose);
}

// The argument CHOOSE picks, so that a chosen reference is CHOOSE's own:
// SUM(CHOOSE(2,A1:A3,B1:B3)) reads B1:B3 as a range. An index that is no
// single value (CHOOSE({1,2},...)) is #VALUE!: the call is then read as values.
std::expected<const Expression*, FormulaError> choose_reference_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments)
{
    const EvaluatedArray index = BX_TRY(evaluate_expression(context, frame, arguments[0]));
    if (index.array.values.size() != 1)
        return std::unexpected(FormulaError::Value);
    const double number = BX_TRY(value_to_number(index.array.values.front()));
    if (std::isnan(number) || number < 1 || number >= static_cast<double>(arguments.size()))
        return std::unexpected(FormulaError::Value);
    return &arguments[static_cast<std::size_t>(number)];
}

// INDEX, INDIRECT and OFFSET denote a reference, CHOOSE the one it chooses;
// every other function gives #VALUE!.
std::expected<ReferenceArea, FormulaError> builtin_reference_call(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    const FunctionDescriptor* descriptor = function_of(node);
    if (descriptor == nullptr)
        return std::unexpected(unknown_function_error(context, text_of(node)));
    if (is_choose_row(descriptor)) {
        const Expression* chosen = BX_TRY(choose_reference_argument(context, frame, arguments_of(node)));
        return evaluate_reference(context, frame, *chosen);
    }
    if (descriptor->result_kind == ResultKind::ReferenceOrArray)
        return evaluate_reference_function(context, frame, arguments_of(node));
    if (descriptor->reference_behaviour.tag == ReferenceBehaviourTag::ProducesReference)
        return evaluate_dynamic_reference(context, frame,
            descriptor->reference_behaviour.produces(ReferenceProducer::Indirect) ? DynamicReference::Indirect
                                                                                  : DynamicReference::Offset,
            arguments_of(node));
    return std::unexpected(FormulaError::Value);
}

// A call whose name is bound or defined: its value must be a reference.
std::optional<ReferenceResult> bound_call_reference(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    auto callee = lookup_callable_name(context, frame, text_of(node));
    if (!callee)
        return std::nullopt;
    EvaluatedValue result = evaluate_call(context, frame, *callee, arguments_of(node));
    if (result.kind() != EvaluatedValueKind::Reference)
        return ReferenceResult(std::unexpected(not_a_reference_error(result)));
    return ReferenceResult(result.as_reference().areas);
}

ReferenceResult call_reference(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    if (auto bound = bound_call_reference(context, frame, node))
        return *bound;
    const FunctionDescriptor* descriptor = function_of(node);
    if (descriptor != nullptr && descriptor->is_let())
        return evaluate_let_as_reference(context, frame, arguments_of(node));
    if (is_choose_row(descriptor)) {
        const Expression* chosen = BX_TRY(choose_reference_argument(context, frame, arguments_of(node)));
        return evaluate_as_reference(context, frame, *chosen);
    }
    auto area = BX_TRY(builtin_reference_call(context, frame, node));
    return one_area(area);
}

} // namespace

std::expected<ReferenceArea, FormulaError> single_area_or_error(const std::optional<AreaList>& areas)
{
    if (!areas)
        return std::unexpected(FormulaError::Ref);
    if (areas->size() != 1 || !areas->front().is_single_sheet())
        return std::unexpected(FormulaError::Value);
    return areas->front();
}

std::expected<CellKey, FormulaError> implicit_intersection_cell(const ReferenceArea& area, std::uint32_t row,
    std::uint32_t column)
{
    if (area.is_single_cell())
        return CellKey{area.sheet(), area.first_row, area.first_column};
    if (area.first_column == area.last_column && row >= area.first_row && row <= area.last_row)
        return CellKey{area.sheet(), row, area.first_column};
    if (area.first_row == area.last_row && column >= area.first_column && column <= area.last_column)
        return CellKey{area.sheet(), area.first_row, column};
    return std::unexpected(FormulaError::Value);
}

ReferenceResult evaluate_defined_name_reference(const EvaluationContext& context, const EvaluationFrame& frame,
    const FoundDefinedName& found)
{
    EvaluationFrame child = frame.for_defined_name(found.scope);
    return evaluate_as_reference(context, child, *found.formula);
}

ReferenceResult evaluate_as_reference(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    const Expression& inner = strip_parentheses(node);
    ReferenceResult result = std::unexpected(FormulaError::Value);
    switch (node_kind(inner)) {
    case ExpressionKind::Error: return std::unexpected(error_of(inner));
    case ExpressionKind::Reference: {
        auto area = BX_TRY(resolve_reference_area(context.snapshot, frame.sheet, reference_of(inner, frame.reference_offset)));
        result = one_area(area);
        break;
    }
    case ExpressionKind::StructuredReference: {
        if (context.snapshot == nullptr)
            return std::unexpected(FormulaError::Ref);
        // A reference without a table name means the table around the cell
        // being calculated, and [@Col] its row there.
        FormulaPosition position{frame.sheet, frame.row, frame.column};
        result = resolve_structured_reference(*context.snapshot, position, structured_of(inner));
        break;
    }
    case ExpressionKind::Union: {
        auto left = BX_TRY(evaluate_as_reference(context, frame, left_of(inner)));
        auto right = BX_TRY(evaluate_as_reference(context, frame, right_of(inner)));
        if (!left || !right)
            return std::unexpected(FormulaError::Ref);
        left->insert(left->end(), right->begin(), right->end());
        result = std::move(left);
        break;
    }
    case ExpressionKind::Intersection: result = intersect(context, frame, inner); break;
    case ExpressionKind::Spill: result = spill_reference(context, frame, inner); break;
    case ExpressionKind::Range: {
        auto area = BX_TRY(evaluate_reference(context, frame, inner));
        result = one_area(area);
        break;
    }
    case ExpressionKind::Name:
    case ExpressionKind::FunctionReference: result = name_reference(context, frame, inner, NameUse::AnyAreas); break;
    case ExpressionKind::QualifiedName: {
        EvaluationFrame scoped = BX_TRY(qualified_name_frame(context, frame, inner));
        result = name_reference(context, scoped, inner, NameUse::AnyAreas);
        break;
    }
    case ExpressionKind::FunctionCall: result = call_reference(context, frame, inner); break;
    // Another workbook's cells cannot be read: a missing result, as where a
    // value belongs, so what reads the formula waits on it rather than
    // taking #VALUE! for data.
    case ExpressionKind::ExternalReference: return std::unexpected(FormulaError::Unsupported);
    case ExpressionKind::Number:
    case ExpressionKind::Text:
    case ExpressionKind::Boolean:
    case ExpressionKind::Apply:
    case ExpressionKind::ImplicitIntersection:
    case ExpressionKind::Unary:
    case ExpressionKind::Binary:
    case ExpressionKind::Parenthesized:
    case ExpressionKind::Array:
    case ExpressionKind::MissingArgument: return std::unexpected(FormulaError::Value);
    }
    return check_reference_result(context, std::move(result));
}

std::expected<ReferenceArea, FormulaError> evaluate_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    const Expression& inner = strip_parentheses(node);
    switch (node_kind(inner)) {
    case ExpressionKind::Reference: {
        auto area = BX_TRY(resolve_reference_area(context.snapshot, frame.sheet, reference_of(inner, frame.reference_offset)));
        if (!area.is_single_sheet())
            return std::unexpected(FormulaError::Unsupported);
        return area;
    }
    case ExpressionKind::StructuredReference:
    case ExpressionKind::Union:
    case ExpressionKind::Intersection:
    case ExpressionKind::Spill: {
        auto areas = BX_TRY(evaluate_as_reference(context, frame, inner));
        return single_area_or_error(areas);
    }
    case ExpressionKind::Range: {
        auto left = BX_TRY(evaluate_as_reference(context, frame, left_of(inner)));
        auto right = BX_TRY(evaluate_as_reference(context, frame, right_of(inner)));
        return range_between_references(left, right);
    }
    case ExpressionKind::ImplicitIntersection: {
        auto area = BX_TRY(evaluate_reference(context, frame, operand_of(inner)));
        auto cell = BX_TRY(implicit_intersection_cell(area, frame.row, frame.column));
        return ReferenceArea::single_sheet(cell.sheet, cell.row, cell.column, cell.row, cell.column);
    }
    case ExpressionKind::Name: {
        auto areas = BX_TRY(name_reference(context, frame, inner, NameUse::OneArea));
        return single_area_or_error(areas);
    }
    case ExpressionKind::QualifiedName: {
        EvaluationFrame scoped = BX_TRY(qualified_name_frame(context, frame, inner));
        auto areas = BX_TRY(name_reference(context, scoped, inner, NameUse::OneArea));
        return single_area_or_error(areas);
    }
    case ExpressionKind::FunctionCall: {
        if (auto bound = bound_call_reference(context, frame, inner)) {
            auto areas = BX_TRY(std::move(*bound));
            return single_area_or_error(areas);
        }
        return builtin_reference_call(context, frame, inner);
    }
    // An error where a reference belongs is passed on, as #REF! left by a
    // deleted range must be; any other literal is no reference at all.
    case ExpressionKind::Error: return std::unexpected(error_of(inner));
    case ExpressionKind::ExternalReference: return std::unexpected(FormulaError::Unsupported);
    case ExpressionKind::Number:
    case ExpressionKind::Text:
    case ExpressionKind::Boolean:
    case ExpressionKind::FunctionReference:
    case ExpressionKind::Apply:
    case ExpressionKind::Unary:
    case ExpressionKind::Binary:
    case ExpressionKind::Parenthesized:
    case ExpressionKind::Array:
    case ExpressionKind::MissingArgument: break;
    }
    return std::unexpected(FormulaError::Value);
}

} // namespace brindlex::calculation
