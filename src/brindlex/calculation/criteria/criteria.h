// Criteria of the conditional functions (COUNTIF, SUMIFS, MATCH, ...): a value
// as users write it ('>=10', '<>', 'a*b?') turned into an operator and an
// operand, and the test of one cell value against it. Wildcard matching is
// charged step by step to a budget that bounds each test of one cell.
#pragma once

#include "brindlex/calculation/runtime/coercion.h"
#include "brindlex/calculation/runtime/runtime_value.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

enum class CriterionOperator : std::uint8_t {
    Equal = 0,
    NotEqual = 1,
    Less = 2,
    LessOrEqual = 3,
    Greater = 4,
    GreaterOrEqual = 5,
};

enum class CriterionOperandKind : std::uint8_t { Number = 0, Text = 1, Logical = 2, Blank = 3, Error = 4 };

/// One item of a compiled pattern: a character, or one of the two tokens,
/// which lie above U+10FFFF so that no character of a text ever equals them.
using WildcardItem = char32_t;
inline constexpr WildcardItem wildcard_any_char = 0x110000;
inline constexpr WildcardItem wildcard_any_run = 0x110001;

/// Lower-cased characters and the two tokens.
struct WildcardPattern {
    std::vector<WildcardItem> items;

    /// Whether the pattern holds a token ("*" or "?" not escaped).
    [[nodiscard]] bool has_tokens() const;
};

/// The steps of wildcard matching a call may take: each test of one cell may
/// take `limit` steps, and a step past them fails with
/// ResourceLimit(FunctionIterations). `used` counts what walks charge ahead.
struct WildcardStepBudget {
    std::uint64_t used = 0;
    std::uint64_t limit = 0;

    /// Blank tests and the counted rows below a sheet's used extent never take steps.
    [[nodiscard]] static WildcardStepBudget unlimited() { return {0, UINT64_MAX}; }
};

/// A parsed criterion; built once per criterion argument and used for every
/// cell of the call. A Text operand keeps its text as written after the
/// operator, and its compiled pattern and lower-cased characters beside it.
struct Criterion {
    CriterionOperator op = CriterionOperator::Equal;
    CriterionOperandKind kind = CriterionOperandKind::Blank;
    double number = 0;
    bool logical = false;
    FormulaError error = FormulaError::NoError;
    std::string text;
    WildcardPattern pattern;
    std::vector<char32_t> lowered;

    [[nodiscard]] static Criterion equal_number(double value);
    [[nodiscard]] static Criterion equal_logical(bool value);
    /// Equal with the text unchanged: wildcards and case folding apply.
    [[nodiscard]] static Criterion equal_text(std::string_view text);
};

/// Number and Boolean give Equal with that operand, Blank (an empty cell)
/// gives Equal with the number 0; an ordinary error
/// gives an Error operand; a resource-limit error or #UNSUPPORTED! is not a
/// criterion and is the failure. Texts may begin with "<>", "<=", ">=", "<",
/// "=" or ">"; the rest is blank, a number (trimmed, "inf" and "nan" too), a
/// logical ("true"/"false" in any ASCII case, untrimmed) or a text.
[[nodiscard]] std::expected<Criterion, FormulaError> parse_criterion(const RuntimeValue& value);

/// Lower-cases with the full mapping; "*" and "?" become tokens, "~" before
/// "*", "?" or "~" makes that character literal, any other "~" is itself.
[[nodiscard]] WildcardPattern compile_wildcard_pattern(std::string_view text);

/// The characters of a text lower-cased with the full mapping, into `out`.
void lowercase_chars(std::string_view text, std::vector<char32_t>& out);

/// Whole-text match of already lower-cased characters, greedy with one
/// backtrack point. `take_step()` runs before every step and answers NoError
/// or the error that stops the match.
template <typename TakeStep>
[[nodiscard]] std::expected<bool, FormulaError> wildcard_pattern_matches(const WildcardPattern& pattern,
    std::span<const char32_t> text, TakeStep&& take_step)
{
    const std::vector<WildcardItem>& items = pattern.items;
    std::size_t p = 0, t = 0;
    std::size_t star = SIZE_MAX, resume = 0;
    while (t < text.size()) {
        if (FormulaError error = take_step(); error != FormulaError::NoError)
            return std::unexpected(error);
        if (p < items.size() && (items[p] == wildcard_any_char || items[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < items.size() && items[p] == wildcard_any_run) {
            star = p;
            resume = t;
            ++p;
        } else if (star == SIZE_MAX) {
            return false;
        } else {
            ++resume;
            t = resume;
            p = star + 1;
        }
    }
    while (p < items.size() && items[p] == wildcard_any_run) {
        if (FormulaError error = take_step(); error != FormulaError::NoError)
            return std::unexpected(error);
        ++p;
    }
    return p == items.size();
}

/// The step a criterion test takes from the call's budget.
[[nodiscard]] inline FormulaError take_budget_step(WildcardStepBudget& budget)
{
    if (budget.used >= budget.limit)
        return resource_limit_error(LimitKind::FunctionIterations);
    ++budget.used;
    return FormulaError::NoError;
}

/// The equality behind Equal and NotEqual; only a Text operand against a
/// non-empty text takes steps, and only running out of steps fails.
[[nodiscard]] std::expected<bool, FormulaError> criterion_equals(const Criterion& criterion, const RuntimeValue& value,
    WildcardStepBudget& budget);

/// What criterion_matches gives for a cell holding `number` when the
/// criterion has a Number operand: equality reads the number as itself, "<>"
/// is its negation and the orderings compare it, so each is the operator
/// applied to the two numbers. Inline: the walks over typed blocks test
/// numbers in place with it.
[[nodiscard]] inline bool number_criterion_holds(const Criterion& criterion, double number)
{
    switch (criterion.op) {
    case CriterionOperator::Less: return number < criterion.number;
    case CriterionOperator::LessOrEqual: return number <= criterion.number;
    case CriterionOperator::Greater: return number > criterion.number;
    case CriterionOperator::GreaterOrEqual: return number >= criterion.number;
    case CriterionOperator::Equal: return number == criterion.number;
    case CriterionOperator::NotEqual: return number != criterion.number;
    }
    return false;
}

/// The full test of one value. Ordering operators never take steps; with a
/// Number operand they hold for numbers only (a numeric text never), and Blank
/// and Error operands never satisfy them. NotEqual with a Blank operand ("<>")
/// holds for every value but a blank cell, the empty text included; with a
/// Number operand for every value but that number (a numeric text included). A fatal
/// value (#UNSUPPORTED!, a resource limit) is the failure, whatever the criterion.
[[nodiscard]] std::expected<bool, FormulaError> criterion_matches(const Criterion& criterion,
    const RuntimeValue& value, WildcardStepBudget& budget);

/// The number grammar of criteria, parse_decimal_text's: Unicode white space is
/// trimmed first when asked.
[[nodiscard]] std::optional<double> parse_criterion_number(std::string_view text, TrimWhiteSpace trim);

} // namespace brindlex::calculation
