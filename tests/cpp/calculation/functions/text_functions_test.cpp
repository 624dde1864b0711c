// The text families under small text limits, and the values of referenced
// cells: what the per-function case files, which run with the default
// limits on an empty sheet, cannot show.
#include "calculation/eval/eval_fixture.h"

namespace brindlex::calculation::testing {
namespace {

using Case = std::pair<std::string_view, RuntimeValue>;

class TextFunctionsTest : public EvalTest {
protected:
    void run(std::span<const Case> cases)
    {
        for (const auto& [formula, expected] : cases)
            EXPECT_EQ(result(formula), expected) << formula;
    }
};

TEST_F(TextFunctionsTest, ResultsAreHeldToTheTextLimit)
{
    context.options.limits.max_text_bytes = 10;
    set(0, 1, 1, t("abcdefghijk")); // cell texts are not limited, results are
    const RuntimeValue over = resource(LimitKind::TextBytes);
    const Case cases[] = {
        // REPT: 12 bytes are over the limit though far below its own bound.
        {"REPT(\"ab\", 5)", t("ababababab")},
        {"REPT(\"ab\", 6)", over},
        {"LEFT(\"abcdefghij\", 99)", t("abcdefghij")},
        // U+0149 (2 bytes) upper-cases to U+02BC N (3 bytes).
        {"PROPER(\"\xC5\x89\" & \"abcdefgh\")", over},
        {"UPPER(\"abcdef\xC5\x89\" & \"fg\")", over},
        {"UPPER(\"abcd\xC3\x9F\" & \"fg\")", t("ABCDSSFG")},
        {"SUBSTITUTE(\"aaaaa\", \"a\", \"bb\")", t("bbbbbbbbbb")},
        {"SUBSTITUTE(\"aaaaa\", \"a\", \"bbb\", 1)", t("bbbaaaa")},
        {"SUBSTITUTE(\"aaaaa\", \"a\", \"bbbbbbb\", 1)", over},
        {"REPLACE(\"abcde\", 1, 0, \"fghijk\")", over},
        {"REPLACE(\"abcde\", 1, 1, \"fghijk\")", t("fghijkbcde")},
        {"CONCAT(\"abcde\", \"fghij\")", t("abcdefghij")},
        {"CONCAT(\"abcde\", \"fghij\", \"k\")", over},
        {"TEXTJOIN(\"--\", TRUE, \"abcd\", \"efgh\")", t("abcd--efgh")},
        {"TEXTJOIN(\"---\", TRUE, \"abcd\", \"efgh\")", over},
        {"CONCATENATE(\"abcdef\", \"ghijk\")", over},
        {"DOLLAR(1234567)", over}, // $1,234,567.00
        {"DOLLAR(1234567, 0)", t("$1,234,567")},
        {"VALUETOTEXT(\"abcdefghi\", 1)", over},
        {"VALUETOTEXT(\"abcdefgh\", 1)", t("\"abcdefgh\"")},
        // FIND and SEARCH refuse an input longer than the limit.
        {"FIND(\"a\", A1)", over},
        {"SEARCH(A1, \"a\")", over},
        {"SEARCH(\"a\", \"abcde\" & \"fghij\")", n(1)},
        {"LEN(A1)", n(11)},
        {"LEFT(A1, 10)", t("abcdefghij")},
        {"LEFT(A1, 11)", over},
        {"TEXTAFTER(A1, \"a\")", t("bcdefghijk")},
        // The if_not_found value is returned as it is, without a length check.
        {"LEN(TEXTAFTER(\"abc\", \"x\", 1, 0, FALSE, A1))", n(11)},
    };
    run(cases);
}

TEST_F(TextFunctionsTest, EmptyLimitRefusesEveryNonEmptyText)
{
    context.options.limits.max_text_bytes = 0;
    const Case cases[] = {
        {"CHAR(65)", resource(LimitKind::TextBytes)},
        {"UNICHAR(65)", resource(LimitKind::TextBytes)},
        {"LEFT(\"\", 1)", t("")},
        {"TRIM(\"   \")", t("")},
        {"LEN(\"\")", n(0)},
    };
    run(cases);
}

TEST_F(TextFunctionsTest, RangesAreWalkedOrReducedAsEachFunctionSays)
{
    set(0, 1, 1, t("a"));
    set(0, 2, 1, n(2));
    set(0, 4, 1, b(true));
    set(0, 1, 2, e(FormulaError::NA));
    const Case cases[] = {
        {"CONCAT(A1:A4)", t("a2TRUE")},
        {"TEXTJOIN(\"-\", FALSE, A1:A4)", t("a-2--TRUE")},
        {"TEXTJOIN(\"-\", TRUE, A1:A4)", t("a-2-TRUE")},
        {"TEXTJOIN(\"-\", TRUE, A1:B1)", e(FormulaError::NA)},
        {"LEN(A1)", n(1)},
        {"UPPER(A1)", t("A")},
    };
    run(cases);
}

} // namespace
} // namespace brindlex::calculation::testing
