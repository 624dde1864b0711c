// Workbooks written by other producers (make_foreign_workbooks.py, next to
// this file, documents their content) open with the content they were given.
// The directory comes from BX_FOREIGN_XLSX_DIR; without it the test is skipped.
#include "brindlex/xlsx/reader/load.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace brindlex::xlsx {
namespace {

using workbook::CellValue;

// Returns a reference into the model, so the model must outlive the result. When no sheet has that
// display name, the helper records a failure without stopping the test and returns a static empty
// sheet. The reference therefore stays valid, and the caller's later checks fail instead of
// reading a dangling object.
const workbook::Sheet& sheet_named(const workbook::WorkbookModel& model, std::string_view name)
{
    for (const workbook::Sheet& sheet : model.sheets)
        if (sheet.name.display == name)
            return sheet;
    ADD_FAILURE() << "no sheet " << name;
    static const workbook::Sheet none{};
    return none;
}

// Coordinates are row first, then column, counted from 1: the formula A1+A2 sits at (3, 1) and
// refers to (1, 1) and (2, 1). A missing cell records a failure and yields a default cell, so the
// caller goes on.
workbook::Cell cell(const workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    auto found = workbook::cell_at(sheet, row, column);
    EXPECT_TRUE(found.has_value()) << sheet.name.display << " " << row << "," << column;
    return found.value_or(workbook::Cell{});
}

CellValue value(const workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    workbook::Cell found = cell(sheet, row, column);
    EXPECT_FALSE(found.is_formula()) << row << "," << column;
    // EXPECT_FALSE does not leave the function, and std::get throws when the variant holds another
    // alternative. The condition has to be tested again here so that a formula cell ends as a
    // recorded failure and not as an exception.
    return found.is_formula() ? CellValue{} : std::get<CellValue>(found.content);
}

// Mirror of value() for cells that must hold a formula; a cell of the other kind gives an empty
// FormulaCell, whose missing text then stops the caller at its ASSERT on text.
workbook::FormulaCell formula(const workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    workbook::Cell found = cell(sheet, row, column);
    EXPECT_TRUE(found.is_formula()) << row << "," << column;
    return found.is_formula() ? std::get<workbook::FormulaCell>(found.content) : workbook::FormulaCell{};
}

// The range includes the header row: {{1, 1}, {3, 2}} is one row of column names and two rows of
// data. Column names are compared in order, so a swapped pair fails.
void expect_table(const workbook::Sheet& sheet, std::string_view name, workbook::CellRange range,
                  std::vector<std::string> columns)
{
    // Guards the tables[0] below. ASSERT returns from this helper alone; the calling check
    // continues.
    ASSERT_EQ(sheet.tables.size(), 1U) << sheet.name.display;
    const workbook::Table& table = sheet.tables[0];
    EXPECT_EQ(table.display_name.display, name);
    EXPECT_EQ(table.range, range);
    std::vector<std::string> names;
    for (const workbook::TableColumn& column : table.columns)
        names.push_back(column.name);
    EXPECT_EQ(names, columns);
    EXPECT_TRUE(table.auto_filter.has_value());
}

// Returns void because the ASSERT macros need a plain return. The test at the end calls it through
// its table of checks.
void check_openpyxl(const LoadedPackage& loaded)
{
    const workbook::WorkbookModel& model = loaded.workbook;
    ASSERT_EQ(model.sheets.size(), 2U);
    EXPECT_EQ(model.sheets[0].name.display, "Numbers");
    EXPECT_EQ(model.sheets[1].name.display, "Tables");
    const workbook::Sheet& numbers = sheet_named(model, "Numbers");
    EXPECT_EQ(value(numbers, 1, 1), CellValue::number(1));
    EXPECT_EQ(value(numbers, 2, 1), CellValue::number(2.5));
    workbook::FormulaCell sum = formula(numbers, 3, 1);
    ASSERT_TRUE(sum.text.has_value());
    EXPECT_EQ(sum.text->view(), "A1+A2");
    // The formula was written without a cached value, so the model must say that the result is
    // missing and not hold a zero or an empty text.
    EXPECT_TRUE(std::holds_alternative<workbook::SavedResultMissing>(sum.saved_result));
    EXPECT_EQ(value(numbers, 1, 2), CellValue::text("hello"));
    EXPECT_EQ(value(numbers, 2, 2), CellValue::text("world"));
    EXPECT_EQ(value(numbers, 1, 3), CellValue::text("merged"));
    // The merge covers rows 1 to 2 and columns 3 to 4; its text was read from the top left cell,
    // (1, 3).
    EXPECT_EQ(numbers.merged_ranges, (std::vector<workbook::CellRange>{{{1, 3}, {2, 4}}}));
    // Frozen panes live in the presentation, apart from the workbook model, and are keyed by sheet
    // id. A sheet without an entry makes at() throw.
    EXPECT_EQ(loaded.presentation.sheets.at(numbers.id).frozen_pane, (workbook::FrozenPane{1, 1}));
    workbook::Cell date = cell(numbers, 1, 5);
    // The date arrives as a plain serial number. Its number format alone marks it as a date, so
    // value and format are checked separately.
    EXPECT_EQ(std::get<CellValue>(date.content), CellValue::number(45306));
    EXPECT_EQ(date.number_format.kind, workbook::NumberFormatKind::Date);
    EXPECT_EQ(date.number_format.code, std::optional<std::string>("yyyy-mm-dd"));
    EXPECT_EQ(cell(numbers, 1, 6).number_format.kind, workbook::NumberFormatKind::Number);

    const workbook::Sheet& tables = sheet_named(model, "Tables");
    EXPECT_EQ(value(tables, 2, 1), CellValue::text("East"));
    EXPECT_EQ(value(tables, 3, 2), CellValue::number(20));
    expect_table(tables, "Sales", {{1, 1}, {3, 2}}, {"Region", "Amount"});
}

void check_xlsxwriter(const LoadedPackage& loaded)
{
    const workbook::WorkbookModel& model = loaded.workbook;
    ASSERT_EQ(model.sheets.size(), 2U);
    EXPECT_EQ(model.sheets[0].name.display, "Data");
    EXPECT_EQ(model.sheets[1].name.display, "Report");
    const workbook::Sheet& data = sheet_named(model, "Data");
    EXPECT_EQ(value(data, 1, 1), CellValue::number(3));
    workbook::FormulaCell twice = formula(data, 2, 1);
    ASSERT_TRUE(twice.text.has_value());
    EXPECT_EQ(twice.text->view(), "A1*2");
    // Unlike the openpyxl workbook, this one carries a saved result: A1 is 3, so A1*2 was stored
    // as 6. It is read next to the formula text.
    EXPECT_EQ(std::get<CellValue>(twice.saved_result), CellValue::number(6));
    EXPECT_EQ(value(data, 3, 1), CellValue::text("text"));
    EXPECT_EQ(value(data, 1, 2), CellValue::text("joined"));
    EXPECT_EQ(data.merged_ranges, (std::vector<workbook::CellRange>{{{1, 2}, {1, 3}}}));
    EXPECT_EQ(loaded.presentation.sheets.at(data.id).frozen_pane, (workbook::FrozenPane{1, 0}));
    workbook::Cell date = cell(data, 1, 4);
    EXPECT_EQ(std::get<CellValue>(date.content), CellValue::number(45291));
    EXPECT_EQ(date.number_format.kind, workbook::NumberFormatKind::Date);

    const workbook::Sheet& report = sheet_named(model, "Report");
    EXPECT_EQ(value(report, 2, 1), CellValue::text("pen"));
    EXPECT_EQ(value(report, 3, 2), CellValue::number(2.5));
    expect_table(report, "Totals", {{1, 1}, {3, 2}}, {"Item", "Cost"});
}

TEST(ForeignWorkbooks, OpenWithTheirContent)
{
    const char* directory = std::getenv("BX_FOREIGN_XLSX_DIR");
    // An empty variable counts as unset; otherwise the iterator below would be given an empty
    // path.
    if (directory == nullptr || *directory == '\0')
        GTEST_SKIP() << "BX_FOREIGN_XLSX_DIR is not set; make_foreign_workbooks.py writes the workbooks";
    // Keyed by file name. Another .xlsx file in the directory must still open, but its content is
    // not compared.
    const std::map<std::string, void (*)(const LoadedPackage&)> checks = {
        {"openpyxl_basic.xlsx", check_openpyxl},
        {"xlsxwriter_basic.xlsx", check_xlsxwriter},
    };
    std::size_t opened = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".xlsx")
            continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream file(entry.path(), std::ios::binary);
        // A file that cannot be read gives an empty string here, which the load then refuses.
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        auto loaded = load_package_bytes(bytes, {});
        ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
        ++opened;
        auto check = checks.find(entry.path().filename().string());
        if (check != checks.end())
            check->second(*loaded);
    }
    // Without this count an empty directory would pass, since the loop would have checked nothing.
    EXPECT_GE(opened, checks.size()) << "every generated workbook is expected in " << directory;
}

} // namespace
} // namespace brindlex::xlsx
