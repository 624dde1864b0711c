// Writes saved packages for the checks by other applications
// (tests/python/test_saved_packages.py, which documents their content). The
// directory comes from BX_SAVED_XLSX_DIR; without it the test is skipped.
#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/canonical/canonical_package.h"
#include "brindlex/xlsx/write/save_dispatch.h"

#include "write_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace brindlex::xlsx {
namespace {

using namespace testing;
using workbook::CellValue;

// Saves a model that has no source package and returns the bytes, so that a caller can load them
// again as the source of a rewrite. On a failed write the result is empty. The checks are EXPECT
// ones because ASSERT can't be used in a function that returns a value.
std::string save_sample(const std::string& directory, const std::string& name, const workbook::WorkbookModel& model,
                        const SaveCalculation& calculation)
{
    PresentationMap presentations;
    auto saved = write_canonical_package(SaveDocument{model, presentations, 0, nullptr}, calculation, {});
    EXPECT_TRUE(saved.has_value()) << name << ": " << saved.error().display();
    if (!saved)
        return {};
    std::string destination = directory + "/" + name;
    // Replacing lets the test run again into a directory that still holds earlier samples.
    EXPECT_TRUE(save_bytes_to_path(saved->bytes, saved->package_kind, destination, ReplaceExisting::Yes).has_value());
    return std::move(saved->bytes);
}

// rewritten.xlsx: values.xlsx opened again, edited and saved by rewriting it.
void save_rewritten_sample(const std::string& directory, std::string source_bytes)
{
    // The loader gets shared ownership of the bytes, and the digest is taken from that same
    // string, so the two can't disagree.
    auto shared = std::make_shared<const std::string>(std::move(source_bytes));
    auto loaded = load_package(shared, ReadLimits{}, SourceKind::Bytes, sha256_digest(*shared));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    // The edits go to a copy. loaded itself has to live until the write below, which is given a
    // pointer to its source.
    workbook::WorkbookModel draft = loaded->workbook;
    workbook::DraftChanges changes;
    workbook::Sheet& sheet = draft.sheets.at(0);
    // Changes the model and records the change in one step, so that the two stay in agreement. No
    // content means the cell is removed.
    auto edit = [&](std::uint32_t row, std::uint32_t column, std::optional<workbook::CellContent> content) {
        if (content)
            put(sheet, row, column, std::move(*content));
        else
            workbook::remove_cell(sheet, row, column);
        // Moving the value out above doesn't empty the optional, so this test still tells a
        // written cell from a removed one.
        changes.edited_cells[workbook::SheetCell{sheet.id, row, column}] = content ? workbook::CellEditState::ContentWritten : workbook::CellEditState::Removed;
    };
    // B2 goes from 2.5 to 10 and B3 is removed. C2 and A10 are new, and row 10 lies below the last
    // row of values.xlsx, which is 8.
    edit(2, 2, CellValue::number(10));
    edit(3, 2, std::nullopt);
    edit(2, 3, CellValue::text("added"));
    edit(10, 1, CellValue::text("late"));
    workbook::used_range(sheet);
    PresentationMap presentations;
    // The results are supplied by hand and must follow the edits: B6 is B2+B3, now 10 plus an
    // empty cell, so 10. B7 depends on A4, which wasn't touched, and stays "text!".
    auto saved = write_workbook_package(SaveDocument{draft, presentations, 0, &loaded->source, &changes},
                                        calculation_for(draft, {result(sheet.id, 6, 2, CellValue::number(10)),
                                                                result(sheet.id, 7, 2, CellValue::text("text!"))}),
                                        {});
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    ASSERT_TRUE(save_bytes_to_path(saved->bytes, saved->package_kind, directory + "/rewritten.xlsx", ReplaceExisting::Yes)
                    .has_value());
}

// sheets_rewritten.xlsx: sheets.xlsx opened again, "First" renamed "Summary" with
// its first row frozen, "Second"!A1 given a date format, a sheet "Added" added
// and a defined name given, saved by rewriting it.
void save_sheet_edits_sample(const std::string& directory, std::string source_bytes)
{
    auto shared = std::make_shared<const std::string>(std::move(source_bytes));
    auto loaded = load_package(shared, ReadLimits{}, SourceKind::Bytes, sha256_digest(*shared));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    workbook::WorkbookModel draft = loaded->workbook;
    draft.sheets.at(0).name = workbook::new_sheet_name("Summary").value();
    // The index maps a name's key to a position in sheets. Changing the name alone would leave the
    // key for "First" behind, so the index is rebuilt. Positions start at 0, unlike the sheet ids
    // 1, 2 and 3 used further down.
    draft.sheet_names.clear();
    draft.sheet_names.emplace(workbook::name_key("Summary"), 0);
    draft.sheet_names.emplace(workbook::name_key("Second"), 1);
    workbook::Sheet& second = draft.sheets.at(1);
    // The value 42 is the one already there and only the format is new, which is why the change is
    // recorded as NumberFormatWritten and not ContentWritten.
    put(second, 1, 1, CellValue::number(42),
        workbook::new_built_in_number_format(14, workbook::NumberFormatKind::Date).value());
    workbook::Sheet& added = add_sheet(draft, 3, "Added");
    // Refers to the first sheet by its new name. Summary!A2 is 84, so the result given below is
    // 85.
    put(added, 1, 1, formula("Summary!A2+1"));
    put(added, 2, 1, CellValue::text("new sheet"));
    workbook::used_range(added);
    draft.defined_names.push_back(
        workbook::new_defined_name("Doubled", workbook::workbook_scope, formula_text("Summary!$A$2"), false).value());
    // The changes name sheets by id: 3 is the added sheet, 2 is "Second" and 1 is the renamed one.
    // Each edit of the draft needs its matching entry here.
    workbook::DraftChanges changes;
    changes.added_sheets = {3};
    changes.edited_cells[workbook::SheetCell{3, 1, 1}] = workbook::CellEditState::ContentWritten;
    changes.edited_cells[workbook::SheetCell{3, 2, 1}] = workbook::CellEditState::ContentWritten;
    changes.edited_cells[workbook::SheetCell{2, 1, 1}] = workbook::CellEditState::NumberFormatWritten;
    changes.frozen_pane_sheets = {1};
    // No other field set here records the rename or the new defined name.
    changes.workbook_changed = true;
    // Starts from the presentations that were loaded, so that setting the pane doesn't drop what
    // the other sheets had. The key is the sheet id, and the pane holds one row and no columns.
    PresentationMap presentations = loaded->presentation.sheets;
    presentations[1].frozen_pane = workbook::new_frozen_pane(1, 0).value();
    auto saved = write_workbook_package(
        SaveDocument{draft, presentations, 0, &loaded->source, &changes},
        calculation_for(draft, {result(1, 2, 1, CellValue::number(84)), result(3, 1, 1, CellValue::number(85))}), {});
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    ASSERT_TRUE(save_bytes_to_path(saved->bytes, saved->package_kind, directory + "/sheets_rewritten.xlsx",
                                   ReplaceExisting::Yes)
                    .has_value());
}

TEST(SavedSamplesTest, WritesThePackagesOtherApplicationsOpen)
{
    const char* directory = std::getenv("BX_SAVED_XLSX_DIR");
    // An empty value is treated like an unset one, otherwise the samples would land in the root
    // directory.
    if (directory == nullptr || *directory == '\0')
        GTEST_SKIP() << "BX_SAVED_XLSX_DIR is not set";
    // The directory stays after the test, since the files are meant to be read by a separate
    // check.
    std::filesystem::create_directories(directory);

    // values.xlsx: one sheet "Values" with every literal kind and formulas with cached results.
    workbook::WorkbookModel values = workbook::new_workbook();
    values.sheets[0].name = workbook::new_sheet_name("Values").value();
    values.sheet_names.clear();
    values.sheet_names.emplace(workbook::name_key("Values"), 0);
    workbook::Sheet& sheet = values.sheets[0];
    put(sheet, 1, 1, CellValue::text("Label"));
    put(sheet, 1, 2, CellValue::text("Value"));
    put(sheet, 2, 1, CellValue::text("number"));
    put(sheet, 2, 2, CellValue::number(2.5));
    put(sheet, 3, 1, CellValue::text("negative"));
    // Both this number and 2.5 are exact in binary, so their sum -1231.625 can be given as an
    // exact cached result.
    put(sheet, 3, 2, CellValue::number(-1234.125));
    put(sheet, 4, 1, CellValue::text("text"));
    // The ampersand and angle brackets have to be escaped in XML, so this cell shows whether they
    // survive a save.
    put(sheet, 4, 2, CellValue::text("a & b <c>"));
    put(sheet, 5, 1, CellValue::text("logical"));
    put(sheet, 5, 2, CellValue::logical(true));
    put(sheet, 6, 1, CellValue::text("sum"));
    put(sheet, 6, 2, formula("B2+B3"));
    put(sheet, 7, 1, CellValue::text("concat"));
    // A4 holds the label "text", so the formula gives "text!". The label column thus serves as
    // input too.
    put(sheet, 7, 2, formula("A4&\"!\""));
    put(sheet, 8, 1, CellValue::text("percent"));
    put(sheet, 8, 2, CellValue::number(0.25),
        workbook::new_built_in_number_format(10, workbook::NumberFormatKind::Number).value());
    values.defined_names.push_back(
        workbook::new_defined_name("Total", workbook::workbook_scope, formula_text("Values!$B$6"), false).value());
    // Cells are addressed by sheet id, row and column, so 1, 6, 2 is B6 on the first sheet: 2.5 +
    // -1234.125 = -1231.625.
    std::string values_bytes = save_sample(directory, "values.xlsx", values,
                                           calculation_for(values, {result(1, 6, 2, CellValue::number(-1231.625)),
                                                                    result(1, 7, 2, CellValue::text("text!"))}));
    // The rewrite starts from the very bytes just saved, so this sample must come first. Had that
    // save failed, the bytes would be empty and loading them would fail inside the helper.
    save_rewritten_sample(directory, std::move(values_bytes));

    // sheets.xlsx: "First" (A1 = 1, A2 = formula Second!A1*2 = 84), "Second" (A1 = 42).
    workbook::WorkbookModel sheets = workbook::new_workbook();
    sheets.sheets[0].name = workbook::new_sheet_name("First").value();
    sheets.sheet_names.clear();
    sheets.sheet_names.emplace(workbook::name_key("First"), 0);
    put(sheets.sheets[0], 1, 1, CellValue::number(1));
    put(sheets.sheets[0], 2, 1, formula("Second!A1*2"));
    // The new sheet gets id 2, which the edits in save_sheet_edits_sample rely on.
    put(add_sheet(sheets, 2, "Second"), 1, 1, CellValue::number(42));
    std::string sheets_bytes =
        save_sample(directory, "sheets.xlsx", sheets, calculation_for(sheets, {result(1, 2, 1, CellValue::number(84))}));
    save_sheet_edits_sample(directory, std::move(sheets_bytes));

    // table.xlsx: sheet "Sales" with table "SalesTable" over A1:B3 (Region/Amount, East/10, West/20).
    workbook::WorkbookModel tabled = workbook::new_workbook();
    tabled.sheets[0].name = workbook::new_sheet_name("Sales").value();
    tabled.sheet_names.clear();
    tabled.sheet_names.emplace(workbook::name_key("Sales"), 0);
    workbook::Sheet& sales = tabled.sheets[0];
    put(sales, 1, 1, CellValue::text("Region"));
    put(sales, 1, 2, CellValue::text("Amount"));
    put(sales, 2, 1, CellValue::text("East"));
    put(sales, 2, 2, CellValue::number(10));
    put(sales, 3, 1, CellValue::text("West"));
    put(sales, 3, 2, CellValue::number(20));
    // Rows and columns count from 1 and the range includes the header row. The column names must
    // repeat the header cells in A1 and B1, as the file format requires.
    workbook::Table table = make_table(1, "SalesTable", workbook::CellRange{{1, 1}, {3, 2}}, {"Region", "Amount"});
    workbook::AutoFilter filter;
    // The filter covers the whole table, header included. The range is copied before the table is
    // moved into the call below.
    filter.range = table.range;
    table = workbook::attach_table_metadata(std::move(table), workbook::TableType::Worksheet, true, filter, std::nullopt,
                                            workbook::TableStyle{workbook::SharedText("TableStyleMedium2"), false, false,
                                                                 true, false},
                                            std::nullopt)
                .value();
    sales.tables.push_back(std::move(table));
    // There are no formulas here, so no cached results are passed, and the returned bytes aren't
    // needed because this sample isn't reopened.
    save_sample(directory, "table.xlsx", tabled, calculation_for(tabled));
}

} // namespace
} // namespace brindlex::xlsx
