#include "brindlex/draft/batch/formula_edit/formula_edit.h"

#include <algorithm>

namespace brindlex::draft {

namespace {

workbook::Sheet* find_sheet(std::vector<workbook::Sheet>& sheets, workbook::SheetId sheet_id)
{
    auto found = std::ranges::find(sheets, sheet_id, &workbook::Sheet::id);
    return found == sheets.end() ? nullptr : &*found;
}

workbook::ValidationError unknown_sheet(workbook::SheetId sheet_id)
{
    return workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::UnknownSheetId, sheet_id);
}

} // namespace

std::string_view rewrite_limit_kind_text(RewriteLimitKind kind)
{
    switch (kind) {
    case RewriteLimitKind::Formulas:
        return "formulas";
    case RewriteLimitKind::SourceBytes:
        return "source_bytes";
    case RewriteLimitKind::AstNodes:
        return "ast_nodes";
    case RewriteLimitKind::SourceEdits:
        return "source_edits";
    }
    return "formulas";
}

workbook::ValidationError rewrite_failure_code(DraftEditError error)
{
    using workbook::ValidationError;
    if (auto* validation = std::get_if<ValidationError>(&error))
        return std::move(*validation);
    if (auto* rewrite = std::get_if<FormulaRewriteError>(&error)) {
        if (auto* parse = std::get_if<RewriteParseFailed>(rewrite))
            return ValidationError::formula_rewrite_parse_failed(std::string(calculation::syntax_error_code(parse->syntax_error_kind)),
                                                                parse->span.start, parse->span.end, std::move(parse->owner));
    }
    // Source edits that do not apply; cancellations and limits are mapped by
    // the session before they could arrive here.
    return ValidationError::formula_rewrite_parse_failed("formula.rewrite.source_edit", 0, 0, std::nullopt);
}

std::expected<bool, DraftEditError> write_draft_cell(std::vector<workbook::Sheet>& sheets, DraftChangeRecord& record,
                                                     workbook::SheetId sheet_id, std::uint32_t row, std::uint32_t column,
                                                     workbook::CellContent content)
{
    workbook::Sheet* sheet = find_sheet(sheets, sheet_id);
    if (sheet == nullptr)
        return std::unexpected(DraftEditError(unknown_sheet(sheet_id)));
    auto old = workbook::cell_at(*sheet, row, column);
    workbook::NumberFormat number_format;
    if (old) {
        if (old->content == content)
            return false;
        number_format = old->number_format;
    }
    workbook::set_cell(*sheet, row, column, std::move(content), number_format);
    record_cell_change(record, workbook::SheetCell{sheet_id, row, column});
    return true;
}

} // namespace brindlex::draft
