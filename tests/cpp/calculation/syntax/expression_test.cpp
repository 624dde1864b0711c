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
                copies[1] = copies[0].moved_by(ReferenceOffset{round, 1, false});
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

} // namespace
} // namespace brindlex::calculation
