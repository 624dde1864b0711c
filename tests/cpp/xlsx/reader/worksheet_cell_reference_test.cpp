/*
 * Checks how A1-style text becomes row and column numbers counted from 1, through a strict cell
 * parser, a lenient one and a range parser. A strict refusal carries a code, the offending text
 * and the part name, while the lenient parser just answers with an empty optional. The range
 * parser reports a bad corner under its own code and keeps the cell error as its source. Addresses
 * are written row first, so {3, 27} is AA3.
 */
#include "brindlex/xlsx/reader/detail/worksheet_cell_reference.h"

#include "xlsx/reader/reader_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace brindlex::xlsx {
namespace {

using testing::worksheet_context;

TEST(WorksheetCellReference, StrictCellReferences)
{
    EXPECT_EQ(parse_cell_reference("a1", worksheet_context()), (workbook::CellAddress{1, 1}));
    EXPECT_EQ(parse_cell_reference("XFD1048576", worksheet_context()), (workbook::CellAddress{1048576, 16384}));
    // Letters count in base 26 with A as 1, so AA is 1 * 26 + 1 = 27.
    EXPECT_EQ(parse_cell_reference("AA10", worksheet_context()), (workbook::CellAddress{10, 27}));
    // XFE1 is one column past 16384 and A1048577 one row past the last. A01 is refused here
    // although the lenient parser takes it.
    for (std::string_view text : {"XFE1", "A1048577", "A01", "A0", "$A$1", "1A", "A", " A1", "", "A1 ", "AAAAAAAAA1"}) {
        auto refused = parse_cell_reference(text, worksheet_context());
        ASSERT_FALSE(refused.has_value()) << text;
        EXPECT_EQ(refused.error().code_text(), "xlsx.invalid_cell_reference");
        EXPECT_EQ(refused.error().detail, std::string(text));
        EXPECT_EQ(refused.error().source_id, "xl/worksheets/sheet1.xml");
    }
    // The row digits do not fit the integer conversion, and the error must keep that Int cause as
    // its source.
    auto overflow = parse_cell_reference("A99999999999", worksheet_context());
    ASSERT_FALSE(overflow.has_value());
    ASSERT_NE(overflow.error().source(), nullptr);
    EXPECT_EQ(overflow.error().source()->kind, ReadErrorCauseKind::Int);
    EXPECT_EQ(workbook::a1_text({1048576, 16384}), "XFD1048576");
    EXPECT_EQ(workbook::a1_text({3, 27}), "AA3");
}

// The corners of merged ranges and table refs: leading zeros pass, nothing
// else outside letters then digits does.
TEST(WorksheetCellReference, LenientCellAddresses)
{
    const std::pair<std::string_view, std::optional<workbook::CellAddress>> cases[] = {
        {"A1", workbook::CellAddress{1, 1}},
        {"b2", workbook::CellAddress{2, 2}},
        {"XFD1048576", workbook::CellAddress{1048576, 16384}},
        {"A01", workbook::CellAddress{1, 1}},
        {"A0001048576", workbook::CellAddress{1048576, 1}},
        {"XFE1", std::nullopt},
        {"A1048577", std::nullopt},
        {"A99999999999", std::nullopt},
        {"A0", std::nullopt},
        {"A", std::nullopt},
        {"1", std::nullopt},
        {"", std::nullopt},
        {"$A$1", std::nullopt},
        {"A1 ", std::nullopt},
        {"A1B", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_lenient_cell_address(text), expected) << text;
}

TEST(WorksheetCellReference, RangeReferences)
{
    // A lone cell reads as a range that starts and ends on it.
    auto one = parse_range_reference("B2", worksheet_context());
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, (workbook::CellRange{{2, 2}, {2, 2}}));
    EXPECT_EQ(parse_range_reference("A1:C3", worksheet_context())->end, (workbook::CellAddress{3, 3}));
    // Corners in the wrong order are refused, not swapped.
    auto reversed = parse_range_reference("B2:A1", worksheet_context());
    ASSERT_FALSE(reversed.has_value());
    EXPECT_EQ(reversed.error().code_text(), "xlsx.invalid_formula_metadata");
    EXPECT_EQ(reversed.error().source()->code, "validation.range_start_after_end");
    auto three = parse_range_reference("A1:B2:C3", worksheet_context());
    ASSERT_FALSE(three.has_value());
    EXPECT_EQ(three.error().detail, "A1:B2:C3");
    // An empty side fails as a cell reference. The range error then has no detail, and the full
    // cell error is reached through source()->nested.
    for (std::string_view text : {":A1", "A1:"}) {
        auto refused = parse_range_reference(text, worksheet_context());
        ASSERT_FALSE(refused.has_value()) << text;
        EXPECT_EQ(refused.error().code_text(), "xlsx.invalid_formula_metadata");
        EXPECT_FALSE(refused.error().detail.has_value());
        EXPECT_EQ(refused.error().source()->code, "xlsx.invalid_cell_reference");
        ASSERT_NE(refused.error().source()->nested, nullptr);
        EXPECT_EQ(refused.error().source()->nested->code_text(), "xlsx.invalid_cell_reference");
    }
}

} // namespace
} // namespace brindlex::xlsx
