// Columns of copied formulas stored as one template each calculate exactly as
// the same cells stored one by one: values, FORMULATEXT and parse errors.
#include "calculation/recalculation/calc_fixture.h"

#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

class CopiedFormulas : public CalcTest {
protected:
    /// Rows 1-40 of each column's text (`#` stands for the row, `@` for the
    /// row above); with `one_by_one` a formula of another shape is stored
    /// between two cells of a column, so none joins a template.
    void fill(bool one_by_one)
    {
        const std::vector<std::pair<std::string, std::string>> columns = {
            {"B", "A#*2+$A$1"},
            {"C", "IF(B#>10,@+B#,@-1)"},
            {"D", "SUM($A$1:A#)+COUNTIF(B$1:B#,\">5\")"},
            {"E", "FORMULATEXT(B#)&\"A1\""},
            {"F", "Sheet2!A#+B#"},
            {"G", "A#+"},
        };
        for (std::uint32_t row = 1; row <= 40; ++row) {
            number("A" + std::to_string(row), row * 1.5);
            number("A" + std::to_string(row), row * 2.0, 1);
        }
        for (const auto& [column, shape] : columns) {
            for (std::uint32_t row = 1; row <= 40; ++row) {
                std::string text;
                for (char part : shape) {
                    if (part == '#')
                        text += std::to_string(row);
                    else if (part == '@')
                        text += row == 1 ? "$A$40" : column + std::to_string(row - 1);
                    else
                        text += part;
                }
                formula(column + std::to_string(row), text);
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
    ASSERT_TRUE(snapshot.sheets[0].cells.find(30, 2)->shares_formula_template());
    FormulaAnalysis shared = calculate();
    const WorkbookSnapshot templated = snapshot;

    snapshot.sheets[0] = workbook::new_sheet(1, workbook::new_sheet_name("Sheet1").value());
    fill(true);
    ASSERT_FALSE(snapshot.sheets[0].cells.find(30, 2)->shares_formula_template());
    FormulaAnalysis own = calculate();

    EXPECT_EQ(shared.formula_values(), own.formula_values());
    EXPECT_EQ(shared.parse_errors.size(), 40u);
    EXPECT_EQ(shared.parse_errors, own.parse_errors);
    EXPECT_EQ(templated.sheets[0].cells, snapshot.sheets[0].cells);
    EXPECT_EQ(value_at(shared, "E17"), RuntimeValue::text("=A17*2+$A$1A1"));
}

} // namespace
} // namespace brindlex::calculation::testing
