// Broadcasting and the element-wise operators.
#include "brindlex/calculation/runtime/broadcast.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

// The row-major index an array contributes at (row, column), or none.
std::optional<std::size_t> broadcast_index(const RuntimeArray& array, std::uint32_t row, std::uint32_t column)
{
    // A dimension of 1 is pinned to index 0, so a 1x3 array read at (4, 2) uses i = 0 and j = 2
    // and gives index 2. A 2x2 array read at (2, 0) keeps i = 2 and falls outside.
    std::uint32_t i = array.rows == 1 ? 0 : row;
    std::uint32_t j = array.columns == 1 ? 0 : column;
    if (i >= array.rows || j >= array.columns)
        return std::nullopt;
    // The product is taken in size_t because two 32-bit dimensions can multiply past 32 bits:
    // 70000 x 70000 is 4900000000.
    std::size_t index = static_cast<std::size_t>(i) * array.columns + j;
    // The vector's real length is checked too, so an array holding fewer values than rows x
    // columns yields none instead of a read past the end.
    if (index >= array.values.size())
        return std::nullopt;
    return index;
}

} // namespace

EvaluatedScalar broadcast_element(const EvaluatedArray& array, std::uint32_t row, std::uint32_t column)
{
    auto index = broadcast_index(array.array, row, column);
    if (!index)
        return EvaluatedScalar::error(FormulaError::NA);
    return array.element(*index);
}

RuntimeValue broadcast_value(const RuntimeArray& array, std::uint32_t row, std::uint32_t column)
{
    auto index = broadcast_index(array, row, column);
    return index ? array.values[*index] : RuntimeValue::error(FormulaError::NA);
}

EvaluatedArray elementwise_binary(BinaryOperator op, const EvaluatedArray& left, const EvaluatedArray& right,
    std::uint64_t max_text_bytes, ArithmeticSemantics semantics)
{
    // Each dimension takes the larger size on its own: 3x1 with 1x4 gives 3x4. With 2x2 and 3x1
    // the result is 3x2, and the left operand contributes #N/A throughout the third row.
    EvaluatedArray result = EvaluatedArray::with_room(
        std::max(left.array.rows, right.array.rows), std::max(left.array.columns, right.array.columns));
    const std::size_t count = static_cast<std::size_t>(result.array.rows) * result.array.columns;
    // Exact decimals are kept only for sums and differences of two operands that both carry them.
    // Otherwise result.exact gets no entries; it must hold one entry per value or none.
    bool any_exact = !left.exact.empty() && !right.exact.empty()
        && (op == BinaryOperator::Add || op == BinaryOperator::Subtract);
    if (any_exact)
        result.exact.reserve(count);
    // Rows form the outer loop because values are appended, and broadcast_index reads them back in
    // row-major order.
    for (std::uint32_t r = 0; r < result.array.rows; ++r) {
        for (std::uint32_t c = 0; c < result.array.columns; ++c) {
            EvaluatedScalar element = evaluate_binary_scalar(op, broadcast_element(left, r, c),
                broadcast_element(right, r, c), max_text_bytes, semantics);
            result.array.values.push_back(std::move(element.value));
            if (any_exact)
                result.exact.push_back(element.exact);
        }
    }
    return result;
}

EvaluatedArray elementwise_unary(UnaryOperator op, const EvaluatedArray& operand)
{
    EvaluatedArray result = EvaluatedArray::with_room(operand.array.rows, operand.array.columns);
    // A single operand needs no broadcasting, so the loop follows the stored values and keeps
    // their order.
    const std::size_t count = operand.array.values.size();
    if (!operand.exact.empty())
        result.exact.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        EvaluatedScalar element = evaluate_unary_scalar(op, operand.element(i));
        result.array.values.push_back(std::move(element.value));
        if (!operand.exact.empty())
            result.exact.push_back(element.exact);
    }
    return result;
}

namespace {

enum class LineAxis : bool { Row, Column };

// The broadcast values of one row (or column) `line` from `first` up to `end`.
std::vector<RuntimeValue> broadcast_line(const RuntimeArray& array, std::uint32_t line, std::uint32_t first,
    std::uint32_t end, LineAxis axis)
{
    std::vector<RuntimeValue> values;
    // The guard keeps the unsigned subtraction from wrapping when first is past end; the loop then
    // does not run and the result is empty.
    if (end > first)
        values.reserve(end - first);
    // Each position is looked up separately, so a one-column array read as a row over [0, 3) gives
    // its value three times.
    for (std::uint32_t position = first; position < end; ++position)
        values.push_back(axis == LineAxis::Row ? broadcast_value(array, line, position)
                                               : broadcast_value(array, position, line));
    return values;
}

} // namespace

std::vector<RuntimeValue> broadcast_row(const RuntimeArray& array, std::uint32_t row, std::uint32_t first_column,
    std::uint32_t end_column)
{
    return broadcast_line(array, row, first_column, end_column, LineAxis::Row);
}

std::vector<RuntimeValue> broadcast_column(const RuntimeArray& array, std::uint32_t column, std::uint32_t first_row,
    std::uint32_t end_row)
{
    return broadcast_line(array, column, first_row, end_row, LineAxis::Column);
}

} // namespace brindlex::calculation
