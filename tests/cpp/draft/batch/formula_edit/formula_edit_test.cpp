// The whole-workbook rename pass: every formula owner rewritten in place and
// recorded, unchanged formulas untouched, owner keys of formulas that do not
// parse, and the draft's sheet rename around it.
#include "brindlex/draft/batch/formula_edit/formula_edit.h"

#include "brindlex/workbook/edit_limits.h"
#include "draft/batch/draft_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brindlex::draft {
namespace {

using namespace fixture;
using workbook::SheetCell;

// Holds the state that a rename reads and changes. The record and the control's counters are not
// reset between calls, so a test that checks exact counts starts from a new Workbook.
struct Workbook {
    std::vector<workbook::Sheet> sheets;
    std::vector<workbook::DefinedName> names;
    DraftChangeRecord record;
    RewriteControl control;

    std::expected<bool, DraftEditError> rename_sheet(workbook::SheetId id, std::string new_name)
    {
        // The locations are collected again for each call, since tests add tables and column
        // formulas after the workbook is made.
        auto locations = table_formula_locations(sheets);
        return rename_sheet_in_draft(sheets, names, record, locations, control, id,
                                     workbook::new_sheet_name(std::move(new_name)).value());
    }
};

// Sheet IDs 1 and 2 sit at indices 0 and 1. Renames take the ID, while the checks index the
// vector.
Workbook two_sheets()
{
    Workbook book;
    book.sheets.push_back(sheet(1, "Sheet1"));
    book.sheets.push_back(sheet(2, "Data"));
    return book;
}

TEST(FormulaEdit, SheetRenameRewritesEveryOwnerAndRecordsOnlyChanges)
{
    Workbook book = two_sheets();
    // These references point into the sheets vector, so no sheet may be added while they are in
    // use.
    workbook::Sheet& first = book.sheets[0];
    workbook::Sheet& data = book.sheets[1];
    // The format is there to show that replacing a formula's text leaves the cell's number format
    // in place.
    auto percent = workbook::new_custom_number_format(164, "0.0%", workbook::NumberFormatKind::Number).value();
    put_formula(first, 1, 1, "Data!A1*2", percent);
    // The uneven spacing matters: a pass that printed every parsed formula again could alter it,
    // even though this formula does not name the renamed sheet.
    put_formula(first, 1, 2, "Other!A1 +  1");
    // This is literal text that merely looks like a reference, so it must be neither rewritten nor
    // counted as a formula.
    put_text(first, 1, 3, "Data!A1");
    // The lower-case "data" must match the sheet Data, while the Sheet1 reference in the same
    // formula must stay.
    put_formula(data, 2, 2, "SUM(data!A1:A3)+Sheet1!A1");
    auto calculated = column(1, "Amount");
    calculated.calculated_column_formula = workbook::TableFormula{"Data!A1+1", false};
    calculated.totals_row_function = workbook::TotalsRowFunction::Custom;
    calculated.totals_row_formula = workbook::TableFormula{"SUM(Data!B:B)", false};
    data.tables.push_back(table(7, "Sales", {{5, 1}, {8, 1}}, {calculated}, 1, 1));
    // One name refers to the renamed sheet and the other does not, so the names list holds both a
    // changed and an unchanged formula.
    book.names.push_back(defined_name("Total", workbook::workbook_scope, "Data!$A$1"));
    book.names.push_back(defined_name("Local", 1, "Sheet1!$B$1"));
    const auto untouched = workbook::cell_at(first, 1, 2);

    // The new name contains a space, so each rewritten reference needs quotes: Data!A1 becomes 'My
    // Data'!A1.
    auto changed = book.rename_sheet(2, "My Data");
    ASSERT_TRUE(changed) << failure_text(changed.error());
    EXPECT_TRUE(*changed);
    EXPECT_EQ(book.sheets[1].name.display, "My Data");
    EXPECT_EQ(cell_text(book.sheets[0], 1, 1), "='My Data'!A1*2");
    EXPECT_EQ(workbook::cell_at(book.sheets[0], 1, 1)->number_format, percent);
    EXPECT_EQ(workbook::cell_at(book.sheets[0], 1, 2), untouched);
    EXPECT_EQ(cell_text(book.sheets[0], 1, 3), "Data!A1");
    EXPECT_EQ(cell_text(book.sheets[1], 2, 2), "=SUM('My Data'!A1:A3)+Sheet1!A1");
    EXPECT_EQ(book.names[0].formula.view(), "'My Data'!$A$1");
    EXPECT_EQ(book.names[1].formula.view(), "Sheet1!$B$1");
    const auto& rewritten = book.sheets[1].tables[0].columns[0];
    EXPECT_EQ(rewritten.calculated_column_formula->text, "'My Data'!A1+1");
    EXPECT_EQ(rewritten.totals_row_formula->text, "SUM('My Data'!B:B)");

    // Entries are sheet ID, row and column. Cell B1 of Sheet1 was visited but did not change, so
    // it must not appear here.
    const std::set<SheetCell> cells = {{1, 1, 1}, {2, 2, 2}};
    EXPECT_EQ(book.record.changed_cells, cells);
    EXPECT_EQ(book.record.calculation_changed_cells, cells);
    EXPECT_EQ(book.record.touched_sheets, (std::set<workbook::SheetId>{1, 2}));
    EXPECT_EQ(book.record.changed_tables, (std::set<workbook::TableId>{7}));
    // Unchanged formulas count as well: three formula cells, two names and the two formulas of the
    // Amount column make seven. The text cell adds nothing.
    EXPECT_EQ(book.control.counters.formulas, 7u);
}

TEST(FormulaEdit, SheetRenameRefusalsVisitNoFormula)
{
    struct Case {
        workbook::SheetId id;
        const char* new_name;
        const char* expected;
    };
    // Renaming a sheet to its exact present name succeeds and reports no change. "DATA" for sheet
    // 1 collides with sheet 2 because names compare without regard to case, and ID 9 belongs to
    // neither sheet.
    const Case cases[] = {
        {2, "Data", "unchanged"},
        {1, "DATA", "validation.duplicate_sheet_name: workbook contains a duplicate case-insensitive sheet name: DATA"},
        {9, "Fresh", "validation.unknown_sheet_id: workbook does not contain the requested sheet ID: 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.new_name);
        Workbook book = two_sheets();
        put_formula(book.sheets[0], 1, 1, "Data!A1");
        auto result = book.rename_sheet(c.id, c.new_name);
        // Folds the three outcomes into one string, so that a success with no change and a refusal
        // can share the table of cases.
        EXPECT_EQ(result ? (*result ? "changed" : "unchanged") : failure_text(result.error()), c.expected);
        // A zero counter shows that the outcome was settled before the formula pass began, even
        // though a formula naming Data is present.
        EXPECT_EQ(book.control.counters.formulas, 0u);
        EXPECT_EQ(cell_text(book.sheets[0], 1, 1), "=Data!A1");
    }
    Workbook cancelled = two_sheets();
    // This workbook has no formulas, so the cancellation must be noticed without a formula to
    // visit, and before the new name is stored.
    cancelled.control.cancel.request_cancellation();
    auto result = cancelled.rename_sheet(2, "Fresh");
    ASSERT_FALSE(result);
    EXPECT_EQ(failure_text(result.error()), "cancelled");
    EXPECT_EQ(cancelled.sheets[1].name.display, "Data");
}

// A new name that differs from the old one only in case is a real change, not a clash of the sheet
// with itself. References take the new spelling.
TEST(FormulaEdit, CaseOnlyRenameRewritesOtherSpellings)
{
    Workbook book = two_sheets();
    put_formula(book.sheets[0], 1, 1, "data!A1");
    put_formula(book.sheets[0], 2, 1, "DATA!A1");
    auto changed = book.rename_sheet(2, "DATA");
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_EQ(book.sheets[1].name.display, "DATA");
    EXPECT_EQ(cell_text(book.sheets[0], 1, 1), "=DATA!A1");
    // A2 was already spelled "DATA!A1", so its text comes out the same and only A1 is recorded.
    EXPECT_EQ(book.record.changed_cells, (std::set<SheetCell>{{1, 1, 1}}));
}

TEST(FormulaEdit, ParseFailureNamesItsOwner)
{
    // SUM(Old!A1 ends before its ")": the parse stops at the end of the text.
    const std::string prefix = "validation.formula_rewrite_parse_failed: a formula related to the rename could not be "
                               "parsed for typed rewriting: formula.parse.unexpected_token at 10..10, owner ";
    // Each value picks the one owner that receives the broken formula, so the owner key in the
    // message can be checked for each kind of owner on its own.
    enum class Place { Cell, SheetName, WorkbookName, Calculated, Totals };
    struct Case {
        Place place;
        const char* owner;
    };
    // The keys use IDs and not indices: sheet 3 is at index 1, and column 4 is the table's first
    // column. Row 7, column 2 appears as address B7.
    const Case cases[] = {
        {Place::Cell, "cell:sheet_id=3,address=B7"},
        {Place::SheetName, "defined_name:scope=sheet:2,name=Local"},
        {Place::WorkbookName, "defined_name:scope=workbook,name=Total"},
        {Place::Calculated, "table_formula:table_id=1,column_id=4,kind=calculated"},
        {Place::Totals, "table_formula:table_id=1,column_id=4,kind=totals"},
    };
    // The text is ten characters long, so the 10..10 in the expected message is the position just
    // past its last character.
    const std::string_view broken = "SUM(Old!A1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        Workbook book;
        book.sheets.push_back(sheet(2, "Old"));
        book.sheets.push_back(sheet(3, "Other"));
        // This cell, A7, must be passed over in every case. If unrelated broken formulas also
        // stopped the rename, the error could name A7 in place of the owner under test.
        put_formula(book.sheets[1], 7, 1, "SUM(Other!A1");  // does not parse, names no old sheet
        auto amount = column(4, "Amount");
        if (c.place == Place::Calculated)
            amount.calculated_column_formula = workbook::TableFormula{std::string(broken), false};
        // The totals formula is set together with the Custom totals function, as in the other
        // tests that give a column its own totals formula.
        if (c.place == Place::Totals) {
            amount.totals_row_function = workbook::TotalsRowFunction::Custom;
            amount.totals_row_formula = workbook::TableFormula{std::string(broken), false};
        }
        // The braces copy the column into the table, so its formulas must be set before this line.
        book.sheets[1].tables.push_back(table(1, "Sales", {{10, 1}, {12, 1}}, {amount}, 1, 1));
        if (c.place == Place::Cell)
            put_formula(book.sheets[1], 7, 2, broken);
        if (c.place == Place::SheetName)
            book.names.push_back(defined_name("Local", 2, broken));
        if (c.place == Place::WorkbookName)
            book.names.push_back(defined_name("Total", workbook::workbook_scope, broken));
        auto result = book.rename_sheet(2, "New");
        ASSERT_FALSE(result);
        EXPECT_EQ(failure_text(result.error()), prefix + c.owner);
        // The sheet keeps its old name when a formula that refers to it cannot be parsed.
        EXPECT_EQ(book.sheets[0].name.display, "Old");
    }
}

// A formula of exactly `bytes` bytes that begins with `reference`: long text
// literals after it keep the token count far below the parser's.
std::string formula_of_length(std::string_view reference, std::size_t bytes)
{
    // Caps a single literal; longer formulas are built from several literals joined with "&".
    constexpr std::size_t most_letters = 30000;
    std::string text(reference);
    while (text.size() < bytes) {
        // The subtraction is unsigned and would wrap if fewer than three bytes were left. Callers
        // therefore ask for a length equal to that of the reference or at least three bytes more,
        // and the adjustment below keeps later rounds within that rule.
        std::size_t room = bytes - text.size() - 3;  // &"" around the letters
        std::size_t letters = std::min(room, most_letters);
        // With room 30002, taking 30000 letters would leave 2 bytes, too few for another literal.
        // Taking 29997 leaves 5, and the next round fills them with two letters and their three
        // bytes of punctuation.
        if (room - letters > 0 && room - letters < 3)
            letters -= 3;  // leaves room for one more literal
        text += "&\"" + std::string(letters, 'a') + "\"";
    }
    return text;
}

// A rename that lengthens a formula past the limit of a saved package is
// refused, naming the formula; one that brings it just to the limit is not.
TEST(FormulaEdit, RenamePastTheFormulaLimitIsRefusedNamingTheFormula)
{
    // The boundary is read from the workbook's own limits, so the lengths and messages below
    // follow if that value changes.
    constexpr std::uint64_t limit = workbook::edit_limits.max_formula_bytes;
    enum class Place { Cell, Name, Calculated };
    struct Case {
        FormulaRename rename;
        const char* reference;
        Place place;
        const char* owner;
    };
    // The range and table name match the table built in the loop, and going from "Amount" to
    // "Amount1" adds a single byte, as the sheet and table renames do.
    const ColumnRename column_rename{1, 0, {{10, 1}, {12, 1}}, "Sales", "Amount", "Amount1"};
    // The three kinds of rename are paired with cell, name and column-formula owners. The cell is
    // A1, outside the table's rows 10 to 12, so its reference has to spell out the table name.
    const Case cases[] = {
        {SheetRename{"Old", "Olde"}, "Old!A1", Place::Cell, "cell:sheet_id=2,address=A1"},
        {SheetRename{"Old", "Olde"}, "Old!A1", Place::Name, "defined_name:scope=workbook,name=Total"},
        {SheetRename{"Old", "Olde"}, "Old!A1", Place::Calculated, "table_formula:table_id=1,column_id=4,kind=calculated"},
        {TableRename{"Sales", "Sales1"}, "Sales[Amount]", Place::Cell, "cell:sheet_id=2,address=A1"},
        {TableRename{"Sales", "Sales1"}, "Sales[Amount]", Place::Name, "defined_name:scope=workbook,name=Total"},
        {column_rename, "Sales[Amount]", Place::Cell, "cell:sheet_id=2,address=A1"},
        {column_rename, "Sales[Amount]", Place::Calculated, "table_formula:table_id=1,column_id=4,kind=calculated"},
    };
    for (const Case& c : cases) {
        // The trace joins owner and reference because several cases share an owner.
        SCOPED_TRACE(c.owner + std::string(" ") + c.reference);
        // Each rename adds one byte to the reference.
        for (std::uint64_t before : {limit - 1, limit}) {
            // A new workbook is built for each length, so neither the record nor the counters
            // carry over from the accepted rename to the refused one.
            Workbook book;
            book.sheets.push_back(sheet(2, "Old"));
            auto amount = column(4, "Amount");
            // The reference opens the text and the rest is literals, so the rename finds one place
            // to change and the length grows by exactly one byte.
            std::string text = formula_of_length(c.reference, before);
            if (c.place == Place::Calculated)
                amount.calculated_column_formula = workbook::TableFormula{text, false};
            book.sheets[0].tables.push_back(table(1, "Sales", {{10, 1}, {12, 1}}, {amount}));
            if (c.place == Place::Cell)
                put_formula(book.sheets[0], 1, 1, text);
            if (c.place == Place::Name)
                book.names.push_back(defined_name("Total", workbook::workbook_scope, text));
            // This must follow the building of the table, because the list holds only columns that
            // already have a formula.
            auto locations = table_formula_locations(book.sheets);
            // The formula pass is called directly here, not through the sheet rename, so that
            // table and column renames can run through the same checks. The workbook's own sheet
            // and table names play no part in the result.
            auto result = rewrite_draft_formulas(book.sheets, book.names, book.record, locations, book.control, c.rename);
            // Starting at limit - 1, the new text is exactly at the limit and is accepted.
            // Starting at the limit, it is one byte over.
            if (before < limit) {
                EXPECT_TRUE(result.has_value()) << failure_text(result.error());
                continue;
            }
            ASSERT_FALSE(result);
            std::string detail =
                c.owner + (": max_formula_bytes: " + std::to_string(limit + 1) + " > " + std::to_string(limit));
            EXPECT_EQ(failure_text(result.error()),
                      "validation.formula_too_long: formula text is longer than a saved package may hold: " + detail);
            // The detail can also be read from the failure by itself, and it must equal the end of
            // the full message: owner, limit name, then actual and allowed sizes.
            EXPECT_EQ(workbook::edit_limit_detail(rewrite_failure_code(result.error())), detail);
        }
    }
}

// The limit holds for the text the save writes: the "_xlfn." of CONCAT counts.
TEST(FormulaEdit, RenamePastTheFormulaLimitCountsTheStoredPrefixes)
{
    constexpr std::uint64_t limit = workbook::edit_limits.max_formula_bytes;
    // The six characters of "_xlfn.". CONCAT occurs once in the formula, so the prefix is added
    // once.
    constexpr std::uint64_t prefix = 6;
    for (bool in_name : {false, true}) {
        // From limit - 7, one byte of rename and six of prefix reach the limit exactly and pass.
        // From limit - 6, the same seven bytes end at limit + 1 and are refused.
        for (std::uint64_t before : {limit - prefix - 1, limit - prefix}) {
            SCOPED_TRACE(std::to_string(before) + (in_name ? " name" : " cell"));
            Workbook book;
            book.sheets.push_back(sheet(2, "Old"));
            std::string text = formula_of_length("CONCAT(Old!A1)", before);
            if (in_name)
                book.names.push_back(defined_name("Total", workbook::workbook_scope, text));
            else
                put_formula(book.sheets[0], 1, 1, text);
            auto result = book.rename_sheet(2, "Olde");
            if (before < limit - prefix) {
                EXPECT_TRUE(result.has_value()) << failure_text(result.error());
                continue;
            }
            ASSERT_FALSE(result);
            const std::string owner = in_name ? "defined_name:scope=workbook,name=Total" : "cell:sheet_id=2,address=A1";
            // The reported size includes the prefix, although the formula text held in the draft
            // is six bytes shorter.
            EXPECT_EQ(workbook::edit_limit_detail(rewrite_failure_code(result.error())),
                      owner + ": max_formula_bytes: " + std::to_string(limit + 1) + " > " + std::to_string(limit));
        }
    }
}

TEST(FormulaEdit, OnlyTheChangedColumnFormulaIsReplaced)
{
    Workbook book = two_sheets();
    auto amount = column(1, "Amount");
    // This formula names no sheet, while the totals formula of the same column does. The two must
    // be handled separately, so that rewriting one leaves the other as it was.
    amount.calculated_column_formula = workbook::TableFormula{"[@Amount]*2", false};
    amount.totals_row_function = workbook::TotalsRowFunction::Custom;
    amount.totals_row_formula = workbook::TableFormula{"SUM(Data!A1)", false};
    auto tax = column(2, "Tax");
    tax.calculated_column_formula = workbook::TableFormula{"Data!B1", false};
    book.sheets[0].tables.push_back(table(3, "Sales", {{1, 1}, {4, 2}}, {amount, tax}, 1, 1));
    auto changed = book.rename_sheet(2, "Facts");
    ASSERT_TRUE(changed);
    const auto& columns = book.sheets[0].tables[0].columns;
    EXPECT_EQ(columns[0].calculated_column_formula->text, "[@Amount]*2");
    EXPECT_EQ(columns[0].totals_row_formula->text, "SUM(Facts!A1)");
    EXPECT_EQ(columns[1].calculated_column_formula->text, "Facts!B1");
    // Both rewritten formulas belong to table 3, which is recorded once. Column formulas are not
    // cells, so the set of changed cells stays empty.
    EXPECT_EQ(book.record.changed_tables, (std::set<workbook::TableId>{3}));
    EXPECT_TRUE(book.record.changed_cells.empty());

    workbook::TableColumn bare = column(5, "Bare");
    // Replacing the text applies only to formulas that exist. A column without them must not gain
    // any, even when new texts are supplied.
    replace_column_formulas(bare, "A1", "B1");
    EXPECT_FALSE(bare.calculated_column_formula);
    EXPECT_FALSE(bare.totals_row_formula);
}

TEST(FormulaEdit, NextFormulaCellWalksTheFormulaIndex)
{
    workbook::Sheet walked = sheet(1, "Sheet1");
    // Row 2 holds a formula, then a text cell that must be skipped, then a formula in the last
    // column, after which the walk has to move on to the next row.
    put_formula(walked, 2, 3, "1");
    put_text(walked, 2, 4, "x");
    put_formula(walked, 2, workbook::max_column, "2");
    put_formula(walked, 3, 1, "3");
    std::vector<std::string> seen;
    std::optional<workbook::CellAddress> after;
    // An empty position starts at the first formula cell. Each later call must return a cell
    // strictly after the given address, or this loop would not end.
    while (auto cell = next_formula_cell(walked, after)) {
        seen.push_back(std::to_string(cell->row) + "," + std::to_string(cell->column));
        after = workbook::CellAddress{cell->row, cell->column};
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2,3", "2,16384", "3,1"}));
}

} // namespace
} // namespace brindlex::draft
