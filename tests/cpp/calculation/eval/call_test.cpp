#include "eval_fixture.h"

#include "brindlex/calculation/eval/call.h"
#include "brindlex/calculation/eval/let_walk.h"

namespace brindlex::calculation::testing {
namespace {

SyntaxNode let(std::vector<SyntaxNode> arguments) { return call("LET", std::move(arguments)); }
SyntaxNode lambda(std::vector<SyntaxNode> arguments) { return call("LAMBDA", std::move(arguments)); }

TEST_F(EvalTest, LetEvaluation)
{
    std::vector<SyntaxNode> many;
    for (int i = 0; i < 127; ++i) {
        many.push_back(name("value_" + std::to_string(i)));
        many.push_back(num(i));
    }
    std::vector<SyntaxNode> allowed(many.begin(), many.end() - 2);
    allowed.push_back(name("value_125"));
    many.push_back(name("value_0"));

    define("x", 0, num(100));
    const std::pair<SyntaxNode, RuntimeValue> cases[] = {
        {let({name("x"), num(1), add(name("x"), num(1))}), n(2)},
        {let({name("x"), num(1), name("y"), add(name("x"), num(1)), mul(name("y"), num(10))}), n(20)},
        {let({name("x"), num(1), add(let({name("x"), num(2), name("x")}), name("x"))}), n(3)},
        {let({name("x"), binary(BinaryOperator::Divide, num(1), num(0)), num(5)}), n(5)},
        {let({name("x"), binary(BinaryOperator::Divide, num(1), num(0)), name("x")}), e(FormulaError::Div0)},
        {let({name("x"), num(1)}), e(FormulaError::Value)},
        {let({name("x"), num(1), name("y"), num(2)}), e(FormulaError::Value)},
        {let({name("x"), num(1), name("X"), num(2), name("x")}), e(FormulaError::Value)},
        {let({name("_xlpm.x"), num(1), name("X")}), n(1)},
        {let({name("a.b"), num(1), name("a.b")}), n(1)},
        {let({name("a1"), num(1), name("a1")}), e(FormulaError::Value)},
        // The value of x sees the defined name x, not itself.
        {let({name("x"), add(name("x"), num(1)), name("x")}), n(101)},
        {let(allowed), n(125)},
        {let(many), resource(LimitKind::LetBindings)},
        {let({name("x"), binary(BinaryOperator::Concat, txt("ab"), txt("c")), num(1)}), n(1)},
    };
    for (const auto& [root, expected] : cases)
        EXPECT_EQ(result(root), expected);

    context.options.limits.max_text_bytes = 2;
    EXPECT_EQ(result(let({name("x"), binary(BinaryOperator::Concat, txt("ab"), txt("c")), num(1)})),
        resource(LimitKind::TextBytes));
}

TEST_F(EvalTest, LambdaClosuresAndCalls)
{
    SyntaxNode add_xy = lambda({name("x"), name("y"), add(name("x"), name("y"))});
    SyntaxNode omitted = lambda({name("x"), name("y"), call("ISOMITTED", {name("y")})});
    const std::pair<SyntaxNode, RuntimeValue> cases[] = {
        {apply(paren(add_xy), {num(1), num(2)}), n(3)},
        {apply(paren(add_xy), {num(1)}), e(FormulaError::Value)},
        {apply(paren(add_xy), {num(1), num(2), num(3)}), e(FormulaError::Value)},
        // Closures see the bindings of their definition, not of their call.
        {let({name("x"), num(1), name("f"), lambda({name("y"), add(name("x"), name("y"))}),
             let({name("x"), num(10), call("f", {num(1)})})}),
            n(2)},
        // An error argument is the result; the body does not run.
        {apply(paren(lambda({name("x"), call("IFERROR", {name("x"), num(0)})})),
             {binary(BinaryOperator::Divide, num(1), num(0))}),
            e(FormulaError::Div0)},
        {apply(paren(omitted), {num(1), empty()}), b(true)},
        {apply(paren(omitted), {num(1), num(2)}), b(false)},
        {apply(paren(omitted), {num(1)}), e(FormulaError::Value)},
        {call("ISOMITTED", {ref("A1")}), e(FormulaError::Value)},
        {apply(paren(num(1)), {num(2)}), e(FormulaError::Value)},
        {lambda({name("x"), name("X"), add(name("x"), num(1))}), e(FormulaError::Value)},
        {lambda({name("x"), empty()}), e(FormulaError::Value)},
        {lambda({num(1), num(2)}), e(FormulaError::Value)},
        {apply(paren(lambda({name("x"), name("x")})), {lambda({name("y"), name("y")})}), e(FormulaError::Calc)},
    };
    for (const auto& [root, expected] : cases)
        EXPECT_EQ(result(root), expected);
}

TEST_F(EvalTest, NamesHoldingLambdas)
{
    // A LET name equal to a catalog function hides it.
    EXPECT_EQ(result(let({name("abs"), lambda({name("v"), mul(name("v"), num(10))}), call("ABS", {num(-2)})})), n(-20));
    // A defined LAMBDA captures nothing of the calling formula.
    define("addone", 0, lambda({name("x"), add(name("x"), num(1))}));
    define("usesy", 0, lambda({name("x"), add(name("x"), name("y"))}));
    EXPECT_EQ(result(call("addone", {num(41)})), n(42));
    EXPECT_EQ(result(let({name("y"), num(5), call("usesy", {num(1)})})), e(FormulaError::Name));
}

TEST_F(EvalTest, LambdaDepthAndInvocationLimits)
{
    // fact(n) = IF-free countdown: down(k) = k <= 0 ? ... -- recursion through a
    // defined name, stopped only by the depth limit.
    define("down", 0, lambda({name("k"), call("down", {sub(name("k"), num(1))})}));
    context.options.limits.max_lambda_depth = 5;
    EXPECT_EQ(result(call("down", {num(3)})), resource(LimitKind::LambdaDepth));
    EXPECT_EQ(counters.nested_lambda_calls, 0u);

    context.options.limits.max_lambda_invocations = 3;
    context.options.limits.max_lambda_depth = 256;
    SyntaxNode twice = let({name("f"), lambda({name("v"), name("v")}),
        add(add(call("f", {num(1)}), call("f", {num(2)})), add(call("f", {num(3)}), call("f", {num(4)})))});
    EXPECT_EQ(result(twice), resource(LimitKind::LambdaInvocations));
    EXPECT_EQ(counters.lambda_invocations, 3u);
}

TEST_F(EvalTest, FamiliesWithoutBodiesAreUnsupported)
{
    set(0, 1, 1, n(1));
    EXPECT_EQ(result(call("SUM", {ref("A1:A3")})), e(FormulaError::Unsupported));
    EXPECT_EQ(result(call("ROUND", {ref("Sheet1:Sheet3!A1"), num(0)})), e(FormulaError::Unsupported));
    EXPECT_EQ(result(call("VLOOKUP", {ref("Sheet1:Sheet3!A1"), ref("A1:B2"), num(2)})), e(FormulaError::Value));
    EXPECT_EQ(result(call("ABS", {array_constant({{num(-1), num(2)}})})), e(FormulaError::Unsupported));
}

TEST(CallHelpers, SignaturesNamesAndNumbers)
{
    std::vector<SyntaxNode> single = {num(1)};
    auto body_only = lambda_signature(single);
    ASSERT_TRUE(body_only);
    EXPECT_TRUE(body_only->parameters.empty());
    std::vector<SyntaxNode> long_list;
    for (int i = 0; i < 253; ++i)
        long_list.push_back(name("param_" + std::to_string(i)));
    long_list.push_back(num(0));
    ASSERT_TRUE(lambda_signature(long_list));
    EXPECT_EQ(lambda_signature(long_list)->parameters.size(), 253u);
    long_list.insert(long_list.begin(), name("extra"));
    EXPECT_FALSE(lambda_signature(long_list));
    EXPECT_FALSE(lambda_signature({}));

    EXPECT_EQ(validate_binding_name("_XLPM.Total", true), "total");
    EXPECT_EQ(validate_binding_name("total", true), "total");
    EXPECT_FALSE(validate_binding_name("_xlpm.", false));
    EXPECT_FALSE(validate_binding_name("a.b", true));
    EXPECT_EQ(normalize_binding_name("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82"); // final sigma
    EXPECT_EQ(normalize_binding_name("_xlpm._xlpm.x"), "_xlpm.x");
    EXPECT_EQ(normalize_binding_name("_xlpmx"), "_xlpmx");
    std::vector<std::string> keys = {"a", "rate"};
    EXPECT_TRUE(name_in_list("_xlpm.RATE", keys));
    EXPECT_FALSE(name_in_list("b", keys));

    std::vector<RuntimeValue> values = {n(1), n(2)};
    EXPECT_EQ(numbers_from_values(values).value(), (std::vector<double>{1, 2}));
    values.push_back(e(FormulaError::NA));
    values.push_back(t("x"));
    EXPECT_EQ(numbers_from_values(values).error(), FormulaError::NA);
    values = {RuntimeValue::blank()};
    EXPECT_EQ(numbers_from_values(values).error(), FormulaError::Value);
}

} // namespace
} // namespace brindlex::calculation::testing

namespace brindlex::calculation::testing {
namespace {

// Records the names a walker meets and whether each was bound at that point.
struct NameRecorder {
    std::vector<std::string> seen;
    void walk(const SyntaxNode& node, std::vector<std::string>& keys)
    {
        if (node_kind(node) == NodeKind::Name) {
            seen.push_back(std::string(text_of(node)) + (name_in_list(text_of(node), keys) ? ":bound" : ":free"));
            return;
        }
        if (node_kind(node) == NodeKind::Call) {
            if (walk_binding_call(text_of(node), arguments_of(node), keys, 126,
                    [this](const SyntaxNode& inner, std::vector<std::string>& inner_keys) { walk(inner, inner_keys); }))
                return;
            for (const SyntaxNode& argument : arguments_of(node))
                walk(argument, keys);
            return;
        }
        for (const SyntaxNode& child : node.children)
            walk(child, keys);
    }
};

TEST(BindingWalk, BoundNamesAreLocal)
{
    auto walked = [](const SyntaxNode& root) {
        NameRecorder recorder;
        std::vector<std::string> keys;
        recorder.walk(root, keys);
        EXPECT_TRUE(keys.empty());
        return recorder.seen;
    };
    using Seen = std::vector<std::string>;
    // ("r" alone reads as an R1C1 reference, so the ranges are named "rng".)
    EXPECT_EQ(walked(call("LET", {name("rng"), name("rng"), call("SUM", {name("rng")})})), (Seen{"rng:free", "rng:bound"}));
    EXPECT_EQ(walked(call("LAMBDA", {name("rng"), call("SUM", {name("rng"), name("k")})})), (Seen{"rng:bound", "k:free"}));
    EXPECT_EQ(walked(call("MAP", {name("a"), call("LAMBDA", {name("v"), mul(name("v"), name("k"))})})),
        (Seen{"a:free", "v:bound", "k:free"}));
    // MAP over a named function is walked by the walker itself.
    EXPECT_EQ(walked(call("MAP", {name("a"), name("f")})), (Seen{"a:free", "f:free"}));
    // An invalid call contributes nothing.
    EXPECT_EQ(walked(call("LET", {name("x"), num(1), name("x"), num(2), name("x")})), Seen{});
}

TEST_F(EvalTest, LetWalkEvaluatesOnlyBindings)
{
    std::vector<std::pair<bool, bool>> visits; // (final, a bound in frame)
    auto frame = frame_at(0, 1, 1);
    std::vector<SyntaxNode> arguments = {name("a"), num(1), name("b"), add(name("a"), num(1)), mul(name("b"), num(2))};
    FormulaError error = walk_let(context, frame, arguments, [&](const SyntaxNode&, const EvaluationFrame& child, bool final) {
        visits.emplace_back(final, find_binding(child.bindings, "a") != nullptr);
    });
    EXPECT_EQ(error, FormulaError::NoError);
    EXPECT_EQ(visits, (std::vector<std::pair<bool, bool>>{{false, false}, {false, true}, {true, true}}));
    std::vector<SyntaxNode> bad = {name("a"), num(1)};
    EXPECT_EQ(walk_let(context, frame, bad, [](const SyntaxNode&, const EvaluationFrame&, bool) {}), FormulaError::Value);
}

} // namespace
} // namespace brindlex::calculation::testing
