/*
 * Checks the regex support code from pattern text to match ranges: splitting off leading (*...)
 * items, scanning for whole-pattern recursion and open comments, preparing under the calculation
 * limits, and searching. The first two need only strings; the others go through a fixture that
 * supplies the context, frame and counters. A prepared regex carries a ladder of match limits that
 * searches extend, so its state outlives a single search. Limits are derived when a pattern is
 * prepared, so a test has to change context.options.limits before it calls prepare().
 */
#include "calculation/eval/eval_fixture.h"

#include "brindlex/calculation/functions/support/regex_engine.h"

namespace brindlex::calculation::testing {
namespace {

TEST(RegexLeadingOptions, ConsumesLimitItemsAndKeepsTheRest)
{
    // An empty optional means the pattern set no such limit, which differs from a limit of 0 as in
    // (*LIMIT_HEAP=0).
    struct Row {
        std::string_view pattern;
        std::optional<std::uint32_t> match, depth, heap;
        std::string_view kept, body;
        NewlineConvention newline;
    };
    // When a limit is repeated the smallest value wins, whatever the order: 10 then 5 gives 5, and
    // 7 then 9 gives 7, with LIMIT_RECURSION and LIMIT_DEPTH setting the same limit. For newlines
    // the last item wins, so (*CR)(*ANY) gives Any. Nothing after the stopping item counts: the
    // (*CR) behind (*NOSUCH) leaves the newline at Lf. Limits must fit 32 bits, so 4294967295 is
    // taken and 4294967296 stays in the body.
    const Row rows[] = {
        {"(*LIMIT_MATCH=10)(*LIMIT_MATCH=5)abc", 5, {}, {}, "", "abc", NewlineConvention::Lf},
        {"(*UCP)(*CRLF)a#x", {}, {}, {}, "(*UCP)(*CRLF)", "a#x", NewlineConvention::Crlf},
        {"(*CR)(*ANY)(*UTF)a", {}, {}, {}, "(*CR)(*ANY)(*UTF)", "a", NewlineConvention::Any},
        {"(*LIMIT_RECURSION=7)(*LIMIT_DEPTH=9)(*LIMIT_HEAP=0)a", {}, 7, 0, "", "a", NewlineConvention::Lf},
        // The first item that is not recognised stops the scan; PCRE2 judges it.
        {"(*LIMIT_MATCH=x)a", {}, {}, {}, "", "(*LIMIT_MATCH=x)a", NewlineConvention::Lf},
        {"(*LIMIT_MATCH=4294967296)a", {}, {}, {}, "", "(*LIMIT_MATCH=4294967296)a", NewlineConvention::Lf},
        {"(*LIMIT_MATCH=4294967295)a", 4294967295u, {}, {}, "", "a", NewlineConvention::Lf},
        {"(*ucp)a", {}, {}, {}, "", "(*ucp)a", NewlineConvention::Lf},
        {"(*UCP)(*NOSUCH)(*CR)a", {}, {}, {}, "(*UCP)", "(*NOSUCH)(*CR)a", NewlineConvention::Lf},
        {"(*UCP", {}, {}, {}, "", "(*UCP", NewlineConvention::Lf},
    };
    for (const Row& row : rows) {
        RegexLeadingOptions options = regex_leading_options(row.pattern);
        EXPECT_EQ(options.match_limit, row.match) << row.pattern;
        EXPECT_EQ(options.depth_limit, row.depth) << row.pattern;
        EXPECT_EQ(options.heap_limit, row.heap) << row.pattern;
        EXPECT_EQ(options.kept_items, row.kept) << row.pattern;
        EXPECT_EQ(options.body, row.body) << row.pattern;
        EXPECT_EQ(options.newline, row.newline) << row.pattern;
    }
}

TEST(RegexPatternScan, FindsWholePatternRecursionAndTrailingComments)
{
    struct Row {
        std::string_view pattern;
        // Decides where a # comment ends in extended mode: "(?x)a#c\nb" closes its comment at \n
        // under Lf, but under Cr the comment runs on to the end of the pattern.
        NewlineConvention newline;
        bool recursion;
        bool trailing_comment;
    };
    // Recursion syntax counts only where it is live, not when escaped, quoted, or inside a class,
    // comment or verb name; (?1) calls a group, not the whole pattern. A # opens a comment only
    // while x is on, so the end of (?x:a), (?-x) and (?^) each turn it back into a literal. In
    // "(?xx)[ ]#]" the space is ignored, which makes the first ] a literal member and keeps #
    // inside the class.
    const Row rows[] = {
        {"(?R)?", NewlineConvention::Lf, true, false},
        {"(\\g<0>)?", NewlineConvention::Lf, true, false},
        {"\\g'00'", NewlineConvention::Lf, true, false},
        {"a(?0)?b", NewlineConvention::Lf, true, false},
        {"(?1)(a)", NewlineConvention::Lf, false, false},
        {"\\(?R)", NewlineConvention::Lf, false, false},
        {"[(?R)]", NewlineConvention::Lf, false, false},
        {"\\Q(?R)\\E", NewlineConvention::Lf, false, false},
        {"(?#(?R))a", NewlineConvention::Lf, false, false},
        {"(*MARK:(?R))a", NewlineConvention::Lf, false, false},
        {"(?x)a#comment", NewlineConvention::Lf, false, true},
        {"a#comment", NewlineConvention::Lf, false, false},
        {"(?x)a#c\nb", NewlineConvention::Lf, false, false},
        {"(?x)a#c\nb", NewlineConvention::Cr, false, true},
        {"(?x)a#c\rb", NewlineConvention::Crlf, false, true},
        {"(?x)a#c\r\nb", NewlineConvention::Crlf, false, false},
        {"(?x)a#c\xE2\x80\xA8" "b", NewlineConvention::Any, false, false},
        {"(?x:a)#c", NewlineConvention::Lf, false, false},
        {"(?x)(?-x)a#c", NewlineConvention::Lf, false, false},
        {"(?x)(?^)a#c", NewlineConvention::Lf, false, false},
        {"(?x)[#]", NewlineConvention::Lf, false, false},
        {"(?xx)[ ]#]", NewlineConvention::Lf, false, false},
        {"(?x)[[:alpha:]#]b", NewlineConvention::Lf, false, false},
        {"(?x)(?C'#')a", NewlineConvention::Lf, false, false},
        {"(?x)(?C{a}}#})a#c", NewlineConvention::Lf, false, true},
        {"(?x)a\\#c", NewlineConvention::Lf, false, false},
        // An unterminated class ends the scan.
        {"[a#(?R)", NewlineConvention::Lf, false, false},
    };
    for (const Row& row : rows) {
        RegexPatternScan scan = scan_regex_pattern(row.pattern, row.newline);
        EXPECT_EQ(scan.whole_pattern_recursion, row.recursion) << row.pattern;
        EXPECT_EQ(scan.ends_in_comment, row.trailing_comment) << row.pattern;
    }
}

class RegexEngineTest : public EvalTest {
protected:
    // Also renews the frame member that regex_find_at is given later, so prepare() has to run
    // before a search.
    std::expected<PreparedRegex, FormulaError> prepare(std::string_view pattern,
        CaseMatching case_matching = CaseMatching::Sensitive)
    {
        frame = frame_at(0, 1, 1);
        return prepare_regex(context, frame, pattern, case_matching);
    }

    EvaluationFrame frame;
};

TEST_F(RegexEngineTest, LimitsFollowTheIterationBudget)
{
    struct Row {
        std::uint64_t iterations;
        std::string_view pattern;
        std::uint64_t overall, depth, heap;
    };
    // The overall match limit is a quarter of the budget and the depth limit is the budget capped
    // at 65536. Items in the pattern can only lower these: LIMIT_MATCH=5 beats 1000 / 4 = 250,
    // while LIMIT_DEPTH=70000 leaves 65536 in place.
    const Row rows[] = {
        {1000000, "a", 250000, 65536, 8192},
        {100000000, "a", 25000000, 65536, 8192},
        {1000, "(*LIMIT_MATCH=10)(*LIMIT_MATCH=5)abc", 5, 1000, 8192},
        {1000000, "(*LIMIT_DEPTH=70000)(*LIMIT_HEAP=100)a", 250000, 65536, 100},
    };
    for (const Row& row : rows) {
        context.options.limits.max_function_iterations = row.iterations;
        auto prepared = prepare(row.pattern);
        ASSERT_TRUE(prepared) << row.pattern;
        EXPECT_EQ(prepared->overall_match_limit, row.overall) << row.pattern;
        EXPECT_EQ(prepared->depth_limit, row.depth) << row.pattern;
        EXPECT_EQ(prepared->heap_limit, row.heap) << row.pattern;
        // Preparing compiles just the first rung, with a match limit of 8 or the overall limit if
        // that is smaller, as 5 is in the third row.
        ASSERT_EQ(prepared->ladder.size(), 1u);
        EXPECT_EQ(prepared->ladder[0].match_limit, std::min<std::uint64_t>(row.overall, 8));
    }
    // With a budget of 100 the overall limit is 25 and the depth limit 100;
    // preparing a one-byte pattern costs 2 + 2 + 1 of it.
    context.options.limits.max_function_iterations = 100;
    auto small = prepare("a");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->overall_match_limit, 25u);
    EXPECT_EQ(small->depth_limit, 100u);
    // The count covers this prepare() alone, although the loop above prepared four patterns.
    EXPECT_EQ(counters.function_iterations, 5u);
}

TEST_F(RegexEngineTest, PatternBoundsAndFaults)
{
    context.options.limits.max_text_bytes = 4;
    EXPECT_TRUE(prepare("abcd"));
    EXPECT_EQ(prepare("abcde").error(), resource_limit_error(LimitKind::TextBytes));
    // Raised again so that the next refusals come from the pattern itself: "(" does not compile
    // and \C is not accepted.
    context.options.limits.max_text_bytes = 32767;
    EXPECT_EQ(prepare("(").error(), FormulaError::Value);
    EXPECT_EQ(prepare("a\\Cb").error(), FormulaError::Value);
    // Compiling costs twice the pattern bytes: a budget below that refuses.
    context.options.limits.max_function_iterations = 5;
    EXPECT_EQ(prepare("abcdef").error(), resource_limit_error(LimitKind::FunctionIterations));
    // A cancelled call reports the same error as a spent budget, so the budget is restored first
    // to leave cancellation as the only cause.
    context.options.limits.max_function_iterations = 1000000;
    cancel = true;
    EXPECT_EQ(prepare("a").error(), resource_limit_error(LimitKind::FunctionIterations));
}

TEST_F(RegexEngineTest, SearchCostAndGroupNames)
{
    // Only a case-sensitive literal searches without a per-byte charge. A metacharacter or case
    // folding costs 3, and (*UCP) raises even a literal to 9.
    EXPECT_EQ(prepare("abc")->search_cost_per_byte, 0u);
    EXPECT_EQ(prepare("a.c")->search_cost_per_byte, 3u);
    EXPECT_EQ(prepare("abc", CaseMatching::Insensitive)->search_cost_per_byte, 3u);
    EXPECT_EQ(prepare("(*UCP)abc")->search_cost_per_byte, 9u);

    // (?J) permits duplicate names, so three groups share two names and "b" maps to groups 1 and 3
    // in ascending order. The whole match is not included in capture_count.
    auto named = prepare("(?J)(?<b>x)(?<a>y)(?<b>z)");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->capture_count, 3u);
    ASSERT_EQ(named->group_names.size(), 2u);
    EXPECT_EQ(named->group_names.at("a"), std::vector<std::uint32_t>{2});
    EXPECT_EQ(named->group_names.at("b"), (std::vector<std::uint32_t>{1, 3}));
}

// Ranges are byte offsets with an exclusive end, so an empty match has equal ends.
std::vector<std::pair<std::size_t, std::size_t>> whole_ranges(const RegexMatches& matches)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t match = 0; match < matches.size(); ++match)
        ranges.emplace_back(matches.whole(match).start, matches.whole(match).end);
    return ranges;
}

TEST_F(RegexEngineTest, EmptyMatchRetryAndLimitedSearch)
{
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    // Prepares the pattern afresh on each call, so no case inherits a grown ladder. The value of
    // most matters only with MatchCount::Limited; the defaults return every match despite the 0.
    auto find = [&](std::string_view pattern, std::string_view subject, MatchCount limited = MatchCount::Unlimited,
                    std::uint64_t most = 0) -> std::expected<Ranges, FormulaError> {
        auto prepared = BX_TRY(prepare(pattern));
        auto matches = BX_TRY(regex_find_at(prepared, context, frame, subject, limited, most));
        return whole_ranges(matches);
    };
    // At 0 the "b" allows only an empty match, the run of "a" gives {1,4}, and the end of the
    // subject gives one more empty match. Empty matches count towards a limit, as the next two
    // lines show.
    EXPECT_EQ(find("a*", "baaa"), (Ranges{{0, 0}, {1, 4}, {4, 4}}));
    EXPECT_EQ(find("a*", "baaa", MatchCount::Limited, 1), (Ranges{{0, 0}}));
    EXPECT_EQ(find("a*", "baaa", MatchCount::Limited, 2), (Ranges{{0, 0}, {1, 4}}));
    // The step after an empty match is one whole character.
    EXPECT_EQ(find("", "é"), (Ranges{{0, 0}, {2, 2}}));
    // The retry takes a non-empty match at the same place.
    EXPECT_EQ(find("a??", "aa"), (Ranges{{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}));
    // This pattern can recurse without consuming anything and is refused with #VALUE!; the next
    // one consumes an "a" before each recursion and is allowed.
    EXPECT_EQ(find("(?R)?", "x").error(), FormulaError::Value);
    EXPECT_EQ(find("a(?R)?b", "aabb"), (Ranges{{0, 4}}));
    // The engine trusts the subject's encoding, so a malformed one is refused.
    EXPECT_EQ(find("a", "a\xFF").error(), FormulaError::Value);
    context.options.limits.max_text_bytes = 3;
    EXPECT_EQ(find("a", "aaaa").error(), resource_limit_error(LimitKind::TextBytes));
}

TEST_F(RegexEngineTest, MatchLimitLadderGrowsFourfoldUpToTheOverallLimit)
{
    auto prepared = prepare("(a+)+$");
    ASSERT_TRUE(prepared);
    // The nested repeats can split 40 letters in a vast number of ways and the final "b" defeats
    // each of them, so the search exhausts every rung.
    const std::string subject = std::string(40, 'a') + "b";
    auto matches = regex_find_at(*prepared, context, frame, subject, MatchCount::Unlimited, 0);
    ASSERT_FALSE(matches);
    EXPECT_EQ(matches.error(), resource_limit_error(LimitKind::FunctionIterations));
    std::vector<std::uint64_t> rungs;
    for (const CompiledRegexLevel& level : prepared->ladder)
        rungs.push_back(level.match_limit);
    // Each rung is four times the one before, and the last is cut to the overall limit because
    // 131072 * 4 = 524288 exceeds 250000. The rungs add up to 424760, which lies between the two
    // bounds below.
    EXPECT_EQ(rungs, (std::vector<std::uint64_t>{8, 32, 128, 512, 2048, 8192, 32768, 131072, 250000}));
    // The climb was paid from the budget and stayed within it.
    EXPECT_GT(counters.function_iterations, 250000u);
    EXPECT_LE(counters.function_iterations, 1000000u);

    // A match that needs a few rungs succeeds, and the ladder serves later subjects.
    auto easy = prepare("(a|b)*c");
    ASSERT_TRUE(easy);
    const std::string long_subject = std::string(200, 'a') + "c";
    auto found = regex_find_at(*easy, context, frame, long_subject, MatchCount::Limited, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(whole_ranges(*found), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 201}}));
    // The rungs belong to the prepared regex, so repeating the search must reuse them and leave
    // the ladder's size unchanged.
    const std::size_t rungs_after_first = easy->ladder.size();
    EXPECT_GT(rungs_after_first, 1u);
    ASSERT_TRUE(regex_find_at(*easy, context, frame, long_subject, MatchCount::Limited, 1));
    EXPECT_EQ(easy->ladder.size(), rungs_after_first);

    // A small budget stops the same search early.
    context.options.limits.max_function_iterations = 2000;
    // Prepared anew because the earlier object keeps the limits of the old budget; here the
    // overall limit is 2000 / 4 = 500.
    auto starved = prepare("(a+)+$");
    ASSERT_TRUE(starved);
    EXPECT_EQ(starved->overall_match_limit, 500u);
    EXPECT_EQ(regex_find_at(*starved, context, frame, subject, MatchCount::Unlimited, 0).error(),
        resource_limit_error(LimitKind::FunctionIterations));
}

} // namespace
} // namespace brindlex::calculation::testing
