// Element-wise operators over arrays. Operands of different sizes meet at the
// larger size: a dimension of 1 repeats, a position outside an array reads #N/A.
#pragma once

#include "brindlex/calculation/runtime/evaluated.h"

#include <cstdint>
#include <vector>

namespace brindlex::calculation {

/// The element an array contributes at result position (row, column); #N/A
/// without an exact decimal outside it.
[[nodiscard]] EvaluatedScalar broadcast_element(const EvaluatedArray& array, std::uint32_t row, std::uint32_t column);

/// The value alone, without copying the exact decimal.
[[nodiscard]] RuntimeValue broadcast_value(const RuntimeArray& array, std::uint32_t row, std::uint32_t column);

/// max rows x max columns of the two operands, element by element.
[[nodiscard]] EvaluatedArray elementwise_binary(BinaryOperator op, const EvaluatedArray& left,
    const EvaluatedArray& right, std::uint64_t max_text_bytes, ArithmeticSemantics semantics);

/// The operand's size, element by element.
[[nodiscard]] EvaluatedArray elementwise_unary(UnaryOperator op, const EvaluatedArray& operand);

/// broadcast_value at (row, c) for c in [first_column, end_column).
[[nodiscard]] std::vector<RuntimeValue> broadcast_row(const RuntimeArray& array, std::uint32_t row,
    std::uint32_t first_column, std::uint32_t end_column);

/// broadcast_value at (r, column) for r in [first_row, end_row).
[[nodiscard]] std::vector<RuntimeValue> broadcast_column(const RuntimeArray& array, std::uint32_t column,
    std::uint32_t first_row, std::uint32_t end_row);

} // namespace brindlex::calculation
