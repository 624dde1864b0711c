/*
 * Evaluates formula texts against a few prepared cells and compares the outcome with an expected
 * value or error. The fixture's result() gives one value and array() a whole grid, while the sheet
 * tests parse a formula and hand its arguments straight to the function. Sheets are passed as
 * indexes from 0, rows and columns from 1, so set(0, 1, 2, ...) fills B1 of the first sheet.
 * Limits live in the shared context, so lowering one affects the evaluations after it in the same
 * test.
 */
#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/functions/information_functions.h"

namespace brindlex::calculation::testing {
namespace {

using Case = std::pair<std::string_view, RuntimeValue>;

TEST_F(EvalTest, InformationPredicates)
{
    set(0, 1, 1, n(1));
    set(0, 1, 2, t("x"));
    // C3 is the one formula cell here, which ISFORMULA and FORMULATEXT need as a target; D9 is
    // left unset to stand for an empty cell.
    set_formula(0, 3, 3, false);
    // Parity drops the fraction toward zero: -3.7 becomes -3, which is odd, where rounding down
    // would give the even -4. T looks at the top left cell of a range, so B1:C2 gives "x" but
    // A1:B2, starting at a number, gives "". ISREF answers FALSE for an unknown function, yet lets
    // Unsupported through.
    const Case cases[] = {
        {"ISBLANK(D9)", b(true)}, {"ISBLANK(\"\")", b(false)}, {"ISBLANK(A1)", b(false)},
        {"ISEVEN(D9)", b(true)}, {"ISEVEN(-3.7)", b(false)}, {"ISODD(-3.7)", b(true)},
        {"ISEVEN(1E300)", b(false)}, {"ISODD(\"1\")", e(FormulaError::Value)}, {"ISEVEN(1/0)", e(FormulaError::Div0)},
        {"ERROR.TYPE(#SPILL!)", e(FormulaError::Spill)}, {"ERROR.TYPE(5)", e(FormulaError::NA)},
        {"ERROR.TYPE(#NULL!)", n(1)}, {"ERROR.TYPE(1/0)", n(2)}, {"ERROR.TYPE(#N/A)", n(7)},
        {"ISERR(#N/A)", b(false)}, {"ISERR(1/0)", b(true)}, {"ISERROR(#N/A)", b(true)}, {"ISERROR(1)", b(false)},
        {"ISNA(#N/A)", b(true)}, {"ISNA(1/0)", b(false)}, {"ISLOGICAL(TRUE)", b(true)}, {"ISLOGICAL(1)", b(false)},
        {"ISNONTEXT(B1)", b(false)}, {"ISNONTEXT(1/0)", b(true)}, {"ISNUMBER(A1)", b(true)},
        {"ISNUMBER(\"1\")", b(false)}, {"ISTEXT(B1)", b(true)},
        {"N(TRUE)", n(1)}, {"N(\"x\")", n(0)}, {"N(D9)", n(0)}, {"N(1/0)", e(FormulaError::Div0)},
        {"T(1)", t("")}, {"T(\"x\")", t("x")}, {"T(B1:C2)", t("x")}, {"T(A1:B2)", t("")},
        {"TYPE(TRUE)", n(4)}, {"TYPE(1/0)", n(16)}, {"TYPE(\"a\")", n(2)}, {"TYPE(D9)", n(1)},
        {"NA()", e(FormulaError::NA)},
        {"ISREF(A1)", b(true)}, {"ISREF(1)", b(false)}, {"ISREF(Sheet1:Sheet3!A1)", b(false)}, {"ISREF(A1:B2)", b(true)},
        {"ISREF(NOSUCH())", b(false)}, {"ISREF(INDIRECT(\"A1\",FALSE))", e(FormulaError::Unsupported)},
        {"ISFORMULA(A1)", b(false)}, {"ISFORMULA(C3)", b(true)}, {"ISFORMULA(C3:D4)", b(true)},
        {"ISFORMULA((A1,C3))", e(FormulaError::Value)}, {"ISFORMULA(1)", e(FormulaError::Value)},
        {"FORMULATEXT(A1)", e(FormulaError::NA)}, {"FORMULATEXT(C3)", t("=1")}, {"FORMULATEXT(D9)", e(FormulaError::NA)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula), expected) << formula;
    // Fatal errors are never classified.
    context.options.limits.max_text_bytes = 3;
    // The joined text needs four bytes against a limit of three. ISERROR must hand on the resource
    // error instead of answering TRUE, and ISBLANK instead of answering FALSE.
    EXPECT_EQ(result("ISERROR(\"ab\"&\"cd\")"), resource(LimitKind::TextBytes));
    EXPECT_EQ(result("ISBLANK(\"ab\"&\"cd\")"), resource(LimitKind::TextBytes));
}

// FORMULATEXT shows the formula as written, without the prefixes stored for
// newer functions and LAMBDA parameters.
TEST_F(EvalTest, FormulaTextLeavesOutStoredPrefixes)
{
    // Prefixes are matched in either case, but stay inside quoted texts and quoted sheet names,
    // and a bare _xlfn without its dot is an ordinary name. SINGLE turns into @ and ANCHORARRAY
    // into a trailing #, the latter only after a plain reference: around INDEX(...) it remains a
    // call. "SUM(" shows that the text need not parse.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"_xlfn.XLOOKUP(1,A1:A3,B1:B3)", "=XLOOKUP(1,A1:A3,B1:B3)"},
        {"_xlfn._xlws.SORT(A1:A3)", "=SORT(A1:A3)"},
        {"_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", "=LET(x,1,x+1)"},
        {"_XLFN.CONCAT(\"_xlfn.a\",'_xlfn.S'!A1)", "=CONCAT(\"_xlfn.a\",'_xlfn.S'!A1)"},
        {"SUM(A1)+_xlfn", "=SUM(A1)+_xlfn"},
        {"SUM(", "=SUM("},
        {"_xlfn.SINGLE(A1:A3)+1", "=@A1:A3+1"},
        {"SUM(_xlfn.SINGLE((A1:A3)*2))", "=SUM(@((A1:A3)*2))"},
        {"_xlfn.ANCHORARRAY(Sheet2!$B$1)*2", "=Sheet2!$B$1#*2"},
        {"SUM(_xlfn.ANCHORARRAY(INDEX(A1:B2,1,1)))", "=SUM(ANCHORARRAY(INDEX(A1:B2,1,1)))"},
    };
    for (std::uint32_t row = 0; row < std::size(cases); ++row) {
        // The text is stored without its leading "=", which FORMULATEXT adds. Each case gets its
        // own row in column A, from A20 on.
        store(0, 20 + row, 1,
              workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(cases[row].first).value(),
                                    workbook::NormalFormula{}});
        EXPECT_EQ(result("FORMULATEXT(A" + std::to_string(20 + row) + ")"), t(cases[row].second)) << cases[row].first;
    }
}

TEST_F(EvalTest, InformationPredicatesOverArrays)
{
    set(0, 1, 1, n(1));
    auto blanks = array("ISBLANK(A1:B2)");
    ASSERT_TRUE(blanks);
    EXPECT_EQ(blanks->array.rows, 2u);
    // Values run row by row, so the single FALSE is A1, followed by B1, A2 and B2.
    EXPECT_EQ(blanks->array.values, (std::vector<RuntimeValue>{b(false), b(true), b(true), b(true)}));
    auto types = array("TYPE({1,\"a\";TRUE,#N/A})");
    ASSERT_TRUE(types);
    // The error element is classified as 16 in its own place and does not fail the whole array.
    EXPECT_EQ(types->array.values, (std::vector<RuntimeValue>{n(1), n(2), n(4), n(16)}));
}

TEST_F(EvalTest, SheetNumbersAndCounts)
{
    // The count flag picks the function under test; the name in the formula text does not, since
    // only the arguments are passed on. The default sheet index 1 is the second sheet, hence 2 for
    // SHEET() without arguments.
    auto call = [&](std::string_view formula, bool count, std::uint64_t sheet = 1) {
        auto root = parse(formula);
        EvaluationFrame frame = frame_at(sheet, 1, 1);
        return count ? sheet_count(context, frame, arguments_of(*root)) : sheet_number(context, frame, arguments_of(*root));
    };
    EXPECT_EQ(call("SHEET()", false), n(2));
    EXPECT_EQ(call("SHEET(Sheet3!A1)", false), n(3));
    EXPECT_EQ(call("SHEET(\"sheet3\")", false), n(3));
    EXPECT_EQ(call("SHEET(\"nope\")", false), e(FormulaError::NA));
    EXPECT_EQ(call("SHEET(1)", false), e(FormulaError::NA));
    EXPECT_EQ(call("SHEET(1/0)", false), e(FormulaError::Div0));
    // A span over two sheets has no single number, though SHEETS can count such a span.
    EXPECT_EQ(call("SHEET(Sheet1:Sheet2!A1)", false), e(FormulaError::Value));
    EXPECT_EQ(call("SHEET(1,2)", false), e(FormulaError::Value));
    EXPECT_EQ(call("SHEETS()", true), n(3));
    EXPECT_EQ(call("SHEETS(Sheet2:Sheet3!A1)", true), n(2));
    EXPECT_EQ(call("SHEETS(A1)", true), n(1));
    EXPECT_EQ(call("SHEETS(1)", true), e(FormulaError::Ref));
    EXPECT_EQ(call("SHEETS((A1,B2))", true), e(FormulaError::Ref));
}

} // namespace
} // namespace brindlex::calculation::testing
