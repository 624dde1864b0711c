// Placeholder bodies until the rename and table edits land (this file goes then).
#include "brindlex/draft/batch/formula_edit/formula_edit.h"
#include "brindlex/draft/batch/table_edit/table_edit.h"

namespace brindlex::draft {

namespace {
// Answers each rename or resize call with the same error, built by one helper. No function reads
// its sheets, names, change record, control or budget, so a refused call leaves them as they were.
// The result is an error rather than false, because false would tell the caller that the edit was
// accepted and nothing needed changing.
DraftEditError not_yet(workbook::TableId table_id)
{
    return workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::UnsupportedTableAuthoringMetadata,
                                                   table_id);
}
} // namespace

// No table is named by these arguments, so the error carries 0 in the place of the table id.
std::expected<bool, DraftEditError> rewrite_draft_formulas(std::vector<workbook::Sheet>&, std::vector<workbook::DefinedName>&,
                                                           DraftChangeRecord&, std::span<const TableFormulaLocation>,
                                                           RewriteControl&, const FormulaRename&)
{
    return std::unexpected(not_yet(0));
}

// The sheet id is not put in the error, since the number there is read as a table id; 0 is passed
// here too.
std::expected<bool, DraftEditError> rename_sheet_in_draft(std::vector<workbook::Sheet>&, std::vector<workbook::DefinedName>&,
                                                          DraftChangeRecord&, std::span<const TableFormulaLocation>,
                                                          RewriteControl&, workbook::SheetId, workbook::SheetName)
{
    return std::unexpected(not_yet(0));
}

std::expected<bool, DraftEditError> rename_table(std::vector<workbook::Sheet>&, std::vector<workbook::DefinedName>&,
                                                 DraftChangeRecord&, std::span<const TableFormulaLocation>, RewriteControl&,
                                                 const TableLocator&, workbook::TableId table_id, std::string,
                                                 workbook::NameKey)
{
    // The caller's table id goes into the error, so a failure in a batch can be traced to its
    // table.
    return std::unexpected(not_yet(table_id));
}

std::expected<bool, DraftEditError>
rename_table_column(std::vector<workbook::Sheet>&, std::vector<workbook::DefinedName>&, DraftChangeRecord&,
                    std::span<const TableFormulaLocation>, RewriteControl&, const TableLocator&,
                    const workbook::WorkbookPresentation&, workbook::TableId table_id, workbook::TableColumnId, std::string)
{
    return std::unexpected(not_yet(table_id));
}

std::expected<bool, DraftEditError> resize_table_rows(std::vector<workbook::Sheet>&, DraftChangeRecord&, const TableLocator&,
                                                      RewriteControl&, MaterializationBudget&, workbook::TableId table_id,
                                                      std::uint32_t, std::uint32_t)
{
    return std::unexpected(not_yet(table_id));
}

} // namespace brindlex::draft
