// The installed result read in place gives the writers what a map of its
// materialised cells copied beside it gives them: the same cells, values,
// anchors, invalidations and counts, and the same refusals with their details.
#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/xlsx/write/materialization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace brindlex::xlsx {
namespace {

using calculation::CalculatedCell;
using calculation::CalculationIssue;
using calculation::CalculationIssueKind;
using calculation::CalculationResult;
using calculation::CellOrigin;
using workbook::CellValue;
using workbook::SheetCell;

// The cells as the session copied them for a save: each value held as a
// runtime value, each issue as the mark of no value, with its placement.
std::shared_ptr<const calculation::MaterializedCells> copied_cells(const CalculationResult& result)
{
    auto cells = std::make_shared<calculation::MaterializedCells>();
    for (calculation::CalculatedCellCursor cursor(result.formula_results, result.materialized_cells); !cursor.at_end();
         cursor.advance()) {
        const calculation::CalculatedCellView view = cursor.cell();
        calculation::MaterializedCell cell;
        if (const auto* value = std::get_if<CellValue>(&view.result)) {
            cell.status = calculation::runtime_value_from_cell_value(*value);
        } else {
            cell.status = std::get<CalculationIssue>(view.result);
        }
        cell.placement.origin = view.origin();
        if (view.origin() != CellOrigin::DirectFormula) {
            cell.placement.anchor = view.placed->anchor;
            cell.placement.rows = view.placed->range.height();
            cell.placement.columns = view.placed->range.width();
        }
        if (view.origin() == CellOrigin::DirectFormula)
            ++cells->formula_cell_count;
        cells->cells.emplace_hint(cells->cells.end(), cursor.key(), std::move(cell));
    }
    return cells;
}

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

TEST(MaterializationInPlace, GivesWhatTheCopiedCellsGive)
{
    constexpr std::uint64_t any = std::numeric_limits<std::uint64_t>::max();
    // Six direct formulas (seven with issues) and four array or spill cells.
    struct Case {
        bool issues;
        InvalidateUnavailable invalidate;
        std::uint64_t max_formulas;
        std::uint64_t max_members;
        bool refused;
    };
    const Case cases[] = {
        {false, InvalidateUnavailable::No, any, any, false},
        {false, InvalidateUnavailable::No, 6, 4, false},
        {false, InvalidateUnavailable::No, 5, any, true},
        {false, InvalidateUnavailable::Yes, any, 3, true},
        {true, InvalidateUnavailable::No, any, any, true},
        {true, InvalidateUnavailable::Yes, any, any, false},
        {true, InvalidateUnavailable::Yes, 7, 4, false},
        {true, InvalidateUnavailable::Yes, 6, any, true},
        {true, InvalidateUnavailable::No, any, 3, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << "issues " << test.issues << ", formulas " << test.max_formulas
                                          << ", members " << test.max_members);
        SaveLimits limits;
        limits.max_materialized_formula_cells = test.max_formulas;
        limits.max_materialized_spill_cells = test.max_members;
        SaveCalculation in_place;
        in_place.result = sample_result(test.issues);
        SaveCalculation copied;
        copied.cells = copied_cells(*in_place.result);
        auto read = materialize_calculated_cells(in_place, test.invalidate, limits);
        auto expected = materialize_calculated_cells(copied, test.invalidate, limits);
        ASSERT_EQ(read.has_value(), expected.has_value());
        EXPECT_EQ(!read.has_value(), test.refused);
        if (!read) {
            EXPECT_EQ(read.error().code(), expected.error().code());
            EXPECT_EQ(read.error().display(), expected.error().display());
            continue;
        }
        EXPECT_EQ(read->invalidated_cells, expected->invalidated_cells);
        EXPECT_EQ(read->materialized_count, expected->materialized_count);
        ASSERT_EQ(read->cells.size(), expected->cells.size());
        for (std::size_t index = 0; index < read->cells.size(); ++index) {
            const auto& [key, cell] = read->cells[index];
            EXPECT_EQ(key, expected->cells[index].first);
            EXPECT_EQ(cell.value, expected->cells[index].second.value);
            EXPECT_EQ(cell.origin, expected->cells[index].second.origin);
            EXPECT_EQ(cell.anchor, expected->cells[index].second.anchor);
        }
    }
}

} // namespace
} // namespace brindlex::xlsx
