// An issue's detail keeps what an optional string would: absent and empty
// differ, the order is an optional string's, and copies share one text.
#include "brindlex/calculation/recalculation/calculation_issue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace brindlex::calculation {
namespace {

using Kind = CalculationIssueKind;

// The kind is the same on both sides, so every pair is decided by the detail alone, and
// std::optional<std::string> itself supplies the expected answers.
TEST(IssueDetail, KeepsAbsentEmptyAndTextApartAndOrdersAsAnOptionalString)
{
    // The entry starting with byte 0xC3 must sort after "b": std::string compares chars as
    // unsigned, while a signed compare would put it first.
    const std::vector<std::optional<std::string>> details = {
        std::nullopt, std::string(), std::string("a"), std::string("ab"), std::string("b"),
        std::string("\xC3\xA9"), std::string("max_array_cells")};
    for (const auto& left : details) {
        for (const auto& right : details) {
            const CalculationIssue a{Kind::ParseError, left};
            const CalculationIssue b{Kind::ParseError, right};
            SCOPED_TRACE(left.value_or("<absent>") + " / " + right.value_or("<absent>"));
            EXPECT_EQ(a == b, left == right);
            EXPECT_EQ(a < b, left < right);
            EXPECT_EQ(a.detail.text(), left);
        }
    }
    EXPECT_FALSE(IssueDetail().has_value());
    EXPECT_TRUE(IssueDetail("").has_value());
    EXPECT_EQ(IssueDetail("").value_or("x"), "");
    EXPECT_EQ(IssueDetail(std::nullopt).value_or("x"), "x");
    // The kind orders first.
    ASSERT_LT(Kind::ParseError, Kind::CircularReference);
    EXPECT_LT((CalculationIssue{Kind::ParseError, "z"}), (CalculationIssue{Kind::CircularReference, "a"}));
}

TEST(IssueDetail, CopiesShareTheTextAndOutliveTheOriginal)
{
    std::vector<CalculationIssue> issues;
    {
        CalculationIssue first{Kind::ResourceLimitExceeded, std::string(40, 'x')};
        issues.assign(1000, first);
        CalculationIssue moved = std::move(first);
        // The move hands the text over and leaves the source's detail absent, not merely empty.
        EXPECT_FALSE(first.detail.has_value());
        EXPECT_EQ(*moved.detail, std::string(40, 'x'));
        // moved takes a share again and then drops it, which must not free the text the vector's
        // issues still read.
        moved = issues.front();
        moved = CalculationIssue{Kind::ParseError, ""};
        EXPECT_EQ(moved.detail.text(), std::optional<std::string>(""));
    }
    // first and moved are out of scope here, so the 1000 copies keep the text alive on their own.
    EXPECT_TRUE(std::ranges::all_of(issues, [](const CalculationIssue& issue) {
        return *issue.detail == std::string(40, 'x');
    }));
    // An optional string held in place would not fit in 16 bytes in the common standard libraries.
    EXPECT_EQ(sizeof(CalculationIssue), 16u);
}

} // namespace
} // namespace brindlex::calculation
