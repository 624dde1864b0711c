/*
 * Checks the index that finds tables by display name, ID, column and cell across the sheets of a
 * workbook. Building it also enforces rules that one table cannot check alone, such as overlaps
 * and names shared between sheets. The helpers make valid tables and sheets, the first test breaks
 * one rule per case, and the later ones query the result, inspect its range tree and check the
 * sort order of tables.
 */
#include "brindlex/workbook/table_index.h"

#include "support/rich_workbook.h"
#include "support/validation_error.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex::workbook;
using brindlex::testing::a1_range;

// Builds a table with one header row and no totals row, with column IDs counting from 1. Names
// that are not given are filled in: a width of 3 with only {"Id"} yields Id, Column2 and Column3.
Table indexed_table(TableId id, const char* name, const char* display, CellRange where,
                    std::vector<std::string> column_names = {})
{
    std::vector<TableColumn> columns;
    for (std::uint32_t index = 0; index < where.width(); ++index) {
        std::string column_name = index < column_names.size() ? column_names[index] : "Column" + std::to_string(index + 1);
        columns.push_back(TableColumn{index + 1, column_name, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    }
    return new_table(id, new_table_name(name).value(), new_table_name(display).value(), where, 1, 0, std::move(columns)).value();
}

// Assigns the tables without any check, so a sheet that breaks the rules can reach
// build_table_index.
Sheet sheet_with(SheetId id, std::vector<Table> tables)
{
    Sheet sheet = new_sheet(id, new_sheet_name("Sheet" + std::to_string(id)).value());
    sheet.tables = std::move(tables);
    return sheet;
}

TEST(TableIndex, WorkbookRules)
{
    struct Case {
        const char* label;
        std::vector<Sheet> sheets;
        std::set<NameKey> defined_names;
        const char* code;
        const char* message;
    };
    std::vector<Case> cases;
    // The ranges share just cell B5. Table 2 comes first in the sheet, yet the message lists 1 and
    // 2, so the order of the input does not decide the wording.
    cases.push_back({"overlap", {sheet_with(1, {indexed_table(2, "B", "B", a1_range("B5", "C9")), indexed_table(1, "A", "A", a1_range("A1", "B5"))})},
                     {}, "validation.overlapping_tables", "worksheet contains overlapping table ranges: sheet 1, tables 1 and 2"});
    // Columns B and C, and rows 5 and 6 in the next case, touch without sharing a cell, which is
    // allowed.
    cases.push_back({"side by side", {sheet_with(1, {indexed_table(1, "A", "A", a1_range("A1", "B5")), indexed_table(2, "B", "B", a1_range("C1", "D5"))})},
                     {}, nullptr, ""});
    cases.push_back({"stacked", {sheet_with(1, {indexed_table(1, "A", "A", a1_range("A1", "B5")), indexed_table(2, "B", "B", a1_range("A6", "B9"))})},
                     {}, nullptr, ""});
    // Display names must be unique over the whole workbook, whereas the two cases after this show
    // that programmatic names need only be unique within a sheet.
    cases.push_back({"display case", {sheet_with(1, {indexed_table(1, "A", "Sales", a1_range("A1", "B5"))}), sheet_with(2, {indexed_table(2, "B", "SALES", a1_range("A1", "B5"))})},
                     {}, "validation.duplicate_table_display_name", "workbook contains a duplicate case-insensitive table display name: SALES"});
    cases.push_back({"programmatic on two sheets", {sheet_with(1, {indexed_table(1, "Same", "A", a1_range("A1", "B5"))}), sheet_with(2, {indexed_table(2, "same", "B", a1_range("A1", "B5"))})},
                     {}, nullptr, ""});
    cases.push_back({"programmatic on one sheet", {sheet_with(1, {indexed_table(1, "Same", "A", a1_range("A1", "B5")), indexed_table(2, "SAME", "B", a1_range("D1", "E5"))})},
                     {}, "validation.duplicate_table_programmatic_name", "worksheet contains a duplicate case-insensitive programmatic table name: SAME"});
    cases.push_back({"defined name", {sheet_with(1, {indexed_table(1, "A", "Rates", a1_range("A1", "B5"))})},
                     {name_key("rates")}, "validation.table_display_name_conflicts_with_defined_name", "table display name conflicts with a workbook defined name: Rates"});
    // Ranges may repeat on different sheets, but table IDs may not.
    cases.push_back({"id on two sheets", {sheet_with(1, {indexed_table(4, "A", "A", a1_range("A1", "B5"))}), sheet_with(2, {indexed_table(4, "B", "B", a1_range("A1", "B5"))})},
                     {}, "validation.duplicate_table_id", "workbook contains a duplicate table ID: 4"});
    // The constructor refuses this too; the index checks tables edited after construction.
    Table renamed = indexed_table(1, "A", "A", a1_range("A1", "B5"), {"Qty", "Other"});
    // Writing to the field bypasses new_table, which is how a duplicate can arise in a table that
    // was valid when built.
    renamed.columns[1].name = "QTY";
    cases.push_back({"column names", {sheet_with(1, {renamed})},
                     {}, "validation.duplicate_table_column_name", "table contains a duplicate case-insensitive column name: QTY"});
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.label);
        auto index = build_table_index(entry.sheets, entry.defined_names);
        // A null code marks a case that must be accepted.
        if (!entry.code)
            EXPECT_TRUE(index.has_value());
        else
            EXPECT_VALIDATION_ERROR(index, entry.code, entry.message);
    }
}

TEST(TableIndex, Lookups)
{
    std::vector<Sheet> sheets;
    // Sheet 3 has no tables and takes position 0, so sheet ID 7 sits at position 1. This keeps IDs
    // and positions from being mistaken for each other in the expected locations.
    sheets.push_back(sheet_with(3, {}));
    sheets.push_back(sheet_with(7, {indexed_table(5, "tbl_prog", "Orders", a1_range("B2", "D10"), {"Id", "Amount", "Due"}),
                                    indexed_table(9, "Second", "Second", a1_range("F20", "F30"))}));
    auto index = build_table_index(sheets, {}).value();

    EXPECT_EQ(table_by_name(index, "ORDERS"), (TableLocation{1, 0}));
    // The table exists, but its programmatic name is not a key for this lookup; only the display
    // name is.
    EXPECT_EQ(table_by_name(index, "tbl_prog"), std::nullopt);
    auto column = table_column_position(index, 5, "amount");
    ASSERT_TRUE(column);
    EXPECT_EQ(column->first, (TableLocation{1, 0}));
    // The position is zero-based: "Amount" is the second column.
    EXPECT_EQ(column->second, 1u);
    EXPECT_EQ(table_column_position(index, 5, "Missing"), std::nullopt);
    EXPECT_EQ(table_column_position(index, 6, "Id"), std::nullopt);
    // Keyed by table ID and column ID. Column ID 3 of table 5 is "Due", at position 2 of table 0
    // on sheet 1.
    EXPECT_EQ(index.columns.at({5, 3}), (TableColumnLocation{1, 0, 2}));
    EXPECT_EQ(index.ids.at(9), (TableLocation{1, 1}));

    struct Probe {
        const char* cell;
        std::optional<TableLocation> expected;
    };
    // Range ends are inclusive: B2 and D10 hit the first table, while the cells one step right,
    // below, left and above miss it.
    const Probe probes[] = {
        {"B2", TableLocation{1, 0}}, {"D2", TableLocation{1, 0}}, {"C10", TableLocation{1, 0}}, {"D10", TableLocation{1, 0}},
        {"E10", std::nullopt},       {"D11", std::nullopt},       {"A2", std::nullopt},        {"B1", std::nullopt},
        {"F20", TableLocation{1, 1}}, {"F30", TableLocation{1, 1}}, {"F31", std::nullopt},
    };
    for (const Probe& probe : probes) {
        auto address = parse_a1_address(probe.cell).value();
        EXPECT_EQ(table_at_cell(index, 7, address.row, address.column), probe.expected) << probe.cell;
    }
    // Row 2, column 2 is B2, which is covered on sheet 7. It must miss on sheet 3, which has no
    // tables, and on 99, which does not exist.
    EXPECT_EQ(table_at_cell(index, 3, 2, 2), std::nullopt);
    EXPECT_EQ(table_at_cell(index, 99, 2, 2), std::nullopt);
    EXPECT_FALSE(index.sheet_ranges.contains(3));
}

TEST(TableIndex, RangeTreeTouchingMerges)
{
    std::vector<Sheet> sheets;
    sheets.push_back(sheet_with(1, {indexed_table(1, "A", "A", a1_range("A1", "B1048576")), indexed_table(2, "B", "B", a1_range("C1", "C1048576")),
                                    indexed_table(3, "Tc", "Tc", a1_range("E1", "E1048576"))}));
    auto index = build_table_index(sheets, {}).value();
    const RangeTree& tree = index.sheet_ranges.at(1);
    // Whole-height tables sit in the root; adjacent column spans merge.
    EXPECT_EQ(tree.covering.at(1).size(), 3u);
    // Keys are first columns and values last columns. A:B and C have no gap and merge into 1 to 3;
    // E stays apart because column D is free.
    EXPECT_EQ(tree.touching.at(1), (std::map<std::uint32_t, std::uint32_t>{{1, 3}, {5, 5}}));
    EXPECT_EQ(tree.covering.size(), 1u);
}

// Tables with the same range are ordered by ID, so table 1 precedes table 2. The range counts
// before the ID: A1:A5 with ID 3 still precedes A1:B5 with ID 2.
TEST(TableIndex, OrderIsTotal)
{
    Table first = indexed_table(2, "A", "A", a1_range("A1", "B5"));
    Table second = indexed_table(1, "B", "B", a1_range("A1", "B5"));
    EXPECT_TRUE(table_index_order(second, first));
    EXPECT_FALSE(table_index_order(first, second));
    EXPECT_TRUE(table_index_order(indexed_table(3, "Tc", "Tc", a1_range("A1", "A5")), first));
}

} // namespace
