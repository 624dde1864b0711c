// The parsed formula's shared storage under copies made and dropped on
// several threads at once. A count that lost an increment frees the storage
// under a holder (ASan: use after free or double free); one that lost a
// decrement never frees it (ASan: leak at exit).
#include "brindlex/calculation/syntax/expression.h"

#include "brindlex/calculation/formula/parser.h"

#include "calculation/support/expression_dump.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brindlex::calculation {
namespace {

using testing::dump_expression;

TEST(ParsedFormula, CopiesOnSeveralThreadsShareOneStorage)
{
    const std::string formula = "SUM(A1:B2,{1,2;3,4})+IF(C3>0,\"yes\",MAX(D4,E5))";
    auto parsed = parse_formula(formula, {});
    ASSERT_TRUE(parsed) << format_syntax_error(parsed.error());
    std::optional<ParsedFormula> original(std::move(*parsed));
    const std::string expected = dump_expression(original->expression());
    const ParsedFormula survivor = *original;

    constexpr std::size_t thread_count = 4;
    constexpr int rounds = 2000;
    std::latch start(thread_count + 1);
    std::vector<int> intact(thread_count, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t, mine = *original] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                std::vector<ParsedFormula> copies(8, mine);
                copies[1] = copies[0].moved_by(ReferenceOffset{round, 1, round % 2 == 0});
                copies[2] = std::move(copies[3]);
                const ParsedFormula& same = copies[4];
                copies[4] = same;
                ParsedFormula kept = std::move(copies.back());
                copies.pop_back();
                copies.push_back(kept);
            }
            // Every copy of this thread is gone; the tree must still be there.
            intact[t] = dump_expression(mine.expression()) == expected && mine.source() == formula;
        });
    }
    // Only the threads' copies and the survivor hold the storage from here.
    original.reset();
    start.arrive_and_wait();
    for (std::thread& thread : threads)
        thread.join();

    for (std::size_t t = 0; t < thread_count; ++t)
        EXPECT_TRUE(intact[t]) << "thread " << t;
    EXPECT_EQ(dump_expression(survivor.expression()), expected);
    EXPECT_EQ(survivor.source(), formula);
    EXPECT_TRUE(survivor.reference_offset().is_zero());
}

TEST(ParsedFormula, AnOffsetReadsBackWithItsWrapFlagAndLeavesTheTreeAlone)
{
    auto parsed = parse_formula("A1+B$2", {});
    ASSERT_TRUE(parsed);
    const std::string expected = dump_expression(parsed->expression());
    for (const ReferenceOffset offset : {ReferenceOffset{0, 0, true}, ReferenceOffset{-3, 7, false},
             ReferenceOffset{1048575, -16383, true}, ReferenceOffset{INT32_MIN, INT32_MAX, false}}) {
        const ParsedFormula moved = parsed->moved_by(offset);
        EXPECT_EQ(moved.reference_offset(), offset);
        EXPECT_EQ(dump_expression(moved.expression()), expected);
        ParsedFormula assigned = *parsed;
        assigned = moved;
        EXPECT_EQ(assigned.reference_offset(), offset);
        const ParsedFormula taken = std::move(assigned);
        EXPECT_EQ(taken.reference_offset(), offset);
        EXPECT_EQ(taken.source(), "A1+B$2");
    }
    EXPECT_EQ(parsed->reference_offset(), ReferenceOffset{});
}

} // namespace
} // namespace brindlex::calculation
