// Binding keys, the LET test, the shape of names before evaluation, the LET
// pre-scan order, and the bounds on following called names.
#include "brindlex/calculation/defined_name_analysis/scope.h"

#include "calculation/defined_name_analysis/analysis_fixture.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

using testing::NameRow;
using testing::workbook_with_names;

// A key is the name without one leading _xlpm. in any letter case, then lowered. Two spellings of
// a name are the same binding exactly when their keys are equal.
TEST(BindingName, KeysDropOnePrefixAndLowerWholeText)
{
    // The prefix includes its dot, so "_xlpm" and "_xlpmx" stay whole, while "_xlpm." leaves an
    // empty key. One prefix is removed, not a run of them: "_xlpm._xlpm.x" gives "_xlpm.x". The
    // Greek case needs the text lowered as a whole, because a sigma at the end of a word has its
    // own lower-case form.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"_xlpm.", ""}, {"_xlpm", "_xlpm"}, {"_xlpmx", "_xlpmx"}, {"_xlpm.Rate", "rate"},
        {"_XLPM.rate", "rate"}, {"_xlPM.RATE", "rate"}, {"RATE", "rate"}, {"_xlpm._xlpm.x", "_xlpm.x"},
        {"ΣΑΣ", "σας"},
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ(normalize_binding_name(name), key) << name;
}

// Letter case and the _xlfn. prefix make no difference, but the rest has to match in full: LETX is
// not taken for LET.
TEST(BindingName, LetIsRecognisedThroughTheCatalog)
{
    EXPECT_TRUE(is_let_function_name("LET"));
    EXPECT_TRUE(is_let_function_name("let"));
    EXPECT_TRUE(is_let_function_name("_xlfn.LET"));
    EXPECT_FALSE(is_let_function_name("LAMBDA"));
    EXPECT_FALSE(is_let_function_name("LETX"));
}

// Holds a workbook of defined names and an analyzer over it, and asks for the shape of a name or
// of a formula text. The analyzer is initialised from model and options, and members are
// initialised in declaration order, so both must stay declared before it.
struct ShapeFixture {
    workbook::WorkbookModel model;
    DefinedNameAnalysisOptions options;
    DefinedNameAnalyzer analyzer;

    explicit ShapeFixture(const std::vector<NameRow>& names, DefinedNameAnalysisOptions analysis_options = {})
        : model(workbook_with_names(names))
        , options(analysis_options)
        , analyzer(model, options, CancellationPoll(NeverCancelled{}))
    {
    }

    ShapeResult name_shape(std::string_view name, workbook::DefinedNameScope scope = 0)
    {
        // Visited definitions are what reveal a circle. Starting each question with an empty set
        // keeps names followed by an earlier question from looking circular in this one.
        VisitedDefinitions visited;
        return classify_name_reference(analyzer, 0, scope, name, visited);
    }

    // Bindings are taken by value, so the analysis may change its copy without touching the
    // caller's list.
    ShapeResult formula_shape(std::string_view text, ShapeBindings bindings = {})
    {
        // The parsed formula is kept as long as the fixture. The expression is fetched from back()
        // after the push, since a growing vector may move its elements.
        m_parsed.push_back(parse_formula(text, CalculationLimits{}).value());
        VisitedDefinitions visited;
        return result_kind_with_bindings(analyzer, m_parsed.back().expression(), 0, 0, bindings, visited);
    }

private:
    std::vector<ParsedFormula> m_parsed;
};

using testing::lambda_shape;
using testing::shape;

TEST(NameShape, DefinedNamesResolveSheetFirstAndFollowTheirFormulas)
{
    // The third field of a row puts the name on one sheet; without it the name belongs to the
    // whole workbook. Both exists in each form with different formulas, so the answer shows which
    // one was found.
    ShapeFixture fixture({
        {"Both", "LAMBDA(x,x)", 1},
        {"Both", "1"},
        {"Self", "Self+1"},
        {"PingA", "PingB()"},
        {"PingB", "PingA()"},
        {"Twice", "Plain+Plain"},
        {"Plain", "Inc(1)"},
        {"Inc", "LAMBDA(x,y,x+y)"},
        {"Broken", "1+"},
        {"Holder", "Inc"},
    });
    // From sheet 1 the sheet's own LAMBDA wins. From sheet 0, which has no Both of its own, the
    // workbook-wide constant 1 is found.
    EXPECT_EQ(fixture.name_shape("Both", 1).value(), lambda_shape(1));
    EXPECT_EQ(fixture.name_shape("Both", 0).value(), shape(CallableShapeKind::NotCallable));
    // Asked for directly, a missing name is Undefined. The same name used as a formula is
    // NotCallable, as the case "Unknown" in ExpressionShapes shows.
    EXPECT_EQ(fixture.name_shape("Missing").value(), shape(CallableShapeKind::Undefined));
    // A reference of the name inside its own formula is the circle; the
    // outer name is then judged by what that gives.
    EXPECT_EQ(fixture.name_shape("Self").value(), shape(CallableShapeKind::NotCallable));
    // PingA leads to PingB(), which leads back to PingA(). The circle ends the search, and a call
    // of something circular counts as not callable.
    EXPECT_EQ(fixture.name_shape("PingA").value(), shape(CallableShapeKind::NotCallable));
    EXPECT_EQ(fixture.formula_shape("Self").value(), shape(CallableShapeKind::NotCallable));
    EXPECT_EQ(fixture.name_shape("Twice").value(), shape(CallableShapeKind::NotCallable));
    // Plain calls Inc, a LAMBDA, and what such a call returns is not worked out here, so the shape
    // stays open. The argument count plays no part: Inc takes two and gets one.
    EXPECT_EQ(fixture.name_shape("Plain").value(), shape(CallableShapeKind::Indeterminate));
    // The formula "1+" does not parse. That is no failure of the analysis; the name is merely
    // Indeterminate.
    EXPECT_EQ(fixture.name_shape("Broken").value(), shape(CallableShapeKind::Indeterminate));
    // Holder is followed to Inc and on to its LAMBDA, so the shape keeps Inc's two parameters.
    EXPECT_EQ(fixture.name_shape("Holder").value(), lambda_shape(2));
}

TEST(NameShape, CircularIsReportedForTheInnerReference)
{
    // Here the formulas are bare names, so nothing stands between the circle and the result, and
    // SelfReferential reaches the outer name. With "Self+1" in the test above, the operator turns
    // it into NotCallable.
    ShapeFixture fixture(std::vector<NameRow>{{"Self", "Self"}, {"A", "B"}, {"B", "A"}});
    EXPECT_EQ(fixture.name_shape("Self").value(), shape(CallableShapeKind::SelfReferential));
    EXPECT_EQ(fixture.name_shape("A").value(), shape(CallableShapeKind::SelfReferential));
}

TEST(NameShape, ExpressionShapes)
{
    ShapeFixture fixture(std::vector<NameRow>{{"Fn", "LAMBDA(x,x)"}});
    CallableShape sum = shape(CallableShapeKind::Callable);
    sum.function = FunctionId{"SUM"};
    // The name rc is refused as a parameter while c is accepted, so one LAMBDA is Indeterminate
    // and the other has two parameters. LET(_xlpm.a,...,a) works because both spellings give the
    // key a. Of the catalog calls, REDUCE stays Indeterminate, whereas SUM and MAP are settled as
    // NotCallable.
    const std::pair<const char*, CallableShape> cases[] = {
        {"(((LAMBDA(a,b,z,a))))", lambda_shape(3)},
        {"LAMBDA(a,rc,a)", shape(CallableShapeKind::Indeterminate)},
        {"LAMBDA(a,c,a)", lambda_shape(2)},
        {"Sheet1!A1", shape(CallableShapeKind::NotCallable)},
        {"1+2", shape(CallableShapeKind::NotCallable)},
        {"Unknown", shape(CallableShapeKind::NotCallable)},
        {"Fn", lambda_shape(1)},
        {"Fn(1)", shape(CallableShapeKind::Indeterminate)},
        {"LET(f,LAMBDA(z,z),f)", lambda_shape(1)},
        {"LET(_xlpm.a,LAMBDA(z,z),a)", lambda_shape(1)},
        {"LET(x,1,x)", shape(CallableShapeKind::NotCallable)},
        {"LAMBDA(x,x)(1)", shape(CallableShapeKind::Indeterminate)},
        {"SUM(1)", shape(CallableShapeKind::NotCallable)},
        {"REDUCE(0,{1},LAMBDA(a,b,a))", shape(CallableShapeKind::Indeterminate)},
        {"NOSUCHFUNCTION(1)", shape(CallableShapeKind::NotCallable)},
        {"MAP({1},SUM)", shape(CallableShapeKind::NotCallable)},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(fixture.formula_shape(text).value(), expected) << text;
    // Fn is defined as a LAMBDA, yet the binding with key "fn" says NotCallable and wins: bindings
    // are looked up before defined names.
    EXPECT_EQ(fixture.formula_shape("Fn", {ShapeBinding{"fn", shape(CallableShapeKind::NotCallable)}}).value(),
              shape(CallableShapeKind::NotCallable));
}

TEST(LetPrescan, ValuesSeeEarlierBindingsAndTheBodySeesAll)
{
    ShapeFixture fixture(std::vector<NameRow>{});
    // The arguments are numbered x = 0, 1 = 1, y = 2, x + 1 = 3 and y * 2 = 4. The odd ones before
    // the last are values, and the last is the body.
    ParsedFormula parsed = parse_formula("LET(x, 1, y, x + 1, y * 2)", CalculationLimits{}).value();
    const auto& arguments = parsed.expression().get_if<Expression::FunctionCall>()->arguments;
    std::vector<ScanNode> tasks;
    ASSERT_TRUE(prescan_let_call(fixture.analyzer, tasks, arguments, 0, 0, {}, 3).has_value());
    ASSERT_EQ(tasks.size(), 3u);
    // Taken off the back: x's value first, the body last.
    EXPECT_EQ(tasks[2].node, &arguments[1]);
    // The value of x is scanned without x bound, so an x inside it would mean a defined name.
    EXPECT_TRUE(tasks[2].bindings.empty());
    EXPECT_EQ(tasks[1].node, &arguments[3]);
    // The value of y sees x but not yet y itself.
    ASSERT_EQ(tasks[1].bindings.size(), 1u);
    EXPECT_EQ(tasks[1].bindings[0].key, "x");
    EXPECT_EQ(tasks[0].node, &arguments[4]);
    // The body sees both bindings in the order they were written.
    ASSERT_EQ(tasks[0].bindings.size(), 2u);
    EXPECT_EQ(tasks[0].bindings[1].key, "y");
    // The level given to the pre-scan is handed on to the tasks it creates.
    EXPECT_EQ(tasks[0].level, 3u);
}

// Tasks are pushed in reverse, because the scan takes them off the back: the first argument is
// then handled first.
TEST(LetPrescan, PushScanTasksKeepsWrittenOrder)
{
    ParsedFormula parsed = parse_formula("SUM(1,2,3)", CalculationLimits{}).value();
    const auto& arguments = parsed.expression().get_if<Expression::FunctionCall>()->arguments;
    std::vector<ScanNode> tasks;
    push_scan_tasks(tasks, arguments, std::nullopt, 0, {}, 1);
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks.back().node, &arguments[0]);
    EXPECT_EQ(tasks.front().node, &arguments[2]);
}

// A chain of called names is followed with a bound: it used to recurse once
// per name, without limit.
TEST(NameShapeBounds, LongChainOfCalledNamesStopsAtTheChainDepth)
{
    constexpr int chain = 100000;
    std::vector<NameRow> names;
    names.reserve(chain);
    // N0 is "N1()", N1 is "N2()", and so on. The last formula calls N100000, which has no row, but
    // the depth bound ends the walk long before that.
    for (int i = 0; i < chain; ++i)
        names.push_back({"N" + std::to_string(i), "N" + std::to_string(i + 1) + "()"});
    auto model = workbook_with_names(names);
    auto outcome = analyze_defined_name_with_defaults(model, "N0", std::nullopt);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), testing::limit_failure(AnalysisLimitKind::NameChainDepth));
    EXPECT_EQ(defined_name_error_code(outcome.error().kind), "defined_name.resource_limit");
    EXPECT_EQ(defined_name_error_message(outcome.error().kind),
              "defined-name analysis exceeded a configured resource limit");
}

// Each definition names the next one twice: following both doubled the work
// at every level; the scan budget now ends it.
TEST(NameShapeBounds, DoublingLetChainStopsAtTheScanBudget)
{
    // Following both calls at each level would reach the last name 2^60 times, though no path is
    // longer than 60 names. The chain is kept short so that the amount of work is what ends the
    // analysis, not its depth.
    constexpr int chain = 60;
    std::vector<NameRow> names;
    for (int i = 0; i < chain; ++i) {
        const std::string next = "D" + std::to_string(i + 1) + "()";
        names.push_back({"D" + std::to_string(i), "LET(a," + next + ",b," + next + ",a+b)"});
    }
    // A constant closes the chain, so the last call does not meet an undefined name.
    names.push_back({"D" + std::to_string(chain), "1"});
    auto model = workbook_with_names(names);
    auto outcome = analyze_defined_name_with_defaults(model, "D0", std::nullopt);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), testing::limit_failure(AnalysisLimitKind::ScanNodes));
}

// Nested LET values in every definition of a chain of called names: the
// native depth of the shape analysis is bounded as a whole.
TEST(NameShapeBounds, NestedLetsAlongAChainStopAtTheDepthBound)
{
    constexpr int chain = 60;
    // Each definition has 40 inner LETs and one outer, so following 60 names would go 60 * 41 =
    // 2460 LETs deep.
    constexpr int nesting = 40;
    std::vector<NameRow> names;
    for (int i = 0; i < chain; ++i) {
        std::string value = "E" + std::to_string(i + 1) + "()";
        // The wrapping starts from the call of the next name. After two rounds E0 holds
        // LET(v,LET(v,E1(),v),v), so the call sits at the innermost point.
        for (int level = 0; level < nesting; ++level)
            value = "LET(v," + value + ",v)";
        names.push_back({"E" + std::to_string(i), "LET(a," + value + ",a)"});
    }
    names.push_back({"E" + std::to_string(chain), "1"});
    auto model = workbook_with_names(names);
    auto outcome = analyze_defined_name_with_defaults(model, "E0", std::nullopt);
    ASSERT_FALSE(outcome.has_value());
    // Nesting inside definitions is reported under the same limit as a long chain of names, since
    // both use up the same depth.
    EXPECT_EQ(outcome.error(), testing::limit_failure(AnalysisLimitKind::NameChainDepth));
}

} // namespace
} // namespace brindlex::calculation
