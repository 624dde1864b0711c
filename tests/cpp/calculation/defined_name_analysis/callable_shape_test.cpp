// The one classification of callables: the same trees read as written (the
// defined-name analysis) and as evaluation checks them (the evaluator).
#include "brindlex/calculation/defined_name_analysis/callable_shape.h"

#include "brindlex/calculation/formula/parser.h"

#include "calculation/defined_name_analysis/analysis_fixture.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

// Resolver for which no name is defined, so the shapes in these tests come from the formula and
// the bindings alone. It also counts the nodes the classifier charges.
struct NoDefinedNames final : CallableShapeResolver {
    explicit NoDefinedNames(BindingCallCheck check)
        : CallableShapeResolver(check, 126)
    {
    }
    // Undefined is the answer about the name itself. The case "Unknown" below expects NotCallable,
    // so the classifier turns an undefined name inside a formula into something that cannot be
    // called.
    ShapeResult resolve(std::string_view) override { return CallableShape::of(CallableShapeKind::Undefined); }
    std::expected<void, DefinedNameAnalysisError> charge_node() override
    {
        // Charging succeeds here without a bound, so a classification is not ended by a node
        // budget.
        ++charged;
        return {};
    }
    std::uint64_t charged = 0;
};

using testing::lambda_shape;
using testing::shape;

TEST(CallableShape, AsWrittenAndAsEvaluatedDifferOnlyOnCallsEvaluationRefuses)
{
    struct Case {
        const char* formula;
        CallableShape as_written;
        CallableShape as_evaluated;
    };
    // LAMBDA(a,b,z,a) has three parameters and the body a, hence lambda_shape(3). The two columns
    // differ where evaluation refuses the call: rc is not accepted as a parameter name, and the
    // number 1 cannot name a LET binding.
    const Case cases[] = {
        {"(((LAMBDA(a,b,z,a))))", lambda_shape(3), lambda_shape(3)},
        {"LAMBDA(a,rc,a)", shape(CallableShapeKind::Indeterminate), shape(CallableShapeKind::NotCallable)},
        {"LET(1,2,LAMBDA(x,x))", lambda_shape(1), shape(CallableShapeKind::NotCallable)},
        {"LET(f,LAMBDA(z,z),f)", lambda_shape(1), lambda_shape(1)},
        {"LET(f,LAMBDA(z,z),f(1))", shape(CallableShapeKind::Indeterminate), shape(CallableShapeKind::Indeterminate)},
        {"LAMBDA(x,x)(1)", shape(CallableShapeKind::Indeterminate), shape(CallableShapeKind::Indeterminate)},
        {"REDUCE(0,{1},LAMBDA(a,b,a))", shape(CallableShapeKind::Indeterminate),
         shape(CallableShapeKind::Indeterminate)},
        {"SUM(1)", shape(CallableShapeKind::NotCallable), shape(CallableShapeKind::NotCallable)},
        {"NOSUCHFUNCTION(1)", shape(CallableShapeKind::NotCallable), shape(CallableShapeKind::NotCallable)},
        {"Unknown", shape(CallableShapeKind::NotCallable), shape(CallableShapeKind::NotCallable)},
        {"1+2", shape(CallableShapeKind::NotCallable), shape(CallableShapeKind::NotCallable)},
    };
    for (const Case& test : cases) {
        ParsedFormula parsed = parse_formula(test.formula, CalculationLimits{}).value();
        for (auto [check, expected] : {std::pair{BindingCallCheck::AsWritten, test.as_written},
                                       std::pair{BindingCallCheck::AsEvaluated, test.as_evaluated}}) {
            // A new resolver and an empty binding list for each check keep one reading from
            // influencing the other.
            NoDefinedNames names(check);
            ShapeBindings bindings;
            EXPECT_EQ(classify_callable_shape(parsed.expression(), bindings, names).value(), expected)
                << test.formula << " " << static_cast<int>(check);
            // The classifier works on the caller's list, so whatever it binds on the way, such as
            // f in LET(f,...), has to be removed again before it returns.
            EXPECT_TRUE(bindings.empty()) << test.formula;
        }
    }
}

TEST(CallableShape, AFunctionNamedAsAValueCarriesItsId)
{
    ParsedFormula parsed = parse_formula("MAP({1},SUM)", CalculationLimits{}).value();
    // The arguments are reached through the call node, so SUM is classified as a bare name and not
    // as part of the MAP call.
    const auto& arguments = parsed.expression().get_if<Expression::FunctionCall>()->arguments;
    NoDefinedNames names(BindingCallCheck::AsWritten);
    ShapeBindings bindings;
    EXPECT_EQ(classify_callable_shape(arguments[1], bindings, names).value(),
              (CallableShape{CallableShapeKind::Callable, FunctionId{"SUM"}, 0}));
}

TEST(CallableShape, BindingsShadowNamesAndEachParenthesisIsCharged)
{
    ParsedFormula parsed = parse_formula("((Fn))", CalculationLimits{}).value();
    NoDefinedNames names(BindingCallCheck::AsWritten);
    // Binding keys are stored in lower case, which is how Fn finds "fn". The resolver knows no
    // names, so a shape of two parameters can come only from this list.
    ShapeBindings bindings{{"fn", lambda_shape(2)}, {"other", shape(CallableShapeKind::NotCallable)}};
    EXPECT_EQ(classify_callable_shape(parsed.expression(), bindings, names).value(), lambda_shape(2));
    // Two pairs of parentheses and the name inside them make three charges.
    EXPECT_EQ(names.charged, 3u);
    EXPECT_EQ(bindings.size(), 2u);
}

} // namespace
} // namespace brindlex::calculation
