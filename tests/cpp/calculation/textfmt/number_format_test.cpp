/*
 * Checks how format_number_text renders a number under a format string, and which error it gives
 * when it cannot. One table pairs numbers and formats with the exact text expected, covering
 * rounding, grouping, percent, literals and signs. The second test separates two failures: a
 * format outside the plain numeric kind gives Unsupported, while a number too large for its format
 * gives Num.
 */
#include "brindlex/calculation/textfmt/number_format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlex::calculation {
namespace {

TEST(NumberFormat, RendersPlainNumericFormats)
{
    struct Case {
        double number;
        std::string_view format;
        std::string_view expected;
    };
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Percent scales before
    // rounding: -0.4 under 0% is -40%, though under 0 it rounds to an unsigned 0.
    const Case cases[] = {
        {1234.5, "#,##0.00", "1,234.50"}, {-1234.567, "$#,##0.0", "-$1,234.6"}, {0.5, "0%", "50%"},
        {0.125, "0.00", "0.13"}, {0.5, "#.#", ".5"}, {3, "0.##", "3."}, {0, "#", "0"}, {5, "000", "005"},
        {-0.4, "0", "0"}, {-0.4, "#", "0"}, {5, "0 \"days\"", "5 days"}, {5, "0\\d", "5d"}, {7, "0.5", "7.5"},
        {1234567, "#,###", "1,234,567"}, {123, "#,###", "123"}, {0.005, "0.0%", "0.5%"}, {2.5, "0", "3"},
        {-2.5, "0", "-3"}, {1, "\"x\"\"y\"0", "xy1"}, {12.3456, "(0.00)", "(12.35)"}, {0.05, "#.##", ".05"},
        {1e15, "0", "1000000000000000"},
        // A zero shown has no sign; from 2^53 on, fifteen significant digits and zeros.
        {-0.0001, "0", "0"}, {-0.004, "0.00", "0.00"}, {-0.005, "0.00", "-0.01"}, {-0.4, "0%", "-40%"},
        {1.23456e19, "0", "12345600000000000000"}, {-1.23456e19, "#,##0", "-12,345,600,000,000,000,000"},
        {1e20, "0", "100000000000000000000"}, {9007199254740991, "0", "9007199254740991"},
        {0.5, "0.000000000000000000", "0.500000000000000000"}, {1.23456e19, "0.0", "12345600000000000000.0"},
        // The decimal point of the format shows when no decimal digit is left.
        {1, "#.###", "1."}, {0, "#.###", "."}, {5, "0.", "5."}, {1234, "#,##0.", "1,234."},
    };
    for (const Case& c : cases) {
        auto rendered = format_number_text(c.number, c.format);
        // Stops here on an error, since the next line dereferences the result.
        ASSERT_TRUE(rendered.has_value()) << c.format;
        EXPECT_EQ(*rendered, c.expected) << c.number << " with " << c.format;
    }
}

TEST(NumberFormat, RefusesWhatItCannotRender)
{
    for (std::string_view format : {"0.0.0", "0;0", "@", "General", "yyyy", "0.00E+00", "# ?/?", "0_)", "[Red]0",
             "#,", ",0", "0 0", "", "\"open", "0\\", "x", "0%%.", "h:mm"})
        EXPECT_EQ(format_number_text(5, format).error(), FormulaError::Unsupported) << format;
    // Three percent signs multiply by 100 three times, and 1e312 is past the largest double.
    EXPECT_EQ(format_number_text(1e306, "0%%%").error(), FormulaError::Num);
    EXPECT_EQ(format_number_text(1e300, "0." + std::string(9, '0')).error(), FormulaError::Num);
    // Zero must still render with 400 decimals, although 10 to the power 400 does not fit a
    // double.
    EXPECT_EQ(format_number_text(0, "0." + std::string(400, '0')).value(), "0." + std::string(400, '0'));
}

} // namespace
} // namespace brindlex::calculation
