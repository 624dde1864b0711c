/*
 * Converts values between stored cells and the calculation in both directions, checking which
 * survive unchanged and which are deliberately altered on the way. Errors, numbers, text, blanks
 * and logicals are covered.
 */
#include "brindlex/calculation/runtime/cell_conversion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlex::calculation {
namespace {

using workbook::CellValue;
using workbook::ErrorValue;

TEST(CellConversion, ErrorsBothWays)
{
    // GettingData becomes Unsupported, which is stored as Value, so it can't survive the round
    // trip and the loop below leaves it out.
    EXPECT_EQ(formula_error_from_cell_error(ErrorValue::GettingData), FormulaError::Unsupported);
    EXPECT_EQ(formula_error_text(formula_error_from_cell_error(ErrorValue::GettingData)), "#UNSUPPORTED!");
    EXPECT_EQ(cell_error_from_formula_error(FormulaError::Unsupported), ErrorValue::Value);
    EXPECT_EQ(cell_error_from_formula_error(resource_limit_error(LimitKind::TextBytes)), ErrorValue::Value);
    // Error codes run from 0 without gaps, so a new stored error is covered as soon as the count
    // includes it.
    for (std::uint8_t code = 0; code < workbook::error_value_count; ++code) {
        auto stored = static_cast<ErrorValue>(code);
        if (stored != ErrorValue::GettingData) {
            EXPECT_EQ(cell_error_from_formula_error(formula_error_from_cell_error(stored)), stored);
        }
    }
}

TEST(CellConversion, KeptResults)
{
    CellValue zero = cell_value_from_runtime_value(RuntimeValue::number(-0.0));
    // The sign bit is tested because -0.0 compares equal to 0.0.
    EXPECT_FALSE(std::signbit(zero.as_number()));
    EXPECT_EQ(cell_value_from_runtime_value(RuntimeValue::number(INFINITY)), CellValue::error(ErrorValue::Num));
    EXPECT_EQ(cell_value_from_runtime_value(RuntimeValue::number(NAN)), CellValue::error(ErrorValue::Num));
    EXPECT_EQ(cell_value_from_runtime_value(RuntimeValue::text("x")), CellValue::text("x"));
    EXPECT_EQ(cell_value_from_runtime_value(RuntimeValue::blank()), CellValue::blank());
    EXPECT_EQ(cell_value_from_runtime_value(RuntimeValue::error(FormulaError::NA)), CellValue::error(ErrorValue::NA));

    CellValue text = CellValue::text("shared");
    RuntimeValue read = runtime_value_from_cell_value(text);
    // Equal text wouldn't show a copy, so the storage itself is compared.
    EXPECT_TRUE(read.shared_text().shares_storage_with(text.as_text()));
    EXPECT_EQ(runtime_value_from_cell_value(CellValue::logical(true)), RuntimeValue::boolean(true));
}

} // namespace
} // namespace brindlex::calculation
