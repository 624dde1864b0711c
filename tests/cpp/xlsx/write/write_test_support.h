// Helpers shared by the package writer tests: workbooks built in memory, a
// calculation that belongs to them, and the error expectation.
#pragma once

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

#include "support/calculated_result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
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

/// One calculated cell as a run records it; its anchor matters for array and spill cells.
struct CalculatedEntry {
    workbook::SheetCell key;
    calculation::CellCalculationResult result;
    CellOrigin origin = CellOrigin::DirectFormula;
    workbook::SheetCell anchor;
};

/// A calculation that belongs to the workbook, with the given results.
inline SaveCalculation calculation_for(const workbook::WorkbookModel& model, std::vector<CalculatedEntry> entries = {})
{
    auto calculated = std::make_shared<calculation::CalculationResult>();
    for (CalculatedEntry& entry : entries)
        calculation::testing::add_calculated_cell(*calculated, entry.key, std::move(entry.result), entry.origin,
                                                  entry.anchor);
    return calculation::testing::save_calculation_of(model, std::move(calculated));
}

/// One calculated cell; no value means the run left it without one.
inline CalculatedEntry result(workbook::SheetId sheet, std::uint32_t row, std::uint32_t column,
                              std::optional<CellValue> value, CellOrigin origin = CellOrigin::DirectFormula,
                              std::optional<workbook::SheetCell> anchor = std::nullopt)
{
    workbook::SheetCell key{sheet, row, column};
    calculation::CellCalculationResult calculated =
        value ? calculation::CellCalculationResult(std::move(*value))
              : calculation::CalculationIssue{calculation::CalculationIssueKind::ParseError, std::nullopt};
    return {key, std::move(calculated), origin, anchor.value_or(key)};
}

} // namespace brindlex::xlsx::testing
