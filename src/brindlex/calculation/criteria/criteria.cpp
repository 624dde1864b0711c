// Criterion parsing and matching.
#include "brindlex/calculation/criteria/criteria.h"

#include "brindlex/common/common.h"

#include <vector>

namespace brindlex::calculation {

namespace {

// Thread-local scratch for the lower-cased characters of the value tested:
// matching a column of texts then allocates nothing per cell.
std::vector<char32_t>& value_scratch()
{
    thread_local std::vector<char32_t> scratch;
    return scratch;
}

// The order argument is the sign of the value against the operand: negative when the value sorts
// first, 0 when they are equal. For ">b" a cell "c" arrives as 1, so Greater and GreaterOrEqual
// hold.
bool ordering_holds(CriterionOperator op, int order)
{
    switch (op) {
    case CriterionOperator::Less: return order < 0;
    case CriterionOperator::LessOrEqual: return order <= 0;
    case CriterionOperator::Greater: return order > 0;
    case CriterionOperator::GreaterOrEqual: return order >= 0;
    case CriterionOperator::Equal: return order == 0;
    case CriterionOperator::NotEqual: return order != 0;
    }
    return false;
}

// The reading behind equality with a Number operand. Blanks, logicals and errors have no reading,
// so a blank cell does not equal 0 and TRUE does not equal 1.
std::optional<double> numeric_reading(const RuntimeValue& value)
{
    if (value.is_number())
        return value.as_number();
    if (value.is_text())
        return parse_criterion_number(value.as_text(), TrimWhiteSpace::Yes);
    return std::nullopt;
}

} // namespace

bool WildcardPattern::has_tokens() const
{
    // Escaped characters were stored as plain ones when the pattern was compiled, so "a~*" has no
    // token here while "a*" has one.
    for (WildcardItem item : items)
        if (item == wildcard_any_char || item == wildcard_any_run)
            return true;
    return false;
}

std::optional<double> parse_criterion_number(std::string_view text, TrimWhiteSpace trim)
{
    // Both a criterion's operand and a text cell compared for equality are read here, which keeps
    // the two sides to one grammar.
    return parse_decimal_text(text, trim);
}

void lowercase_chars(std::string_view text, std::vector<char32_t>& out)
{
    // Clearing keeps the capacity, which is what lets a reused scratch vector avoid allocating.
    out.clear();
    // The byte count covers one output per code point; a mapping that gives several characters may
    // still grow the vector.
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        auto byte = static_cast<unsigned char>(text[offset]);
        // ASCII needs neither decoding nor the mapping table: 'A' (65) becomes 'a' (97), and
        // everything but the capitals passes unchanged.
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            ++offset;
            continue;
        }
        Utf8Step step = decode_utf8(text, offset);
        // One code point may lower to as many as three characters. Positions and lengths are
        // therefore those of the lowered form, and both sides of a comparison must come through
        // this function.
        char32_t mapped[3];
        std::size_t count = lowercase_mapping(step.code_point, mapped);
        out.insert(out.end(), mapped, mapped + count);
        // The loop ends only if every decoded step advances by at least one byte.
        offset += step.length;
    }
}

WildcardPattern compile_wildcard_pattern(std::string_view text)
{
    std::vector<char32_t> lowered;
    // Lowering before the scan is harmless to the syntax, since "*", "?" and "~" have no case.
    lowercase_chars(text, lowered);
    WildcardPattern pattern;
    pattern.items.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        char32_t c = lowered[i];
        if (c == U'*') {
            pattern.items.push_back(wildcard_any_run);
        } else if (c == U'?') {
            pattern.items.push_back(wildcard_any_char);
        } else if (c == U'~' && i + 1 < lowered.size()
            && (lowered[i + 1] == U'*' || lowered[i + 1] == U'?' || lowered[i + 1] == U'~')) {
            // The increment consumes the escaped character, so it is not seen again as a token:
            // "~**" gives a literal "*" and then a run. A "~" at the very end fails the bounds
            // test above and stays itself.
            pattern.items.push_back(lowered[++i]);
        } else {
            pattern.items.push_back(c);
        }
    }
    return pattern;
}

Criterion Criterion::equal_number(double value)
{
    Criterion criterion;
    criterion.kind = CriterionOperandKind::Number;
    criterion.number = value;
    return criterion;
}

Criterion Criterion::equal_logical(bool value)
{
    Criterion criterion;
    criterion.kind = CriterionOperandKind::Logical;
    criterion.logical = value;
    return criterion;
}

// Prepares both forms of the operand: the pattern serves Equal and NotEqual, the lowered
// characters serve the orderings, where "*" and "~" are ordinary characters. No operator is looked
// for, so ">5" passed here is a text of two characters.
Criterion Criterion::equal_text(std::string_view text)
{
    Criterion criterion;
    criterion.kind = CriterionOperandKind::Text;
    criterion.text = std::string(text);
    criterion.pattern = compile_wildcard_pattern(text);
    lowercase_chars(text, criterion.lowered);
    return criterion;
}

std::expected<Criterion, FormulaError> parse_criterion(const RuntimeValue& value)
{
    switch (value.kind()) {
    case ValueKind::Number: return Criterion::equal_number(value.as_number());
    case ValueKind::Boolean: return Criterion::equal_logical(value.as_boolean());
    // A criterion read from an empty cell means 0, as the application reads
    // it; only the written empty text "" matches blank cells.
    case ValueKind::Blank: return Criterion::equal_number(0);
    case ValueKind::Error: {
        // Passing a fatal error on here keeps it from becoming an operand that cells could be
        // compared with.
        if (is_fatal_error(value.as_error()))
            return std::unexpected(value.as_error());
        Criterion criterion;
        criterion.kind = CriterionOperandKind::Error;
        criterion.error = value.as_error();
        return criterion;
    }
    case ValueKind::Text: break;
    }
    std::string_view text = value.as_text();
    CriterionOperator op = CriterionOperator::Equal;
    // The two-character operators must be tried first: otherwise "<=5" would be read as Less with
    // the operand "=5". A shorter text simply gives a shorter prefix.
    std::string_view two = text.substr(0, 2);
    if (two == "<>") {
        op = CriterionOperator::NotEqual;
        text.remove_prefix(2);
    } else if (two == "<=") {
        op = CriterionOperator::LessOrEqual;
        text.remove_prefix(2);
    } else if (two == ">=") {
        op = CriterionOperator::GreaterOrEqual;
        text.remove_prefix(2);
    } else if (!text.empty() && (text.front() == '<' || text.front() == '=' || text.front() == '>')) {
        op = text.front() == '<' ? CriterionOperator::Less
            : text.front() == '=' ? CriterionOperator::Equal
                                  : CriterionOperator::Greater;
        text.remove_prefix(1);
    }
    Criterion criterion;
    // The kind is still the default Blank, so "" and "=" end up as the same criterion, Equal with
    // a Blank operand.
    criterion.op = op;
    if (text.empty())
        return criterion; // Blank operand with the operator written
    // The order of the tests decides the kind: number, then logical, then text as the fallback.
    // Only the number test trims, so " true" becomes a text.
    if (auto number = parse_criterion_number(text, TrimWhiteSpace::Yes)) {
        criterion.kind = CriterionOperandKind::Number;
        criterion.number = *number;
    } else if (equals_ignoring_ascii_case(text, "true") || equals_ignoring_ascii_case(text, "false")) {
        criterion.kind = CriterionOperandKind::Logical;
        // The text is already known to be one of the two words, so its length tells them apart: 4
        // for "true", 5 for "false".
        criterion.logical = text.size() == 4;
    } else {
        Criterion text_criterion = Criterion::equal_text(text);
        // The factory leaves Equal in place, so the operator that was written has to be put back.
        text_criterion.op = op;
        return text_criterion;
    }
    return criterion;
}

std::expected<bool, FormulaError> criterion_equals(const Criterion& criterion, const RuntimeValue& value,
    WildcardStepBudget& budget)
{
    switch (criterion.kind) {
    case CriterionOperandKind::Number: {
        auto number = numeric_reading(value);
        // A value without a numeric reading is unequal rather than an error, and a NaN operand
        // equals nothing.
        return number && *number == criterion.number;
    }
    case CriterionOperandKind::Text: {
        // Without the check for empty text, the pattern "*" would match a cell holding "".
        if (!value.is_text() || value.as_text().empty())
            return false;
        // The scratch is overwritten by the next text tested on this thread, so no reference to
        // its contents may outlive this test.
        std::vector<char32_t>& lowered = value_scratch();
        lowercase_chars(value.as_text(), lowered);
        // The budget bounds one comparison of one cell: matching linear in
        // the cells and their texts passes however many cells a call tests,
        // while a pattern that compares without end meets the limit.
        WildcardStepBudget comparison{0, budget.limit};
        // Running out of steps is an error, not a mismatch. "a*" against "abc" takes four steps,
        // so a limit of 3 fails. The caller's used count is left as it was.
        return wildcard_pattern_matches(criterion.pattern, lowered, [&] { return take_budget_step(comparison); });
    }
    case CriterionOperandKind::Logical: return value.is_boolean() && value.as_boolean() == criterion.logical;
    case CriterionOperandKind::Blank: return value.is_blank() || (value.is_text() && value.as_text().empty());
    case CriterionOperandKind::Error: return value.is_error() && value.as_error() == criterion.error;
    }
    return false;
}

std::expected<bool, FormulaError> criterion_matches(const Criterion& criterion, const RuntimeValue& value,
    WildcardStepBudget& budget)
{
    // A fatal value is a missing result, never data a criterion could skip.
    if (is_fatal_error_value(value))
        return std::unexpected(value.as_error());
    switch (criterion.op) {
    case CriterionOperator::Equal: return criterion_equals(criterion, value, budget);
    case CriterionOperator::NotEqual: {
        // "<>" alone is "not empty": a cell holding the empty text is not
        // empty, though "=" alone matches it along with blank cells.
        if (criterion.kind == CriterionOperandKind::Blank)
            return !value.is_blank();
        // "<>23" leaves out the number 23 only: the text "23", which "=23"
        // matches, is not the number and is counted.
        if (criterion.kind == CriterionOperandKind::Number)
            return !(value.is_number() && value.as_number() == criterion.number);
        // For the remaining operand kinds this is plain negation, so values of another kind count:
        // "<>a" holds for the number 5 and for a blank cell.
        auto equal = criterion_equals(criterion, value, budget);
        // This tests whether there is an answer at all, not what it is; a failure must leave as it
        // is, not be negated into a match.
        if (!equal)
            return equal;
        return !*equal;
    }
    case CriterionOperator::Less:
    case CriterionOperator::LessOrEqual:
    case CriterionOperator::Greater:
    case CriterionOperator::GreaterOrEqual: break;
    }
    switch (criterion.kind) {
    // An ordering compares numbers with numbers: a text that reads as a
    // number is still a text, and only equality reads it as its number.
    case CriterionOperandKind::Number:
        // A blank cell is not read as 0, so "<1" leaves it out.
        return value.is_number() && number_criterion_holds(criterion, value.as_number());
    case CriterionOperandKind::Text: {
        // An empty text would sort before every operand and satisfy "<b", so it is ruled out
        // first.
        if (!value.is_text() || value.as_text().empty())
            return false;
        std::vector<char32_t>& lowered = value_scratch();
        lowercase_chars(value.as_text(), lowered);
        std::size_t common = std::min(lowered.size(), criterion.lowered.size());
        int order = 0;
        // The first differing character decides, by code point and not by any locale: "ABC"
        // against "<abd" differs at c and d, gives -1 and holds.
        for (std::size_t i = 0; i < common && order == 0; ++i)
            if (lowered[i] != criterion.lowered[i])
                order = lowered[i] < criterion.lowered[i] ? -1 : 1;
        // When one text is the beginning of the other, the shorter sorts first: "ab" comes before
        // "abc".
        if (order == 0 && lowered.size() != criterion.lowered.size())
            order = lowered.size() < criterion.lowered.size() ? -1 : 1;
        return ordering_holds(criterion.op, order);
    }
    case CriterionOperandKind::Logical:
        // FALSE counts as 0 and TRUE as 1, so TRUE against ">FALSE" gives 1 and holds.
        return value.is_boolean()
            && ordering_holds(criterion.op, static_cast<int>(value.as_boolean()) - static_cast<int>(criterion.logical));
    // These operands have no order, so ">" written alone matches nothing.
    case CriterionOperandKind::Blank:
    case CriterionOperandKind::Error: break;
    }
    return false;
}

} // namespace brindlex::calculation
