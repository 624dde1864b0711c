#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/functions/family_bodies.h"

namespace brindlex::calculation::testing {
namespace {

using Case = std::pair<std::string_view, RuntimeValue>;

class RegexTextTest : public EvalTest {
protected:
    // A call of the family's scalar entry, the path a single-cell formula takes.
    RuntimeValue scalar_call(std::string_view formula)
    {
        auto root = parse(formula);
        const FunctionDescriptor* function = function_of(*root);
        EvaluationFrame frame = frame_at(0, 1, 10);
        BoundArguments bound = bind_arguments(*function, arguments_of(*root));
        return regex_text_family_call(context, frame, function->index, bound.view);
    }
};

TEST_F(RegexTextTest, ScalarPathGivesTheFirstElement)
{
    const Case cases[] = {
        {"TEXTSPLIT(\"a,b\",\",\")", t("a")},
        {"TEXTSPLIT(\"\",\",\",,TRUE)", e(FormulaError::Calc)},
        {"REGEXEXTRACT(\"abc123def456\",\"[0-9]+\",1)", t("123")},
        {"REGEXEXTRACT(\"abc123\",\"([a-z]+)([0-9]+)\",2)", t("abc")},
        {"REGEXEXTRACT(\"abc\",\"x\")", e(FormulaError::NA)},
        {"REGEXTEST(\"abc\",\"b\")", b(true)},
        {"ARRAYTOTEXT({1,2})", t("1, 2")},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(scalar_call(formula), expected) << formula;
}

// TEXTBEFORE and TEXTAFTER cut at a delimiter like TEXTSPLIT; their bodies
// belong to the additional text family, so the table runs once that family
// answers calls.
TEST_F(RegexTextTest, TextBeforeAndAfter)
{
    if (family_entry_points(FunctionFamily::TextAdditional).scalar == nullptr)
        GTEST_SKIP() << "the additional text family has no bodies in this build";
    const Case cases[] = {
        {"TEXTAFTER(\"a-b-c\",\"-\")", t("b-c")},
        {"TEXTAFTER(\"a-b-c\",\"-\",-1)", t("c")},
        {"TEXTAFTER(\"a-b-c\",\"-\",-2)", t("b-c")},
        {"TEXTAFTER(\"a-b-c\",\"-\",3)", e(FormulaError::NA)},
        {"TEXTAFTER(\"a-b-c\",\"-\",3,,TRUE)", t("")},
        {"TEXTAFTER(\"a-b-c\",\"-\",-3,,TRUE)", t("a-b-c")},
        {"TEXTAFTER(\"a-b-c\",\"-\",-4,,TRUE)", e(FormulaError::NA)},
        {"TEXTAFTER(\"a-b-c\",\"-\",0)", e(FormulaError::Value)},
        {"TEXTAFTER(\"a-b-c\",\"-\",2.9)", t("c")},
        {"TEXTAFTER(\"a-b-c\",\"-\",3,,,\"none\")", t("none")},
        {"TEXTAFTER(\"a-b-c\",\"-\",3,,,1/0)", e(FormulaError::Div0)},
        {"TEXTBEFORE(\"a-b-c\",\"-\")", t("a")},
        {"TEXTBEFORE(\"a-b-c\",\"-\",-1)", t("a-b")},
        {"TEXTBEFORE(\"a-b-c\",\"-\",2)", t("a-b")},
        {"TEXTBEFORE(\"a-b-c\",\"-\",-3)", e(FormulaError::NA)},
        {"TEXTBEFORE(\"a-b-c\",\"-\",-3,,TRUE)", t("")},
        {"TEXTBEFORE(\"a-b-c\",\"-\",3,,TRUE)", t("a-b-c")},
        // Match modes: exact bytes, or the lower-cased forms compared.
        {"TEXTAFTER(\"aXbxc\",\"x\",1,1)", t("bxc")},
        // Only an omitted instance defaults to 1; an empty one is the number 0.
        {"TEXTAFTER(\"aXbxc\",\"x\",,1)", e(FormulaError::Value)},
        {"TEXTAFTER(\"aXbxc\",\"x\")", t("c")},
        {"TEXTAFTER(\"aXbxc\",\"x\",-2,1)", t("bxc")},
        {"TEXTBEFORE(\"straßeSTRASSE\",\"SSE\",1,1)", t("stra\xC3\x9F" "eSTRA")},
        {"TEXTAFTER(\"ÀbÀ\",\"à\",-1,1)", t("")},
        {"TEXTAFTER(\"aXb\",\"x\",,2)", e(FormulaError::Value)},
        // Matches never overlap: in "aaaa" the delimiter "aa" is found twice.
        {"TEXTAFTER(\"aaaa\",\"aa\",2)", t("")},
        {"TEXTAFTER(\"aaaa\",\"aa\",3)", e(FormulaError::NA)},
        // An empty delimiter matches at once, at the start or from the end.
        {"TEXTAFTER(\"abc\",\"\")", t("abc")},
        {"TEXTBEFORE(\"abc\",\"\")", t("")},
        {"TEXTAFTER(\"abc\",\"\",-1)", t("")},
        {"TEXTBEFORE(\"abc\",\"\",-1)", t("abc")},
        {"TEXTAFTER(1/0,\"-\")", e(FormulaError::Div0)},
        {"TEXTAFTER(\"a-b\",\"-\",\"x\")", e(FormulaError::Value)},
        {"TEXTAFTER(12345,3)", t("45")},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula), expected) << formula;
}

TEST_F(RegexTextTest, ResultLimits)
{
    context.options.limits.max_array_cells = 1;
    EXPECT_EQ(result("REGEXEXTRACT(\"a1b2\",\"[0-9]\",1)"), resource(LimitKind::ArrayCells));
    EXPECT_EQ(result("TEXTSPLIT(\"a,b\",\",\")"), resource(LimitKind::ArrayCells));
    EXPECT_EQ(result("REGEXEXTRACT(\"a1\",\"[0-9]\",1)"), t("1"));
    context.options.limits.max_array_cells = 0;
    EXPECT_EQ(result("REGEXEXTRACT(\"a1\",\"[0-9]\")"), resource(LimitKind::ArrayCells));
    context.options.limits.max_array_cells = 1000000;

    context.options.limits.max_text_bytes = 5;
    // The replacement is measured before the pattern compiles.
    EXPECT_EQ(result("REGEXREPLACE(\"a\",\"(\",\"abcdef\")"), resource(LimitKind::TextBytes));
    EXPECT_EQ(result("REGEXREPLACE(\"aaaaa\",\"a\",\"bb\")"), resource(LimitKind::TextBytes));
    EXPECT_EQ(result("REGEXREPLACE(\"aaa\",\"a\",\"b\")"), t("bbb"));
    // The text is measured before any delimiter is evaluated.
    EXPECT_EQ(result("TEXTSPLIT(\"a,b,c,d\",1/0)"), resource(LimitKind::TextBytes));
    // ARRAYTOTEXT may fill max_text_bytes exactly.
    EXPECT_EQ(result("ARRAYTOTEXT({1,2})"), t("1, 2"));
    EXPECT_EQ(result("ARRAYTOTEXT({1,22})"), t("1, 22"));
    EXPECT_EQ(result("ARRAYTOTEXT({1,223})"), resource(LimitKind::TextBytes));
    EXPECT_EQ(result("ARRAYTOTEXT({1,2},1)"), t("{1,2}"));
    EXPECT_EQ(result("ARRAYTOTEXT({1,22},1)"), resource(LimitKind::TextBytes));
}

TEST_F(RegexTextTest, ArrayToTextOverCells)
{
    set(0, 1, 1, n(1));
    set(0, 1, 3, n(2));
    EXPECT_EQ(result("ARRAYTOTEXT(A1:C1)"), t("1, , 2"));
    EXPECT_EQ(result("ARRAYTOTEXT(A1:C1,1)"), t("{1,,2}"));
    // A fatal error anywhere stops the call even when an ordinary one comes first.
    context.options.limits.max_text_bytes = 3;
    EXPECT_EQ(result("ARRAYTOTEXT(IF({1,0},1/0,\"ab\"&\"cd\"))"), resource(LimitKind::TextBytes));
}

TEST_F(RegexTextTest, TextSplitChargesAndCancellation)
{
    // Each delimiter costs twice its bytes; each scanned position the sum of
    // the delimiters' character counts; then the result cells.
    auto charged = [&](std::string_view formula) {
        EXPECT_TRUE(result(formula).is_text()) << formula;
        return counters.function_iterations;
    };
    // "éèê" is 3 characters of 2 bytes: 12 to prepare, then 3 per position.
    // Text bytes, delimiter cells, delimiter bytes x 2, positions, result cells:
    EXPECT_EQ(charged("TEXTSPLIT(\"ab\",\"éèê\")"), 2u + 1u + 12u + 2u * 3u + 1u);
    EXPECT_EQ(charged("TEXTSPLIT(\"a,b\",\",\")"), 3u + 1u + 2u + 3u * 1u + 2u);
    cancel = true;
    EXPECT_EQ(result("TEXTSPLIT(\"a,b\",\",\")"), resource(LimitKind::FunctionIterations));
    EXPECT_EQ(result("REGEXTEST(\"a\",\"a\")"), resource(LimitKind::FunctionIterations));
}

} // namespace
} // namespace brindlex::calculation::testing
