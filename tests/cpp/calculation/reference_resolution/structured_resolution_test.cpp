// Structured references resolved against tables: row bands, columns, this
// row and the position-free check.
#include "brindlex/calculation/reference_resolution/structured_resolution.h"

#include "brindlex/calculation/formula/structured_reference.h"
#include "brindlex/workbook/snapshot.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

using namespace brindlex::workbook;

// Table T at B2:D10 (columns Jan, Feb, Mar) on the first sheet, one header
// row and one totals row; table N at F2:F5 without a header row; table P at
// H2:I5 whose stored columns are "Name " and " Id"; table Q at K2:L5 whose
// second column is named with two blanks.
WorkbookModel workbook_with_tables(bool totals_shown)
{
    // Builds a table whose column ids count from 1 in the order of the names. The number of names
    // has to match the width of the range, and value() insists that the table and its name are
    // accepted.
    auto make = [](TableId id, const char* name, CellRange range, std::uint32_t headers, std::uint32_t totals,
                   std::vector<std::string> names) {
        std::vector<TableColumn> columns;
        for (std::uint32_t i = 0; i < names.size(); ++i)
            columns.push_back(TableColumn{i + 1, names[i], std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        return new_table(id, new_table_name(name).value(), new_table_name(name).value(), range, headers, totals,
                         std::move(columns))
            .value();
    };
    // Ranges are written as {row, column} pairs counted from 1. With one header and one totals
    // row, rows 2..10 leave 3..9 for the data.
    Table t = make(1, "T", CellRange{{2, 2}, {10, 4}}, 1, 1, {"Jan", "Feb", "Mar"});
    // Only the flag changes. The totals count stays 1, so row 10 remains outside the data even
    // when the totals are not shown.
    t.totals_row_shown = totals_shown;
    Table n = make(2, "N", CellRange{{2, 6}, {5, 6}}, 0, 0, {"Only"});
    Table p = make(3, "P", CellRange{{2, 8}, {5, 9}}, 1, 0, {"Name ", " Id"});
    Sheet first = new_sheet(1, new_sheet_name("Sheet1").value());
    Table q = make(4, "Q", CellRange{{2, 11}, {5, 12}}, 1, 0, {"Item", "  "});
    first.tables = {t, n, p, q};
    Sheet second = new_sheet(2, new_sheet_name("Sheet2").value());
    WorkbookParts parts;
    // The order here gives the sheet indexes used in positions: the sheet with the tables is 0 and
    // the empty one is 1.
    parts.sheets = {std::move(first), std::move(second)};
    return build_snapshot(std::move(parts)).value();
}

// Turns each outcome into text so that the cases can be plain tables of strings. The default
// position, row 20 and column 20 of the first sheet, lies in no table, so a reference without a
// table name fails there unless a test passes its own position. Only the first area is printed.
std::string resolve(const WorkbookModel& workbook, const char* text, FormulaPosition position = {0, 20, 20})
{
    auto reference = parse_structured_reference(text);
    if (!reference)
        return "unparsed";
    auto result = resolve_structured_reference(workbook, position, *reference);
    if (!result)
        return std::string(formula_error_text(result.error()));
    // The outer result carries an error, while an empty inner one means the reference is valid but
    // covers no cells, as with totals that are not shown.
    if (!*result)
        return "none";
    const ReferenceArea& area = (**result)[0];
    return "s" + std::to_string(area.sheet()) + " r" + std::to_string(area.first_row) + ".." +
        std::to_string(area.last_row) + " c" + std::to_string(area.first_column) + ".." +
        std::to_string(area.last_column);
}

TEST(StructuredResolution, RowBandsAndColumns)
{
    auto workbook = workbook_with_tables(true);
    // Adjacent bands join, so headers (row 2) and data (3..9) give 2..9, and a column span written
    // backwards is put in order. An unknown table is #NAME?, but an unknown column or a band the
    // table lacks is #REF!. N has no header row, so its data starts at row 2.
    const std::pair<const char*, const char*> cases[] = {
        {"T[#Headers]", "s0 r2..2 c2..4"},
        {"T[#Data]", "s0 r3..9 c2..4"},
        {"T[#Totals]", "s0 r10..10 c2..4"},
        {"T[#All]", "s0 r2..10 c2..4"},
        {"T[[#Headers],[#Data]]", "s0 r2..9 c2..4"},
        {"T[]", "s0 r3..9 c2..4"},
        {"T[Feb]", "s0 r3..9 c3..3"},
        {"t[feb]", "s0 r3..9 c3..3"},
        {"T[[Mar]:[Jan]]", "s0 r3..9 c2..4"},
        {"T[Nosuch]", "#REF!"},
        {"Nosuch[Col]", "#NAME?"},
        {"N[#Headers]", "#REF!"},
        {"N[#Data]", "s0 r2..5 c6..6"},
        {"[Jan]", "#VALUE!"},
        // The grammar trims the spaces inside brackets; the stored names keep theirs.
        {"P[Name ]", "s0 r3..5 c8..8"},
        {"P[[Name ]]", "s0 r3..5 c8..8"},
        {"P[[ Id]]", "s0 r3..5 c9..9"},
        {"P[[Name ]:[ Id]]", "s0 r3..5 c8..9"},
        {"P[Nam]", "#REF!"},
        {"Q[[  ]]", "s0 r3..5 c12..12"},
        {"Q[[ ]]", "#REF!"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(resolve(workbook, text), expected);
    }
    auto hidden_totals = workbook_with_tables(false);
    EXPECT_EQ(resolve(hidden_totals, "T[#Totals]"), "none");
    EXPECT_EQ(resolve(hidden_totals, "T[#Data]"), "s0 r3..9 c2..4");
}

TEST(StructuredResolution, ThisRowAndPositions)
{
    auto workbook = workbook_with_tables(true);
    // Without a table name and without an item, the column's data rows of the
    // table holding the position, as with the name; [@Jan] is this row.
    const std::pair<const char*, const char*> own_table[] = {
        {"[Jan]", "s0 r3..9 c2..2"},
        {"[[Feb]]", "s0 r3..9 c3..3"},
        {"[[Jan]:[Feb]]", "s0 r3..9 c2..3"},
        {"[@Jan]", "s0 r5..5 c2..2"},
        {"[[#This Row],[Jan]]", "s0 r5..5 c2..2"},
        {"[#Totals]", "s0 r10..10 c2..4"},
    };
    for (const auto& [text, expected] : own_table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(resolve(workbook, text, {0, 5, 3}), expected);
    }
    // Row 10 is the totals row of T: still inside the table, so the column resolves, but not a
    // data row, so this row doesn't.
    EXPECT_EQ(resolve(workbook, "[Jan]", {0, 10, 3}), "s0 r3..9 c2..2");
    EXPECT_EQ(resolve(workbook, "[@Jan]", {0, 10, 3}), "#VALUE!");
    // Column 9 lies in table P, yet the written name wins and only the row is taken from the
    // position.
    EXPECT_EQ(resolve(workbook, "T[@Jan]", {0, 5, 9}), "s0 r5..5 c2..2");
    EXPECT_EQ(resolve(workbook, "Q[[#This Row],[  ]]", {0, 4, 13}), "s0 r4..4 c12..12");
    // Row 2 is the header of T, and the next position has a data row number but is on another
    // sheet.
    EXPECT_EQ(resolve(workbook, "T[@Jan]", {0, 2, 9}), "#VALUE!");
    EXPECT_EQ(resolve(workbook, "T[@Jan]", {1, 5, 3}), "#VALUE!");
    // Row 0 doesn't exist and neither does sheet 7. Such a position is refused even for T[#Data],
    // which needs no position to resolve.
    EXPECT_EQ(resolve(workbook, "T[#Data]", {0, 0, 3}), "#REF!");
    EXPECT_EQ(resolve(workbook, "[Jan]", {7, 5, 3}), "#REF!");
}

TEST(StructuredResolution, PositionFreeCheck)
{
    auto workbook = workbook_with_tables(true);
    // Gives "ok" when no error is found. The text has to parse, since value() is taken unchecked.
    auto check = [&](const char* text) {
        auto error = structured_reference_error(workbook, parse_structured_reference(text).value());
        return error ? std::string(formula_error_text(*error)) : std::string("ok");
    };
    EXPECT_EQ(check("T[[Jan]:[Mar]]"), "ok");
    // Without a position there is no surrounding table to stand in for the missing name.
    EXPECT_EQ(check("[Jan]"), "#VALUE!");
    EXPECT_EQ(check("X[Jan]"), "#NAME?");
    EXPECT_EQ(check("T[[Jan]:[Nosuch]]"), "#REF!");
    EXPECT_EQ(check("N[#Headers]"), "#REF!");
    // Both ends of a sheet range are looked at, so a bracket in the second name alone is found
    // too.
    EXPECT_EQ(first_bracketed_sheet_name(SheetPrefix{"[Book1]Sheet1", std::nullopt, true}), "[Book1]Sheet1");
    EXPECT_EQ(first_bracketed_sheet_name(SheetPrefix{"A", "[b]C", false}), "[b]C");
    EXPECT_FALSE(first_bracketed_sheet_name(SheetPrefix{"A", "B", false}));
}

} // namespace
} // namespace brindlex::calculation
