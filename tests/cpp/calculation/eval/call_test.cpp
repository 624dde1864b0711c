/*
 * Evaluates formulas that bind names or make calls, and compares the results with expected values:
 * LET, LAMBDA and its closures, names that hold LAMBDAs, built-in functions used as callables, and
 * calls lifted over arrays. Most tests prepare names or cells through the fixture, then use
 * result() for a single value or array() for a whole array. Limits changed in context.options stay
 * in force for the rest of that test, so such changes follow the cases that need the earlier
 * setting. GoogleTest builds a new fixture for each test, which keeps them apart. A few tests call
 * the signature, binding-name and walker helpers directly on parsed trees.
 */
#include "eval_fixture.h"

#include "brindlex/calculation/eval/detail/recursion.h"
#include "brindlex/calculation/eval/let_walk.h"

#include <cmath>

namespace brindlex::calculation::testing {
namespace {

using Case = std::pair<std::string_view, RuntimeValue>;

// Writes a LET with count bindings: for 2 and "value_1" the text is
// LET(value_0,0,value_1,1,value_1).
std::string let_with_names(int count, std::string_view result_name)
{
    std::string text = "LET(";
    for (int i = 0; i < count; ++i)
        text += "value_" + std::to_string(i) + "," + std::to_string(i) + ",";
    return text + std::string(result_name) + ")";
}

TEST_F(EvalTest, LetEvaluation)
{
    // The defined name x is there for the last case: the first x+1 is read before x is bound, so
    // it gives 100 + 1 = 101.
    define("x", 0, "100");
    // An ordinary error is a value like any other: 1/0 matters only when the result uses x. In
    // LET(x,1,LET(x,2,x)+x) the inner x is 2 and the outer is 1 again afterwards, which gives 3.
    // Refused with #VALUE! are a LET without a result expression, a name repeated in another
    // letter case, and a1, which reads as a cell.
    const Case cases[] = {
        {"LET(x,1,x+1)", n(2)},
        {"LET(x,1,y,x+1,y*10)", n(20)},
        {"LET(x,1,LET(x,2,x)+x)", n(3)},
        {"LET(x,1/0,5)", n(5)},
        {"LET(x,1/0,x)", e(FormulaError::Div0)},
        {"LET(x,1)", e(FormulaError::Value)},
        {"LET(x,1,y,2)", e(FormulaError::Value)},
        {"LET(x,1,X,2,x)", e(FormulaError::Value)},
        {"LET(_xlpm.x,1,X)", n(1)},
        {"LET(a.b,1,a.b)", n(1)},
        {"LET(a1,1,a1)", e(FormulaError::Value)},
        // The value of x sees the defined name x, not itself.
        {"LET(x,x+1,x)", n(101)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula), expected) << formula;
    // 126 bindings are the most a LET accepts, and the last of them is still found. With 127 the
    // count alone ends it, although the result needs just the first.
    EXPECT_EQ(result(let_with_names(126, "value_125")), n(125));
    EXPECT_EQ(result(let_with_names(127, "value_0")), resource(LimitKind::LetBindings));

    // A fatal binding value ends the LET even when the result does not use it.
    context.options.limits.max_text_bytes = 2;
    // The joined text has three bytes against a limit of two. Unlike 1/0 above, a resource error
    // is not kept as the value of x.
    EXPECT_EQ(result("LET(x,\"ab\"&\"c\",1)"), resource(LimitKind::TextBytes));
}

TEST_F(EvalTest, LambdaClosuresAndCalls)
{
    set(0, 1, 1, n(1));
    // f is made while x is 1 and called while x is 10; it still adds 1, so the result is 2. The
    // trailing comma in (1,) supplies an omitted second argument, while (1) is one argument short
    // and gives #VALUE!. A LAMBDA left uncalled as the final result gives #CALC!. With abs bound
    // by LET, abs(-2) runs v*10 and gives -20.
    const Case cases[] = {
        {"LAMBDA(x,y,x+y)(1,2)", n(3)},
        {"LAMBDA(x,y,x+y)(1)", e(FormulaError::Value)},
        {"LAMBDA(x,y,x+y)(1,2,3)", e(FormulaError::Value)},
        // Closures see the bindings of their definition, not of their call.
        {"LET(x,1,f,LAMBDA(y,x+y),LET(x,10,f(1)))", n(2)},
        // An error argument is the result: the body does not run.
        {"LAMBDA(x,IFERROR(x,0))(1/0)", e(FormulaError::Div0)},
        {"LAMBDA(x,y,ISOMITTED(y))(1,)", b(true)},
        {"LAMBDA(x,y,ISOMITTED(y))(1,2)", b(false)},
        {"LAMBDA(x,y,ISOMITTED(y))(1)", e(FormulaError::Value)},
        {"ISOMITTED(A1)", e(FormulaError::Value)},
        {"LET(n,1,n(2))", e(FormulaError::Value)},
        {"LAMBDA(x,X,x+1)", e(FormulaError::Value)},
        {"LAMBDA(x,)", e(FormulaError::Value)},
        {"LAMBDA(1,2)", e(FormulaError::Value)},
        {"LAMBDA(x,x)(LAMBDA(y,y))", e(FormulaError::Calc)},
        {"LAMBDA(x,x+1)(A1)", n(2)},
        // A LET name equal to a catalog function hides it.
        {"LET(abs,LAMBDA(v,v*10),abs(-2))", n(-20)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula), expected) << formula;
}

TEST_F(EvalTest, NamesHoldingLambdas)
{
    define("addone", 0, "LAMBDA(x,x+1)");
    // y is free in this body. It gives #NAME? even when the calling formula binds y, because the
    // definition is evaluated without the caller's bindings.
    define("usesy", 0, "LAMBDA(x,x+y)");
    EXPECT_EQ(result("addone(41)"), n(42));
    // A defined LAMBDA captures nothing of the calling formula.
    EXPECT_EQ(result("LET(y,5,usesy(1))"), e(FormulaError::Name));
    // The name alone yields the LAMBDA itself, which cannot stand as a cell's value.
    EXPECT_EQ(result("addone"), e(FormulaError::Calc));
}

TEST_F(EvalTest, LambdaDepthAndInvocationLimits)
{
    // The body calls itself with no end condition, so a limit has to stop it whatever the argument
    // is.
    define("down", 0, "LAMBDA(k,down(k-1))");
    context.options.limits.max_lambda_depth = 5;
    EXPECT_EQ(result("down(3)"), resource(LimitKind::LambdaDepth));
    // The depth counter is back at zero after a failure too. A level left counted would shorten
    // the depth available to the next evaluation.
    EXPECT_EQ(counters.nested_lambda_calls, 0u);
    // Five calls were entered; the one that would have been the sixth is refused before it is
    // counted.
    EXPECT_EQ(counters.lambda_invocations, 5u);

    context.options.limits.max_lambda_depth = 256;
    EXPECT_EQ(result("down(3)"), resource(LimitKind::LambdaDepth));
    // 256 and not 261: the invocation count starts afresh with each evaluated formula.
    EXPECT_EQ(counters.lambda_invocations, 256u);

    // This limit counts calls in total, not how deep they nest. Three calls one after another use
    // it up exactly, 1 + 2 + 3 = 6, and a fourth is refused although none is inside another.
    context.options.limits.max_lambda_invocations = 3;
    EXPECT_EQ(result("LET(f,LAMBDA(v,v),f(1)+f(2)+f(3))"), n(6));
    EXPECT_EQ(result("LET(f,LAMBDA(v,v),f(1)+f(2)+f(3)+f(4))"), resource(LimitKind::LambdaInvocations));
    EXPECT_EQ(counters.lambda_invocations, 3u);
}

// SUM() fails the call-shape check. Of the two sheet spans, VLOOKUP's is refused with #VALUE!,
// while ROUND's gets past that check and ends in #UNSUPPORTED!.
TEST_F(EvalTest, CallsOfFunctionsWithoutBodies)
{
    set(0, 1, 1, n(1));
    // Bodies of the function families come with the families: until then a
    // call gives #UNSUPPORTED!, after the call-shape and sheet-span checks.
    // SUM's family has its bodies.
    const Case cases[] = {
        {"SUM(A1:A3)", n(1)},
        {"SUM()", e(FormulaError::Value)},
        {"ROUND(Sheet1:Sheet3!A1,0)", e(FormulaError::Unsupported)},
        {"VLOOKUP(Sheet1:Sheet3!A1,A1:B2,2)", e(FormulaError::Value)},
        {"ABS({-1,2})", e(FormulaError::Unsupported)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula), expected) << formula;
}

// In array evaluation a Value argument holding an array or a multi-cell range
// runs the call once per element, broadcast as the operators broadcast; an
// ordinary formula outside an array argument still intersects implicitly.
TEST_F(EvalTest, FunctionsLiftOverArraysWhereOperatorsDo)
{
    // These fill A1:A4. The zero in A3 makes 1/A1:A4 fail in one element, which shows that IFERROR
    // works element by element.
    const double numbers[] = {5, 3, 0, 7};
    for (std::uint32_t row = 1; row <= 4; ++row)
        set(0, row, 1, n(numbers[row - 1]));
    // These fill B1:B3 and have the lengths 4, 1 and 5. C1 and C2 hold the texts A2 and A3 as
    // addresses for INDIRECT.
    const std::string_view texts[] = {"abcd", "x", "hello"};
    for (std::uint32_t row = 1; row <= 3; ++row)
        set(0, row, 2, t(texts[row - 1]));
    set(0, 1, 3, t("A2"));
    set(0, 2, 3, t("A3"));
    enum class Entry : bool { Ordinary, ArrayFormula };
    struct LiftCase {
        std::string_view formula;
        Entry entry;
        // The position matters for ordinary formulas: LEN(B1:B3) in row 2 meets B2, "x", and gives
        // 1.
        std::uint32_t row; // of the formula cell, in column J unless stated
        // Checked apart from the values, so that a column of three is not mistaken for a row of
        // three.
        std::uint32_t rows;
        std::vector<RuntimeValue> values;
        // Column J lies outside the filled cells. The two A2:B2 cases sit in column C, where an
        // ordinary formula finds no cell of the range in its own column; the intersection fails
        // and IFERROR returns "ERROR".
        std::uint32_t column = 10;
    };
    // ROUND(A1:A4/3,0) gives 2, 1, 0 and 2, so the sum is 5. Row 9 lies outside A1:A4, so the
    // second case would fail if the range were intersected instead of lifted. In
    // ROUND({1.25,2.5,3.75},{0,1}) the third number has no partner and becomes #N/A. LEN(A3:A5)
    // ends in 0 because A5 is blank. INDIRECT(C1:C2) is not lifted: in row 1 it takes C1, follows
    // it to A2 and gives 3.
    const LiftCase cases[] = {
        // Inside an array argument of an ordinary formula.
        {"SUMPRODUCT(IFERROR(A1:A4*1,0))", Entry::Ordinary, 1, 1, {n(15)}},
        {"SUMPRODUCT(IFERROR(A1:A4*1,0))", Entry::Ordinary, 9, 1, {n(15)}},
        {"SUMPRODUCT(--(LEN(B1:B3)>3))", Entry::Ordinary, 1, 1, {n(2)}},
        {"SUMPRODUCT(ROUND(A1:A4/3,0))", Entry::Ordinary, 1, 1, {n(5)}},
        {"SUMPRODUCT(--ISNUMBER(SEARCH(\"l\",B1:B3)))", Entry::Ordinary, 1, 1, {n(1)}},
        {"TEXTJOIN(\",\",TRUE,UPPER(B1:B3))", Entry::Ordinary, 1, 1, {t("ABCD,X,HELLO")}},
        {"SUM(LEN(B1:B3))", Entry::Ordinary, 2, 1, {n(10)}},
        // Array formulas, dynamic or legacy.
        {"SUM(IFERROR(1/A1:A4,0))", Entry::ArrayFormula, 1, 1, {n(1.0 / 5 + 1.0 / 3 + 1.0 / 7)}},
        {"LEN(B1:B3)", Entry::ArrayFormula, 1, 3, {n(4), n(1), n(5)}},
        {"UPPER(B1:B3)", Entry::ArrayFormula, 1, 3, {t("ABCD"), t("X"), t("HELLO")}},
        {"IFERROR(A2:B2,\"ERROR\")", Entry::ArrayFormula, 2, 1, {n(3), t("x")}, 3},
        {"IFERROR(1/A1:A4,\"none\")", Entry::ArrayFormula, 1, 4, {n(0.2), n(1.0 / 3), t("none"), n(1.0 / 7)}},
        {"IFNA(MATCH(B1:B3,{\"x\",\"hello\"},0),0)", Entry::ArrayFormula, 1, 3, {n(0), n(1), n(2)}},
        {"LET(x,LEN(B1:B3),x)", Entry::ArrayFormula, 1, 3, {n(4), n(1), n(5)}},
        {"LET(x,B1:B3,LEN(x))", Entry::ArrayFormula, 1, 3, {n(4), n(1), n(5)}},
        {"MAP(B1:B3,LAMBDA(v,LEN(v)&\"\"))", Entry::ArrayFormula, 1, 3, {t("4"), t("1"), t("5")}},
        // Several Value arguments broadcast; an error element passes on.
        {"ROUND(A1:A4/3,{0;1;2;3})", Entry::ArrayFormula, 1, 4, {n(2), n(1), n(0), n(2.333)}},
        {"ROUND({1.25,2.5,3.75},{0,1})", Entry::ArrayFormula, 1, 1, {n(1), n(2.5), e(FormulaError::NA)}},
        {"ROUND(1/A3:A4,1)", Entry::ArrayFormula, 1, 2, {e(FormulaError::Div0), n(0.1)}},
        {"LEFT(B1:B3,{1;2;3})", Entry::ArrayFormula, 1, 3, {t("a"), t("x"), t("hel")}},
        {"LEN(A3:A5)", Entry::ArrayFormula, 1, 3, {n(1), n(1), n(0)}},
        // Scalar arguments, and functions that give references, keep one call.
        {"ROUND(A1/3,1)", Entry::ArrayFormula, 1, 1, {n(1.7)}},
        {"INDIRECT(C1:C2)", Entry::ArrayFormula, 1, 1, {n(3)}},
        // An ordinary formula intersects implicitly, as before.
        {"LEN(B1:B3)", Entry::Ordinary, 2, 1, {n(1)}},
        {"UPPER(B1:B3)", Entry::Ordinary, 3, 1, {t("HELLO")}},
        {"IFERROR(1/A1:A4,\"none\")", Entry::Ordinary, 3, 1, {t("none")}},
        {"IFERROR(A2:B2,\"ERROR\")", Entry::Ordinary, 2, 1, {t("ERROR")}, 3},
    };
    // Numbers may differ by 1e-12, because sums such as 1/5 + 1/3 + 1/7 and rounded decimals need
    // not agree in the last bits. Other values must be equal exactly.
    auto same = [](const RuntimeValue& left, const RuntimeValue& right) {
        if (left.is_number() && right.is_number())
            return std::abs(left.as_number() - right.as_number()) <= 1e-12;
        return left == right;
    };
    for (const LiftCase& item : cases) {
        SCOPED_TRACE(item.formula);
        std::vector<RuntimeValue> got;
        std::uint32_t rows = 1;
        if (item.entry == Entry::Ordinary) {
            // One value comes back here, so rows keeps its starting value of 1.
            got.push_back(result(item.formula, 0, item.row, item.column));
        } else {
            ArrayResult evaluated = array(item.formula, 0, item.row, item.column);
            if (!evaluated) {
                // The failure is recorded and the loop goes on, so one bad case does not hide the
                // rest, as an ASSERT would by leaving the test.
                ADD_FAILURE() << formula_error_debug_name(evaluated.error());
                continue;
            }
            rows = evaluated->array.rows;
            got = evaluated->array.values;
        }
        EXPECT_EQ(rows, item.rows);
        EXPECT_EQ(got.size(), item.values.size());
        // The size check above does not stop the test, so the loop must stay within the shorter of
        // the two lists.
        for (std::size_t i = 0; i < std::min(got.size(), item.values.size()); ++i)
            EXPECT_PRED2(same, got[i], item.values[i]) << "element " << i;
    }

    // The lifted result counts against the array limit like any array.
    context.options.limits.max_array_cells = 5;
    // Three rows against two columns make 3 * 2 = 6 results, one over the limit. The inputs have 3
    // and 2 elements and fit, so it is the lifted result that is refused.
    ArrayResult limited = array("ROUND(A1:A3,{0,1})");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), resource_limit_error(LimitKind::ArrayCells));
}

TEST(CallHelpers, SignaturesNamesAndNumbers)
{
    // The last argument is the body. With just one argument there are no parameters, and the
    // signature is still valid.
    auto body_only = parse("LAMBDA(1)");
    auto signature = lambda_signature(arguments_of(*body_only));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(signature->parameters.empty());
    std::string parameters;
    // 253 parameters and the body 0 are accepted; putting "extra" in front makes 254 and is
    // refused.
    for (int i = 0; i < 253; ++i)
        parameters += "param_" + std::to_string(i) + ",";
    auto widest = parse("LAMBDA(" + parameters + "0)");
    ASSERT_TRUE(lambda_signature(arguments_of(*widest)));
    EXPECT_EQ(lambda_signature(arguments_of(*widest))->parameters.size(), 253u);
    auto too_wide = parse("LAMBDA(extra," + parameters + "0)");
    EXPECT_FALSE(lambda_signature(arguments_of(*too_wide)));

    // A valid name comes back as its key, without prefix and in lower case, so later comparisons
    // need no further work.
    EXPECT_EQ(validate_binding_name("_XLPM.Total", BindingNameUse::Parameter), "total");
    EXPECT_EQ(validate_binding_name("total", BindingNameUse::Parameter), "total");
    // Nothing is left of the name once the prefix is dropped.
    EXPECT_FALSE(validate_binding_name("_xlpm.", BindingNameUse::LetName));
    // A dot is refused in a parameter but allowed in a LET name: LET(a.b,1,a.b) gives 1 in
    // LetEvaluation.
    EXPECT_FALSE(validate_binding_name("a.b", BindingNameUse::Parameter));
    EXPECT_EQ(normalize_binding_name("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82"); // final sigma
    EXPECT_EQ(normalize_binding_name("_xlpm._xlpm.x"), "_xlpm.x");
    EXPECT_EQ(normalize_binding_name("_xlpmx"), "_xlpmx");
    EXPECT_EQ(normalize_binding_name("_xlpm"), "_xlpm");
    // The list holds keys, not names as written. The name asked for is normalised first, so
    // "_xlpm.RATE" matches "rate".
    std::vector<std::string> keys = {"a", "rate"};
    EXPECT_TRUE(name_in_list("_xlpm.RATE", keys));
    EXPECT_FALSE(name_in_list("b", keys));

    std::vector<RuntimeValue> values = {n(1), n(2)};
    EXPECT_EQ(numbers_from_values(values).value(), (std::vector<double>{1, 2}));
    values.push_back(e(FormulaError::NA));
    values.push_back(t("x"));
    // The error element is returned as it is. It stands before the text, which would have been
    // refused too.
    EXPECT_EQ(numbers_from_values(values).error(), FormulaError::NA);
    values = {RuntimeValue::blank()};
    // A blank is refused here and not read as zero.
    EXPECT_EQ(numbers_from_values(values).error(), FormulaError::Value);
}

// Records the names a walker meets and whether each was bound there.
struct NameRecorder : SyntaxWalker<NameRecorder> {
    std::vector<std::string> seen;
    void on_name(const Expression& node, std::vector<std::string>& keys)
    {
        seen.push_back(std::string(text_of(node)) + (name_in_list(text_of(node), keys) ? ":bound" : ":free"));
    }
    // walk_binding_call handles the calls that bind names and reports whether it did. Any other
    // call falls through to its children with the same keys; without that step, names inside
    // SUM(...) would go unseen.
    void on_call(const Expression& node, std::vector<std::string>& keys)
    {
        if (!walk_binding_call<void>(*this, node, 126, keys))
            walk_children(node, keys);
    }
    std::size_t scope_mark(std::vector<std::string>& keys) const { return keys.size(); }
    // Keys are added at the end, so cutting the list back to its earlier length removes exactly
    // the names bound since the mark.
    void scope_restore(std::size_t mark, std::vector<std::string>& keys) const { keys.resize(mark); }
    void on_let_binding(std::string_view name, const Expression&, std::vector<std::string>& keys) const
    {
        // The name arrives as written, so it is normalised here; name_in_list compares keys.
        keys.push_back(normalize_binding_name(name));
    }
    void on_lambda_parameter(const std::string& parameter, std::vector<std::string>& keys) const
    {
        keys.push_back(parameter);
    }
};

TEST(BindingWalk, BoundNamesAreLocal)
{
    auto walked = [](std::string_view formula) {
        NameRecorder recorder;
        std::vector<std::string> keys;
        // The parsed tree lasts until the end of this statement. The recorder keeps copies of the
        // names, so its list can be returned afterwards.
        recorder.walk(*parse(formula), keys);
        // Each scope has to take its names off again. A key left over would make later names look
        // bound.
        EXPECT_TRUE(keys.empty());
        return recorder.seen;
    };
    using Seen = std::vector<std::string>;
    // ("r" alone reads as an R1C1 reference, so the ranges are named "rng".)
    EXPECT_EQ(walked("LET(rng,rng,SUM(rng))"), (Seen{"rng:free", "rng:bound"}));
    // A parameter is bound in the body. k is not a parameter and stays free.
    EXPECT_EQ(walked("LAMBDA(rng,SUM(rng,k))"), (Seen{"rng:bound", "k:free"}));
    // v belongs to the LAMBDA alone: the a before it is walked outside that scope.
    EXPECT_EQ(walked("MAP(a,LAMBDA(v,v*k))"), (Seen{"a:free", "v:bound", "k:free"}));
    EXPECT_EQ(walked("MAP(a,f)"), (Seen{"a:free", "f:free"}));
    // x is bound twice, so the LET is invalid, and the walk does not go into it: not even the
    // final x is recorded.
    EXPECT_EQ(walked("LET(x,1,x,2,x)"), Seen{});
}

TEST_F(EvalTest, LetWalkEvaluatesOnlyBindings)
{
    // The second flag shows which frame the visitor was given, so the list records the order of
    // the visits and the scope at each.
    std::vector<std::pair<bool, bool>> visits; // (final, a bound in the frame)
    auto frame = frame_at(0, 1, 1);
    auto let = parse("LET(a,1,b,a+1,b*2)");
    // The visitor is called for a binding's value before that binding exists, and once more for
    // the result expression. It gets the final expression unevaluated, together with the frame
    // that holds the bindings.
    FormulaError error = walk_let(context, frame, arguments_of(*let),
        [&](const Expression&, const EvaluationFrame& child, LetPart part) {
            visits.emplace_back(part == LetPart::Final, find_binding(child.bindings, "a") != nullptr);
        });
    EXPECT_EQ(error, FormulaError::NoError);
    // In order: the value of a, with a not yet bound; the value of b, with a bound; then b*2 as
    // the final part.
    EXPECT_EQ(visits, (std::vector<std::pair<bool, bool>>{{false, false}, {false, true}, {true, true}}));
    auto bad = parse("LET(a,1)");
    // A LET without a result expression fails with #VALUE!, so an empty visitor is enough.
    EXPECT_EQ(walk_let(context, frame, arguments_of(*bad), [](const Expression&, const EvaluationFrame&, LetPart) {}),
        FormulaError::Value);
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

// A function named as a value is applied through its family's callable
// entry: the aggregates over their values, PERCENTOF as the ratio of sums.
TEST_F(EvalTest, BuiltinCallablesApplyThroughTheirFamily)
{
    // REDUCE passes the running value first and the element second. COUNT gives 2 at both steps,
    // since it counts its two arguments and not the elements seen so far. PERCENTOF(1,4) is 0.25.
    // With {1,0} the first step gives 0/1 = 0, and the second divides 0 by 0.
    const std::vector<std::pair<std::string_view, RuntimeValue>> cases = {
        {"REDUCE(0,{1,2,3},SUM)", n(6)},
        {"REDUCE(2,{3,1},MAX)", n(3)},
        {"REDUCE(1,{2,3},PRODUCT)", n(6)},
        {"REDUCE(0,{5,6},COUNT)", n(2)},
        {"REDUCE(1,{4},PERCENTOF)", n(0.25)},
        {"REDUCE(0,{1,0},PERCENTOF)", e(FormulaError::Div0)},
        {"REDUCE(0,{1},LAMBDA(a,v,PERCENTOF(a,v)))", n(0)},
    };
    for (const auto& [formula, expected] : cases)
        EXPECT_EQ(result(formula), expected) << formula;
}

TEST_F(EvalTest, LambdaHelpersThroughDispatch)
{
    auto mapped = array("MAP({1,2;3,4},LAMBDA(x,x*10))");
    ASSERT_TRUE(mapped);
    // Values are listed row by row, so {1,2;3,4} gives 10, 20, 30, 40.
    EXPECT_EQ(mapped->array.values, (std::vector{n(10), n(20), n(30), n(40)}));
    EXPECT_EQ(result("REDUCE(0,{1,2,3},LAMBDA(a,v,a+v))"), n(6));
    // A single value taken from an array result is its first element, 1 + 1 = 2.
    EXPECT_EQ(result("MAP({1,2},LAMBDA(x,x+1))"), n(2));
    auto scanned = array("SCAN(0,{1,2,3},LAMBDA(a,v,a+v))");
    ASSERT_TRUE(scanned);
    // SCAN keeps each running total, 1, 3 and 6, where REDUCE above returns only the last.
    EXPECT_EQ(scanned->array.values, (std::vector{n(1), n(3), n(6)}));
    // r and c are ordinary parameter and LET names.
    auto grid = array("MAKEARRAY(2,3,LAMBDA(r,c,r*10+c))");
    ASSERT_TRUE(grid);
    // r and c count from 1, so the first value is 1*10+1 = 11 and the last is 2*10+3 = 23.
    EXPECT_EQ(grid->array.values, (std::vector{n(11), n(12), n(13), n(21), n(22), n(23)}));
    EXPECT_EQ(result("LET(R,2,c,10,R*c)"), n(20));
    // R and c are accepted as names, but the two letters together are not.
    EXPECT_EQ(result("LET(rc,1,rc)"), e(FormulaError::Value));
    context.options.limits.max_lambda_invocations = 3;
    // Four elements need four calls and the limit is three. The whole MAP fails; the three
    // finished values are not returned.
    auto limited = array("MAP({1,2,3,4},LAMBDA(x,x))");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), resource_limit_error(LimitKind::LambdaInvocations));
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

// Names nesting names nesting LAMBDA calls multiply their depths; the
// evaluator stops with a resource error before the thread's stack runs out.
TEST_F(EvalTest, DeepRecursionEndsWithAResourceError)
{
    // Wraps k in 60 additions, as in ((k+0)+0), so that evaluating the argument of each recursive
    // call nests deeply as well.
    std::string nested = "k";
    for (int i = 0; i < 60; ++i)
        nested = "(" + nested + "+0)";
    define("deep", 0, "LAMBDA(k,deep(" + nested + "))");
    RuntimeValue value = result("deep(1)");
    ASSERT_TRUE(value.is_error());
    // Any resource limit will do: the point is that the evaluation ends with such an error, not
    // which bound is reached first.
    EXPECT_TRUE(is_resource_limit(value.as_error()));
    EXPECT_EQ(counters.nested_lambda_calls, 0u);
    // Ordinary depths are untouched.
    define("down", 0, "LAMBDA(k,down(k-1))");
    // The same endless recursion with a plain argument still runs up to the LAMBDA depth limit, so
    // the guard against deep nesting does not cut it short.
    EXPECT_EQ(result("down(3)"), resource(LimitKind::LambdaDepth));
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

// Builds a call whose callee is itself an expression, which is moved into a Box inside the node.
// Both parameters are taken by value, so a callee such as let_closure can be passed several times.
Expression apply(Expression callee, std::vector<Expression> arguments)
{
    return Expression{Expression::Variant(Expression::Apply{Box<Expression>(std::move(callee)), std::move(arguments)})};
}

// Calls of a computed callee, built by hand: the text form only writes a
// call result after a LAMBDA call.
TEST_F(EvalTest, CallsOfComputedCallees)
{
    // Built up, this is LET(x,1,LAMBDA(y,x+y)): its value is a LAMBDA that remembers x = 1.
    std::vector<Expression> closure_let;
    closure_let.push_back(name("x"));
    closure_let.push_back(num(1));
    closure_let.push_back(*parse("LAMBDA(y,x+y)"));
    Expression let_closure = call("LET", std::move(closure_let));

    std::vector<Expression> two_args;
    two_args.push_back(num(2));
    two_args.push_back(num(3));
    std::vector<Expression> one_arg;
    one_arg.push_back(num(2));

    // A callee that is a plain value cannot be called and gives #VALUE!, even without arguments,
    // as the text "f" shows. A callee that is an error passes on its own error instead.
    EXPECT_EQ(result(apply(num(1), {num(2)})), e(FormulaError::Value));
    EXPECT_EQ(result(apply(err(FormulaError::Div0), {num(2)})), e(FormulaError::Div0));
    EXPECT_EQ(result(apply(txt("f"), {})), e(FormulaError::Value));
    // The closure adds its own x: 1 + 2 = 3. With two arguments it is refused, as it has the
    // single parameter y.
    EXPECT_EQ(result(apply(let_closure, one_arg)), n(3));
    EXPECT_EQ(result(apply(let_closure, two_args)), e(FormulaError::Value));
    EXPECT_EQ(result(apply(ref("A1"), {num(2)})), e(FormulaError::Value));
    // The array path handles the same kind of call and gives a single element, 1 + 5 = 6.
    auto cell = array(apply(let_closure, {num(5)}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->array.values, std::vector{n(6)});
}

} // namespace
} // namespace brindlex::calculation::testing
