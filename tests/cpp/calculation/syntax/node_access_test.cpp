// Reading nodes through parentheses: the name a callee or a callable
// argument is written with, and what a reference stands for under @.
#include "brindlex/calculation/syntax/node_access.h"

#include "brindlex/calculation/formula/parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace brindlex::calculation {
namespace {

TEST(NodeAccess, NameOfParenthesizedReadsOnlyTheNodesAsked)
{
    struct Case {
        std::string_view formula; // the second argument of its MAP is read
        std::optional<std::string_view> function_reference;
        std::optional<std::string_view> name_or_function_reference;
    };
    const Case cases[] = {
        // A name is read only when names are asked for, however deep its parentheses.
        {"MAP(A1:A2,my_rate)", std::nullopt, "my_rate"},
        {"MAP(A1:A2,((my_rate)))", std::nullopt, "my_rate"},
        {"MAP(A1:A2,(1))", std::nullopt, std::nullopt},
        {"MAP(A1:A2,LAMBDA(x,x))", std::nullopt, std::nullopt},
    };
    for (const Case& item : cases) {
        auto formula = parse_formula(item.formula, CalculationLimits{});
        ASSERT_TRUE(formula.has_value()) << item.formula;
        const Expression& argument = arguments_of(formula->expression())[1];
        EXPECT_EQ(name_of_parenthesized(argument), item.function_reference) << item.formula;
        EXPECT_EQ(name_of_parenthesized(argument, ParenthesizedName::NameOrFunctionReference),
            item.name_or_function_reference)
            << item.formula;
    }
}

TEST(NodeAccess, StripsParenthesesAndIntersectionsAlone)
{
    struct Case {
        std::string_view formula;
        ExpressionKind stripped;
        ExpressionKind stripped_with_intersections;
    };
    const Case cases[] = {
        {"((A1))", ExpressionKind::Reference, ExpressionKind::Reference},
        {"(@(A1))", ExpressionKind::ImplicitIntersection, ExpressionKind::Reference},
        {"(-(A1))", ExpressionKind::Unary, ExpressionKind::Unary},
        {"A1", ExpressionKind::Reference, ExpressionKind::Reference},
    };
    for (const Case& item : cases) {
        auto formula = parse_formula(item.formula, CalculationLimits{});
        ASSERT_TRUE(formula.has_value()) << item.formula;
        EXPECT_EQ(node_kind(strip_parentheses(formula->expression())), item.stripped) << item.formula;
        EXPECT_EQ(node_kind(strip_parentheses_and_intersections(formula->expression())),
            item.stripped_with_intersections)
            << item.formula;
    }
}

} // namespace
} // namespace brindlex::calculation
