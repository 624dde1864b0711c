// Formula ownership for renames: the whole-workbook pass that rewrites every
// formula spelling an old name, the draft's sheet rename that drives it, and
// the draft's plain cell write.
#pragma once

#include "brindlex/draft/batch/formula_edit/change_record.h"
#include "brindlex/draft/batch/formula_edit/draft_edit_error.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace brindlex::draft {

struct SheetRename {
    std::string old_name;  // the sheet's current display name
    std::string new_name;
};
struct TableRename {
    std::string old_name;  // display names
    std::string new_name;
};
struct ColumnRename {
    workbook::TableId table_id = 0;
    std::size_t sheet_position = 0;
    workbook::CellRange table_range;  // the table's cells, whose formulas may name the column without the table
    std::string table_name;
    std::string old_name;
    std::string new_name;
};
using FormulaRename = std::variant<SheetRename, TableRename, ColumnRename>;

/// Whether at least one formula was stored, or the first failure (a parse
/// failure carries the owner key of its formula).
[[nodiscard]] std::expected<bool, DraftEditError>
rewrite_draft_formulas(std::vector<workbook::Sheet>& sheets, std::vector<workbook::DefinedName>& defined_names,
                       DraftChangeRecord& record, std::span<const TableFormulaLocation> table_formulas,
                       RewriteControl& control, const FormulaRename& rename);

/// Whether the sheet changed. Rewrites the formulas first, then stores the name.
[[nodiscard]] std::expected<bool, DraftEditError>
rename_sheet_in_draft(std::vector<workbook::Sheet>& sheets, std::vector<workbook::DefinedName>& defined_names,
                      DraftChangeRecord& record, std::span<const TableFormulaLocation> table_formulas,
                      RewriteControl& control, workbook::SheetId sheet_id, workbook::SheetName new_name);

/// A copy of the sheet's first formula cell after `after` in (row, column)
/// order (the first of all for none); nothing past the last. Found through
/// the sheet's formula index, so cells stored meanwhile do not disturb a walk.
[[nodiscard]] std::optional<workbook::Cell> next_formula_cell(const workbook::Sheet& sheet,
                                                              std::optional<workbook::CellAddress> after);

/// Puts the new texts in place of the column's formulas; a text for a
/// formula the column does not have is dropped.
void replace_column_formulas(workbook::TableColumn& column, std::optional<std::string> calculated,
                             std::optional<std::string> totals);

/// Whether the cell changed; the stored cell's number format is kept.
[[nodiscard]] std::expected<bool, DraftEditError> write_draft_cell(std::vector<workbook::Sheet>& sheets,
                                                                   DraftChangeRecord& record, workbook::SheetId sheet_id,
                                                                   std::uint32_t row, std::uint32_t column,
                                                                   workbook::CellContent content);

} // namespace brindlex::draft
