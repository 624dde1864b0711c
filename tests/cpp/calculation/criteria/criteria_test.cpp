#include "brindlex/calculation/criteria/criteria.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brindlex::calculation {
namespace {

RuntimeValue n(double value) { return RuntimeValue::number(value); }
RuntimeValue t(std::string_view text) { return RuntimeValue::text(text); }
RuntimeValue b(bool value) { return RuntimeValue::boolean(value); }
RuntimeValue e(FormulaError error) { return RuntimeValue::error(error); }
using Matched = std::expected<bool, FormulaError>;

bool matches(const RuntimeValue& criterion_value, const RuntimeValue& value)
{
    auto criterion = parse_criterion(criterion_value);
    EXPECT_TRUE(criterion.has_value());
    WildcardStepBudget budget{0, 1000000};
    auto matched = criterion_matches(*criterion, value, budget);
    EXPECT_TRUE(matched.has_value());
    return matched && *matched;
}

TEST(Criteria, MatchTable)
{
    struct Case {
        RuntimeValue criterion;
        RuntimeValue value;
        bool expected;
    };
    const RuntimeValue blank;
    const Case cases[] = {
        // Blank criteria: "" and "=" match blanks and empty texts only; "<>" every
        // value but a blank cell, the empty text and errors included.
        {t(""), blank, true}, {t(""), t(""), true}, {t(""), n(0), false}, {t("="), blank, true},
        {t("="), t("x"), false}, {t("="), t(""), true}, {t("<>"), t("x"), true}, {t("<>"), blank, false},
        {t("<>"), t(""), true}, {t("<>"), n(0), true}, {t("<>"), e(FormulaError::NA), true},
        // A blank criterion value (an empty cell) means the number 0.
        {blank, blank, false}, {blank, n(0), true}, {blank, t("0"), true}, {blank, t(""), false},
        // Numbers equal numbers and numeric text, never logicals; an ordering
        // holds for numbers only, a numeric text never.
        {n(5), n(5), true}, {t("5"), t(" 5 "), true}, {t("=5"), t("5"), true}, {t("= 5 "), n(5), true},
        {n(5), b(true), false}, {n(1), b(true), false}, {t(">4"), t("5"), false}, {t(">4"), blank, false},
        {t(">=23"), t("23"), false}, {t(">=23"), n(23), true}, {t("<5"), t("4"), false}, {t("<=1"), b(true), false},
        // "<>5" leaves out the number only: a numeric text is not the number.
        {t("<>5"), t("5"), true}, {t("<>5"), n(5), false}, {t("<>5"), t(" 5 "), true}, {t("<>0"), blank, true},
        {t("<1"), blank, false}, {t("<=5"), n(5), true}, {t(">=5"), n(4.9), false}, {t("<>5"), n(4), true},
        {t("<>5"), t("abc"), true}, {t("inf"), n(INFINITY), false}, {t("nan"), n(NAN), false},
        {t("<>nan"), n(1), true}, {t("1e3"), n(1000), true}, {t(".5"), n(0.5), true},
        // Logicals.
        {t("TRUE"), b(true), true}, {t("true"), b(true), true}, {t("false"), b(true), false},
        {b(false), b(false), true}, {t(" true"), b(true), false}, {t(" true"), t(" TRUE"), true},
        {t(">false"), b(true), true}, {t("<true"), b(false), true},
        // Errors: an error criterion matches that error; the text '#N/A' only text.
        {e(FormulaError::NA), e(FormulaError::NA), true}, {e(FormulaError::NA), t("#N/A"), false},
        {t("#N/A"), e(FormulaError::NA), false}, {t("#n/a"), t("#N/A"), true},
        {t("<>#N/A"), e(FormulaError::Div0), true}, {e(FormulaError::Div0), e(FormulaError::NA), false},
        // Wildcards and escapes, case-insensitive.
        {t("a*"), t("ABC"), true}, {t("a*"), t("a"), true}, {t("a?c"), t("abc"), true}, {t("a?c"), t("ac"), false},
        {t("*"), t("x"), true}, {t("*"), t(""), false}, {t("*"), n(1), false}, {t("~*"), t("*"), true},
        {t("~*"), t("a"), false}, {t("~x"), t("~x"), true}, {t("a~"), t("a~"), true}, {t("~?"), t("?"), true},
        {t("~~"), t("~"), true}, {t("*b*d"), t("abcbd"), true}, {t("*b*d"), t("abcbe"), false},
        {t("ÄB"), t("äb"), true}, {t("<>a*"), t("abc"), false}, {t("<>a*"), n(3), true},
        // Ordering of texts: lower-cased, by scalar value, wildcards literal.
        {t("<b"), t("A"), true}, {t("<b"), t("a1"), true}, {t("<b"), t("B"), false}, {t("<b"), t("b"), false},
        {t(">a*"), t("a"), false}, {t(">a*"), t("a+"), true}, {t(">a"), t(""), false}, {t("<b"), n(1), false},
    };
    for (const Case& c : cases) {
        std::string label = c.criterion.is_text() ? std::string(c.criterion.as_text()) : "non-text criterion";
        EXPECT_EQ(matches(c.criterion, c.value), c.expected) << label << " against kind "
                                                             << static_cast<int>(c.value.kind());
    }
}

TEST(Criteria, ParsedOperands)
{
    auto parsed = parse_criterion(t(">= 7"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->op, CriterionOperator::GreaterOrEqual);
    EXPECT_EQ(parsed->kind, CriterionOperandKind::Number);
    EXPECT_EQ(parsed->number, 7);
    parsed = parse_criterion(t("<> x "));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, CriterionOperandKind::Text);
    EXPECT_EQ(parsed->text, " x "); // kept as written
    // Fatal errors are no criteria.
    EXPECT_EQ(parse_criterion(e(FormulaError::Unsupported)).error(), FormulaError::Unsupported);
    EXPECT_EQ(parse_criterion(e(resource_limit_error(LimitKind::ArrayCells))).error(),
        resource_limit_error(LimitKind::ArrayCells));
}

TEST(Criteria, StepBudget)
{
    auto criterion = parse_criterion(t("a*"));
    ASSERT_TRUE(criterion);
    const auto exhausted = resource_limit_error(LimitKind::FunctionIterations);
    WildcardStepBudget none{0, 0};
    EXPECT_EQ(criterion_matches(*criterion, t("abc"), none).error(), exhausted);
    // Values that take no steps are still answered.
    for (const RuntimeValue& value : {n(1), b(true), RuntimeValue(), t("")})
        EXPECT_EQ(criterion_matches(*criterion, value, none), Matched(false));
    auto not_equal = parse_criterion(t("<>a*"));
    EXPECT_EQ(criterion_matches(*not_equal, t("x"), none).error(), exhausted);
    // One step per text character and the trailing "*": the budget bounds
    // each test by itself, however many a call makes.
    WildcardStepBudget budget{0, 4};
    for (int test = 0; test < 3; ++test)
        EXPECT_EQ(criterion_matches(*criterion, t("abc"), budget), Matched(true));
    EXPECT_EQ(criterion_matches(*criterion, t("abcd"), budget).error(), exhausted);
    EXPECT_EQ(criterion_matches(*criterion, t("ab"), budget), Matched(true));
}

TEST(Criteria, NumberGrammar)
{
    const std::pair<std::string_view, std::optional<double>> cases[] = {
        {"12", 12}, {"-1.5", -1.5}, {"+.5", 0.5}, {"5.", 5}, {"1e-2", 0.01}, {"1E+2", 100}, {"Infinity", std::nullopt},
        {"-inf", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt}, {"e1", std::nullopt}, {"1,000", std::nullopt},
        {"0x10", std::nullopt}, {"", std::nullopt}, {"1 2", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_criterion_number(text, TrimWhiteSpace::No), expected) << text;
    EXPECT_EQ(parse_criterion_number(" 1 ", TrimWhiteSpace::No), std::nullopt);
    EXPECT_EQ(parse_criterion_number(" 1\u00a0", TrimWhiteSpace::Yes), 1.0);
}

} // namespace
} // namespace brindlex::calculation
