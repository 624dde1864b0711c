// Bodies of the aggregate family, in table order, and the kernels they share
// with built-in callables.
#include "brindlex/calculation/functions/aggregate_functions.h"

#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/functions/family_bodies.h"
#include "brindlex/calculation/functions/support/statistics_support.h"

#include "brindlex/calculation/criteria/criteria.h"
#include "brindlex/calculation/criteria/criteria_scan.h"
#include "brindlex/calculation/eval/evaluator.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace brindlex::calculation {

namespace {

RuntimeValue finite_number(double value)
{
    return std::isfinite(value) ? RuntimeValue::number(value) : RuntimeValue::error(FormulaError::Num);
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

// The smaller (or larger) of two, a NaN giving way to the other and -0
// ordered before +0.
double fold_extreme(double left, double right, Extreme extreme)
{
    if (std::isnan(right))
        return left;
    if (std::isnan(left))
        return right;
    const bool max = extreme == Extreme::Maximum;
    if (left == right)
        return std::signbit(left) != max ? left : right;
    return (max ? right > left : right < left) ? right : left;
}

// SUM, AVERAGE, MIN, MAX and PRODUCT taken one collected value at a time.
class NumberFold {
public:
    NumberFold(ArithmeticSemantics semantics, AggregateMode mode)
        : m_sum(RunningSum::for_semantics(semantics)), m_mode(mode)
    {
    }

    /// False once a value fails: the failure is then the result.
    bool take(const CollectedValue& collected)
    {
        TakenNumber taken;
        switch (take_number(collected, taken, m_failure)) {
        case Take::Skip: return true;
        case Take::Fail: return false;
        case Take::Number: break;
        }
        switch (m_mode) {
        case AggregateMode::Sum:
        case AggregateMode::Average: running_sum_add(m_sum, taken.number, taken.exact); break;
        case AggregateMode::Min:
            m_folded = m_count == 0 ? taken.number : fold_extreme(m_folded, taken.number, Extreme::Minimum);
            break;
        case AggregateMode::Max:
            m_folded = m_count == 0 ? taken.number : fold_extreme(m_folded, taken.number, Extreme::Maximum);
            break;
        case AggregateMode::Product: m_folded = (m_count == 0 ? 1.0 : m_folded) * taken.number; break;
        }
        ++m_count;
        return true;
    }

    [[nodiscard]] RuntimeValue result() const
    {
        if (m_failure != FormulaError::NoError)
            return RuntimeValue::error(m_failure);
        switch (m_mode) {
        case AggregateMode::Sum: return finite_number(m_sum.value);
        case AggregateMode::Average:
            if (m_count == 0)
                return RuntimeValue::error(FormulaError::Div0);
            return finite_number(m_sum.value / static_cast<double>(m_count));
        case AggregateMode::Min:
        case AggregateMode::Max:
        case AggregateMode::Product: return finite_number(m_count == 0 ? 0.0 : m_folded);
        }
        return RuntimeValue::error(FormulaError::Unsupported);
    }

private:
    RunningSum m_sum;
    AggregateMode m_mode;
    double m_folded = 0;
    std::uint64_t m_count = 0;
    FormulaError m_failure = FormulaError::NoError;
};

// What a count counts: COUNT's numbers or COUNTA's non-blank values.
enum class CountedValues : std::uint8_t { Numbers, NonBlank };

// COUNT and COUNTA taken one collected value at a time.
class CountFold {
public:
    explicit CountFold(CountedValues counted) : m_non_blank(counted == CountedValues::NonBlank) {}

    /// False once a fatal error ends the count: it is then the result.
    bool take(const CollectedValue& collected)
    {
        const RuntimeValue& value = collected.value;
        if (m_non_blank) {
            if (is_fatal_error_value(value)) {
                m_fatal = value;
                return false;
            }
            m_count += value.is_blank() ? 0 : 1;
            return true;
        }
        switch (value.kind()) {
        case ValueKind::Blank: break;
        case ValueKind::Number: ++m_count; break;
        case ValueKind::Boolean: m_count += collected.indirect ? 0 : 1; break;
        case ValueKind::Text:
            if (!collected.indirect && parse_criterion_number(value.as_text(), TrimWhiteSpace::No))
                ++m_count;
            break;
        case ValueKind::Error:
            if (is_fatal_error(value.as_error())) {
                m_fatal = value;
                return false;
            }
            break;
        }
        return true;
    }

    [[nodiscard]] RuntimeValue result() const
    {
        return m_fatal ? *m_fatal : RuntimeValue::number(static_cast<double>(m_count));
    }

private:
    bool m_non_blank;
    std::uint64_t m_count = 0;
    std::optional<RuntimeValue> m_fatal;
};

AggregateMode aggregate_mode(AggregateFunction function)
{
    return function == AggregateFunction::Sum ? AggregateMode::Sum
        : function == AggregateFunction::Average ? AggregateMode::Average
        : function == AggregateFunction::Min     ? AggregateMode::Min
        : function == AggregateFunction::Max     ? AggregateMode::Max
                                                 : AggregateMode::Product;
}

// The aggregation of the collected values of rows first..last of a column view.
template <typename Fold>
RuntimeValue fold_block(const EvaluationContext& context, const ColumnView& view, std::uint32_t first,
    std::uint32_t last, Fold fold)
{
    for (std::uint32_t row = first; row <= last; ++row) {
        CollectedValue collected;
        collected.value = column_view_value(context, view, row, collected.exact);
        collected.indirect = true;
        if (!fold.take(collected))
            break;
    }
    return fold.result();
}

// SUM ... COUNTA of one written reference to a column area with a literal
// block: its cells are what the collection would read, so the aggregation of
// the block's rows is worked out once per run and remembered. The reads are
// charged as the collection charges them; none when this does not apply, as
// when the collection would leave out some of the rows.
std::optional<RuntimeValue> literal_block_aggregate(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments, AggregateFunction function, LeftOutCells left_out)
{
    if (arguments.size() != 1)
        return std::nullopt;
    // Only forms whose evaluation reads nothing: the collection evaluates them again when this gives way.
    const std::optional<ReferenceArea> written = written_column_area(context, frame, arguments[0]);
    if (!written)
        return std::nullopt;
    const ReferenceArea& area = *written;
    const std::uint32_t last_row = area_last_row(context, area);
    if (last_row < area.first_row)
        return std::nullopt;
    const std::uint64_t rows = std::uint64_t{last_row} - area.first_row + 1;
    // A short column gains nothing from a remembered result.
    if (rows < 16 || !context.limits().within(LimitKind::ArrayCells, rows))
        return std::nullopt;
    if (leaves_out_rows(context, area, left_out))
        return std::nullopt;
    const ColumnView view = column_view(context, area.sheet(), area.first_column, rows);
    if (view.block == nullptr)
        return std::nullopt;
    // SUBTOTAL leaves out the formulas that call it, which the collection finds.
    if (view.calculated && left_out != LeftOutCells::None && !context.subtotal_cells.empty())
        return std::nullopt;
    if (FormulaError error = charge_cell_reads(context, frame, rows); error != FormulaError::NoError)
        return RuntimeValue::error(error);
    // What formulas hold can change within the run: only a literal block's result is remembered.
    const BlockResultKey key{view.block, nullptr, area.first_row, last_row, static_cast<std::uint32_t>(function)};
    if (!view.calculated)
        if (const RuntimeValue* known = remembered_block_result(context, key))
            return *known;
    RuntimeValue result = function == AggregateFunction::Count || function == AggregateFunction::Counta
        ? fold_block(context, view, area.first_row, last_row,
              CountFold(function == AggregateFunction::Counta ? CountedValues::NonBlank : CountedValues::Numbers))
        : fold_block(context, view, area.first_row, last_row,
              NumberFold(context.options.arithmetic_semantics, aggregate_mode(function)));
    if (!view.calculated)
        remember_block_result(context, key, result);
    return result;
}

RuntimeValue aggregate_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    AggregateFunction function, LeftOutCells left_out = LeftOutCells::None);

// COUNTBLANK: blank cells and empty texts of one area. Whole-column areas are
// read down to the sheet's used extent; the rows below are blank by
// definition and are counted in one step.
RuntimeValue count_blank(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    auto area = evaluate_reference(context, frame, arguments[0]);
    if (!area)
        return RuntimeValue::error(area.error());
    std::uint32_t last_row = area_last_row(context, *area);
    std::uint64_t rows = last_row >= area->first_row ? last_row - area->first_row + 1 : 0;
    std::uint64_t columns = area->last_column - area->first_column + 1;
    if (!context.limits().within(LimitKind::ArrayCells, rows * columns))
        return RuntimeValue::error(resource_limit_error(LimitKind::ArrayCells));
    std::uint64_t count = 0;
    for (std::uint32_t row = area->first_row; row <= last_row && rows != 0; ++row) {
        for (std::uint32_t column = area->first_column; column <= area->last_column; ++column) {
            auto value = next_range_cell_value(context, frame, CellKey{area->sheet(), row, column});
            if (!value)
                return RuntimeValue::error(value.error());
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

// STDEV.S, STDEV.P, VAR.S and VAR.P of the values a SUBTOTAL collected.
enum class Dispersion : std::uint8_t { SampleDeviation, PopulationDeviation, SampleVariance, PopulationVariance };

RuntimeValue dispersion(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    Dispersion kind, LeftOutCells left_out)
{
    std::uint64_t total = 0;
    auto values = collect_argument_values(context, frame, arguments, total, SheetSpanPolicy::ReadEverySheet, left_out);
    if (!values)
        return RuntimeValue::error(values.error());
    auto numbers = numbers_of_collected(*values);
    if (!numbers)
        return RuntimeValue::error(numbers.error());
    const bool sample = kind == Dispersion::SampleDeviation || kind == Dispersion::SampleVariance;
    if (numbers->size() < (sample ? 2U : 1U))
        return RuntimeValue::error(FormulaError::Div0);
    const double variance
        = squared_deviation_sum(*numbers) / static_cast<double>(numbers->size() - (sample ? 1 : 0));
    const bool deviation = kind == Dispersion::SampleDeviation || kind == Dispersion::PopulationDeviation;
    return finite_number(deviation ? std::sqrt(variance) : variance);
}

// SUBTOTAL's function numbers: the remainder modulo 100 picks the aggregation,
// and the hundreds which hidden rows it leaves out: below 100 the rows an
// auto-filter hides, from 100 on every hidden row. Cells of its references
// whose formula calls SUBTOTAL are left out, whatever the function number, as
// workbooks expect of a subtotal inside a range.
RuntimeValue subtotal(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    auto number = evaluate_number_argument(context, frame, arguments[0]);
    if (!number)
        return RuntimeValue::error(number.error());
    double truncated = std::trunc(number->value.as_number());
    constexpr double int32_low = std::numeric_limits<std::int32_t>::min();
    constexpr double int32_high = std::numeric_limits<std::int32_t>::max();
    auto code = static_cast<std::int32_t>(std::clamp(truncated, int32_low, int32_high));
    ArgumentList rest = arguments.subspan(1);
    // SUBTOTAL takes references: an error standing for one (#REF! of a deleted
    // range) is the result, even for the counts, which would skip it as a value.
    for (const Expression& argument : rest)
        if (auto areas = evaluate_as_reference(context, frame, argument); !areas && areas.error() != FormulaError::Value)
            return RuntimeValue::error(areas.error());
    const LeftOutCells left_out
        = code >= 100 ? LeftOutCells::SubtotalsAndHiddenRows : LeftOutCells::SubtotalsAndFilteredRows;
    switch (code % 100) {
    case 1: return aggregate_function(context, frame, rest, AggregateFunction::Average, left_out);
    case 2: return aggregate_function(context, frame, rest, AggregateFunction::Count, left_out);
    case 3: return aggregate_function(context, frame, rest, AggregateFunction::Counta, left_out);
    case 4: return aggregate_function(context, frame, rest, AggregateFunction::Max, left_out);
    case 5: return aggregate_function(context, frame, rest, AggregateFunction::Min, left_out);
    case 6: return aggregate_function(context, frame, rest, AggregateFunction::Product, left_out);
    case 7: return dispersion(context, frame, rest, Dispersion::SampleDeviation, left_out);
    case 8: return dispersion(context, frame, rest, Dispersion::PopulationDeviation, left_out);
    case 9: return aggregate_function(context, frame, rest, AggregateFunction::Sum, left_out);
    case 10: return dispersion(context, frame, rest, Dispersion::SampleVariance, left_out);
    case 11: return dispersion(context, frame, rest, Dispersion::PopulationVariance, left_out);
    default: break;
    }
    return RuntimeValue::error(FormulaError::Unsupported);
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
        return RuntimeValue::error(FormulaError::Value);
    CriteriaScan scan;
    if (single) {
        auto criteria_area = evaluate_reference(context, frame, arguments[0]);
        if (!criteria_area)
            return RuntimeValue::error(criteria_area.error());
        auto sum_area = evaluate_reference(context, frame, arguments[count == 3 ? 2 : 0]);
        if (!sum_area)
            return RuntimeValue::error(sum_area.error());
        std::uint64_t last_row = std::uint64_t{sum_area->first_row} + (criteria_area->last_row - criteria_area->first_row);
        std::uint64_t last_column
            = std::uint64_t{sum_area->first_column} + (criteria_area->last_column - criteria_area->first_column);
        if (last_row > max_sheet_rows || last_column > max_sheet_columns)
            return RuntimeValue::error(FormulaError::Ref);
        sum_area->last_row = static_cast<std::uint32_t>(last_row);
        sum_area->last_column = static_cast<std::uint32_t>(last_column);
        sum_area->whole_column = sum_area->first_row == 1 && sum_area->last_row == max_sheet_rows;
        auto criterion = parse_criterion(evaluate_scalar(context, frame, arguments[1]).value);
        if (!criterion)
            return RuntimeValue::error(criterion.error());
        scan.sum_area = *sum_area;
        scan.areas.push_back(*criteria_area);
        scan.criteria.push_back(std::move(*criterion));
    } else {
        auto sum_area = evaluate_reference(context, frame, arguments[0]);
        if (!sum_area)
            return RuntimeValue::error(sum_area.error());
        scan.sum_area = *sum_area;
        for (std::size_t i = 1; i + 1 < count; i += 2) {
            auto area = evaluate_reference(context, frame, arguments[i]);
            if (!area)
                return RuntimeValue::error(area.error());
            if (area->last_row - area->first_row != sum_area->last_row - sum_area->first_row
                || area->last_column - area->first_column != sum_area->last_column - sum_area->first_column)
                return RuntimeValue::error(FormulaError::Value);
            auto criterion = parse_criterion(evaluate_scalar(context, frame, arguments[i + 1]).value);
            if (!criterion)
                return RuntimeValue::error(criterion.error());
            scan.areas.push_back(*area);
            scan.criteria.push_back(std::move(*criterion));
        }
    }
    auto total = sum_matching_cells(context, frame, scan);
    if (!total)
        return RuntimeValue::error(total.error());
    if (kind == ConditionalKind::SumIf || kind == ConditionalKind::SumIfs)
        return finite_number(total->sum);
    if (total->count == 0)
        return RuntimeValue::error(FormulaError::Div0);
    return finite_number(total->sum / static_cast<double>(total->count));
}

// SUM, AVERAGE, MIN, MAX and PRODUCT folded argument by argument, as the
// whole collection folds: the same values in the same order, every argument
// still collected (and charged) after the fold has failed, so that a later
// argument's collection error is the result as before.
RuntimeValue fold_arguments(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    AggregateFunction function, LeftOutCells left_out)
{
    NumberFold fold(context.options.arithmetic_semantics, aggregate_mode(function));
    ScratchValues scratch;
    CollectedValues& values = scratch.values();
    bool folding = true;
    std::uint64_t total = 0;
    for (const Expression& argument : arguments) {
        values.clear();
        FormulaError error = collect_argument_value(context, frame, argument, total, SheetSpanPolicy::ReadEverySheet,
            values, left_out, BlankCells::Skipped);
        if (error != FormulaError::NoError)
            return RuntimeValue::error(error);
        for (std::size_t i = 0; folding && i < values.size(); ++i)
            folding = fold.take(values[i]);
    }
    return fold.result();
}

RuntimeValue aggregate_function(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments,
    AggregateFunction function, LeftOutCells left_out)
{
    auto collect = [&]() {
        std::uint64_t total = 0;
        // Every aggregation here skips blank cells.
        return collect_argument_values(context, frame, arguments, total, SheetSpanPolicy::ReadEverySheet, left_out,
            BlankCells::Skipped);
    };
    switch (function) {
    case AggregateFunction::Sum:
    case AggregateFunction::Average:
    case AggregateFunction::Min:
    case AggregateFunction::Max:
    case AggregateFunction::Product:
        if (auto known = literal_block_aggregate(context, frame, arguments, function, left_out))
            return std::move(*known);
        return fold_arguments(context, frame, arguments, function, left_out);
    case AggregateFunction::Count:
    case AggregateFunction::Counta: {
        if (auto known = literal_block_aggregate(context, frame, arguments, function, left_out))
            return std::move(*known);
        auto values = collect();
        if (!values)
            return RuntimeValue::error(values.error());
        return *aggregate_collected(context.options.arithmetic_semantics, static_cast<FunctionIndex>(function),
            std::move(*values));
    }
    case AggregateFunction::Countblank: return count_blank(context, frame, arguments);
    case AggregateFunction::Subtotal: return subtotal(context, frame, arguments);
    case AggregateFunction::Sumif: return conditional_sum(context, frame, arguments, ConditionalKind::SumIf);
    case AggregateFunction::Sumifs: return conditional_sum(context, frame, arguments, ConditionalKind::SumIfs);
    case AggregateFunction::Averageif: return conditional_sum(context, frame, arguments, ConditionalKind::AverageIf);
    case AggregateFunction::Averageifs: return conditional_sum(context, frame, arguments, ConditionalKind::AverageIfs);
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

RuntimeValue count_values(const CollectedValues& values, CountedValues counted)
{
    CountFold fold(counted);
    for (const CollectedValue& collected : values)
        if (!fold.take(collected))
            break;
    return fold.result();
}

} // namespace

RuntimeValue aggregate_numbers(ArithmeticSemantics semantics, CollectedValues values, AggregateMode mode)
{
    NumberFold fold(semantics, mode);
    for (CollectedValue& collected : values) {
        if (!fold.take(collected))
            break;
        // Texts of skipped values are released as the walk goes.
        collected.value = RuntimeValue();
    }
    return fold.result();
}

RuntimeValue count_numbers(const CollectedValues& values) { return count_values(values, CountedValues::Numbers); }

RuntimeValue count_non_blank(const CollectedValues& values) { return count_values(values, CountedValues::NonBlank); }

std::optional<RuntimeValue> aggregate_collected(ArithmeticSemantics semantics, FunctionIndex aggregation,
    CollectedValues values)
{
    switch (static_cast<AggregateFunction>(aggregation)) {
    case AggregateFunction::Sum: return aggregate_numbers(semantics, std::move(values), AggregateMode::Sum);
    case AggregateFunction::Average: return aggregate_numbers(semantics, std::move(values), AggregateMode::Average);
    case AggregateFunction::Min: return aggregate_numbers(semantics, std::move(values), AggregateMode::Min);
    case AggregateFunction::Max: return aggregate_numbers(semantics, std::move(values), AggregateMode::Max);
    case AggregateFunction::Count: return count_numbers(values);
    case AggregateFunction::Counta: return count_non_blank(values);
    case AggregateFunction::Product: return aggregate_numbers(semantics, std::move(values), AggregateMode::Product);
    case AggregateFunction::Countblank:
    case AggregateFunction::Subtotal:
    case AggregateFunction::Sumif:
    case AggregateFunction::Sumifs:
    case AggregateFunction::Averageif:
    case AggregateFunction::Averageifs: break;
    }
    return std::nullopt;
}

RuntimeValue apply_builtin_aggregate(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex aggregation, std::span<const EvaluatedValue> values)
{
    if (values.empty())
        return RuntimeValue::error(FormulaError::Value);
    auto collected = collect_numeric_values(context, frame, values);
    if (!collected)
        return RuntimeValue::error(collected.error());
    std::optional<RuntimeValue> result =
        aggregate_collected(context.options.arithmetic_semantics, aggregation, std::move(*collected));
    assert(result && "non-callable aggregate was stored as BuiltinCallable");
    return result ? *std::move(result) : RuntimeValue::error(FormulaError::Unsupported);
}

RuntimeValue aggregate_family_call(const EvaluationContext& context, const EvaluationFrame& frame, FunctionIndex index,
    ArgumentList arguments)
{
    const std::optional<AggregateFunction> function = function_at<AggregateFunction>(index);
    if (!function)
        return RuntimeValue::error(FormulaError::Unsupported);
    return aggregate_function(context, frame, arguments, *function);
}

} // namespace brindlex::calculation
