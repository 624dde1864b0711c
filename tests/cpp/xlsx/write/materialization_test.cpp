// The installed result read in place gives the writers its cells in key
// order with the values they write, their origins and anchors, the cells
// left without a value, and the limit and policy refusals with their details;
// and a calculation's fingerprint matches the models of its content.
#include "brindlex/calculation/session/calculation_records.h"
#include "brindlex/xlsx/write/materialization.h"

#include "write_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::xlsx {
namespace {

using calculation::CalculatedCell;
using calculation::CalculationIssue;
using calculation::CalculationIssueKind;
using calculation::CalculationResult;
using calculation::CellOrigin;
using workbook::CellValue;
using workbook::SheetCell;

// Values the writers normalise (negative zero, infinity, an error with no
// formula error of its own), a legacy array whose anchor is in both maps, and
// a spill on a second sheet; with `issues`, cells without a value too.
std::shared_ptr<const CalculationResult> sample_result(bool issues)
{
    auto result = std::make_shared<CalculationResult>();
    result->formula_results.emplace(SheetCell{1, 1, 1}, CellValue::number(-0.0));
    result->formula_results.emplace(SheetCell{1, 2, 1}, CellValue::number(std::numeric_limits<double>::infinity()));
    result->formula_results.emplace(SheetCell{1, 3, 1}, CellValue::text(" x "));
    result->formula_results.emplace(SheetCell{1, 4, 1}, CellValue::logical(true));
    result->formula_results.emplace(SheetCell{1, 5, 1}, CellValue::error(workbook::ErrorValue::GettingData));
    result->formula_results.emplace(SheetCell{1, 6, 1}, CellValue::blank());
    if (issues)
        result->formula_results.emplace(SheetCell{1, 7, 1},
                                        CalculationIssue{CalculationIssueKind::CircularReference, "A7"});
    const workbook::CellRange array{{1, 2}, {2, 2}};
    result->formula_results.emplace(SheetCell{1, 1, 2}, CellValue::number(1));
    result->materialized_cells.emplace(SheetCell{1, 1, 2},
                                       CalculatedCell{CellValue::number(5), CellOrigin::LegacyArray, array, {1, 1, 2}});
    result->materialized_cells.emplace(SheetCell{1, 2, 2},
                                       CalculatedCell{CellValue::number(6), CellOrigin::LegacyArray, array, {1, 1, 2}});
    const workbook::CellRange spill{{1, 1}, {2, 1}};
    result->materialized_cells.emplace(SheetCell{2, 1, 1},
                                       CalculatedCell{CellValue::number(1), CellOrigin::DynamicSpill, spill, {2, 1, 1}});
    if (issues)
        result->materialized_cells.emplace(
            SheetCell{2, 2, 1},
            CalculatedCell{CalculationIssue{CalculationIssueKind::ParseError, std::nullopt}, CellOrigin::DynamicSpill,
                           spill, {2, 1, 1}});
    else
        result->materialized_cells.emplace(
            SheetCell{2, 2, 1}, CalculatedCell{CellValue::text("s"), CellOrigin::DynamicSpill, spill, {2, 1, 1}});
    return result;
}

// The cells the sample gives, in key order, as the writers write them:
// negative zero as zero, infinity as #NUM!, an error with no formula error of
// its own as #VALUE!, the array anchor as its array entry.
std::vector<std::pair<SheetCell, MaterializedCell>> sample_cells(bool issues)
{
    using workbook::ErrorValue;
    std::vector<std::pair<SheetCell, MaterializedCell>> cells{
        {{1, 1, 1}, {CellValue::number(0), CellOrigin::DirectFormula, {1, 1, 1}}},
        {{1, 1, 2}, {CellValue::number(5), CellOrigin::LegacyArray, {1, 1, 2}}},
        {{1, 2, 1}, {CellValue::error(ErrorValue::Num), CellOrigin::DirectFormula, {1, 2, 1}}},
        {{1, 2, 2}, {CellValue::number(6), CellOrigin::LegacyArray, {1, 1, 2}}},
        {{1, 3, 1}, {CellValue::text(" x "), CellOrigin::DirectFormula, {1, 3, 1}}},
        {{1, 4, 1}, {CellValue::logical(true), CellOrigin::DirectFormula, {1, 4, 1}}},
        {{1, 5, 1}, {CellValue::error(ErrorValue::Value), CellOrigin::DirectFormula, {1, 5, 1}}},
        {{1, 6, 1}, {CellValue::blank(), CellOrigin::DirectFormula, {1, 6, 1}}},
    };
    if (issues)
        cells.push_back({{1, 7, 1}, {std::nullopt, CellOrigin::DirectFormula, {1, 7, 1}}});
    cells.push_back({{2, 1, 1}, {CellValue::number(1), CellOrigin::DynamicSpill, {2, 1, 1}}});
    cells.push_back({{2, 2, 1}, {issues ? std::nullopt : std::optional(CellValue::text("s")), CellOrigin::DynamicSpill,
                                 {2, 1, 1}}});
    return cells;
}

TEST(MaterializationInPlace, GivesTheCellsTheirValuesAndTheRefusalsUnderLimitsAndPolicy)
{
    constexpr std::uint64_t any = std::numeric_limits<std::uint64_t>::max();
    const std::string incomplete = "calculation is incomplete under the selected write policy: one or more "
                                   "materialized cells do not have a current calculation value";
    const std::string limit = "XLSX write resource limit exceeded: ";
    // Six direct formulas (seven with issues) and four array or spill cells.
    struct Case {
        bool issues;
        InvalidateUnavailable invalidate;
        std::uint64_t max_formulas;
        std::uint64_t max_members;
        std::string refusal;  // empty where the save takes the cells
    };
    const Case cases[] = {
        {false, InvalidateUnavailable::No, any, any, ""},
        {false, InvalidateUnavailable::No, 6, 4, ""},
        {false, InvalidateUnavailable::No, 5, any, limit + "max_materialized_formula_cells: 6 > 5"},
        {false, InvalidateUnavailable::Yes, any, 3, limit + "max_materialized_spill_cells: 4 > 3"},
        {true, InvalidateUnavailable::No, any, any, incomplete},
        {true, InvalidateUnavailable::Yes, any, any, ""},
        {true, InvalidateUnavailable::Yes, 7, 4, ""},
        {true, InvalidateUnavailable::Yes, 6, any, limit + "max_materialized_formula_cells: 7 > 6"},
        {true, InvalidateUnavailable::No, any, 3, limit + "max_materialized_spill_cells: 4 > 3"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << "issues " << test.issues << ", formulas " << test.max_formulas
                                          << ", members " << test.max_members);
        SaveLimits limits;
        limits.max_materialized_formula_cells = test.max_formulas;
        limits.max_materialized_spill_cells = test.max_members;
        SaveCalculation calculation;
        calculation.result = sample_result(test.issues);
        auto read = materialize_calculated_cells(calculation, test.invalidate, limits);
        EXPECT_EQ(!read.has_value(), !test.refusal.empty());
        if (!read) {
            EXPECT_EQ(read.error().code(), test.refusal == incomplete ? "xlsx.write.incomplete_calculation"
                                                                      : "xlsx.write.resource_limit_exceeded");
            EXPECT_EQ(read.error().display(), test.refusal);
            continue;
        }
        const std::vector<SheetCell> invalidated =
            test.issues ? std::vector<SheetCell>{{1, 7, 1}, {2, 2, 1}} : std::vector<SheetCell>{};
        EXPECT_EQ(read->invalidated_cells, invalidated);
        EXPECT_EQ(read->materialized_count, test.issues ? 9U : 10U);
        const auto expected = sample_cells(test.issues);
        ASSERT_EQ(read->cells.size(), expected.size());
        for (std::size_t index = 0; index < read->cells.size(); ++index) {
            const auto& [key, cell] = read->cells[index];
            EXPECT_EQ(key, expected[index].first);
            EXPECT_EQ(cell.value, expected[index].second.value);
            EXPECT_EQ(cell.origin, expected[index].second.origin);
            EXPECT_EQ(cell.anchor, expected[index].second.anchor);
        }
        EXPECT_FALSE(std::signbit(read->cells[0].second.value->as_number()));
    }
}

TEST(MaterializationInPlace, ACalculationWithoutAResultGivesNoCells)
{
    SaveLimits limits;
    limits.max_materialized_formula_cells = 0;
    limits.max_materialized_spill_cells = 0;
    auto read = materialize_calculated_cells(SaveCalculation{}, InvalidateUnavailable::No, limits);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->cells.empty());
    EXPECT_EQ(read->materialized_count, 0U);
}

// A save that left the fingerprint untaken names the model it stands for: that
// model matches whatever the fingerprint field holds, another model by equal
// content alone. A fingerprint taken beforehand is compared with the model's.
TEST(FingerprintMatches, TheNamedModelOrEqualContent)
{
    workbook::WorkbookModel model;
    workbook::Sheet& sheet = testing::add_sheet(model, 1, "S");
    testing::put(sheet, 1, 1, CellValue::number(1));
    testing::put(sheet, 2, 1, testing::formula("A1*2"));
    workbook::WorkbookModel equal = model;
    ++equal.semantic_revision;  // the revision is not content
    workbook::WorkbookModel edited = model;
    testing::put(edited.sheets.at(0), 1, 1, CellValue::number(2));
    workbook::WorkbookModel reformatted = model;
    testing::put(reformatted.sheets.at(0), 1, 1, CellValue::number(1),
                 workbook::new_built_in_number_format(9, workbook::NumberFormatKind::Number).value());

    SaveCalculation named;
    named.fingerprinted = &model;
    const SaveCalculation taken = testing::calculation_for(model);
    SaveCalculation foreign = taken;
    foreign.identity.fingerprint[0] ^= 1;
    SaveCalculation named_over_foreign = foreign;
    named_over_foreign.fingerprinted = &model;
    struct Case {
        const char* label;
        const SaveCalculation& calculation;
        const workbook::WorkbookModel& workbook;
        bool matches;
    };
    const Case cases[] = {
        {"the named model", named, model, true},
        {"the named model, the field holding other content", named_over_foreign, model, true},
        {"a copy of the named model", named, equal, true},
        {"a copy of the named model, the field holding other content", named_over_foreign, equal, true},
        {"the named model with a value edited", named, edited, false},
        {"the named model with a format changed", named, reformatted, false},
        {"the model a taken fingerprint is of", taken, model, true},
        {"a copy of the model a taken fingerprint is of", taken, equal, true},
        {"that model with a value edited", taken, edited, false},
        {"a taken fingerprint of other content", foreign, model, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fingerprint_matches(c.calculation, c.workbook), c.matches) << c.label;
}

} // namespace
} // namespace brindlex::xlsx
