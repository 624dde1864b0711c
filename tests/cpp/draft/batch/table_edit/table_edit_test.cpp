// Table renames, column renames with their header cell, and row resizes with
// the header, totals and calculated-column cells they fill.
#include "brindlex/draft/batch/table_edit/table_edit.h"

#include "brindlex/draft/batch/table_edit/materialization_budget.h"
#include "draft/batch/draft_fixture.h"

#include <gtest/gtest.h>

namespace brindlex::draft {
namespace {

using namespace fixture;
using workbook::SheetCell;

// The text ends with table 1, so it fits only the cases that edit that table.
constexpr const char* unsupported = "validation.unsupported_table_authoring_metadata: table metadata cannot be preserved "
                                    "safely by this authoring operation: table 1";

// Turns each outcome into one comparable string: the failure's text, "changed", or "unchanged" for
// a success that had nothing to do.
std::string result_text(const std::expected<bool, DraftEditError>& result)
{
    if (!result)
        return failure_text(result.error());
    return *result ? "changed" : "unchanged";
}

// Bundles the draft state that the table operations share. The record, the counters and the budget
// carry over from one call to the next, which the budget test relies on.
struct Book {
    std::vector<workbook::Sheet> sheets;
    std::vector<workbook::DefinedName> names;
    workbook::WorkbookPresentation presentation;
    DraftChangeRecord record;
    RewriteControl control;
    MaterializationBudget budget;

    std::expected<bool, DraftEditError> rename(workbook::TableId id, std::string name)
    {
        auto locations = table_formula_locations(sheets);
        // The key is taken in its own statement before the name is moved. Inside the call below,
        // the order in which arguments are evaluated would not guarantee that the name is still
        // intact.
        workbook::NameKey key = workbook::name_key(name);
        return rename_table(sheets, names, record, locations, control, locate_tables(sheets), id, std::move(name),
                            std::move(key));
    }
    std::expected<bool, DraftEditError> rename_column(workbook::TableId id, workbook::TableColumnId column,
                                                      std::string name)
    {
        auto locations = table_formula_locations(sheets);
        // The presentation is passed along because it holds the cell annotations, which can forbid
        // replacing the header text.
        return rename_table_column(sheets, names, record, locations, control, locate_tables(sheets), presentation, id,
                                   column, std::move(name));
    }
    // The two rows are the first and last data rows, not the table's range; the header and totals
    // rows are placed around them.
    std::expected<bool, DraftEditError> resize(workbook::TableId id, std::uint32_t first, std::uint32_t last)
    {
        return resize_table_rows(sheets, record, locate_tables(sheets), control, budget, id, first, last);
    }
    // This and at() read the first sheet only; checks on the second sheet go through the vector.
    const workbook::Table& table_at(std::size_t position = 0) const { return sheets[0].tables[position]; }
    std::string at(std::uint32_t row, std::uint32_t column) const { return cell_text(sheets[0], row, column); }
};

// Table1 on B2:C5 of sheet 1 (header row 2, data rows 3 to 5), columns
// Amount and Tax; Tax computes from Amount.
Book sales_book()
{
    Book book;
    book.sheets.push_back(sheet(1, "Sheet1"));
    book.sheets.push_back(sheet(2, "Other"));
    auto tax = column(2, "Tax");
    tax.calculated_column_formula = workbook::TableFormula{"[@Amount]*0.2", false};
    book.sheets[0].tables.push_back(table(1, "Table1", {{2, 2}, {5, 3}}, {column(1, "Amount"), tax}));
    put_text(book.sheets[0], 2, 2, "Amount");
    put_text(book.sheets[0], 2, 3, "Tax");
    // C3 lies inside Table1, so its unqualified [@Amount] means that table's column. D3 on the
    // next line has the same reference just outside the range.
    put_formula(book.sheets[0], 3, 3, "[@Amount]*0.2");
    put_formula(book.sheets[0], 3, 4, "[@Amount]");
    // A formula on another sheet has to name the table, once in the short form and once with the
    // nested [#Data] form.
    put_formula(book.sheets[1], 1, 1, "SUM(Table1[Amount])+SUM(Table1[[#Data],[Tax]])");
    // The name mixes a qualified and an unqualified reference, so a column rename must change one
    // part and leave the other.
    book.names.push_back(defined_name("Rate", workbook::workbook_scope, "Table1[Amount]+[@Amount]"));
    // Table2 also has a column called Amount, so matching on the column name alone would wrongly
    // rewrite this table's formula.
    auto other = column(1, "Amount");
    other.calculated_column_formula = workbook::TableFormula{"[@Amount]", false};
    book.sheets[1].tables.push_back(table(2, "Table2", {{5, 1}, {6, 1}}, {other}));
    return book;
}

TEST(TableEdit, RenameTableRewritesFormulasThenStoresTheName)
{
    struct Case {
        const char* name;
        const char* expected;
        const char* formula;
    };
    // The string is kept as a local because the cases store its c_str() pointer, which must stay
    // valid through the loop.
    const std::string conflict = "validation.table_name_reference_conflict: table name must not be an A1 or R1C1 reference";
    // "R2C3" and the lone "C" read as R1C1 references and "AB12" as an A1 reference, so all three
    // are refused. "TABLE1" differs only in case and still counts as a change, and the digit that
    // starts "2024Sales" is the character named in its message.
    const Case cases[] = {
        {"Table1", "unchanged", "=SUM(Table1[Amount])+SUM(Table1[[#Data],[Tax]])"},
        {"Sales", "changed", "=SUM(Sales[Amount])+SUM(Sales[[#Data],[Tax]])"},
        {"TABLE1", "changed", "=SUM(TABLE1[Amount])+SUM(TABLE1[[#Data],[Tax]])"},
        {"R2C3", conflict.c_str(), "=SUM(Table1[Amount])+SUM(Table1[[#Data],[Tax]])"},
        {"C", conflict.c_str(), "=SUM(Table1[Amount])+SUM(Table1[[#Data],[Tax]])"},
        {"AB12", conflict.c_str(), "=SUM(Table1[Amount])+SUM(Table1[[#Data],[Tax]])"},
        {"2024Sales", "validation.table_name_invalid_character: table name contains an invalid character: 2",
         "=SUM(Table1[Amount])+SUM(Table1[[#Data],[Tax]])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book = sales_book();
        EXPECT_EQ(result_text(book.rename(1, c.name)), c.expected);
        EXPECT_EQ(cell_text(book.sheets[1], 1, 1), c.formula);
        // The name, record and counter checks all derive from the expected text: a refusal and an
        // unchanged name must both leave the table as it was.
        bool changed = std::string(c.expected) == "changed";
        EXPECT_EQ(book.table_at().display_name.display, changed ? c.name : "Table1");
        EXPECT_EQ(book.table_at().name.display, changed ? c.name : "Table1");
        EXPECT_EQ(book.record.changed_tables.size(), changed ? 1u : 0u);
        // Neither an identical name nor a refused one may start the formula pass.
        if (!changed) {
            EXPECT_EQ(book.control.counters.formulas, 0u);
        }
    }
    Book book = sales_book();
    EXPECT_EQ(result_text(book.rename(9, "Sales")),
              "validation.unknown_table_id: workbook does not contain the requested table ID: 9");
}

TEST(TableEdit, RenameColumnRewritesReferencesToItsTable)
{
    Book book = sales_book();
    auto text_format = workbook::new_custom_number_format(170, "@", workbook::NumberFormatKind::General).value();
    // The header is stored again with its own format, so the test can tell that a new header text
    // keeps the cell's format.
    workbook::set_cell(book.sheets[0], 2, 2, workbook::CellValue::text("Amount"), text_format);
    ASSERT_EQ(result_text(book.rename_column(1, 1, "Net")), "changed");
    EXPECT_EQ(book.table_at().columns[0].name, "Net");
    EXPECT_EQ(book.at(2, 2), "Net");
    EXPECT_EQ(workbook::cell_at(book.sheets[0], 2, 2)->number_format, text_format);
    EXPECT_EQ(book.at(3, 3), "=[@Net]*0.2");       // inside the table
    EXPECT_EQ(book.at(3, 4), "=[@Amount]");        // outside its range
    EXPECT_EQ(cell_text(book.sheets[1], 1, 1), "=SUM(Table1[Net])+SUM(Table1[[#Data],[Tax]])");
    // The part that names Table1 changes. The bare [@Amount] has no table around it in a defined
    // name, so it stays.
    EXPECT_EQ(book.names[0].formula.view(), "Table1[Net]+[@Amount]");
    EXPECT_EQ(book.table_at().columns[1].calculated_column_formula->text, "[@Net]*0.2");
    EXPECT_EQ(book.sheets[1].tables[0].columns[0].calculated_column_formula->text, "[@Amount]");
    // These are the header B2, the formula C3 inside the table and the cell on the second sheet
    // that names it. D3 is absent because its text did not change.
    EXPECT_EQ(book.record.changed_cells, (std::set<SheetCell>{{1, 2, 2}, {1, 3, 3}, {2, 1, 1}}));
    // Table2 is not recorded, because its own Amount column and formula were left alone.
    EXPECT_EQ(book.record.changed_tables, (std::set<workbook::TableId>{1}));
}

TEST(TableEdit, RenameColumnChecksItsHeaderCell)
{
    // Each value describes what row 2, column 2 holds before the rename, or how many header rows
    // the table declares.
    enum class Header { OldName, NewName, Empty, Number, Formula, Annotated, AnnotatedNew, None, TwoRows };
    struct Case {
        Header header;
        const char* name;
        const char* expected;
        const char* header_after;
    };
    // A header may be overwritten when it is empty or holds the old name, and it is accepted as it
    // stands when it already shows the new one. A number or formula is a collision. An annotation
    // blocks only a change of text, so an annotated header that already reads "Net" passes.
    const Case cases[] = {
        {Header::OldName, "amount", "changed", "amount"},
        {Header::NewName, "Net", "changed", "Net"},
        {Header::Empty, "Net", "changed", "Net"},
        {Header::Number, "Net",
         "validation.table_materialization_collision: table materialization would overwrite non-equivalent worksheet "
         "content: table 1, sheet 1, row 2, column 2",
         "#7"},
        {Header::Formula, "Net",
         "validation.table_materialization_collision: table materialization would overwrite non-equivalent worksheet "
         "content: table 1, sheet 1, row 2, column 2",
         "=1"},
        {Header::Annotated, "Net",
         "validation.annotated_text_replacement_required: annotated text must be cleared or replaced atomically: sheet "
         "1, row 2, column 2",
         "Amount"},
        {Header::AnnotatedNew, "Net", "changed", "Net"},
        {Header::None, "Net", "changed", "#7"},
        {Header::TwoRows, "Net", unsupported, "Amount"},
        {Header::OldName, "Amount", "unchanged", "Amount"},
        {Header::OldName, "TAX",
         "validation.duplicate_table_column_name: table contains a duplicate case-insensitive column name: TAX", "Amount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Book book = sales_book();
        workbook::Sheet& first = book.sheets[0];
        if (c.header == Header::NewName || c.header == Header::AnnotatedNew)
            put_text(first, 2, 2, "Net");
        if (c.header == Header::Empty)
            workbook::remove_cell(first, 2, 2);
        if (c.header == Header::Number || c.header == Header::None)
            put_number(first, 2, 2, 7);
        if (c.header == Header::Formula)
            put_formula(first, 2, 2, "1");
        // The annotation itself has no content; its presence at B2 is enough to block the
        // replacement.
        if (c.header == Header::Annotated || c.header == Header::AnnotatedNew)
            book.presentation.sheet(1).cell_annotations[workbook::CellAddress{2, 2}] = workbook::CellAnnotation{};
        // With no header row, B2 is not a header and its 7 must survive a successful rename. With
        // two header rows the rename is refused.
        if (c.header == Header::None || c.header == Header::TwoRows) {
            auto& stored = first.tables[0];
            // The range and columns are passed by value, so they are copied out of the table
            // before the result is assigned over it.
            stored = table(1, "Table1", stored.range, stored.columns, c.header == Header::None ? 0 : 2);
        }
        EXPECT_EQ(result_text(book.rename_column(1, 1, c.name)), c.expected);
        EXPECT_EQ(book.at(2, 2), c.header_after);
        // Only these two states lead to a written header. With a matching header or no header row,
        // the rename succeeds without recording B2.
        bool header_written = c.header == Header::OldName || c.header == Header::Empty;
        EXPECT_EQ(book.record.changed_cells.contains(SheetCell{1, 2, 2}),
                  header_written && std::string(c.expected) == "changed");
    }
    Book book = sales_book();
    EXPECT_EQ(result_text(book.rename_column(1, 9, "Net")),
              "validation.unknown_table_column_id: table does not contain the requested column ID: table 1, column 9");
}

// Sales on A1:B4 (header 1, data 2 and 3, totals 4): Amount totals with sum,
// Calc computes from it and shows the label "Total" in the totals row.
Book totals_book()
{
    Book book;
    book.sheets.push_back(sheet(1, "Sheet1"));
    auto amount = column(1, "Amount");
    amount.totals_row_function = workbook::TotalsRowFunction::Sum;
    // The hyphen in the name matters to the test of totals references, which expects extra
    // brackets around it.
    auto calc = column(2, "Q1-Calc");
    calc.calculated_column_formula = workbook::TableFormula{"[@Amount]*2", false};
    // This column shows a label in its totals row, while Amount shows a function, so both kinds of
    // totals cell are covered.
    calc.totals_row_label = workbook::SharedText("Total");
    book.sheets[0].tables.push_back(table(1, "Sales", {{1, 1}, {4, 2}}, {amount, calc}, 1, 1));
    workbook::Sheet& first = book.sheets[0];
    put_text(first, 1, 1, "Amount");
    put_text(first, 1, 2, "Q1-Calc");
    put_formula(first, 2, 2, "[@Amount]*2");
    put_formula(first, 3, 2, "[@Amount]*2");
    // Sum is written as SUBTOTAL with function number 109. The stored text must match what a
    // resize would write, or an unmoved totals row would count as a collision.
    put_formula(first, 4, 1, "SUBTOTAL(109,[Amount])");
    put_text(first, 4, 2, "Total");
    return book;
}

TEST(TableEdit, ResizeGrowsWithTotalsRowAndCalculatedColumn)
{
    Book book = totals_book();
    // Data rows 2 to 6 put the header in row 1 and the totals in row 7, giving the range A1:B7.
    ASSERT_EQ(result_text(book.resize(1, 2, 6)), "changed");
    EXPECT_EQ(book.table_at().range, (workbook::CellRange{{1, 1}, {7, 2}}));
    // The old totals row is now a data row inside the old range: kept as it was.
    EXPECT_EQ(book.at(4, 1), "=SUBTOTAL(109,[Amount])");
    EXPECT_EQ(book.at(4, 2), "Total");
    // Amount has no calculated formula, so its cells in the added data rows stay empty.
    EXPECT_EQ(book.at(5, 1), "");
    EXPECT_EQ(book.at(5, 2), "=[@Amount]*2");
    EXPECT_EQ(book.at(6, 2), "=[@Amount]*2");
    EXPECT_EQ(book.at(7, 1), "=SUBTOTAL(109,[Amount])");
    EXPECT_EQ(book.at(7, 2), "Total");
    EXPECT_EQ(book.record.changed_cells, (std::set<SheetCell>{{1, 5, 2}, {1, 6, 2}, {1, 7, 1}, {1, 7, 2}}));
    EXPECT_EQ(book.record.changed_tables, (std::set<workbook::TableId>{1}));
    // The four cells are B5 and B6 for the calculated column and A7 and B7 for the totals. Row 4
    // was already within the table and is not counted.
    EXPECT_EQ(book.budget.counted, 4u);
}

TEST(TableEdit, ResizeShrinksAndMovesTheHeaderRow)
{
    Book shrunk = totals_book();
    // B3 would otherwise hold a calculated formula where the label "Total" has to go, which is a
    // collision.
    workbook::remove_cell(shrunk.sheets[0], 3, 2);  // the data row that becomes the totals row
    // A single data row at 2 moves the totals up to row 3.
    ASSERT_EQ(result_text(shrunk.resize(1, 2, 2)), "changed");
    EXPECT_EQ(shrunk.table_at().range, (workbook::CellRange{{1, 1}, {3, 2}}));
    EXPECT_EQ(shrunk.at(3, 1), "=SUBTOTAL(109,[Amount])");
    EXPECT_EQ(shrunk.at(3, 2), "Total");
    EXPECT_EQ(shrunk.at(4, 1), "=SUBTOTAL(109,[Amount])");  // left outside the table

    Book moved = totals_book();
    // B2 has to be cleared because the header text "Q1-Calc" will be written there; A2 is empty
    // already.
    workbook::remove_cell(moved.sheets[0], 2, 2);
    // With row 3 as the only data row, the header moves to row 2 and the totals stay in row 4,
    // where the cells already hold what is needed.
    ASSERT_EQ(result_text(moved.resize(1, 3, 3)), "changed");
    EXPECT_EQ(moved.table_at().range, (workbook::CellRange{{2, 1}, {4, 2}}));
    EXPECT_EQ(moved.at(2, 1), "Amount");
    EXPECT_EQ(moved.at(2, 2), "Q1-Calc");
    EXPECT_EQ(moved.at(1, 1), "Amount");  // the old header row stays as it was

    // An occupied cell stops the resize before anything is written.
    Book blocked = totals_book();
    // A2 is where the header "Amount" must go. B2 still holds its formula and is in the way as
    // well, but the message names column 1.
    put_number(blocked.sheets[0], 2, 1, 5);
    EXPECT_EQ(result_text(blocked.resize(1, 3, 3)),
              "validation.table_materialization_collision: table materialization would overwrite non-equivalent "
              "worksheet content: table 1, sheet 1, row 2, column 1");
    // The cells, the range and the record are all checked, since a refusal must not leave the
    // resize half done.
    EXPECT_EQ(blocked.at(2, 2), "=[@Amount]*2");
    EXPECT_EQ(blocked.table_at().range, (workbook::CellRange{{1, 1}, {4, 2}}));
    EXPECT_TRUE(blocked.record.changed_cells.empty());
}

TEST(TableEdit, ResizeRefusals)
{
    const std::string reversed = "validation.table_data_rows_reversed: table data row start must not be after its end: 5..4";
    struct Case {
        workbook::TableId id;
        std::uint32_t first;
        std::uint32_t last;
        const char* expected;
    };
    // Rows 5 to 4 are refused as reversed even for the unknown table 9, so that check comes before
    // the lookup. First data row 1 leaves no row above for the header, and data reaching the
    // sheet's last row leaves none below for the totals. Data to row 10 puts the totals in row 11,
    // where table 5 begins.
    const Case cases[] = {
        {1, 2, 3, "unchanged"},
        {9, 5, 4, reversed.c_str()},
        {9, 2, 3, "validation.unknown_table_id: workbook does not contain the requested table ID: 9"},
        {1, 1, 3,
         "validation.table_resize_header_underflow: table data row start cannot accommodate the declared header rows: "
         "table 1, first data row 1, header rows 1"},
        {1, 2, workbook::max_row, unsupported},
        {1, 2, 10,
         "validation.overlapping_tables: worksheet contains overlapping table ranges: sheet 1, tables 1 and 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Book book = totals_book();
        // This table covers B11:C12. It shares only column B with Sales, which is enough for an
        // overlap.
        book.sheets[0].tables.push_back(table(5, "Later", {{11, 2}, {12, 3}}, {column(1, "A"), column(2, "B")}));
        EXPECT_EQ(result_text(book.resize(c.id, c.first, c.last)), c.expected);
        EXPECT_TRUE(book.record.changed_cells.empty());
    }

    Book two_headers = totals_book();
    auto& stored = two_headers.sheets[0].tables[0];
    // Two header rows make row 3 the first data row. The resize keeps that start and only grows
    // the table, so the refusal comes from the header count.
    stored = table(1, "Sales", stored.range, stored.columns, 2, 1);
    EXPECT_EQ(result_text(two_headers.resize(1, 3, 6)), unsupported);

    Book array_column = totals_book();
    // An array formula in the calculated column makes the resize fail as a whole, with no cell
    // written.
    array_column.sheets[0].tables[0].columns[1].calculated_column_formula->array = true;
    EXPECT_EQ(result_text(array_column.resize(1, 2, 6)), unsupported);
    EXPECT_TRUE(array_column.record.changed_cells.empty());
}

TEST(TableEdit, MaterializationBudgetIsSharedByTheBatch)
{
    struct Case {
        std::uint64_t limit;
        const char* expected;
    };
    // The growth needs four cells; counting includes cells already equivalent.
    const Case cases[] = {{4, "changed"}, {3, "cells=4, limit=3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Book book = totals_book();
        book.budget.limit = c.limit;
        // B5 already holds the formula that the growth would put there. It still uses up one cell
        // of the budget.
        put_formula(book.sheets[0], 5, 2, "[@Amount]*2");
        EXPECT_EQ(result_text(book.resize(1, 2, 6)), c.expected);
        // When the budget runs out, the new totals cell must not have been written.
        EXPECT_EQ(book.at(7, 1), c.limit == 4 ? "=SUBTOTAL(109,[Amount])" : "");
    }
    Book book = totals_book();
    // The first resize uses 4 of the 5 cells. Growing to data row 8 needs B8, A9 and B9, so the
    // second of these brings the count to 6 and the resize stops there, short of the full 7.
    book.budget.limit = 5;
    ASSERT_EQ(result_text(book.resize(1, 2, 6)), "changed");
    EXPECT_EQ(result_text(book.resize(1, 2, 8)), "cells=6, limit=5");
}

TEST(TableEdit, ResizeKeepsANarrowFilterOnItsColumns)
{
    Book book = totals_book();
    workbook::AutoFilter filter;
    // The filter covers only column B, from the header through the last data row, and leaves out
    // the totals row.
    filter.range = workbook::CellRange{{1, 2}, {3, 2}};
    filter.filter_columns.push_back(workbook::FilterColumn{0, false, true, std::nullopt});
    book.sheets[0].tables[0].auto_filter = filter;
    ASSERT_EQ(result_text(book.resize(1, 2, 6)), "changed");
    const auto& moved = book.table_at().auto_filter;
    ASSERT_TRUE(moved);
    // Only the last row moves, from 3 to 6, the new last data row. The filter is not widened to
    // the table's columns and does not take in the totals in row 7.
    EXPECT_EQ(moved->range, (workbook::CellRange{{1, 2}, {6, 2}}));
    EXPECT_EQ(moved->filter_columns, filter.filter_columns);
}

TEST(TableEdit, ResizeTotalsFormulaReferenceBracketsPunctuatedNames)
{
    Book book = totals_book();
    auto& calc = book.sheets[0].tables[0].columns[1];
    // Without the label, the totals cell of this column has to come from the function set on the
    // next line.
    calc.totals_row_label.reset();
    calc.totals_row_function = workbook::TotalsRowFunction::Average;
    ASSERT_EQ(result_text(book.resize(1, 2, 5)), "changed");
    // Average gives function number 101. The hyphenated name needs a second pair of brackets,
    // whereas the plain name Amount is written as [Amount].
    EXPECT_EQ(book.at(6, 2), "=SUBTOTAL(101,[[Q1-Calc]])");
}

} // namespace
} // namespace brindlex::draft
