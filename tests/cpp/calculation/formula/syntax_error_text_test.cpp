// Syntax errors explained in the words of whoever typed the formula: what is
// missing or not expected, and at which character of the formula as written.
#include "brindlex/calculation/formula/syntax_error_text.h"

#include "brindlex/calculation/formula/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlex::calculation {
namespace {

std::string explained(std::string_view text)
{
    auto parsed = parse_formula(text, CalculationLimits{});
    if (parsed)
        return "parsed";
    return explain_syntax_error(text, parsed.error());
}

TEST(SyntaxErrorText, SaysWhatIsMissingOrNotExpectedAndWhere)
{
    struct Case {
        std::string_view text; // as stored, without the "="
        std::string_view explanation;
    };
    const Case cases[] = {
        {"SUM(C2:D2", R"x(a ")" is missing at the end)x"},
        {"IF(A1>0,SUM(B1:B3", R"x("))" are missing at the end)x"},
        {"{1,2", R"x(a "}" is missing at the end)x"},
        {"1+", "the formula ends where a value or reference is expected"},
        {"SUM(1,", R"x(the formula ends where a value or reference is expected, and a ")" is missing at the end)x"},
        {"SUM(C2;D2)", R"x(";" at character 8 is not expected here: arguments are separated by ",")x"},
        {"1)", R"x(the ")" at character 3 has no "(" before it)x"},
        {"1 2", "the space at character 3 is not expected here: between two references it intersects them"},
        {"SUM(1 2)", "the space at character 7 is not expected here: between two references it intersects them"},
        {"1+*2", R"x("*" at character 4 is not expected here)x"},
        {"\"abc", R"x(the text that starts at character 2 has no closing '"')x"},
        {"'My sheet!A1", R"x(the quoted sheet name that starts at character 2 has no closing "'")x"},
        {"#NOPE!", R"x(the "#" at character 2 starts no error value (such as #N/A or #REF!))x"},
        {"1+`", R"x("`" at character 4 is not part of the formula language)x"},
        // Characters, not bytes: "é" takes two bytes and is one character.
        {"\"é\"+)", R"x(the ")" at character 6 has no "(" before it)x"},
        {"SUM(A1:A3)", "parsed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(explained(c.text), c.explanation);
    }
}

} // namespace
} // namespace brindlex::calculation
