// Columns, rows and blocks of copied formulas stored as one template each
// calculate exactly as the same cells stored one by one: values, FORMULATEXT
// and parse errors.
#include "calculation/recalculation/calc_fixture.h"

#include "brindlex/workbook/address.h"

#include <functional>
#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

/// A column's text at each row.
using ColumnTexts = std::vector<std::pair<std::string, std::function<std::string(std::uint32_t)>>>;

// Fills Sheet1 twice with the same formula texts, once so that cells share templates and once so
// that none do, calculates after each fill and compares the two analyses. Column A of both sheets
// holds the numbers the formulas read. The first snapshot is copied before Sheet1 is replaced, so
// the stored cells can be compared too. Checks of shares_formula_template() after each fill show
// that the two runs really differ in how the cells are stored.
class CopiedFormulas : public CalcTest {
protected:
    /// Rows 1-40 of each column's text (`#` stands for the row, `@` for the
    /// row above); with `one_by_one` a formula of another shape is stored
    /// between two cells of a column, so none joins a template.
    void fill(bool one_by_one)
    {
        // Column B is above 10 from row 3 on (4.5*2+1.5 = 10.5), so column C takes both branches
        // of its IF. Column G lacks its right operand and fails to parse in every row.
        const std::vector<std::pair<std::string, std::string>> shapes = {
            {"B", "A#*2+$A$1"},
            {"C", "IF(B#>10,@+B#,@-1)"},
            {"D", "SUM($A$1:A#)+COUNTIF(B$1:B#,\">5\")"},
            {"E", "FORMULATEXT(B#)&\"A1\""},
            {"F", "Sheet2!A#+B#"},
            {"G", "A#+"},
        };
        ColumnTexts columns;
        for (const auto& [column, shape] : shapes)
            columns.emplace_back(column, [column, shape](std::uint32_t row) {
                std::string text;
                for (char part : shape) {
                    if (part == '#')
                        text += std::to_string(row);
                    else if (part == '@')
                        text += row == 1 ? "$A$40" : column + std::to_string(row - 1);
                    else
                        text += part;
                }
                return text;
            });
        fill(columns, one_by_one);
    }

    void fill(const ColumnTexts& columns, bool one_by_one)
    {
        // The two sheets hold different numbers in the same cells (A4 is 6 on Sheet1 and 8 on
        // Sheet2), so a reference resolved on the wrong sheet changes the result: F4 is 8+13.5 =
        // 21.5.
        for (std::uint32_t row = 1; row <= 40; ++row) {
            number("A" + std::to_string(row), row * 1.5);
            number("A" + std::to_string(row), row * 2.0, 1);
        }
        for (const auto& [column, text_at] : columns) {
            for (std::uint32_t row = 1; row <= 40; ++row) {
                formula(column + std::to_string(row), text_at(row));
                if (one_by_one)
                    formula(column + "100", "0");
            }
            // Row 100 ends as the number 0 in both modes. Without this the separating formula
            // would remain only in the one-by-one sheet, and the comparison of stored cells would
            // fail.
            store(cell(column + "100"), workbook::CellValue::number(0));
        }
    }
};

TEST_F(CopiedFormulas, TemplatesCalculateAsCellsStoredOneByOne)
{
    fill(false);
    // An anchor edited since: its run keeps the template's text.
    formula("C1", "A1*100");
    // Row 30 of columns B and C. The check on C comes after the edit of C1, so it covers a run
    // that has lost its first cell.
    ASSERT_TRUE(snapshot.sheets[0].cells.find(30, 2)->shares_formula_template());
    ASSERT_TRUE(snapshot.sheets[0].cells.find(30, 3)->shares_formula_template());
    FormulaAnalysis shared = calculate();
    // A copy is needed because Sheet1 of the live snapshot is replaced next.
    const WorkbookSnapshot templated = snapshot;

    // Starting from an empty sheet keeps cells of the first fill from lending their templates to
    // the second.
    snapshot.sheets[0] = workbook::new_sheet(1, workbook::new_sheet_name("Sheet1").value());
    fill(true);
    formula("C1", "A1*100");
    ASSERT_FALSE(snapshot.sheets[0].cells.find(30, 2)->shares_formula_template());
    FormulaAnalysis own = calculate();

    EXPECT_EQ(shared.formula_values(), own.formula_values());
    // One error for each of the 40 rows of column G.
    EXPECT_EQ(shared.parse_errors.size(), 40u);
    EXPECT_EQ(shared.parse_errors, own.parse_errors);
    EXPECT_EQ(templated.sheets[0].cells, snapshot.sheets[0].cells);
    // The reference inside B17 has moved to its row, while the quoted "A1" in E17 is plain text
    // and stays as written in every row.
    EXPECT_EQ(value_at(shared, "E17"), RuntimeValue::text("=A17*2+$A$1A1"));
}

TEST_F(CopiedFormulas, TemplatesTheTreeCannotStandForCalculateAsCellsStoredOneByOne)
{
    // Column B: a function name written like a cell, which the store moves
    // and the parser does not. Column C: texts that pass the byte limit
    // from row 10 on, where the cells' references gain a digit.
    const ColumnTexts columns = {
        {"B", [](std::uint32_t row) { return "LOG" + std::to_string(row + 9) + " (A" + std::to_string(row) + ")"; }},
        {"C", [](std::uint32_t row) {
             const std::string cell = "A" + std::to_string(row);
             // Row 9 gives A9+A9+A9+A9, 11 characters, and row 10 gives A10+A10+A10+A10, 15, on
             // either side of the limit of 12 set below. Column B's texts have at most 11.
             return cell + "+" + cell + "+" + cell + "+" + cell;
         }},
    };
    // Stays in force for both calculations, so the templated and the separate cells are held to
    // the same limit.
    options.limits.max_formula_source_bytes = 12;
    fill(columns, false);
    ASSERT_TRUE(snapshot.sheets[0].cells.find(30, 2)->shares_formula_template());
    ASSERT_TRUE(snapshot.sheets[0].cells.find(30, 3)->shares_formula_template());
    FormulaAnalysis shared = calculate();

    snapshot.sheets[0] = workbook::new_sheet(1, workbook::new_sheet_name("Sheet1").value());
    fill(columns, true);
    ASSERT_FALSE(snapshot.sheets[0].cells.find(30, 2)->shares_formula_template());
    FormulaAnalysis own = calculate();

    EXPECT_EQ(shared.formula_values(), own.formula_values());
    EXPECT_EQ(shared.parse_errors, own.parse_errors);
    // The template's first text is short enough, so the limit has to be applied to the text each
    // cell would have: C10 fails and C9 does not.
    ASSERT_TRUE(shared.parse_errors.contains(cell("C10")));
    EXPECT_EQ(shared.parse_errors.at(cell("C10")).limit, LimitKind::FormulaSourceBytes);
    EXPECT_FALSE(shared.parse_errors.contains(cell("C9")));
}

// Columns count from 1: 26 gives Z and 27 gives AA.
std::string letters(std::uint32_t column)
{
    std::string out;
    workbook::append_column_letters(out, column);
    return out;
}

/// Cells over rows 1 to `last_row` and columns `first_column` to
/// `last_column`, written row by row or column by column.
struct BlockShape {
    std::string name;
    std::uint32_t last_row;
    std::uint32_t first_column;
    std::uint32_t last_column;
    bool column_by_column;
    /// One shared-formula group anchored at the first cell, whose anchor is
    /// then edited.
    bool group;
    // Takes the row, then the column, and returns the formula's text for that cell.
    std::function<std::string(std::uint32_t, std::uint32_t)> text;
    std::uint64_t source_bytes = 0;  // the byte limit, when not the default
};

TEST_F(CopiedFormulas, RowsAndBlocksOfTemplatesCalculateAsCellsStoredOneByOne)
{
    const auto r = [](std::uint32_t row) { return std::to_string(row); };
    // Mixes references that move both ways, one way and not at all: C2 gets
    // IF(B2>10,SUM($A$1:A2),B$1-1) and D2 gets IF(C2>10,SUM($A$1:B2),C$1-1). It reads two columns
    // to the left, so a block using it must start at column 3 or later.
    const auto block = [&](std::uint32_t row, std::uint32_t column) {
        return "IF(" + letters(column - 1) + r(row) + ">10,SUM($A$1:" + letters(column - 2) + r(row) + ")," + letters(column - 1) + "$1-1)";
    };
    const std::vector<BlockShape> shapes = {
        {"a row reading the cell to its left", 3, 2, 30, false, false,
         [&](std::uint32_t row, std::uint32_t column) { return letters(column - 1) + r(row) + "*2+$A$1"; }},
        {"a block row by row", 6, 3, 8, false, false, block},
        {"a block column by column", 6, 3, 8, true, false, block},
        {"a shared-formula group over a block", 6, 2, 7, false, true,
         [&](std::uint32_t row, std::uint32_t column) {
             return "Sheet2!" + letters(column - 1) + r(row) + "*" + letters(column - 1) + "$1+FORMULATEXT($A$1)";
         }},
        {"texts passing the byte limit where the letters grow", 2, 24, 30, false, false,
         [&](std::uint32_t, std::uint32_t column) {
             // Z50+Z50+Z50 has 11 characters and AA50+AA50+AA50 has 14, so the limit of 12 falls
             // between columns Z and AA. The row is not used, so both rows hold the same texts.
             const std::string cell = letters(column) + "50";
             return cell + "+" + cell + "+" + cell;
         },
         12},
        {"a function name the store moves and the parser does not", 2, 2, 6, false, false,
         [&](std::uint32_t row, std::uint32_t column) {
             // LOG10 at column B: column LOG, row 10 to the store.
             return letters(8509 + column - 2) + "10 (" + letters(column - 1) + r(row) + ")";
         }},
    };
    for (const BlockShape& shape : shapes) {
        // Each shape starts from default options; otherwise the byte limit of one shape would
        // carry over to the next.
        options = CalculationOptions{};
        if (shape.source_bytes != 0)
            options.limits.max_formula_source_bytes = shape.source_bytes;
        // The (row, column) pairs in writing order. For rows 1-6 and columns 3-8 it begins (1,3),
        // (1,4) row by row, and (1,3), (2,3) column by column.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
        const std::uint32_t columns = shape.last_column - shape.first_column + 1;
        for (std::uint32_t outer = 0; outer < (shape.column_by_column ? columns : shape.last_row); ++outer)
            for (std::uint32_t inner = 0; inner < (shape.column_by_column ? shape.last_row : columns); ++inner)
                order.emplace_back(shape.column_by_column ? inner + 1 : outer + 1,
                                   shape.first_column + (shape.column_by_column ? outer : inner));
        // In a group the first cell carries the range of the whole block and the others carry only
        // the address of that first cell; all of them use the group number 2. Each cell still gets
        // its full text.
        const auto content = [&](std::uint32_t row, std::uint32_t column) {
            workbook::FormulaKind kind = workbook::NormalFormula{};
            if (shape.group && row == 1 && column == shape.first_column)
                kind = workbook::SharedFormula{
                    2, std::nullopt, workbook::CellRange{{1, shape.first_column}, {shape.last_row, shape.last_column}}};
            else if (shape.group)
                kind = workbook::SharedFormula{2, workbook::CellAddress{1, shape.first_column}, std::nullopt};
            return workbook::FormulaCell{workbook::SavedResultMissing{},
                workbook::new_formula_text(shape.text(row, column)).value(), kind};
        };
        const auto fill = [&](bool one_by_one) {
            snapshot.sheets[0] = workbook::new_sheet(1, workbook::new_sheet_name("Sheet1").value());
            for (std::uint32_t row = 1; row <= 40; ++row) {
                number("A" + r(row), row * 1.5);
                number("A" + r(row), row * 2.0, 1);
            }
            // One by one: backwards (a group's anchor last), each cell
            // followed by a formula of another shape in its column.
            for (std::size_t at = 0; at < order.size(); ++at) {
                const auto [row, column] = order[one_by_one ? order.size() - 1 - at : at];
                store(FormulaKey{0, row, column}, content(row, column));
                if (one_by_one)
                    formula(letters(column) + "1000", r(column));
            }
            // As with row 100 above, the separators are overwritten in both modes so that the
            // stored cells can be equal.
            for (std::uint32_t column = shape.first_column; column <= shape.last_column; ++column)
                store(FormulaKey{0, 1000, column}, workbook::CellValue::number(0));
            // Must follow the loop over the cells: the one-by-one order stores the anchor last and
            // would overwrite an earlier edit.
            if (shape.group)
                formula(letters(shape.first_column) + "1", "A1*100");
        };
        fill(false);
        std::size_t shared_cells = 0;
        for (const auto& [row, column] : order)
            shared_cells += snapshot.sheets[0].cells.find(row, column)->shares_formula_template() ? 1 : 0;
        // Up to two cells of a shape may hold their own formula, such as the edited anchor of the
        // group.
        EXPECT_GE(shared_cells, order.size() - 2) << shape.name;
        FormulaAnalysis shared = calculate();
        const WorkbookSnapshot templated = snapshot;

        fill(true);
        // Checks every cell, since a single shared one would weaken the comparison.
        for (const auto& [row, column] : order)
            ASSERT_FALSE(snapshot.sheets[0].cells.find(row, column)->shares_formula_template()) << shape.name;
        FormulaAnalysis own = calculate();

        EXPECT_EQ(shared.formula_values(), own.formula_values()) << shape.name;
        EXPECT_EQ(shared.parse_errors, own.parse_errors) << shape.name;
        EXPECT_EQ(templated.sheets[0].cells, snapshot.sheets[0].cells) << shape.name;
        // Only the shape with its own limit has these cells as its boundary: Z1 still fits and AA1
        // is the first column past it.
        if (shape.source_bytes != 0) {
            EXPECT_TRUE(shared.parse_errors.contains(cell("AA1"))) << shape.name;
            EXPECT_FALSE(shared.parse_errors.contains(cell("Z1"))) << shape.name;
        }
    }
}

} // namespace
} // namespace brindlex::calculation::testing
