// The unsupported-feature walk and the result-kind classification it uses.
#include "brindlex/calculation/recalculation/unsupported.h"

#include "calculation/recalculation/calc_fixture.h"

#include <chrono>

namespace brindlex::calculation::testing {
namespace {

// Each test gets its own workbook from the base fixture, while cells, defined names and options
// set within one test stay in force for its later steps.
class UnsupportedTest : public CalcTest {
protected:
    // Puts the text in Z100, overwriting the formula of the previous call, and analyses the
    // workbook afresh so that names and options changed in between are seen. Only the expression
    // of Z100 is then walked, so formulas in other cells add nothing to the list unless Z100 leads
    // to them.
    std::vector<CalculationIssue> issues_of(std::string_view text)
    {
        formula("Z100", text);
        FormulaAnalysis analysis = analyse();
        return collect_unsupported_features(analysis, cell("Z100"), analysis.parsed_formulas.at(cell("Z100")).expression());
    }
};

TEST_F(UnsupportedTest, FeaturesOutsideTheEngineAreReportedWithTheirDetail)
{
    using Kind = CalculationIssueKind;
    // Used reaches Used2 through a second name, and Broken stops after its operator, so it can't
    // parse. The last argument of the other two scopes them to a sheet: 2 makes Local visible as
    // Sheet2!Local, while Sheet1!Local finds nothing.
    define("Used", "ABS(Sheet1:Sheet3!A1)+Used2");
    define("Used2", "2");
    define("Broken", "1+");
    define("Local", "BESSELJ(1, 2)", 2);
    define("Spanned", "ABS(Sheet1:Sheet3!A1)", 3);
    struct Case {
        std::string_view formula;
        std::vector<CalculationIssue> expected;
    };
    // The same sheet range is fine under SUM and an issue under ABS, and binding it with LET moves
    // that judgement to where the name is used. Used+Used reports its range once, yet
    // Sheet3!Spanned+Sheet3!Used reports it twice, because two different names each contribute it.
    const std::vector<Case> cases = {
        // A function of the application outside the catalog has no value here;
        // a name that is no function at all is the value #NAME?.
        {"BESSELJ(1, 2)", {issue(Kind::UnsupportedFunction, "BESSELJ")}},
        {"besselj(A1, 1)", {issue(Kind::UnsupportedFunction, "BESSELJ")}},
        {"_xlfn.norm.inv(0.5, 0, 1)", {issue(Kind::UnsupportedFunction, "NORM.INV")}},
        {"_xludf.MyMacro(1)", {issue(Kind::UnsupportedFunction, "_XLUDF.MYMACRO")}},
        {"NOSUCH(1)", {}},
        {"_xlfn.NOSUCH(1)", {}},
        {"NOSUCH(ABS(Sheet1:Sheet3!A1))", {issue(Kind::UnsupportedSheetRange, "Sheet1:Sheet3")}},
        {"ABS(Sheet1:Sheet3!A1)", {issue(Kind::UnsupportedSheetRange, "Sheet1:Sheet3")}},
        {"SUM(Sheet1:Sheet3!A1)", {}},
        {"Sheet1:Sheet3!A1", {}},
        {"LET(v, Sheet1:Sheet3!A1, ABS(v))", {issue(Kind::UnsupportedSheetRange, "Sheet1:Sheet3")}},
        {"LET(v, Sheet1:Sheet3!A1, SUM(v))", {}},
        {"ISREF(undefinedname)", {}},
        // A name defined nowhere is #NAME?; one whose formula does not parse
        // has a value unknown here.
        {"undefinedname+1", {}},
        {"LAMBDA(x, x+undefinedname)(1)", {}},
        {"Broken+1", {issue(Kind::UnsupportedName, "Broken")}},
        {"LAMBDA(x, x+Broken)(1)", {issue(Kind::UnsupportedName, "Broken")}},
        // Sheet2!Name walks the name of that sheet's scope.
        {"Sheet2!Local", {issue(Kind::UnsupportedFunction, "BESSELJ")}},
        {"Sheet3!Spanned+Sheet3!Used", {issue(Kind::UnsupportedSheetRange, "Sheet1:Sheet3"),
                                         issue(Kind::UnsupportedSheetRange, "Sheet1:Sheet3")}},
        {"Sheet2!Nosuch+Nosheet!Local+Sheet1!Local", {}},
        {"Sheet2!Broken", {issue(Kind::UnsupportedName, "Broken")}},
        {"'Sheet1:Sheet2'!Local", {issue(Kind::UnsupportedName, "Local")}},
        {"'[Book1]Sheet1'!A1", {issue(Kind::UnsupportedExpression, "[Book1]Sheet1")}},
        {"Used+Used", {issue(Kind::UnsupportedSheetRange, "Sheet1:Sheet3")}},
        {"ABS(1, 2, 3)+BESSELJ(1, 2)", {issue(Kind::UnsupportedFunction, "BESSELJ")}},
    };
    // Vector equality makes both the order of the issues and their repeats part of the
    // expectation.
    for (const Case& test : cases)
        EXPECT_EQ(issues_of(test.formula), test.expected) << test.formula;
}

// In a macro-enabled workbook a name that is no function is taken for one of
// its macro functions: its value is unknown, so the cell keeps no value
// instead of #NAME? written over the result the application cached.
TEST_F(UnsupportedTest, UnknownCallsInAMacroWorkbookHaveNoValue)
{
    using Kind = CalculationIssueKind;
    // Under the fixture's initial option the unknown call is an ordinary error value, so IFERROR
    // replaces it with 7.
    EXPECT_EQ(issues_of("MYMACRO(1)"), std::vector<CalculationIssue>{});
    formula("A1", "IFERROR(MYMACRO(1), 7)");
    EXPECT_EQ(value_at(calculate(), "A1"), RuntimeValue::number(7));

    // The option applies to every analysis and calculation from here on, so the checks above have
    // to run first.
    options.unknown_function_calls = UnknownFunctionCalls::MacroFunctions;
    EXPECT_EQ(issues_of("MYMACRO(1)"), std::vector<CalculationIssue>{issue(Kind::UnsupportedFunction, "MYMACRO")});
    // The surrounding IFERROR doesn't hide the call from the walk, and the name is reported in
    // upper case.
    EXPECT_EQ(issues_of("IFERROR(mymacro(A1), 0)"),
              std::vector<CalculationIssue>{issue(Kind::UnsupportedFunction, "MYMACRO")});
    // A bare name is not a call, so the option leaves it alone.
    EXPECT_EQ(issues_of("nosuchname+1"), std::vector<CalculationIssue>{});
    // A1 still holds IFERROR(MYMACRO(1), 7), but the unsupported error passes through IFERROR
    // instead of becoming 7.
    EXPECT_EQ(value_at(calculate(), "A1"), RuntimeValue::error(FormulaError::Unsupported));
}

// Each use of a LET name once walked its bound expression again: a chain of
// doubling bindings took 2^n steps.
TEST_F(UnsupportedTest, ADoublingLetChainIsWalkedOncePerBinding)
{
    // Each binding after the first adds the one before it to itself. For 3 the text is LET(v_0,
    // besselj(ABS(Sheet1:Sheet3!A1), 1), v_1, v_0+v_0, v_2, v_1+v_1, v_2).
    auto doubling = [](int bindings) {
        std::string text = "LET(v_0, besselj(ABS(Sheet1:Sheet3!A1), 1)";
        for (int i = 1; i < bindings; ++i)
            text += ", v_" + std::to_string(i) + ", v_" + std::to_string(i - 1) + "+v_" + std::to_string(i - 1);
        return text + ", v_" + std::to_string(bindings - 1) + ")";
    };
    // Dropping repeats leaves the distinct issues, which don't depend on the length of the chain,
    // so the long and the short form can be compared.
    auto sorted = [](std::vector<CalculationIssue> issues) {
        std::sort(issues.begin(), issues.end());
        issues.erase(std::unique(issues.begin(), issues.end()), issues.end());
        return issues;
    };
    // With 60 bindings a walk per use would reach v_0 2^59 times. The time is checked only after
    // the walk returns, so such a walk would hang here rather than fail at five seconds.
    auto start = std::chrono::steady_clock::now();
    auto long_form = sorted(issues_of(doubling(60)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(long_form, sorted(issues_of(doubling(3))));
    // One issue is the besselj call and the other the sheet range inside ABS.
    EXPECT_EQ(long_form.size(), 2u);
}

TEST(ResultKind, CallablesAreClassifiedFromTheSyntax)
{
    struct Case {
        std::string_view formula;
        CallableShapeKind expected;
        // Rows that leave this out also require a parameter count of 0 from shapes that aren't
        // callable or can't be decided.
        std::uint64_t parameters = 0;
    };
    // Returning f keeps the lambda and its one parameter, whereas calling it leaves a result whose
    // kind the syntax can't settle.
    const std::vector<Case> cases = {
        {"LET(f, LAMBDA(x, x + 1), f)", CallableShapeKind::Callable, 1},
        {"LET(f, LAMBDA(x, x + 1), f(2))", CallableShapeKind::Indeterminate},
        {"LAMBDA(x, y, x)(1, 2)", CallableShapeKind::Indeterminate},
        {"(1 + 2)", CallableShapeKind::NotCallable},
        {"undefined", CallableShapeKind::NotCallable},
        {"SUM(1)", CallableShapeKind::NotCallable},
        {"REDUCE(0, 1, LAMBDA(a, b, a))", CallableShapeKind::Indeterminate},
    };
    // Answers Undefined for whatever name it is asked, so no row depends on the defined names of a
    // workbook.
    struct NoDefinedNames final : CallableShapeResolver {
        NoDefinedNames()
            : CallableShapeResolver(BindingCallCheck::AsEvaluated, 126)
        {
        }
        ShapeResult resolve(std::string_view) override { return CallableShape::of(CallableShapeKind::Undefined); }
    };
    for (const Case& test : cases) {
        // Fresh bindings for each row keep a name such as f from carrying over into the next
        // formula.
        ShapeBindings bindings;
        NoDefinedNames nothing;
        CallableShape shape = classify_result_kind(*parse(test.formula), bindings, nothing);
        EXPECT_EQ(shape.kind, test.expected) << test.formula;
        EXPECT_EQ(shape.parameter_count, test.parameters) << test.formula;
    }
    // The shape of a built-in function takes 255 arguments and refuses 300 although its last
    // member is 0, so that 0 is no cap on the arguments.
    CallableShape sum{CallableShapeKind::Callable, FunctionId{"SUM"}, 0};
    EXPECT_TRUE(arity_accepts(sum, 255));
    EXPECT_FALSE(arity_accepts(sum, 300));
    // An undecided shape gets the benefit of the doubt, while a self-referential one is refused
    // even with no arguments.
    EXPECT_TRUE(arity_accepts(CallableShape::of(CallableShapeKind::Indeterminate), 7));
    EXPECT_FALSE(arity_accepts(CallableShape::of(CallableShapeKind::SelfReferential), 0));
}

} // namespace
} // namespace brindlex::calculation::testing
