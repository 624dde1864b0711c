// A worksheet read in chunks on several threads stores its copied formulas
// and shared-formula groups as the read in order does: one template a run
// across the chunks' edges, the same texts, the same calculation and edits.
#include "brindlex/calculation/recalculation/recalculation_driver.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/address.h"
#include "brindlex/xlsx/reader/load.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace brindlex::xlsx {
namespace {

std::string column_name(std::uint32_t column)
{
    std::string letters;
    workbook::append_column_letters(letters, column);
    return letters;
}

// 400 rows: numbers in A; a shared group down B; normal formulas copied down
// C, broken by cells of another text at C130, C200 and C260 and a saved result
// that keeps its own record at C300; a 3-column shared group over D:F; a running SUM in
// G with saved zeros; and a block H:J copied along each row and down. With
// `rows_reversed`, rows 101-160 and 251-270 come last to first, so that
// copies meet each other in another order than their keys', across chunk
// edges and inside one chunk.
std::string copied_sheet(bool rows_reversed)
{
    std::vector<std::string> written;
    for (std::uint32_t row = 1; row <= 400; ++row) {
        std::string rows;
        const std::string r = std::to_string(row);
        const std::string up = std::to_string(row > 1 ? row - 1 : 1);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(row % 17) + "</v></c>";
        rows += row == 1 ? "<c r=\"B1\"><f t=\"shared\" ref=\"B1:B400\" si=\"0\">A1*2+$A$1</f></c>"
                         : "<c r=\"B" + r + "\"><f t=\"shared\" si=\"0\"/></c>";
        std::string c_text = "B" + r + "+A" + up;
        std::string c_value;
        if (row == 130 || row == 200 || row == 260)
            c_text = "B" + r + "-1";
        if (row == 300)
            c_value = "<v>7</v>";
        rows += "<c r=\"C" + r + "\"><f>" + c_text + "</f>" + c_value + "</c>";
        if (row == 1)
            rows += "<c r=\"D1\"><f t=\"shared\" ref=\"D1:F400\" si=\"1\">$A$1+A1*B$1</f></c>";
        for (std::uint32_t column = row == 1 ? 5 : 4; column <= 6; ++column)
            rows += "<c r=\"" + column_name(column) + r + "\"><f t=\"shared\" si=\"1\"/></c>";
        rows += "<c r=\"G" + r + "\"><f>SUM($A$1:A" + r + ")</f><v>0</v></c>";
        for (std::uint32_t column = 8; column <= 10; ++column)
            rows += "<c r=\"" + column_name(column) + r + "\"><f>" + column_name(column - 1) + r + "+$A$1</f></c>";
        rows += "</row>";
        written.push_back(std::move(rows));
    }
    if (rows_reversed)
        for (auto [first, last] : {std::pair{100, 160}, {250, 270}})
            std::reverse(written.begin() + first, written.begin() + last);
    std::string rows;
    for (const std::string& row : written)
        rows += row;
    testing::TestPackage package = testing::TestPackage::minimal();
    package.set("xl/worksheets/sheet1.xml",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
                    "</sheetData></worksheet>");
    return package.zip();
}

// Per formula cell: its text and the anchor of the template it shares (none
// when it keeps its own record); and the templates' identities.
struct TemplateShape {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::string, std::optional<std::pair<std::uint32_t, std::uint32_t>>>> cells;
    std::set<const void*> templates;
};

TemplateShape shape_of(const workbook::Sheet& sheet)
{
    TemplateShape shape;
    sheet.cells.for_each([&](workbook::CellView cell) {
        if (!cell.is_formula())
            return;
        std::string buffer;
        std::string text(cell.formula_text(buffer).value_or(""));
        std::optional<std::pair<std::uint32_t, std::uint32_t>> anchor;
        if (const auto shared = cell.formula_template()) {
            anchor = std::pair{shared->anchor_row, shared->anchor_column};
            shape.templates.insert(shared->identity);
        }
        shape.cells[{cell.row(), cell.column()}] = {std::move(text), anchor};
    });
    return shape;
}

void expect_same_calculation(const calculation::WorkbookSnapshot& split, const calculation::WorkbookSnapshot& in_order,
                             const std::string& where)
{
    const calculation::CalculationOptions options;
    auto left = calculation::run_full_calculation(split, options, NeverCancelled{});
    auto right = calculation::run_full_calculation(in_order, options, NeverCancelled{});
    ASSERT_TRUE(left && right) << where;
    EXPECT_EQ(left->analysis.formula_values(), right->analysis.formula_values()) << where;
    EXPECT_EQ(left->analysis.formula_decimals(), right->analysis.formula_decimals()) << where;
    EXPECT_EQ(left->analysis.parse_errors, right->analysis.parse_errors) << where;
    EXPECT_EQ(left->analysis.evaluated_formula_count, right->analysis.evaluated_formula_count) << where;
    EXPECT_EQ(left->analysis.parsed_formulas.size(), right->analysis.parsed_formulas.size()) << where;
}

TEST(WorksheetSplitRead, CopiesAcrossChunkEdgesShareTheTemplatesOfTheReadInOrder)
{
    for (bool rows_reversed : {false, true}) {
        const std::string bytes = copied_sheet(rows_reversed);
        const WorksheetWindow in_order_window{WorksheetWindow::default_bytes, WorksheetWindow::never,
                                              WorksheetWindow::never};
        auto in_order = load_package_bytes(bytes, {}, SheetThreads::One, in_order_window);
        ASSERT_TRUE(in_order.has_value()) << in_order.error().debug();
        const TemplateShape expected = shape_of(in_order->workbook.sheets.front());
        // One template for each of B, D:F, G and H:J; C's four, between its breaks.
        if (!rows_reversed) {
            EXPECT_EQ(expected.templates.size(), 8U);
        }
        EXPECT_EQ(expected.cells.size(), 400U * 9U);

        for (auto [threads, chunk] : {std::tuple{2U, std::size_t{500}}, {3U, std::size_t{3000}}, {4U, std::size_t{1}},
                                      {4U, std::size_t{20000}}, {2U, std::size_t{60000}}}) {
            const std::string where = std::string(rows_reversed ? "rows reversed, " : "") + std::to_string(threads) +
                                      " threads, chunks of " + std::to_string(chunk);
            const WorksheetWindow window{WorksheetWindow::default_bytes, WorksheetWindow::never, 0, threads, chunk};
            auto split = load_package_bytes(bytes, {}, SheetThreads::One, window);
            ASSERT_TRUE(split.has_value()) << where << ": " << split.error().debug();
            workbook::Sheet& sheet = split->workbook.sheets.front();
            const TemplateShape read = shape_of(sheet);
            EXPECT_EQ(read.cells, expected.cells) << where;
            EXPECT_EQ(read.templates.size(), expected.templates.size()) << where;
            EXPECT_TRUE(split->workbook == in_order->workbook) << where;
            expect_same_calculation(split->workbook, in_order->workbook, where);

            // Edits over the joined runs: a group's anchor removed, a copy
            // replaced, both on a sheet read in order too (not a copy, which
            // starts without the hints for storing copies).
            auto edited = load_package_bytes(bytes, {}, SheetThreads::One, in_order_window);
            ASSERT_TRUE(edited.has_value());
            for (workbook::WorkbookModel* model : {&split->workbook, &edited->workbook}) {
                workbook::Sheet& target = model->sheets.front();
                workbook::remove_cell(target, 1, 4);
                workbook::set_cell(target, 250, 3,
                                   workbook::FormulaCell{workbook::SavedResultMissing{},
                                                         workbook::new_formula_text("B250+A249").value(),
                                                         workbook::NormalFormula{}},
                                   workbook::NumberFormat{});
            }
            const TemplateShape edited_shape = shape_of(edited->workbook.sheets.front());
            EXPECT_EQ(shape_of(sheet).cells, edited_shape.cells) << where;
            EXPECT_EQ(shape_of(sheet).templates.size(), edited_shape.templates.size()) << where;
            EXPECT_TRUE(split->workbook == edited->workbook) << where;
        }
    }
}

} // namespace
} // namespace brindlex::xlsx
