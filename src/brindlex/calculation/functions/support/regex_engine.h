// The binding of the regular-expression functions to PCRE2: a user pattern is
// never handed to the engine as written. Its leading (*...) items are lifted,
// the engine's match, depth and heap limits come from the calculation limits,
// and every compile, attempt and scanned byte is paid from the formula's
// function-iteration budget.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/functions/support/text.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

enum class NewlineConvention : std::uint8_t { Cr = 0, Lf = 1, Crlf = 2, Any = 3, Anycrlf = 4, Nul = 5 };

/// The bytes that end an extended-mode comment under the convention.
[[nodiscard]] std::string_view newline_text(NewlineConvention convention);

/// What the leading (*...) items of a pattern ask for.
struct RegexLeadingOptions {
    std::optional<std::uint32_t> match_limit;
    std::optional<std::uint32_t> depth_limit; ///< LIMIT_DEPTH or LIMIT_RECURSION
    std::optional<std::uint32_t> heap_limit;
    std::string kept_items;  ///< the other recognised items, whole and in order
    std::string_view body;   ///< the pattern after the last consumed item
    NewlineConvention newline = NewlineConvention::Lf;
};

/// Consumes items from the start while they are recognised; the first item
/// that is not (or a limit item with a refused value) stays in the body.
[[nodiscard]] RegexLeadingOptions regex_leading_options(std::string_view pattern);

/// One or more ASCII digits and nothing else, at most 4294967295.
[[nodiscard]] std::optional<std::uint32_t> parse_limit_item(std::string_view digits);

struct RegexPatternScan {
    bool whole_pattern_recursion = false; ///< (?R), (?0), \g<0> or \g'0'
    bool ends_in_comment = false;         ///< the body ends inside an extended-mode comment
};
[[nodiscard]] RegexPatternScan scan_regex_pattern(std::string_view pattern, NewlineConvention newline);

/// Case-sensitive literal search needs no engine work per byte beyond the scan.
[[nodiscard]] bool is_plain_literal_pattern(std::string_view body);

/// A capture slot of one match: a byte range of the subject, or absent when
/// the group took no part in the match.
struct CaptureRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool present = false;
};

/// The matches of one search, stored flat: slot_count slots per match, slot 0
/// the whole match, then the groups in pattern order.
class RegexMatches {
public:
    explicit RegexMatches(std::size_t slot_count = 1) : m_slot_count(slot_count) {}
    [[nodiscard]] std::size_t size() const { return m_slot_count == 0 ? 0 : m_slots.size() / m_slot_count; }
    [[nodiscard]] bool empty() const { return m_slots.empty(); }
    [[nodiscard]] std::size_t slot_count() const { return m_slot_count; }
    [[nodiscard]] const CaptureRange& slot(std::size_t match, std::size_t group) const
    {
        return m_slots[match * m_slot_count + group];
    }
    [[nodiscard]] const CaptureRange& whole(std::size_t match) const { return slot(match, 0); }
    void append(std::span<const CaptureRange> slots) { m_slots.insert(m_slots.end(), slots.begin(), slots.end()); }

private:
    std::size_t m_slot_count;
    std::vector<CaptureRange> m_slots;
};

struct RegexCompiledPattern; // one pattern as the engine compiled it
struct RegexMatchState;      // the engine's match data and match context

/// One rung of the compiled ladder: the plain pattern and the anchored retry
/// pattern, both carrying the same LIMIT_MATCH value.
struct CompiledRegexLevel {
    std::shared_ptr<const RegexCompiledPattern> plain;
    std::shared_ptr<const RegexCompiledPattern> retry;
    std::uint64_t match_limit = 0;
};

/// A compiled pattern, owned by one function call.
struct PreparedRegex {
    std::string kept_items;
    std::string body;
    std::string trailing_newline; ///< closes a trailing comment in the retry text
    std::uint64_t depth_limit = 0;
    std::uint64_t heap_limit = 0;
    std::uint64_t pattern_bytes = 0;
    std::uint64_t search_cost_per_byte = 0;
    bool caseless = false;
    std::vector<CompiledRegexLevel> ladder;
    std::uint64_t overall_match_limit = 0;
    /// Group name -> the numbers of the groups that bear it, ascending.
    std::map<std::string, std::vector<std::uint32_t>, std::less<>> group_names;
    bool whole_pattern_recursion = false;
    std::size_t capture_count = 0; ///< groups, not counting group 0
    std::shared_ptr<RegexMatchState> match_state;
};

/// Compiles the pattern. Cancellation and an exhausted iteration budget give
/// ResourceLimit(FunctionIterations); a pattern longer than max_text_bytes
/// ResourceLimit(TextBytes); a pattern PCRE2 refuses #VALUE!; an overflowing
/// charge for the group names #NUM!.
[[nodiscard]] std::expected<PreparedRegex, FormulaError> prepare_regex(const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view pattern, CaseMatching case_matching);

/// The search may stop once `max_matches` matches are held.
enum class MatchCount : std::uint8_t { Unlimited, Limited };

/// The matches in subject order, never overlapping. A subject longer than
/// max_text_bytes gives ResourceLimit(TextBytes), one that is not UTF-8 #VALUE!;
/// an exhausted budget, a limit of the engine or cancellation
/// ResourceLimit(FunctionIterations); an empty match of a pattern that recurses
/// into itself as a whole #VALUE!.
[[nodiscard]] std::expected<RegexMatches, FormulaError> regex_find_at(PreparedRegex& prepared,
    const EvaluationContext& context, const EvaluationFrame& frame, std::string_view subject, MatchCount limited,
    std::uint64_t max_matches);

enum class RetryAnchor : std::uint8_t { Plain, AnchoredRetry };

/// One attempt at byte offset `start`: the whole match's range when it matched
/// (its slots appended to `matches`), none when it did not.
[[nodiscard]] std::expected<std::optional<CaptureRange>, FormulaError> regex_captures_at(PreparedRegex& prepared,
    std::uint64_t iteration_limit, const EvaluationFrame& frame, RetryAnchor anchor, std::string_view subject,
    std::size_t start, RegexMatches& matches);

/// Compiles one rung for the given LIMIT_MATCH value.
[[nodiscard]] std::expected<CompiledRegexLevel, FormulaError> compile_regex(std::uint64_t iteration_limit,
    const EvaluationFrame& frame, const PreparedRegex& prepared, std::uint64_t match_limit);

} // namespace brindlex::calculation
