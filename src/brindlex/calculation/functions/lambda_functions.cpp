// Bodies of the Lambda family, in table order: BYCOL, BYROW, ISOMITTED,
// LAMBDA, LET, MAKEARRAY, MAP, REDUCE and SCAN. Every helper checks its
// argument count, its arrays and its callable first, then charges the output
// cells and the work of all element calls at once, so a call that would pass a
// limit makes no element call at all. LET and LAMBDA themselves are the
// evaluator's; their entries here only route to it.
#include "brindlex/calculation/functions/lambda_functions.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/functions/family_bodies.h"
#include "brindlex/common/common.h"

#include <cmath>
#include <utility>
#include <vector>

namespace brindlex::calculation {

namespace {

// The largest row or column count MAKEARRAY accepts: below 2^32.
constexpr double makearray_dimension_bound = 4294967296.0;

// Scans in stored order and returns the first fatal error it meets, so with several present the
// earliest cell decides the result. Errors that is_fatal_error does not count are passed over and
// stay ordinary cell values. NoError means nothing fatal was found, which includes an array with
// no cells.
[[nodiscard]] FormulaError first_fatal_element(const EvaluatedArray& array)
{
    for (const RuntimeValue& value : array.array.values)
        if (value.is_error() && is_fatal_error(value.as_error()))
            return value.as_error();
    return FormulaError::NoError;
}

// Output cells against max_array_cells, then the work of the element calls
// against max_function_iterations (the counter unchanged on failure).
[[nodiscard]] FormulaError charge_helper_limits(const EvaluationContext& context, const EvaluationFrame& frame,
                                                std::uint64_t cells, std::uint64_t work)
{
    // The cell limit is tested first, so a result that is too large returns before the iteration
    // counter is touched.
    if (!context.limits().within(LimitKind::ArrayCells, cells))
        return resource_limit_error(LimitKind::ArrayCells);
    // The frame is const, but its counters are reached through a pointer, so the charge outlasts
    // this call. frame.counters must therefore be set before any helper runs.
    return charge_function_iterations(context.limits(), *frame.counters, work);
}

// The cells of a helper's result, reserved at their final size; the exact
// list stays empty unless some cell carries an exact decimal.
class CellCollector {
public:
    // Callers pass the charged cell count, so the reserve comes after the limit check and cannot
    // ask for more cells than the limits allow.
    explicit CellCollector(std::size_t count)
    {
        m_values.reserve(count);
        m_exact.reserve(count);
    }

    // Both lists grow by one entry per call, even for a cell without an exact decimal, so position
    // i in one always belongs to position i in the other. Callers push in row-major order, because
    // finish only attaches a shape and does not rearrange anything.
    void push(EvaluatedScalar cell)
    {
        m_any_exact = m_any_exact || cell.exact.has_value();
        m_exact.push_back(std::move(cell.exact));
        m_values.push_back(std::move(cell.value));
    }

    // Moves both lists out, so it is meant to be called once, after the last push. The caller must
    // have pushed rows x columns cells; the count is not compared with the shape here.
    [[nodiscard]] EvaluatedArray finish(std::uint32_t rows, std::uint32_t columns)
    {
        EvaluatedArray result;
        result.array.values = std::move(m_values);
        result.array.rows = rows;
        result.array.columns = columns;
        // One exact cell is enough to keep the whole list, with empty entries for the others. With
        // three cells of which only the second is exact, the result carries three entries; with
        // none exact it carries an empty list, which by_row_or_column reads as no exact data.
        if (m_any_exact)
            result.exact = std::move(m_exact);
        return result;
    }

private:
    std::vector<RuntimeValue> m_values;
    std::vector<std::optional<Decimal>> m_exact;
    bool m_any_exact = false;
};

// One element call with its arguments handed over, reduced to a cell.
[[nodiscard]] std::expected<EvaluatedScalar, FormulaError> call_for_cell(const EvaluationContext& context,
                                                                         const EvaluationFrame& frame,
                                                                         const CallableValue& callable,
                                                                         std::vector<EvaluatedValue> arguments)
{
    const EvaluatedValue result = invoke_lambda(context, frame, callable, std::move(arguments));
    // Only the reduced cell leaves this function; the full result of the call is dropped. SCAN
    // cannot use this shortcut, because it hands the unreduced result on to its next call.
    return lambda_result_to_cell(context, frame, result);
}

enum class Slicing : bool { ByColumn, ByRow };

// BYROW (one row at a time) or BYCOL (one column at a time).
[[nodiscard]] ArrayResult by_row_or_column(const EvaluationContext& context, const EvaluationFrame& frame,
                                           ArgumentList arguments, Slicing slicing)
{
    if (arguments.size() != 2)
        return std::unexpected(FormulaError::Value);
    const EvaluatedArray source = BX_TRY(evaluate_expression(context, frame, arguments[0]));
    const CallableValue callable = BX_TRY(evaluate_callable_argument(context, frame, arguments[1]));
    if (!callable_accepts_count(callable, 1))
        return std::unexpected(FormulaError::Value);
    const bool by_row = slicing == Slicing::ByRow;
    const std::uint32_t rows = source.array.rows;
    const std::uint32_t columns = source.array.columns;
    // For a source of 2 rows and 3 columns, BYROW makes 2 slices of length 3 and BYCOL makes 3
    // slices of length 2.
    const std::uint32_t slices = by_row ? rows : columns;
    const std::uint32_t slice_length = by_row ? columns : rows;
    // The output is one cell per slice, but the work is every source cell, since each one is
    // copied into a slice. BYROW over 2 x 3 checks 2 cells and charges 6 iterations. Widening both
    // factors first keeps the product from wrapping at 32 bits.
    const FormulaError limit =
        charge_helper_limits(context, frame, slices, std::uint64_t{rows} * std::uint64_t{columns});
    if (limit != FormulaError::NoError)
        return std::unexpected(limit);

    CellCollector cells(slices);
    for (std::uint32_t slice = 0; slice < slices; ++slice) {
        // The slice keeps its orientation: 1 x columns for a row, rows x 1 for a column. The
        // callable therefore receives an array with the same layout as that part of the source.
        EvaluatedArray part = EvaluatedArray::with_room(by_row ? 1 : rows, by_row ? columns : 1);
        const bool exact = !source.exact.empty();
        if (exact)
            part.exact.reserve(slice_length);
        for (std::uint32_t step = 0; step < slice_length; ++step) {
            // The source is stored row by row. With 3 columns, row slice 1 at step 2 reads 1 * 3 +
            // 2 = 5, and column slice 2 at step 1 reads 1 * 3 + 2 = 5, the same cell reached both
            // ways. The std::size_t operand comes first so that the multiplication is not done in
            // 32 bits.
            const std::size_t index = by_row ? std::size_t{slice} * columns + step : std::size_t{step} * columns + slice;
            part.array.values.push_back(source.array.values[index]);
            if (exact)
                part.exact.push_back(source.exact_at(index));
        }
        std::vector<EvaluatedValue> call_arguments;
        call_arguments.push_back(EvaluatedValue::array(std::move(part)));
        // A fatal error, or a result that does not fit one cell, ends the helper here and discards
        // the cells gathered so far. Other errors are stored as that slice's cell and the loop
        // goes on.
        cells.push(BX_TRY(call_for_cell(context, frame, callable, std::move(call_arguments))));
    }
    // One result per slice gives a single column for BYROW and a single row for BYCOL.
    return by_row ? cells.finish(rows, 1) : cells.finish(1, columns);
}

// A MAKEARRAY dimension: a whole number from 1 to below 2^32.
[[nodiscard]] std::expected<std::uint32_t, FormulaError> makearray_dimension(const EvaluationContext& context,
                                                                            const EvaluationFrame& frame,
                                                                            const Expression& node)
{
    const EvaluatedScalar number = BX_TRY(evaluate_number_argument(context, frame, node));
    const double value = number.value.as_number();
    // The comparisons are negated so that NaN fails them too. Fractions are rejected rather than
    // truncated: 2.5 gives #VALUE!, as do 0 and 4294967296. The range test has to precede the cast
    // below, since converting an out-of-range double to an integer is undefined behaviour.
    if (!(value >= 1.0) || !(value < makearray_dimension_bound) || std::floor(value) != value)
        return std::unexpected(FormulaError::Value);
    return static_cast<std::uint32_t>(value);
}

[[nodiscard]] ArrayResult make_array(const EvaluationContext& context, const EvaluationFrame& frame,
                                     ArgumentList arguments)
{
    if (arguments.size() != 3)
        return std::unexpected(FormulaError::Value);
    const std::uint32_t rows = BX_TRY(makearray_dimension(context, frame, arguments[0]));
    const std::uint32_t columns = BX_TRY(makearray_dimension(context, frame, arguments[1]));
    // Both factors are below 2^32, so the 64-bit product cannot overflow. Each output cell costs
    // exactly one call, which is why the same number serves as cells and as work.
    const std::uint64_t cell_count = std::uint64_t{rows} * std::uint64_t{columns};
    const FormulaError limit = charge_helper_limits(context, frame, cell_count, cell_count);
    if (limit != FormulaError::NoError)
        return std::unexpected(limit);
    const CallableValue callable = BX_TRY(evaluate_callable_argument(context, frame, arguments[2]));
    if (!callable_accepts_two_arguments(callable))
        return std::unexpected(FormulaError::Value);

    CellCollector cells(static_cast<std::size_t>(cell_count));
    // Rows form the outer loop, so cells are pushed in the row-major order finish expects. The
    // callable receives 1-based positions, row first: for 2 x 3 the calls run (1,1), (1,2), (1,3),
    // (2,1) and so on.
    for (std::uint32_t row = 1; row <= rows; ++row) {
        for (std::uint32_t column = 1; column <= columns; ++column) {
            std::vector<EvaluatedValue> call_arguments;
            call_arguments.reserve(2);
            call_arguments.push_back(EvaluatedValue::scalar_value(RuntimeValue::number(row)));
            call_arguments.push_back(EvaluatedValue::scalar_value(RuntimeValue::number(column)));
            cells.push(BX_TRY(call_for_cell(context, frame, callable, std::move(call_arguments))));
        }
    }
    return cells.finish(rows, columns);
}

// What REDUCE and SCAN share: the array, the callable and the charged limits.
struct AccumulatorWalk {
    EvaluatedArray source;
    CallableValue callable;
    // Set from the form of the argument, not its value: true only when the first argument was left
    // out of the call. An expression that evaluates to a blank still counts as an initial value.
    bool initial_is_empty = false;
};

// Validates and charges for REDUCE and SCAN without evaluating the initial value. The callers
// evaluate arguments[0] themselves afterwards, so when a check or limit fails here that expression
// is never run.
[[nodiscard]] std::expected<AccumulatorWalk, FormulaError> prepare_accumulator_walk(const EvaluationContext& context,
                                                                                   const EvaluationFrame& frame,
                                                                                   ArgumentList arguments)
{
    if (arguments.size() != 3)
        return std::unexpected(FormulaError::Value);
    AccumulatorWalk walk;
    walk.source = BX_TRY(evaluate_expression(context, frame, arguments[1]));
    walk.callable = BX_TRY(evaluate_callable_argument(context, frame, arguments[2]));
    if (!callable_accepts_two_arguments(walk.callable))
        return std::unexpected(FormulaError::Value);
    walk.initial_is_empty = node_kind(arguments[0]) == ExpressionKind::MissingArgument;
    const std::uint64_t elements = walk.source.array.values.size();
    // An empty initial value takes the first element without a call.
    const std::uint64_t work = elements == 0 ? 0 : (walk.initial_is_empty ? elements - 1 : elements);
    // The cell count is the source size for both helpers, so REDUCE is held to the array limit for
    // its input even when it ends in a single value.
    const FormulaError limit = charge_helper_limits(context, frame, elements, work);
    if (limit != FormulaError::NoError)
        return std::unexpected(limit);
    // With no initial value and no elements there is nothing to start from. Once this has passed,
    // a walk with initial_is_empty set has at least one element, and both callers rely on that
    // when they read element(0).
    if (walk.initial_is_empty && elements == 0)
        return std::unexpected(FormulaError::Calc);
    return walk;
}

// Fixes the calling convention: accumulator first, element second. The accumulator is taken by
// value so that callers can move a large array or reference through the chain of calls instead of
// copying it.
[[nodiscard]] std::vector<EvaluatedValue> accumulator_arguments(EvaluatedValue accumulator, EvaluatedScalar element)
{
    std::vector<EvaluatedValue> arguments;
    arguments.reserve(2);
    arguments.push_back(std::move(accumulator));
    arguments.push_back(EvaluatedValue::scalar(std::move(element)));
    return arguments;
}

// Yields one cell per source element, in the shape of the source. Adding over {1,2,3} from 0 makes
// three calls and gives 1, 3, 6; with the initial value left out, 1 is stored directly and two
// calls produce 3 and 6.
[[nodiscard]] ArrayResult scan(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    AccumulatorWalk walk = BX_TRY(prepare_accumulator_walk(context, frame, arguments));
    const std::size_t elements = walk.source.array.values.size();
    CellCollector cells(elements);
    EvaluatedValue accumulator;
    std::size_t start = 0;
    if (walk.initial_is_empty) {
        accumulator = EvaluatedValue::scalar(walk.source.element(0));
        // The first element is itself the first result here, so it is stored and the loop starts
        // at 1. Without this push the output would be one cell short of its shape.
        cells.push(BX_TRY(lambda_result_to_cell(context, frame, accumulator)));
        start = 1;
    } else {
        accumulator = evaluate_expression_value(context, frame, arguments[0]);
        // The initial value must make a cell, but only results are stored.
        static_cast<void>(BX_TRY(lambda_result_to_cell(context, frame, accumulator)));
    }
    for (std::size_t index = start; index < elements; ++index) {
        EvaluatedValue result =
            invoke_lambda(context, frame, walk.callable,
                          accumulator_arguments(std::move(accumulator), walk.source.element(index)));
        // The cell is made from result before result is moved into the accumulator; the reverse
        // order would read a moved-from value. The next call receives the unreduced result, so a
        // reference to one cell is still a reference there, while only its scalar is stored.
        cells.push(BX_TRY(lambda_result_to_cell(context, frame, result)));
        accumulator = std::move(result);
    }
    return cells.finish(walk.source.array.rows, walk.source.array.columns);
}

} // namespace

// Evaluates to a full value rather than an array, because the callable has to survive as its own
// kind. If the argument is something else, a fatal error inside it is passed on; anything else,
// ordinary errors included, becomes #VALUE!.
std::expected<CallableValue, FormulaError> evaluate_callable_argument(const EvaluationContext& context,
                                                                     const EvaluationFrame& frame,
                                                                     const Expression& node)
{
    EvaluatedValue value = evaluate_expression_value(context, frame, node);
    if (value.kind() == EvaluatedValueKind::Callable)
        return value.as_callable();
    const FormulaError fatal = find_fatal_error(value);
    if (fatal != FormulaError::NoError)
        return std::unexpected(fatal);
    return std::unexpected(FormulaError::Value);
}

// A LAMBDA must declare exactly the count of arguments the helper passes, so one with two
// parameters is refused by BYROW, which passes one. A built-in function is checked against its
// registered arity instead, which may accept several counts.
bool callable_accepts_count(const CallableValue& callable, std::uint64_t count)
{
    if (callable.is_lambda())
        return callable.lambda().parameters.size() == count;
    return arity_accepts(callable.builtin().id, count);
}

// The one gate through which helper results become cells. It first settles whether the value can
// be a cell at all, giving #CALC! if not, and only then reads it. Fatal errors come back as the
// unexpected side, which stops the helper; other errors come back as the cell's value.
std::expected<EvaluatedScalar, FormulaError> lambda_result_to_cell(const EvaluationContext& context,
                                                                  const EvaluationFrame& frame,
                                                                  const EvaluatedValue& value)
{
    switch (value.kind()) {
    case EvaluatedValueKind::Omitted:
        break;
    case EvaluatedValueKind::Scalar: {
        const RuntimeValue& scalar = value.as_scalar().value;
        if (scalar.is_error() && is_fatal_error(scalar.as_error()))
            return std::unexpected(scalar.as_error());
        break;
    }
    case EvaluatedValueKind::Array: {
        // Fatal errors are looked for before the size, so a 2 x 2 result holding one reports that
        // error and not #CALC!. An empty array fails the size test as well.
        const FormulaError fatal = first_fatal_element(value.as_array());
        if (fatal != FormulaError::NoError)
            return std::unexpected(fatal);
        if (value.as_array().array.values.size() != 1)
            return std::unexpected(FormulaError::Calc);
        break;
    }
    case EvaluatedValueKind::Reference: {
        const auto& areas = value.as_reference().areas;
        // The null test must stay first, since the later tests dereference areas. Exactly one
        // area, on one sheet, covering one cell is accepted; no cell is read until this has
        // passed.
        if (!areas || areas->size() != 1 || !areas->front().is_single_sheet() || !areas->front().is_single_cell())
            return std::unexpected(FormulaError::Calc);
        break;
    }
    case EvaluatedValueKind::Callable:
        // A LAMBDA value cannot be a cell.
        return std::unexpected(FormulaError::Calc);
    }
    EvaluatedScalar cell = value_to_scalar(context, frame, value);
    // Checked again after the conversion, because reading a referenced cell can bring in a fatal
    // error that the reference itself did not show.
    if (cell.value.is_error() && is_fatal_error(cell.value.as_error()))
        return std::unexpected(cell.value.as_error());
    return cell;
}

// The callable comes last and everything before it is an array, so the parameter count must equal
// the number of arrays. That is settled before any array is evaluated. Fatal elements are then
// refused in argument order, ahead of the shape comparison.
ArrayResult evaluate_map_call(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    if (arguments.size() < 2)
        return std::unexpected(FormulaError::Value);
    const std::size_t array_count = arguments.size() - 1;
    const CallableValue callable = BX_TRY(evaluate_callable_argument(context, frame, arguments.back()));
    if (!callable_accepts_count(callable, array_count))
        return std::unexpected(FormulaError::Value);

    std::vector<EvaluatedArray> arrays;
    arrays.reserve(array_count);
    for (std::size_t position = 0; position < array_count; ++position)
        arrays.push_back(BX_TRY(evaluate_expression(context, frame, arguments[position])));
    for (const EvaluatedArray& array : arrays) {
        const FormulaError fatal = first_fatal_element(array);
        if (fatal != FormulaError::NoError)
            return std::unexpected(fatal);
    }

    // A 1 x 1 array fits any shape; all others must agree.
    std::uint32_t rows = 1;
    std::uint32_t columns = 1;
    // Marks that an array larger or smaller than 1 x 1 has set the shape. Until then, 1 x 1 is
    // only the default, so the first such array is adopted without a comparison. Arrays of 1 x 1,
    // 2 x 3 and 2 x 3 give a 2 x 3 result; 2 x 3 with 3 x 2 gives #VALUE!.
    bool shaped = false;
    for (const EvaluatedArray& array : arrays) {
        if (array.array.rows == 1 && array.array.columns == 1)
            continue;
        if (shaped && (array.array.rows != rows || array.array.columns != columns))
            return std::unexpected(FormulaError::Value);
        rows = array.array.rows;
        columns = array.array.columns;
        shaped = true;
    }
    const std::uint64_t cell_count = std::uint64_t{rows} * std::uint64_t{columns};
    const FormulaError limit = charge_helper_limits(context, frame, cell_count, cell_count);
    if (limit != FormulaError::NoError)
        return std::unexpected(limit);

    CellCollector cells(static_cast<std::size_t>(cell_count));
    for (std::size_t index = 0; index < cell_count; ++index) {
        std::vector<EvaluatedValue> call_arguments;
        call_arguments.reserve(array_count);
        for (const EvaluatedArray& array : arrays) {
            // A 1 x 1 array supplies its only element to every call. The other arrays share the
            // result's shape, so one index addresses the matching element in each of them.
            const bool single = array.array.rows == 1 && array.array.columns == 1;
            call_arguments.push_back(EvaluatedValue::scalar(array.element(single ? 0 : index)));
        }
        cells.push(BX_TRY(call_for_cell(context, frame, callable, std::move(call_arguments))));
    }
    return cells.finish(rows, columns);
}

// Runs the complete MAP and keeps its first element, so the charges and errors are those of the
// array form, including an error raised by a later element.
EvaluatedValue evaluate_map_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
                                   ArgumentList arguments)
{
    ArrayResult result = evaluate_map_call(context, frame, arguments);
    if (!result)
        return EvaluatedValue::error(result.error());
    // An array without cells has no element 0 to read, so this test has to come before the access
    // below.
    if (result->array.values.empty())
        return EvaluatedValue::error(FormulaError::Value);
    return EvaluatedValue::scalar(result->element(0));
}

ArrayResult evaluate_lambda_family_call(const EvaluationContext& context, const EvaluationFrame& frame,
                                        LambdaHelper helper, ArgumentList arguments)
{
    switch (helper) {
    case LambdaHelper::ByCol:
        return by_row_or_column(context, frame, arguments, Slicing::ByColumn);
    case LambdaHelper::ByRow:
        return by_row_or_column(context, frame, arguments, Slicing::ByRow);
    case LambdaHelper::MakeArray:
        return make_array(context, frame, arguments);
    case LambdaHelper::Reduce:
        return build_lambda_array_result(context, frame, arguments, Accumulation::Reduce);
    case LambdaHelper::Scan:
        return build_lambda_array_result(context, frame, arguments, Accumulation::Scan);
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return std::unexpected(FormulaError::Value);
}

// Folds the source into one value and keeps its kind, so the outcome can be an array or a
// reference. Unlike SCAN, intermediate results need not fit a cell; only a fatal error stops the
// walk. With no elements and an initial value given, that value is returned without a call.
std::expected<EvaluatedValue, FormulaError> apply_lambda_over_array(const EvaluationContext& context,
                                                                   const EvaluationFrame& frame,
                                                                   ArgumentList arguments)
{
    AccumulatorWalk walk = BX_TRY(prepare_accumulator_walk(context, frame, arguments));
    EvaluatedValue accumulator;
    std::size_t start = 0;
    if (walk.initial_is_empty) {
        accumulator = EvaluatedValue::scalar(walk.source.element(0));
        start = 1;
    } else {
        accumulator = evaluate_expression_value(context, frame, arguments[0]);
    }
    FormulaError fatal = find_fatal_error(accumulator);
    if (fatal != FormulaError::NoError)
        return std::unexpected(fatal);
    const std::size_t elements = walk.source.array.values.size();
    for (std::size_t index = start; index < elements; ++index) {
        accumulator = invoke_lambda(context, frame, walk.callable,
                                    accumulator_arguments(std::move(accumulator), walk.source.element(index)));
        // Tested after each call so that a fatal error ends the walk at once and is not handed to
        // the next call as an accumulator.
        fatal = find_fatal_error(accumulator);
        if (fatal != FormulaError::NoError)
            return std::unexpected(fatal);
    }
    return accumulator;
}

ArrayResult build_lambda_array_result(const EvaluationContext& context, const EvaluationFrame& frame,
                                      ArgumentList arguments, Accumulation accumulation)
{
    if (accumulation == Accumulation::Scan)
        return scan(context, frame, arguments);
    const EvaluatedValue result = BX_TRY(apply_lambda_over_array(context, frame, arguments));
    // A reference result is read under the whole-column extent of its own areas.
    ArrayCellBudget budget;
    // Other kinds, and a reference without areas, keep the default budget. The null test guards
    // the dereference in the extent lookup below.
    if (result.kind() == EvaluatedValueKind::Reference && result.as_reference().areas) {
        const WholeColumnExtent extent =
            whole_column_extent(context.column_extents, context.spill_regions, *result.as_reference().areas);
        budget = ArrayCellBudget{extent.found, extent.row_extent, 0};
    }
    return value_to_array_result(context, frame, result, budget);
}

// Entry points.

namespace {

// ISOMITTED(name): whether the LAMBDA parameter of that name was left out.
EvaluatedScalar is_omitted(const EvaluationFrame& frame, ArgumentList arguments)
{
    // The argument must be a bare name and is never evaluated: whether a parameter was omitted is
    // recorded in its binding, and an expression has none to inspect.
    if (arguments.size() != 1 || node_kind(arguments[0]) != ExpressionKind::Name)
        return EvaluatedScalar::error(FormulaError::Value);
    auto bound = find_binding(frame.bindings, text_of(arguments[0]));
    // A name with no binding in this frame gives #VALUE! rather than FALSE, so FALSE means the
    // name is bound and was supplied.
    if (!bound)
        return EvaluatedScalar::error(FormulaError::Value);
    return EvaluatedScalar::of(RuntimeValue::boolean(bound->kind() == EvaluatedValueKind::Omitted));
}

} // namespace

// An empty optional says that the function has no array form here; a call that fails still returns
// a filled optional holding the error. The scalar entry point depends on this difference.
std::optional<ArrayResult> lambda_family_array_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<LambdaFunction>(index)) {
    case LambdaFunction::Bycol: return evaluate_lambda_family_call(context, frame, LambdaHelper::ByCol, arguments);
    case LambdaFunction::Byrow: return evaluate_lambda_family_call(context, frame, LambdaHelper::ByRow, arguments);
    case LambdaFunction::Makearray:
        return evaluate_lambda_family_call(context, frame, LambdaHelper::MakeArray, arguments);
    case LambdaFunction::Map: return evaluate_map_call(context, frame, arguments);
    case LambdaFunction::Reduce: return build_lambda_array_result(context, frame, arguments, Accumulation::Reduce);
    case LambdaFunction::Scan: return build_lambda_array_result(context, frame, arguments, Accumulation::Scan);
    case LambdaFunction::Isomitted:
    case LambdaFunction::Lambda:
    case LambdaFunction::Let: break;
    }
    return std::nullopt;
}

EvaluatedScalar lambda_family_scalar_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    const auto which = static_cast<LambdaFunction>(index);
    switch (which) {
    case LambdaFunction::Lambda:
    case LambdaFunction::Let: {
        auto value = evaluate_let_lambda_call(context, frame, &descriptor_at(which), arguments);
        // LET and LAMBDA may produce any kind of value, so the result is reduced to a scalar here.
        // If the evaluator returns nothing, the cell becomes #VALUE!.
        return value ? value_to_scalar(context, frame, *value) : EvaluatedScalar::error(FormulaError::Value);
    }
    case LambdaFunction::Isomitted: return is_omitted(frame, arguments);
    case LambdaFunction::Bycol:
    case LambdaFunction::Byrow:
    case LambdaFunction::Makearray:
    case LambdaFunction::Map:
    case LambdaFunction::Reduce:
    // The dereference is valid because lambda_family_array_call returns a filled optional for each
    // of these six functions. Moving one of them to its empty branch would require changing this
    // case too. The whole array is computed even though one cell is kept.
    case LambdaFunction::Scan: return top_left_of(*lambda_family_array_call(context, frame, index, arguments));
    }
    return EvaluatedScalar::error(FormulaError::Unsupported);
}

// Serves the functions whose result may be more than an array or a scalar, such as a callable from
// LAMBDA or a reference from REDUCE. The empty optional for the rest means there is no value form
// here, not that the call failed.
std::optional<EvaluatedValue> lambda_family_value_call(const EvaluationContext& context, const EvaluationFrame& frame,
    FunctionIndex index, ArgumentList arguments)
{
    switch (static_cast<LambdaFunction>(index)) {
    case LambdaFunction::Let: return evaluate_let(context, frame, arguments);
    case LambdaFunction::Lambda: return evaluate_lambda_definition(frame, arguments, std::nullopt);
    case LambdaFunction::Reduce: { // keeps the accumulator's variant
        auto reduced = apply_lambda_over_array(context, frame, arguments);
        return reduced ? std::move(*reduced) : EvaluatedValue::error(reduced.error());
    }
    case LambdaFunction::Bycol:
    case LambdaFunction::Byrow:
    case LambdaFunction::Isomitted:
    case LambdaFunction::Makearray:
    case LambdaFunction::Map:
    case LambdaFunction::Scan: break;
    }
    return std::nullopt;
}

} // namespace brindlex::calculation
