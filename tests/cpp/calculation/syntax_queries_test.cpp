// LAMBDA signatures, call shapes, deep copies and binding-name keys.
#include "brindlex/calculation/functions/syntax_queries.h"
#include "brindlex/calculation/parser.h"
#include "brindlex/calculation/scope.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

// Gives the call at the root of a parsed formula. The pointer from get_if is dereferenced
// unchecked, so the formula must be a function call, and the reference points into parsed, which
// has to outlive it.
const Expression::FunctionCall& call_of(const ParsedFormula& parsed)
{
    return *parsed.expression().get_if<Expression::FunctionCall>();
}

TEST(SyntaxQueries, CallShapes)
{
    // The refused shapes are an unknown name, too many arguments, a number where a name is due,
    // and a name bound twice. Names clash regardless of case or prefix: in LET(_xlpm.x,1,x,2,x)
    // both reduce to x.
    const std::pair<const char*, bool> cases[] = {
        {"SUM(1,2)", true},
        {"FOO(1)", false},
        {"ABS(1,2)", false},
        {"LET(x,1,x)", true},
        {"LET(x,1,X,2,x)", false},
        {"LET(_xlpm.x,1,x,2,x)", false},
        {"LET(1,1,2)", false},
        {"LAMBDA(x,y,x+y)", true},
        {"LAMBDA(x,1,x)", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse_formula(text, {});
        ASSERT_TRUE(parsed);
        const auto& call = call_of(*parsed);
        EXPECT_EQ(call_is_well_formed(call.name, call.arguments, call.arguments.size(), 126), expected);
    }
    auto two_pairs = parse_formula("LET(a,1,b,2,a+b)", {});
    ASSERT_TRUE(two_pairs);
    const auto& let = call_of(*two_pairs);
    // The last argument caps the name and value pairs of a LET: a and b make two pairs, which pass
    // at 2 and fail at 1.
    EXPECT_TRUE(call_is_well_formed(let.name, let.arguments, let.arguments.size(), 2));
    EXPECT_FALSE(call_is_well_formed(let.name, let.arguments, let.arguments.size(), 1));
}

TEST(SyntaxQueries, LambdaSignatureAndDeepCopy)
{
    auto parsed = parse_formula("LAMBDA(x,y,x*y)", {});
    ASSERT_TRUE(parsed);
    const auto& call = call_of(*parsed);
    auto signature = lambda_signature(call.arguments);
    ASSERT_TRUE(signature);
    ASSERT_EQ(signature->parameters.size(), 2u);
    EXPECT_EQ(signature->parameters[1], "y");
    EXPECT_EQ(signature->body->kind(), ExpressionKind::Binary);
    // With no arguments there is no body, so no signature comes back.
    EXPECT_FALSE(lambda_signature({}));

    Expression copy = expression_switch(parsed->expression());
    const auto& copied = *copy.get_if<Expression::FunctionCall>();
    EXPECT_EQ(copied.arguments.size(), 3u);
    // Different addresses show that the copy owns its argument nodes instead of sharing them.
    EXPECT_NE(&copied.arguments[2], &call.arguments[2]);
}

TEST(Scope, BindingNameKeys)
{
    EXPECT_EQ(normalize_binding_name("_XLPM.Total"), "total");
    // Only one prefix is stripped, so a second one stays part of the name.
    EXPECT_EQ(normalize_binding_name("_xlpm._xlpm.x"), "_xlpm.x");
    EXPECT_EQ(normalize_binding_name("_xlp"), "_xlp");
    // Lowercasing looks at the whole name: the first capital sigma becomes CF 83, the last, at the
    // word's end, CF 82.
    EXPECT_EQ(normalize_binding_name("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");
}

} // namespace
} // namespace brindlex::calculation
