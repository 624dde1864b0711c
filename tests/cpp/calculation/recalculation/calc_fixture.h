// Hand-built snapshots for the calculation core tests: three sheets, formula
// cells of every form, literals and defined names, addressed in A1 text.
#pragma once

#include "brindlex/calculation/recalculation/formula_pass.h"
#include "brindlex/calculation/recalculation/recalculation_driver.h"
#include "calculation/eval/eval_fixture.h"
#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/workbook/snapshot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindlex::calculation::testing {

/// "B12" on a sheet position.
inline FormulaKey cell(std::string_view a1, std::uint64_t sheet = 0)
{
    // Letters are read as base 26 digits from A = 1 to Z = 26, so "AB12" gives 1*26 + 2 = 28 and
    // row 12. Rows and columns count from 1, the sheet position from 0. Only capitals are taken as
    // letters; with a lower-case one std::stoul finds no number and throws.
    std::uint32_t column = 0;
    std::size_t at = 0;
    while (at < a1.size() && a1[at] >= 'A' && a1[at] <= 'Z')
        column = column * 26 + static_cast<std::uint32_t>(a1[at++] - 'A' + 1);
    return FormulaKey{sheet, static_cast<std::uint32_t>(std::stoul(std::string(a1.substr(at)))), column};
}

/// "B12" on a sheet id, as results are keyed.
inline ResultKey at(std::string_view a1, workbook::SheetId sheet_id = 1)
{
    // Takes a sheet id where cell() takes a position, so the default of 1 here and the default of
    // 0 there mean the same sheet.
    const FormulaKey key = cell(a1);
    return ResultKey{sheet_id, key.row, key.column};
}

/// An issue of the kind, with its detail when given.
inline CalculationIssue issue(CalculationIssueKind kind, std::optional<std::string> detail = std::nullopt)
{
    return CalculationIssue{kind, std::move(detail)};
}

// Tests fill the snapshot through the helpers and then call analyse() or calculate(), which read
// it as it stands at that moment. Cells written later need another call.
class CalcTest : public ::testing::Test {
protected:
    CalcTest()
    {
        workbook::WorkbookParts parts;
        // Ids 1 to 3 land at positions 0 to 2, so an id is always one more than its position until
        // a test removes or moves a sheet.
        for (std::uint32_t id = 1; id <= 3; ++id)
            parts.sheets.push_back(workbook::new_sheet(id, workbook::new_sheet_name("Sheet" + std::to_string(id)).value()));
        snapshot = workbook::build_snapshot(std::move(parts)).value();
    }

    void store(FormulaKey key, workbook::CellContent content)
    {
        // The position is used as an index without a check, so it must be below the number of
        // sheets.
        workbook::Sheet& sheet = snapshot.sheets[key.sheet];
        workbook::set_cell(sheet, key.row, key.column, std::move(content), workbook::NumberFormat{});
        workbook::used_range(sheet);
    }
    void number(std::string_view a1, double value, std::uint64_t sheet = 0)
    {
        store(cell(a1, sheet), workbook::CellValue::number(value));
    }
    void formula(std::string_view a1, std::string_view text, std::uint64_t sheet = 0)
    {
        // The text has no leading equals sign. Text that does not parse, such as "1+", can be
        // stored too; the error shows up only in the analysis.
        store(cell(a1, sheet), workbook::FormulaCell{workbook::SavedResultMissing{},
                                   workbook::new_formula_text(text).value(), workbook::NormalFormula{}});
    }
    void formula_without_text(std::string_view a1)
    {
        store(cell(a1), workbook::FormulaCell{workbook::SavedResultMissing{}, std::nullopt, workbook::NormalFormula{}});
    }
    /// A legacy array formula over `range` ("A1:B2"), anchored at its first cell.
    void array_formula(std::string_view range, std::string_view text)
    {
        // Only the anchor cell is written, always on the first sheet; the other cells of the range
        // stay as they are. Without a colon, npos + 1 wraps to 0 and both ends become the same
        // cell.
        auto colon = range.find(':');
        FormulaKey first = cell(range.substr(0, colon));
        FormulaKey last = cell(range.substr(colon + 1));
        store(first, workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(),
                         workbook::ArrayFormula{{{first.row, first.column}, {last.row, last.column}}}});
    }
    /// A dynamic-array formula, recording `range` when given.
    void dynamic_formula(std::string_view a1, std::string_view text, std::string_view recorded = {})
    {
        FormulaKey key = cell(a1);
        workbook::DynamicArrayFormula kind;
        // With no recorded range, kind.range stays unset, which is how a test writes a spill of
        // unknown extent.
        if (!recorded.empty()) {
            auto colon = recorded.find(':');
            FormulaKey first = cell(recorded.substr(0, colon));
            FormulaKey last = cell(recorded.substr(colon + 1));
            kind.range = workbook::CellRange{{first.row, first.column}, {last.row, last.column}};
        }
        store(key, workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(), kind});
    }
    void define(std::string_view name, std::string_view text, std::uint32_t scope = 0)
    {
        snapshot.defined_names.push_back(
            workbook::new_defined_name(name, scope, workbook::new_formula_text(text).value(), false).value());
        // The index holds the position in defined_names, so the name must be pushed first: the
        // first one gives 1 - 1 = 0. Scope 0 is the whole workbook, any other value a sheet id.
        // Defining a name again in the same scope points the index at the newer entry.
        snapshot.defined_name_index[scope][workbook::name_key(name)] = snapshot.defined_names.size() - 1;
    }

    // Builds the analysis without evaluating any formula; use calculate() when a test needs
    // values.
    FormulaAnalysis analyse() { return build_formula_analysis(snapshot, options); }

    FormulaAnalysis calculate()
    {
        auto result = run_full_calculation(snapshot, options, NeverCancelled{});
        EXPECT_TRUE(result.has_value());
        return std::move(result->analysis);
    }

    WorkbookSnapshot snapshot;
    CalculationOptions options;
};

inline RuntimeValue value_at(const FormulaAnalysis& analysis, std::string_view a1, std::uint64_t sheet = 0)
{
    auto found = analysis.formula_values().find(cell(a1, sheet));
    // A cell without a value yields a marker text, so a comparison fails with something readable.
    return found == analysis.formula_values().end() ? RuntimeValue::text("<none>") : found->second;
}

} // namespace brindlex::calculation::testing
