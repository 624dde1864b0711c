// Table rows for the numeric function tests: a formula and what it must give,
// a number compared within a tolerance when the row names one.
#pragma once

#include "../eval/eval_fixture.h"

#include <cmath>
#include <string_view>

namespace brindlex::calculation::testing {

// Tables fill a row by position, as {formula, expected} or with a tolerance third, so a new member
// has to go last and carry a default.
struct NumericCase {
    std::string_view formula;
    RuntimeValue expected;
    double tolerance = 0;
};

// A positive tolerance counts only when both sides are numbers, and a miss then fails without
// trying ==. An error where a number was expected takes the == branch and fails there, so
// as_number() is called on numbers alone.
inline ::testing::AssertionResult matches_case(const RuntimeValue& actual, const NumericCase& row)
{
    if (row.tolerance > 0 && row.expected.is_number() && actual.is_number()) {
        if (std::fabs(actual.as_number() - row.expected.as_number()) <= row.tolerance)
            return ::testing::AssertionSuccess();
    } else if (actual == row.expected) {
        return ::testing::AssertionSuccess();
    }
    std::ostringstream out;
    PrintTo(actual, &out);
    out << " instead of ";
    PrintTo(row.expected, &out);
    // 17 significant digits tell any two doubles apart, so a miss near 1e-15 stays visible in the
    // message.
    if (actual.is_number())
        out.precision(17), out << " (" << actual.as_number() << ")";
    return ::testing::AssertionFailure() << row.formula << ": " << out.str();
}

class NumericFunctionTest : public EvalTest {
protected:
    template <std::size_t N>
    void check(const NumericCase (&rows)[N])
    {
        for (const NumericCase& row : rows)
            EXPECT_TRUE(matches_case(result(row.formula), row));
    }
};

inline const RuntimeValue num_error = RuntimeValue::error(FormulaError::Num);
inline const RuntimeValue value_error = RuntimeValue::error(FormulaError::Value);
inline const RuntimeValue div0_error = RuntimeValue::error(FormulaError::Div0);
inline const RuntimeValue na_error = RuntimeValue::error(FormulaError::NA);

} // namespace brindlex::calculation::testing
