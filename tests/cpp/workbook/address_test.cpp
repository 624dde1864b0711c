/*
 * Pins down how A1 text becomes row and column numbers and back, and how ranges are built and
 * compared. Tables of inputs run through the parsers, with rows limited to 1048576 and columns to
 * 16384 (XFD). Refusals are compared by exact code and message, so rewording an error in the model
 * breaks these tests. The last test covers the separate question of whether a text has the shape
 * of an R1C1 reference.
 */
#include "brindlex/workbook/address.h"

#include "support/validation_error.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex::workbook;

// Letters count in base 26 without a zero, so AA is 26 + 1 = 27 and XFD is 24*676 + 6*26 + 4 =
// 16384. Case and leading zeros of the row make no difference.
TEST(Address, ParsesA1Text)
{
    struct Case {
        const char* text;
        std::uint32_t row;
        std::uint32_t column;
    };
    const Case cases[] = {
        {"A1", 1, 1}, {"a1", 1, 1}, {"XFD1048576", 1048576, 16384}, {"A0001", 1, 1}, {"xfd1", 1, 16384},
        {"AA10", 10, 27}, {"Z1048576", 1048576, 26},
    };
    for (const Case& entry : cases) {
        auto address = parse_a1_address(entry.text);
        ASSERT_TRUE(address.has_value()) << entry.text;
        EXPECT_EQ(address->row, entry.row) << entry.text;
        EXPECT_EQ(address->column, entry.column) << entry.text;
    }
}

TEST(Address, RefusesWithCodes)
{
    struct Case {
        const char* text;
        const char* code;
        const char* message;
    };
    const char* invalid = "validation.cell_address_invalid";
    const char* invalid_message = "cell address is not valid A1 notation";
    // XFE0 breaks both limits and shows that the column is reported first. Overlong input reports
    // the first running value past the limit: AAA is 703, so a fourth A gives 703*26 + 1 = 18279,
    // and a row of nines stops at 9999999.
    const Case cases[] = {
        {"XFE1", "validation.column_out_of_range", "column is outside the supported Excel range: 16385"},
        {"A1048577", "validation.row_out_of_range", "row is outside the supported Excel range: 1048577"},
        {"A0", "validation.row_out_of_range", "row is outside the supported Excel range: 0"},
        {"XFE0", "validation.column_out_of_range", "column is outside the supported Excel range: 16385"},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1", "validation.column_out_of_range",
         "column is outside the supported Excel range: 18279"},
        {"A99999999999999999999", "validation.row_out_of_range", "row is outside the supported Excel range: 9999999"},
        {"", invalid, invalid_message},
        {"1", invalid, invalid_message},
        {"A", invalid, invalid_message},
        {"1A", invalid, invalid_message},
        {"$A$1", invalid, invalid_message},
        {"A$1", invalid, invalid_message},
        {" A1", invalid, invalid_message},
        {"A1 ", invalid, invalid_message},
        {"A-1", invalid, invalid_message},
        {"A1B", invalid, invalid_message},
        {"\xC3\x89" "1", invalid, invalid_message},
    };
    for (const Case& entry : cases) {
        // The macro's own messages do not name the input, so the trace does.
        SCOPED_TRACE(entry.text);
        EXPECT_VALIDATION_ERROR(parse_a1_address(entry.text), entry.code, entry.message);
    }
}

TEST(Address, ColumnLettersBothWays)
{
    struct Case {
        const char* text;
        std::size_t length;
        std::uint32_t column;
    };
    // Length counts all the leading letters even after the column value has stopped growing: ZZZZ9
    // has length 4, but its value stays at 18278, that of ZZZ.
    const Case cases[] = {
        {"A", 1, 1},      {"xfd1", 3, 16384}, {"Xfd", 3, 16384}, {"AA$", 2, 27}, {"1A", 0, 0}, {"", 0, 0},
        {"XFE", 3, 16385}, // the first running value past the bound is kept
        {"ZZZZ9", 4, 18278}, {"AAAAAAAAAAAAAAAAAAAAAA", 22, 18279},
    };
    for (const Case& entry : cases) {
        ColumnLetters letters = parse_column_letters(entry.text);
        EXPECT_EQ(letters.length, entry.length) << entry.text;
        EXPECT_EQ(letters.column, entry.column) << entry.text;
    }
    EXPECT_EQ(column_letters(1), "A");
    EXPECT_EQ(column_letters(27), "AA");
    EXPECT_EQ(column_letters(16384), "XFD");
    EXPECT_EQ(column_letters(0), "");
}

TEST(Address, RangesOrderAndContain)
{
    EXPECT_VALIDATION_ERROR(new_cell_range({5, 2}, {4, 3}), "validation.range_start_after_end",
                            "range start must not be after range end");
    // The start is refused although its row comes first: each axis must be in order by itself.
    EXPECT_FALSE(new_cell_range({1, 3}, {2, 2}).has_value());
    auto single = new_cell_range({2, 2}, {2, 2});
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->width(), 1u);
    // Addresses sort by row before column, so column 5 of row 1 precedes column 1 of row 2.
    EXPECT_LT((CellAddress{1, 5}), (CellAddress{2, 1}));
    EXPECT_LT((CellAddress{2, 1}), (CellAddress{2, 2}));
    CellRange table{{1, 1}, {10, 3}};
    EXPECT_TRUE(table.contains(CellAddress{10, 3}));
    EXPECT_FALSE(table.contains(CellAddress{11, 3}));
    EXPECT_FALSE(table.contains(CellRange{{1, 1}, {10, 4}}));
}

// Either part may stand alone and its number may be missing, but R must come before C and nothing
// may follow.
TEST(Address, ReadsAsR1C1Reference)
{
    for (std::string_view text : {"R", "C", "r1", "C16384", "RC", "R2C", "rc3", "R1C1", "r10c20"})
        EXPECT_TRUE(reads_as_r1c1_reference(text)) << text;
    for (std::string_view text : {"", "CR", "R1C1X", "R-1", "RR", "A1", "R1 ", "RC1C", "X"})
        EXPECT_FALSE(reads_as_r1c1_reference(text)) << text;
}

} // namespace
