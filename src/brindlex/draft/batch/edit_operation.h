// One engine edit of an edit batch, as the conversion of a caller's changes
// makes it and the draft applier carries it out. Owns its texts.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/workbook_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace brindlex::draft {

struct SetValue {
    workbook::SheetId sheet_id = 0;
    workbook::CellAddress cell;
    workbook::CellValue value;
};

struct SetFormula {
    workbook::SheetId sheet_id = 0;
    workbook::CellAddress cell;
    workbook::FormulaText formula;
};

/// The declared range of a dynamic-array formula; its first cell is the formula's cell.
struct DynamicRange {
    std::uint32_t range_kind = 1;  // the conversion always declares the range
    workbook::CellRange range;
};

struct SetDynamicArrayFormula {
    workbook::SheetId sheet_id = 0;
    workbook::CellAddress cell;
    workbook::FormulaText formula;
    DynamicRange dynamic_range;
};

struct ClearCell {
    workbook::SheetId sheet_id = 0;
    workbook::CellAddress cell;
};

struct SetNumberFormat {
    workbook::SheetId sheet_id = 0;
    workbook::CellAddress cell;
    std::uint32_t id = 0;
    std::optional<std::string> code;  // absent for a built-in format
    workbook::NumberFormatKind format_kind = workbook::NumberFormatKind::General;
};

/// The id is chosen by the applier, after the sheets added earlier in the batch.
struct AddSheet {
    workbook::SheetName name;
};

struct RenameSheet {
    workbook::SheetId sheet_id = 0;
    workbook::SheetName new_name;
};

struct SetSheetVisibility {
    workbook::SheetId sheet_id = 0;
    workbook::SheetVisibility visibility = workbook::SheetVisibility::Visible;
};

struct SetDefinedName {
    workbook::DefinedName defined_name;
};

/// The name is neither validated nor keyed: removing what does not exist changes nothing.
struct RemoveDefinedName {
    std::string name;
    workbook::DefinedNameScope scope = workbook::workbook_scope;
};

struct SetDateSystem {
    workbook::DateSystem date_system = workbook::DateSystem::Excel1900;
};

/// A field is absent when the change did not give it; all five replace the workbook's.
struct SetCalculationHints {
    std::optional<workbook::CalculationMode> mode;
    std::optional<std::uint32_t> calculation_id;
    std::optional<bool> full_calculation_on_load;
    std::optional<bool> force_full_calculation;
    std::optional<bool> iterative_calculation;
};

struct RenameTable {
    workbook::TableId table_id = 0;
    std::string new_display_name;
    workbook::NameKey new_key;
};

struct RenameTableColumn {
    workbook::TableId table_id = 0;
    workbook::TableColumnId column_id = 0;
    std::string new_name;
};

/// 1-based data rows, first not after last.
struct ResizeTableRows {
    workbook::TableId table_id = 0;
    std::uint32_t first_data_row = 0;
    std::uint32_t last_data_row = 0;
};

/// The 15 kinds, in this order.
using EditOperation = std::variant<SetValue, SetFormula, SetDynamicArrayFormula, ClearCell, SetNumberFormat, AddSheet,
                                   RenameSheet, SetSheetVisibility, SetDefinedName, RemoveDefinedName, SetDateSystem,
                                   SetCalculationHints, RenameTable, RenameTableColumn, ResizeTableRows>;

} // namespace brindlex::draft
