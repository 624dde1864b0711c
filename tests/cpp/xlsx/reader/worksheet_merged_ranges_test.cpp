/*
 * Checks how the merge declarations of a worksheet become a list of ranges that do not overlap.
 * Each declaration goes through read_merge_cell, which either adds a candidate or drops it with a
 * warning, and add_merged_range then settles the overlaps among the candidates. The order matters,
 * since overlaps can only be judged once the declarations are all in. The settle helper runs both
 * steps and returns plain strings, while the limit test calls read_merge_cell directly, because
 * that is where the count stops the read.
 */
#include "brindlex/xlsx/reader/detail/worksheet_merged_ranges.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

struct Settled {
    std::vector<std::string> kept;
    std::vector<std::string> warnings;
};

std::string a1_range(const workbook::CellRange& range)
{
    auto corner = [](workbook::CellAddress address) {
        std::string letters;
        // Column letters have no zero digit, so one is taken off before each division: column 28
        // gives B and leaves 27 / 26 = 1, which gives A, so the result is AB.
        for (std::uint32_t column = address.column; column > 0; column = (column - 1) / 26)
            letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
        return letters + std::to_string(address.row);
    };
    return corner(range.start) + ":" + corner(range.end);
}

Settled settle(std::initializer_list<std::optional<std::string_view>> refs)
{
    PartReadContext context{"xl/worksheets/sheet1.xml", 0, ReadLimits{}, XlsxReadErrorCode::InvalidWorksheet};
    std::vector<workbook::CellRange> candidates;
    std::vector<workbook::Diagnostic> warnings;
    std::uint64_t count = 0;
    // Even an invalid declaration must return success here; the limit on their number is what
    // makes read_merge_cell fail.
    for (const auto& ref : refs)
        EXPECT_TRUE(read_merge_cell(ref, candidates, count, 4, warnings, context));
    auto kept = add_merged_range(candidates, 4, warnings, context);
    Settled settled;
    for (const auto& range : kept)
        settled.kept.push_back(a1_range(range));
    for (const auto& warning : warnings) {
        settled.warnings.push_back(warning.code.text() + " | " + warning.message);
        EXPECT_EQ(warning.location.sheet_id, 4U);
        EXPECT_EQ(warning.location.source_id.text(), "xl/worksheets/sheet1.xml");
    }
    return settled;
}

TEST(MergedRanges, OverlapsAreDroppedInSortedOrder)
{
    Settled first = settle({"A1:B2", "B2:C3"});
    EXPECT_EQ(first.kept, (std::vector<std::string>{"A1:B2"}));
    EXPECT_EQ(first.warnings, (std::vector<std::string>{
                                  "xlsx.merged_range.overlap | merged range overlaps an earlier merged range and was "
                                  "dropped: B2:C3"}));
    // C3:D4 comes first in the list but A1:C3 sorts before it, so the later declaration wins the
    // shared cell C3.
    Settled sorted = settle({"C3:D4", "A1:C3"});
    EXPECT_EQ(sorted.kept, (std::vector<std::string>{"A1:C3"}));
    Settled touching = settle({"A1:B2", "C1:D2", "A3:A5", "A6:B6", "a01:a02"});
    EXPECT_EQ(touching.kept.size(), 4U);
    EXPECT_EQ(touching.warnings.size(), 1U) << "a01:a02 reads as A1:A2, inside A1:B2";
    Settled identical = settle({"E5:F6", "E5:F6"});
    EXPECT_EQ(identical.kept.size(), 1U);
}

TEST(MergedRanges, InvalidAndSingleCellDeclarations)
{
    // Of these eight declarations, the two single-cell forms get their own warning code. The
    // others, absolute references included, count as invalid, and a missing ref differs from an
    // empty one in its message.
    Settled settled = settle({std::nullopt, "A1", "A1:A1", "B2:A1", "A1:B2:C3", "A1:", "", "$A$1:$B$2"});
    EXPECT_TRUE(settled.kept.empty());
    EXPECT_EQ(settled.warnings,
              (std::vector<std::string>{
                  "xlsx.merged_range.invalid | merged range declaration is invalid and was dropped: missing ref "
                  "attribute",
                  "xlsx.merged_range.single_cell | single-cell merged range carries no merge semantics and was "
                  "dropped: A1",
                  "xlsx.merged_range.single_cell | single-cell merged range carries no merge semantics and was "
                  "dropped: A1:A1",
                  "xlsx.merged_range.invalid | merged range declaration is invalid and was dropped: B2:A1",
                  "xlsx.merged_range.invalid | merged range declaration is invalid and was dropped: A1:B2:C3",
                  "xlsx.merged_range.invalid | merged range declaration is invalid and was dropped: A1:",
                  "xlsx.merged_range.invalid | merged range declaration is invalid and was dropped: ",
                  "xlsx.merged_range.invalid | merged range declaration is invalid and was dropped: $A$1:$B$2",
              }));
}

TEST(MergedRanges, CountIsAWorkbookLimitEvenForInvalidDeclarations)
{
    ReadLimits limits;
    limits.max_merged_ranges = 2;
    PartReadContext context{"xl/worksheets/sheet1.xml", 0, limits, XlsxReadErrorCode::InvalidWorksheet};
    std::vector<workbook::CellRange> candidates;
    std::vector<workbook::Diagnostic> warnings;
    std::uint64_t count = 0;
    EXPECT_TRUE(read_merge_cell("A1:B2", candidates, count, 1, warnings, context));
    EXPECT_TRUE(read_merge_cell("bad", candidates, count, 1, warnings, context));
    // With a limit of 2, the valid range and the first bad one use it up, so the third declaration
    // fails although it would not have become a range.
    auto third = read_merge_cell("bad", candidates, count, 1, warnings, context);
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().code_text(), "xlsx.too_many_merged_ranges");
}

} // namespace
} // namespace brindlex::xlsx
