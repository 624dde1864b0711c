/*
 * Checks INDEX, INDIRECT and OFFSET first as references, by comparing the area or error that
 * evaluate_reference returns, then through the values that formulas compute from those areas. Each
 * test fills cells of the fixture's context before evaluating, since both the references and the
 * sums read them. The last test covers INDEX with arrays of positions, which yields values instead
 * of one area.
 */
#include "eval_fixture.h"

namespace brindlex::calculation::testing {
namespace {

using RefCase = std::pair<std::string_view, std::expected<ReferenceArea, FormulaError>>;

// Corners go in as row before column, and sheet counts from 0, so Sheet2 is 1 in the expected
// areas.
ReferenceArea area(std::uint64_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2,
    bool whole = false)
{
    return ReferenceArea::single_sheet(sheet, r1, c1, r2, c2, whole);
}

TEST_F(EvalTest, ReferenceFormsOfIndexIndirectOffset)
{
    set(0, 5, 1, t("B2"));
    define("cells", 0, "Sheet2!$A$1:$B$3");
    // An index past the end gives Ref and one below zero gives Value: row 4 of A1:C3 is Ref, row
    // -1 is Value. For the area number, 3 of two is Ref but 0 is Value.
    const std::unexpected<FormulaError> ref(FormulaError::Ref), value(FormulaError::Value);
    // A zero position takes the full extent, so INDEX(A1:C3,0,2) is B1:B3, and 2.9 truncates to 2.
    // INDEX(A:A,0,1) keeps the whole flag, while OFFSET(A:A,0,0) has the same bounds without it.
    const RefCase cases[] = {
        {"INDEX(A1:C3,2,3)", area(0, 2, 3, 2, 3)},
        {"INDEX(A1:C3,0,2)", area(0, 1, 2, 3, 2)},
        {"INDEX(A1:C3,2,0)", area(0, 2, 1, 2, 3)},
        {"INDEX(A1:C1,2)", area(0, 1, 2, 1, 2)},
        {"INDEX(A1:A3,2)", area(0, 2, 1, 2, 1)},
        {"INDEX(A1:C3,4,1)", ref},
        {"INDEX(A1:C3,-1,1)", value},
        {"INDEX(A1:C3,2.9,1)", area(0, 2, 1, 2, 1)},
        {"INDEX((A1:B2,D1:E2),1,1,2)", area(0, 1, 4, 1, 4)},
        {"INDEX((A1:B2,D1:E2),1,1,3)", ref},
        {"INDEX((A1:B2,D1:E2),1,1,0)", value},
        {"INDEX(A:A,0,1)", area(0, 1, 1, 1048576, 1, true)},
        {"INDEX(A1:C3,\"x\")", value},
        {"INDIRECT(\"B2\")", area(0, 2, 2, 2, 2)},
        {"INDIRECT(\"Sheet2!A1:B3\")", area(1, 1, 1, 3, 2)},
        {"INDIRECT(\"nosuchname\")", ref},
        {"INDIRECT(\"cells\")", area(1, 1, 1, 3, 2)},
        {"INDIRECT(\"A1\",FALSE)", std::unexpected(FormulaError::Unsupported)},
        {"INDIRECT(\"Sheet1:Sheet2!A1\")", ref},
        {"INDIRECT(\"1+\")", ref},
        {"INDIRECT(A5)", area(0, 2, 2, 2, 2)},
        {"INDIRECT(1/0)", std::unexpected(FormulaError::Div0)},
        {"OFFSET(B2,1,1)", area(0, 3, 3, 3, 3)},
        {"OFFSET(B2,-1,-1,2,2)", area(0, 1, 1, 2, 2)},
        {"OFFSET(B2,-2,0)", ref},
        {"OFFSET(A1,0,0,0,1)", ref},
        {"OFFSET(A1048576,0,0,2,1)", ref},
        {"OFFSET(A:A,0,0)", area(0, 1, 1, 1048576, 1, false)},
        {"OFFSET((A1,B1),0,0)", value},
        {"OFFSET(Sheet1:Sheet2!A1,0,0)", ref},
        {"OFFSET(A1,1E300,0)", ref},
        {"OFFSET(INDEX(A1:C3,2,2),1,0)", area(0, 3, 2, 3, 2)},
    };
    for (const auto& [formula, expected] : cases) {
        auto root = parse(formula);
        EXPECT_EQ(evaluate_reference(context, frame_at(0, 1, 10), *root), expected) << formula;
    }
    // A formula text that passes a parse limit gives that limit.
    context.options.limits.max_formula_tokens = 3;
    // The quoted text must fail with the limit's own error, not with the Ref that unparsable text
    // such as "1+" gives.
    auto root = parse("INDIRECT(\"A1+A2+A3\")");
    EXPECT_EQ(evaluate_reference(context, frame_at(0, 1, 10), *root).error(),
        resource_limit_error(LimitKind::FormulaTokens));
}

TEST_F(EvalTest, ReferenceFunctionsInRanges)
{
    // With 1 to 4 in A1:A4, the OFFSET in the second sum designates A2:A4, so 2+3+4 gives 9.
    for (std::uint32_t row = 1; row <= 4; ++row)
        set(0, row, 1, n(row));
    EXPECT_EQ(result("SUM(A1:INDEX(A1:A4,3))"), n(6));
    EXPECT_EQ(result("SUM(OFFSET(A1,1,0,3,1))"), n(9));
    EXPECT_EQ(result("SUM(INDIRECT(\"A2:A3\"))"), n(5));
    EXPECT_EQ(result("COUNTIF(OFFSET(A1,0,0,4,1),\">2\")"), n(2));
}

// In a dynamic formula INDEX with several positions gives a value for each,
// whatever writes them; one position still designates a cell.
TEST_F(EvalTest, IndexWithSeveralPositionsGivesEachValueInADynamicFormula)
{
    for (std::uint32_t row = 1; row <= 10; ++row) {
        set(0, row, 1, n(row));
        set(0, row, 2, n(row * 10));
    }
    // SEQUENCE(1)+2 is the single position 3: alone it reads A3, and as a range end it makes
    // A1:A3, hence 3 and then 6.
    const std::pair<std::string_view, RuntimeValue> cases[] = {
        {"SUM(INDEX(A1:A10,SEQUENCE(10)))", n(55)},
        {"AVERAGE(INDEX(A1:A10,SEQUENCE(10)))", n(5.5)},
        {"COUNT(INDEX(A1:A10,SEQUENCE(10)))", n(10)},
        {"MAX(INDEX(A1:A10,SEQUENCE(10)))", n(10)},
        {"LET(p,SEQUENCE(10),SUM(INDEX(A1:A10,p)))", n(55)},
        {"SUM(INDEX(A1:A10,ROW(A1:A10)))", n(55)},
        {"SUM(INDEX(A1:B10,SEQUENCE(3),2))", n(60)},
        {"SUM(INDEX(A1:B10,2,SEQUENCE(1,2)))", n(22)},
        {"SUM(INDEX(A1:A10,{1;2;3}))", n(6)},
        {"SUM(INDEX(A1:A10,SEQUENCE(1)+2))", n(3)},
        {"SUM(A1:INDEX(A1:A10,SEQUENCE(1)+2))", n(6)},
        {"ROWS(INDEX(A1:A10,0,1))", n(10)},
    };
    for (const auto& [formula, expected] : cases) {
        auto value = array(formula);
        ASSERT_TRUE(value.has_value()) << formula;
        EXPECT_EQ(value->array.values.front(), expected) << formula;
    }
}

} // namespace
} // namespace brindlex::calculation::testing
