// Math cases that need a tolerance, an empty cell or a changed limit; the
// plain cases are in tests/cases/functions/math/.
#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, MathCellsAndTolerances)
{
    const NumericCase rows[] = {
        // An empty significance is 0: CEILING gives 0, FLOOR #DIV/0! but for 0.
        {"CEILING(5,B7)", n(0)},
        {"FLOOR(5,B7)", e(FormulaError::Div0)},
        {"FLOOR(0,B7)", n(0)},
        {"FLOOR.MATH(5,B7)", n(0)},
        {"LOG(8,2)", n(3), 1e-15},
    };
    check(rows);
}

TEST_F(NumericFunctionTest, RadixTextLimits)
{
    // 256 "1" digits are refused as text before the radix is read.
    std::string long_text(256, '1');
    EXPECT_EQ(result("DECIMAL(\"" + long_text + "\",1/0)"), value_error);
    context.options.limits.max_text_bytes = 3;
    EXPECT_EQ(result("BASE(8,2)"), resource(LimitKind::TextBytes));
    EXPECT_EQ(result("BASE(7,2)"), t("111"));
}

} // namespace
} // namespace brindlex::calculation::testing
