// Columns of copied formulas stored as one template each calculate exactly as
// the same cells stored one by one: values, FORMULATEXT and parse errors.
#include "calculation/recalculation/calc_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

/// A column's text at each row.
using ColumnTexts = std::vector<std::pair<std::string, std::function<std::string(std::uint32_t)>>>;

class CopiedFormulas : public CalcTest {
protected:
    /// Rows 1-40 of each column's text (`#` stands for the row, `@` for the
    /// row above); with `one_by_one` a formula of another shape is stored
    /// between two cells of a column, so none joins a template.
    void fill(bool one_by_one)
    {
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
            store(cell(column + "100"), workbook::CellValue::number(0));
        }
    }
};

TEST_F(CopiedFormulas, TemplatesCalculateAsCellsStoredOneByOne)
{
    fill(false);
    // An anchor edited since: its run keeps the template's text.
    formula("C1", "A1*100");
    ASSERT_TRUE(snapshot.sheets[0].cells.find(30, 2)->shares_formula_template());
    ASSERT_TRUE(snapshot.sheets[0].cells.find(30, 3)->shares_formula_template());
    FormulaAnalysis shared = calculate();
    const WorkbookSnapshot templated = snapshot;

    snapshot.sheets[0] = workbook::new_sheet(1, workbook::new_sheet_name("Sheet1").value());
    fill(true);
    formula("C1", "A1*100");
    ASSERT_FALSE(snapshot.sheets[0].cells.find(30, 2)->shares_formula_template());
    FormulaAnalysis own = calculate();

    EXPECT_EQ(shared.formula_values(), own.formula_values());
    EXPECT_EQ(shared.parse_errors.size(), 40u);
    EXPECT_EQ(shared.parse_errors, own.parse_errors);
    EXPECT_EQ(templated.sheets[0].cells, snapshot.sheets[0].cells);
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
             return cell + "+" + cell + "+" + cell + "+" + cell;
         }},
    };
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
    ASSERT_TRUE(shared.parse_errors.contains(cell("C10")));
    EXPECT_EQ(shared.parse_errors.at(cell("C10")).limit, LimitKind::FormulaSourceBytes);
    EXPECT_FALSE(shared.parse_errors.contains(cell("C9")));
}

} // namespace
} // namespace brindlex::calculation::testing
