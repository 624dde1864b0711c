// Results that carry an exact decimal beside each number, and the operators on
// them: sums and differences of written numbers stay exact, so a near-zero float
// result whose exact value is zero can be snapped to 0.
#pragma once

#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/calculation/runtime/runtime_value.h"
#include "brindlex/calculation/syntax/decimal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace brindlex::calculation {

/// One value with the exact decimal of a number (absent for every other kind,
/// except an exact sum whose float overflowed).
struct EvaluatedScalar {
    std::optional<Decimal> exact;
    RuntimeValue value;

    [[nodiscard]] static EvaluatedScalar of(RuntimeValue value) { return {std::nullopt, std::move(value)}; }
    [[nodiscard]] static EvaluatedScalar error(FormulaError error) { return {std::nullopt, RuntimeValue::error(error)}; }
};

/// An array with one optional exact decimal per element, row-major. The exact
/// list is either empty (no element carries one, the common case, kept empty so
/// arrays of plain values pay nothing) or exactly as long as the values.
struct EvaluatedArray {
    RuntimeArray array;
    std::vector<std::optional<Decimal>> exact;

    [[nodiscard]] std::optional<Decimal> exact_at(std::size_t index) const
    {
        return index < exact.size() ? exact[index] : std::nullopt;
    }
    [[nodiscard]] static EvaluatedArray from_scalar(EvaluatedScalar scalar)
    {
        EvaluatedArray result;
        result.array = RuntimeArray::single(std::move(scalar.value));
        if (scalar.exact)
            result.exact.push_back(scalar.exact);
        return result;
    }
    /// An array of rows x columns with no elements yet and room for them
    /// all, to be pushed in row order.
    [[nodiscard]] static EvaluatedArray with_room(std::uint32_t rows, std::uint32_t columns)
    {
        EvaluatedArray result;
        result.array.rows = rows;
        result.array.columns = columns;
        result.array.values.reserve(std::size_t{rows} * columns);
        return result;
    }
    [[nodiscard]] static EvaluatedArray from_array(RuntimeArray array)
    {
        EvaluatedArray result;
        result.array = std::move(array);
        return result;
    }
    /// Appends the next element of an array of `count` elements; the exact
    /// list is made full-length at the first element that carries a decimal.
    void push_element(std::optional<Decimal> element_exact, RuntimeValue value, std::size_t count)
    {
        if (element_exact) {
            if (exact.empty())
                exact.resize(count);
            exact[array.values.size()] = element_exact;
        }
        array.values.push_back(std::move(value));
    }
    /// The element (row-major index) with its exact decimal.
    [[nodiscard]] EvaluatedScalar element(std::size_t index) const
    {
        return {exact_at(index), array.values[index]};
    }
};

/// Negate negates the mantissa, Plus keeps it, Percent lowers the exponent by 2
/// and strips trailing zeros; absent when the value is not a Number or on overflow.
[[nodiscard]] EvaluatedScalar evaluate_unary_scalar(UnaryOperator op, const EvaluatedScalar& operand);

/// apply_binary_operator, plus the exact sum or difference of Add and Subtract
/// when both sides carry one; under ExcelNearZero a result whose exact value is
/// zero and whose float is within 1e-15 of the larger operand becomes +0.
[[nodiscard]] EvaluatedScalar evaluate_binary_scalar(BinaryOperator op, const EvaluatedScalar& left,
    const EvaluatedScalar& right, std::uint64_t max_text_bytes, ArithmeticSemantics semantics);

/// The exact decimal of a number as read from a cell: the shortest round-trip
/// text of the float, read exactly; nothing for a non-finite number or overflow.
[[nodiscard]] std::optional<Decimal> exact_decimal_of_float(double value);

/// A float sum with the exact decimal sum beside it. Under "excel_near_zero"
/// a float result within 1e-15 of the larger operand while the exact sum is
/// zero is stored as +0; once a number without an exact decimal is added the
/// exact sum is gone for the rest of the sum.
struct RunningSum {
    std::optional<Decimal> exact = Decimal{};
    double value = 0;
    bool track_exact = false;

    [[nodiscard]] static RunningSum for_semantics(ArithmeticSemantics semantics)
    {
        RunningSum sum;
        sum.track_exact = semantics == ArithmeticSemantics::ExcelNearZero;
        return sum;
    }
};

void running_sum_add(RunningSum& sum, double number, const std::optional<Decimal>& exact);

} // namespace brindlex::calculation
