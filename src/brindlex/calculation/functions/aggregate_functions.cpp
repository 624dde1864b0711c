// Bodies of the aggregate family, in table order, and the kernels they share
// with built-in callables.
#include "brindlex/calculation/functions/aggregate_functions.h"

#include "brindlex/calculation/functions/family_bodies.h"

#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/criteria/criteria_scan.h"
#include "brindlex/calculation/eval/evaluator.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace brindlex::calculation {

namespace {

RuntimeValue error_value(FormulaError error) { return RuntimeValue::error(error); }

RuntimeValue finite_number(double value)
{
    return std::isfinite(value) ? RuntimeValue::number(value) : error_value(FormulaError::Num);
}

// A number made from a direct text or logical: its float, with the exact
// decimal of that float.
struct TakenNumber {
    double number = 0;
    std::optional<Decimal> exact;
};

enum class Take : std::uint8_t { Number, Skip, Fail };

// What SUM, AVERAGE, MIN, MAX and PRODUCT take from one collected value.
Take take_number(const CollectedValue& collected, TakenNumber& taken, FormulaError& failure)
{
    const RuntimeValue& value = collected.value;
    switch (value.kind()) {
    case ValueKind::Blank: return Take::Skip;
    case ValueKind::Number:
        taken = {value.as_number(), collected.exact};
        return Take::Number;
    case ValueKind::Boolean:
        if (collected.indirect)
            return Take::Skip;
        taken.number = value.as_boolean() ? 1.0 : 0.0;
        taken.exact = exact_decimal_of_float(taken.number);
        return Take::Number;
    case ValueKind::Text: {
        if (collected.indirect)
            return Take::Skip;
        auto number = parse_criterion_number(value.as_text(), TrimWhiteSpace::No);
        if (!number) {
            failure = FormulaError::Value;
            return Take::Fail;
        }
        taken.number = *number;
        taken.exact = exact_decimal_of_float(*number);
        return Take::Number;
    }
    case ValueKind::Error: failure = value.as_error(); return Take::Fail;
    }
    return Take::Skip;
}

double fold_min(double left, double right)
{
    if (std::isnan(right))
        return left;
    if (std::isnan(left))
        return right;
    if (left == right)
        return std::signbit(left) ? left : right; // -0 before +0
    return right < left ? right : left;
}

double fold_max(double left, double right)
{
    if (std::isnan(right))
        return left;
    if (std::isnan(left))
        return right;
    if (left == right)
        return std::signbit(left) ? right : left; // +0 after -0
    return right > left ? right : left;
}

RuntimeValue aggregate_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    AggregateFunction function);

// COUNTBLANK: blank cells and empty texts of one area. Whole-column areas are
// read down to the sheet's used extent; the rows below are blank by
// definition and are counted in one step.
RuntimeValue count_blank(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    if (arguments.size() != 1)
        return error_value(FormulaError::Value);
    auto area = evaluate_reference(context, frame, arguments[0]);
    if (!area)
        return error_value(area.error());
    std::uint32_t last_row = area_last_row(context, *area);
    std::uint64_t rows = last_row >= area->first_row ? last_row - area->first_row + 1 : 0;
    std::uint64_t columns = area->last_column - area->first_column + 1;
    if (rows * columns > context.limits().max_array_cells)
        return error_value(resource_limit_error(LimitKind::ArrayCells));
    std::uint64_t count = 0;
    for (std::uint32_t row = area->first_row; row <= last_row && rows != 0; ++row) {
        for (std::uint32_t column = area->first_column; column <= area->last_column; ++column) {
            auto value = next_range_cell_value(context, frame, CellKey{area->sheet(), row, column});
            if (!value)
                return error_value(value.error());
            if (is_fatal_error_value(*value))
                return *value; // a missing result, not a filled cell
            if (value->is_blank() || (value->is_text() && value->as_text().empty()))
                ++count;
        }
    }
    std::uint64_t full_rows = area->last_row - area->first_row + 1;
    count += (full_rows - rows) * columns;
    return RuntimeValue::number(static_cast<double>(count));
}

// SUBTOTAL's function numbers: the remainder modulo 100 picks the aggregation.
RuntimeValue subtotal(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    if (arguments.size() < 2)
        return error_value(FormulaError::Value);
    auto number = evaluate_number_argument(context, frame, arguments[0]);
    if (!number)
        return error_value(number.error());
    double truncated = std::trunc(number->value.as_number());
    constexpr double int32_low = std::numeric_limits<std::int32_t>::min();
    constexpr double int32_high = std::numeric_limits<std::int32_t>::max();
    auto code = static_cast<std::int32_t>(std::clamp(truncated, int32_low, int32_high));
    ArgumentList rest = arguments.subspan(1);
    switch (code % 100) {
    case 1: return aggregate_function(context, frame, rest, AggregateFunction::Average);
    case 2: return aggregate_function(context, frame, rest, AggregateFunction::Count);
    case 3: return aggregate_function(context, frame, rest, AggregateFunction::Counta);
    case 4: return aggregate_function(context, frame, rest, AggregateFunction::Max);
    case 5: return aggregate_function(context, frame, rest, AggregateFunction::Min);
    case 9: return aggregate_function(context, frame, rest, AggregateFunction::Sum);
    default: break;
    }
    return error_value(FormulaError::Unsupported);
}

enum class ConditionalKind : std::uint8_t { SumIf, SumIfs, AverageIf, AverageIfs };

// The four conditional sums: ranges are always references; SUMIF's sum range
// takes the shape of its criteria range from its own top-left cell.
RuntimeValue conditional_sum(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    ConditionalKind kind)
{
    const bool single = kind == ConditionalKind::SumIf || kind == ConditionalKind::AverageIf;
    const std::size_t count = arguments.size();
    if (single ? (count < 2 || count > 3) : (count < 3 || count % 2 == 0))
        return error_value(FormulaError::Value);
    CriteriaScan scan;
    if (single) {
        auto criteria_area = evaluate_reference(context, frame, arguments[0]);
        if (!criteria_area)
            return error_value(criteria_area.error());
        auto sum_area = evaluate_reference(context, frame, arguments[count == 3 ? 2 : 0]);
        if (!sum_area)
            return error_value(sum_area.error());
        std::uint64_t last_row = std::uint64_t{sum_area->first_row} + (criteria_area->last_row - criteria_area->first_row);
        std::uint64_t last_column
            = std::uint64_t{sum_area->first_column} + (criteria_area->last_column - criteria_area->first_column);
        if (last_row > max_sheet_rows || last_column > max_sheet_columns)
            return error_value(FormulaError::Ref);
        sum_area->last_row = static_cast<std::uint32_t>(last_row);
        sum_area->last_column = static_cast<std::uint32_t>(last_column);
        sum_area->whole_column = sum_area->first_row == 1 && sum_area->last_row == max_sheet_rows;
        auto criterion = parse_criterion(evaluate_scalar(context, frame, arguments[1]).value);
        if (!criterion)
            return error_value(criterion.error());
        scan.sum_area = *sum_area;
        scan.areas.push_back(*criteria_area);
        scan.criteria.push_back(std::move(*criterion));
    } else {
        auto sum_area = evaluate_reference(context, frame, arguments[0]);
        if (!sum_area)
            return error_value(sum_area.error());
        scan.sum_area = *sum_area;
        for (std::size_t i = 1; i + 1 < count; i += 2) {
            auto area = evaluate_reference(context, frame, arguments[i]);
            if (!area)
                return error_value(area.error());
            if (area->last_row - area->first_row != sum_area->last_row - sum_area->first_row
                || area->last_column - area->first_column != sum_area->last_column - sum_area->first_column)
                return error_value(FormulaError::Value);
            auto criterion = parse_criterion(evaluate_scalar(context, frame, arguments[i + 1]).value);
            if (!criterion)
                return error_value(criterion.error());
            scan.areas.push_back(*area);
            scan.criteria.push_back(std::move(*criterion));
        }
    }
    auto total = sum_matching_cells(context, frame, scan);
    if (!total)
        return error_value(total.error());
    if (kind == ConditionalKind::SumIf || kind == ConditionalKind::SumIfs)
        return finite_number(total->sum);
    if (total->count == 0)
        return error_value(FormulaError::Div0);
    return finite_number(total->sum / static_cast<double>(total->count));
}

RuntimeValue aggregate_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    AggregateFunction function)
{
    auto collect = [&]() {
        std::uint64_t total = 0;
        return collect_argument_values(context, frame, arguments, total, SheetSpanPolicy::ReadEverySheet);
    };
    const ArithmeticSemantics semantics = context.options.arithmetic_semantics;
    switch (function) {
    case AggregateFunction::Sum:
    case AggregateFunction::Average:
    case AggregateFunction::Min:
    case AggregateFunction::Max:
    case AggregateFunction::Product: {
        if (arguments.empty())
            return error_value(FormulaError::Value);
        auto values = collect();
        if (!values)
            return error_value(values.error());
        AggregateMode mode = function == AggregateFunction::Sum ? AggregateMode::Sum
            : function == AggregateFunction::Average            ? AggregateMode::Average
            : function == AggregateFunction::Min                ? AggregateMode::Min
            : function == AggregateFunction::Max                ? AggregateMode::Max
                                                                : AggregateMode::Product;
        return aggregate_numbers(semantics, std::move(*values), mode);
    }
    case AggregateFunction::Count:
    case AggregateFunction::Counta: {
        if (arguments.empty())
            return error_value(FormulaError::Value);
        auto values = collect();
        if (!values)
            return error_value(values.error());
        return function == AggregateFunction::Count ? count_numbers(*values) : count_non_blank(*values);
    }
    case AggregateFunction::Countblank: return count_blank(context, frame, arguments);
    case AggregateFunction::Subtotal: return subtotal(context, frame, arguments);
    case AggregateFunction::Sumif: return conditional_sum(context, frame, arguments, ConditionalKind::SumIf);
    case AggregateFunction::Sumifs: return conditional_sum(context, frame, arguments, ConditionalKind::SumIfs);
    case AggregateFunction::Averageif: return conditional_sum(context, frame, arguments, ConditionalKind::AverageIf);
    case AggregateFunction::Averageifs: return conditional_sum(context, frame, arguments, ConditionalKind::AverageIfs);
    }
    return error_value(FormulaError::Unsupported);
}

} // namespace

RuntimeValue aggregate_numbers(ArithmeticSemantics semantics, CollectedValues values, AggregateMode mode)
{
    RunningSum sum = RunningSum::for_semantics(semantics);
    double folded = 0;
    std::uint64_t count = 0;
    for (CollectedValue& collected : values) {
        TakenNumber taken;
        FormulaError failure = FormulaError::NoError;
        switch (take_number(collected, taken, failure)) {
        case Take::Skip: break;
        case Take::Fail: return error_value(failure);
        case Take::Number:
            switch (mode) {
            case AggregateMode::Sum:
            case AggregateMode::Average: running_sum_add(sum, taken.number, taken.exact); break;
            case AggregateMode::Min: folded = count == 0 ? taken.number : fold_min(folded, taken.number); break;
            case AggregateMode::Max: folded = count == 0 ? taken.number : fold_max(folded, taken.number); break;
            case AggregateMode::Product: folded = (count == 0 ? 1.0 : folded) * taken.number; break;
            }
            ++count;
            break;
        }
        // Texts of skipped values are released as the walk goes.
        collected.value = RuntimeValue();
    }
    switch (mode) {
    case AggregateMode::Sum: return finite_number(sum.value);
    case AggregateMode::Average:
        if (count == 0)
            return error_value(FormulaError::Div0);
        return finite_number(sum.value / static_cast<double>(count));
    case AggregateMode::Min:
    case AggregateMode::Max:
    case AggregateMode::Product: return finite_number(count == 0 ? 0.0 : folded);
    }
    return error_value(FormulaError::Unsupported);
}

RuntimeValue count_numbers(const CollectedValues& values)
{
    std::uint64_t count = 0;
    for (const CollectedValue& collected : values) {
        const RuntimeValue& value = collected.value;
        switch (value.kind()) {
        case ValueKind::Blank: break;
        case ValueKind::Number: ++count; break;
        case ValueKind::Boolean: count += collected.indirect ? 0 : 1; break;
        case ValueKind::Text:
            if (!collected.indirect && parse_criterion_number(value.as_text(), TrimWhiteSpace::No))
                ++count;
            break;
        case ValueKind::Error:
            if (is_fatal_error(value.as_error()))
                return value;
            break;
        }
    }
    return RuntimeValue::number(static_cast<double>(count));
}

RuntimeValue count_non_blank(const CollectedValues& values)
{
    std::uint64_t count = 0;
    for (const CollectedValue& collected : values) {
        if (is_fatal_error_value(collected.value))
            return collected.value;
        if (!collected.value.is_blank())
            ++count;
    }
    return RuntimeValue::number(static_cast<double>(count));
}

RuntimeValue apply_builtin_aggregate(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex aggregation, std::span<const EvaluatedValue> values)
{
    if (values.empty())
        return error_value(FormulaError::Value);
    auto collected = collect_numeric_values(context, frame, values);
    if (!collected)
        return error_value(collected.error());
    const ArithmeticSemantics semantics = context.options.arithmetic_semantics;
    switch (static_cast<AggregateFunction>(aggregation)) {
    case AggregateFunction::Sum: return aggregate_numbers(semantics, std::move(*collected), AggregateMode::Sum);
    case AggregateFunction::Average: return aggregate_numbers(semantics, std::move(*collected), AggregateMode::Average);
    case AggregateFunction::Min: return aggregate_numbers(semantics, std::move(*collected), AggregateMode::Min);
    case AggregateFunction::Max: return aggregate_numbers(semantics, std::move(*collected), AggregateMode::Max);
    case AggregateFunction::Count: return count_numbers(*collected);
    case AggregateFunction::Counta: return count_non_blank(*collected);
    case AggregateFunction::Product: return aggregate_numbers(semantics, std::move(*collected), AggregateMode::Product);
    case AggregateFunction::Countblank:
    case AggregateFunction::Subtotal:
    case AggregateFunction::Sumif:
    case AggregateFunction::Sumifs:
    case AggregateFunction::Averageif:
    case AggregateFunction::Averageifs: break;
    }
    assert(false && "non-callable aggregate was stored as BuiltinCallable");
    return error_value(FormulaError::Unsupported);
}

RuntimeValue aggregate_family_call(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    if (index > static_cast<FunctionIndex>(AggregateFunction::Averageifs))
        return error_value(FormulaError::Unsupported);
    return aggregate_function(context, frame, arguments, static_cast<AggregateFunction>(index));
}

} // namespace brindlex::calculation
