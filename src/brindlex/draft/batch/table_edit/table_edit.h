// Table renames and row resizes on a batch's working copies. Each answers
// whether the table changed; rules spanning tables and names are checked again
// when the applier assembles the edited workbook.
#pragma once

#include "brindlex/draft/batch/formula_edit/change_record.h"
#include "brindlex/draft/batch/formula_edit/draft_edit_error.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace brindlex::draft {

[[nodiscard]] std::expected<bool, DraftEditError>
rename_table(std::vector<workbook::Sheet>& sheets, std::vector<workbook::DefinedName>& defined_names,
             DraftChangeRecord& record, std::span<const TableFormulaLocation> table_formulas, RewriteControl& control,
             const TableLocator& tables, workbook::TableId table_id, std::string new_display_name,
             workbook::NameKey new_key);

/// The header cell's phonetic annotation (in `presentation`) blocks a rename
/// that would replace its text.
[[nodiscard]] std::expected<bool, DraftEditError>
rename_table_column(std::vector<workbook::Sheet>& sheets, std::vector<workbook::DefinedName>& defined_names,
                    DraftChangeRecord& record, std::span<const TableFormulaLocation> table_formulas,
                    RewriteControl& control, const TableLocator& tables, const workbook::WorkbookPresentation& presentation,
                    workbook::TableId table_id, workbook::TableColumnId column_id, std::string new_name);

[[nodiscard]] std::expected<bool, DraftEditError>
resize_table_rows(std::vector<workbook::Sheet>& sheets, DraftChangeRecord& record, const TableLocator& tables,
                  RewriteControl& control, MaterializationBudget& budget, workbook::TableId table_id,
                  std::uint32_t first_data_row, std::uint32_t last_data_row);

} // namespace brindlex::draft
