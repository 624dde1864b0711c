// Helpers shared by the package writer tests: workbooks built in memory, a
// calculation that belongs to them, and the error expectation.
#pragma once

#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/saved_package.h"
#include "brindlex/xlsx/write/write_error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

/// The result failed with exactly this code and display text.
#define EXPECT_WRITE_ERROR(result, expected_code, expected_text)                 \
    do {                                                                         \
        const auto& bx_result_ = (result);                                       \
        ASSERT_FALSE(bx_result_.has_value()) << "expected " << (expected_code);  \
        EXPECT_EQ(bx_result_.error().code(), (expected_code));                   \
        EXPECT_EQ(bx_result_.error().display(), (expected_text));                \
    } while (false)

namespace brindlex::xlsx::testing {

using calculation::CellOrigin;
using workbook::CellValue;

inline workbook::FormulaText formula_text(std::string_view text) { return workbook::new_formula_text(text).value(); }

inline workbook::FormulaCell formula(std::string_view text, workbook::FormulaKind kind = workbook::NormalFormula{})
{
    return workbook::FormulaCell{workbook::SavedResultMissing{}, formula_text(text), std::move(kind), false};
}

inline void put(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, workbook::CellContent content,
                const workbook::NumberFormat& format = {})
{
    workbook::set_cell(sheet, row, column, std::move(content), format);
}

inline workbook::Sheet& add_sheet(workbook::WorkbookModel& model, workbook::SheetId id, std::string name,
                                  workbook::SheetVisibility visibility = workbook::SheetVisibility::Visible)
{
    model.sheet_ids.emplace(id, model.sheets.size());
    model.sheet_names.emplace(workbook::name_key(name), model.sheets.size());
    model.sheets.push_back(workbook::new_sheet(id, workbook::new_sheet_name(std::move(name)).value(), visibility));
    return model.sheets.back();
}

inline workbook::Table make_table(workbook::TableId id, std::string name, workbook::CellRange range,
                                  std::vector<std::string> columns)
{
    std::vector<workbook::TableColumn> records;
    workbook::TableColumnId column_id = 1;
    for (std::string& column : columns)
        records.push_back(workbook::TableColumn{column_id++, std::move(column), std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt});
    auto table_name = workbook::new_table_name(name).value();
    return workbook::new_table(id, table_name, table_name, range, 1, 0, std::move(records)).value();
}

using CalculatedEntry = std::pair<workbook::SheetCell, calculation::MaterializedCell>;

/// A calculation that belongs to the workbook, with the given results.
inline SaveCalculation calculation_for(const workbook::WorkbookModel& model, std::vector<CalculatedEntry> entries = {})
{
    SaveCalculation calculation;
    calculation.identity = calculation::CalculationResultIdentity{model.semantic_revision,
                                                                  calculation::encode_semantic_content(model),
                                                                  model.source_input_hash.optional()};
    auto cells = std::make_shared<calculation::MaterializedCells>();
    for (auto& [key, cell] : entries) {
        if (cell.placement.origin == calculation::CellOrigin::DirectFormula)
            ++cells->formula_cell_count;
        cells->cells.emplace(key, std::move(cell));
    }
    calculation.cells = std::move(cells);
    calculation.calculator = workbook::calculator_provider();
    return calculation;
}

/// One materialised cell; no value means the run left it without one.
inline CalculatedEntry result(workbook::SheetId sheet, std::uint32_t row, std::uint32_t column,
                              std::optional<CellValue> value, CellOrigin origin = CellOrigin::DirectFormula,
                              std::optional<workbook::SheetCell> anchor = std::nullopt)
{
    workbook::SheetCell key{sheet, row, column};
    workbook::SheetCell anchor_cell = anchor.value_or(workbook::SheetCell{sheet, row, column});
    calculation::MaterializedCell cell;
    if (value)
        cell.status = calculation::runtime_value_from_cell_value(*value);
    else
        cell.status = calculation::CalculationIssue{calculation::CalculationIssueKind::ParseError, std::nullopt};
    cell.placement.origin = origin;
    cell.placement.anchor = anchor_cell;
    return {key, std::move(cell)};
}

} // namespace brindlex::xlsx::testing
