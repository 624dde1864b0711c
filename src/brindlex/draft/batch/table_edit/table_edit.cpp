// Table renames and row resizes. A rename rewrites the formulas first and
// stores the name after; a resize checks every cell it would fill before it
// writes any, so a collision or the budget stops it with the sheet untouched.
#include "brindlex/draft/batch/table_edit/table_edit.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/calculation/formula/formula_language.h"
#include "brindlex/common/common.h"
#include "brindlex/draft/batch/formula_edit/formula_edit.h"
#include "brindlex/draft/batch/table_edit/materialization_budget.h"

#include <algorithm>
#include <cassert>

namespace brindlex::draft {

namespace {

using calculation::escape_column_name;
using workbook::CellContent;
using workbook::ValidationError;
using workbook::ValidationErrorKind;

// Renames tables and columns and changes which rows a table covers, keeping formulas, header cells
// and totals cells in step with the table's own record. Each edit turns a table id into a pair of
// indexes, checks its request, and returns false when there is nothing to do. The renames hand a
// description of the change to the formula rewrite before touching the table. A resize works on a
// copy of the table and sends one shared cell walk through two passes, the first comparing and
// counting, the second writing. Edits that succeed add the table to the change record, next to the
// cells they wrote.
struct TablePlace {
    std::size_t sheet = 0;
    std::size_t table = 0;
};

// The locator maps a table id to its sheet index and its index in that sheet's tables. The indexes
// are used on the vectors without a further check, so the locator must match the current order of
// sheets and tables.
std::expected<TablePlace, DraftEditError> find_table(const TableLocator& tables, workbook::TableId table_id)
{
    auto found = tables.find(table_id);
    if (found == tables.end())
        return std::unexpected(DraftEditError(ValidationError::with_numbers(ValidationErrorKind::UnknownTableId, table_id)));
    return TablePlace{found->second.first, found->second.second};
}

// Shared refusal for table shapes these edits do not handle: array formulas in a calculated column
// or totals cell, more than one header or totals row, and data rows outside the sheet or in
// reverse.
DraftEditError unsupported_metadata(workbook::TableId table_id)
{
    return ValidationError::with_numbers(ValidationErrorKind::UnsupportedTableAuthoringMetadata, table_id);
}

DraftEditError collision(workbook::TableId table_id, workbook::SheetId sheet_id, std::uint32_t row, std::uint32_t column)
{
    return ValidationError::with_numbers(ValidationErrorKind::TableMaterializationCollision, table_id, sheet_id, row,
                                         column);
}

CellContent literal_text(std::string_view text)
{
    return workbook::CellValue::text(text);
}

CellContent literal_text(const workbook::SharedText& text)
{
    return workbook::CellValue::text(text);
}

// The cell starts with no saved result, which is why cells_equivalent compares only the text and
// kind of formulas.
CellContent plain_formula(workbook::FormulaText text)
{
    return workbook::FormulaCell{workbook::SavedResultMissing{}, std::move(text), workbook::NormalFormula{}, false};
}

// A formula never matches, even if its result is this text, and neither does a missing cell. The
// comparison is exact, so a difference in case alone counts as different text.
bool holds_literal_text(const std::optional<workbook::Cell>& cell, std::string_view text)
{
    if (!cell)
        return false;
    const auto* value = std::get_if<workbook::CellValue>(&cell->content);
    return value && value->kind() == workbook::CellValueKind::Text && value->as_text().view() == text;
}

bool header_text_differs(const workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, std::string_view text)
{
    return !holds_literal_text(workbook::cell_at(sheet, row, column), text);
}

void write_header_cell(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, std::string_view text)
{
    auto stored = workbook::cell_at(sheet, row, column);
    // set_cell takes the content and the format together, so the stored format is read first and
    // passed back; without that a renamed header would lose its number format.
    workbook::set_cell(sheet, row, column, literal_text(text), stored ? stored->number_format : workbook::NumberFormat{});
}

// Cached values take no part: a materialised formula has none yet.
bool cells_equivalent(const std::optional<workbook::Cell>& stored, const CellContent& content)
{
    // A missing cell is not equivalent to anything. The check pass therefore tests for absence
    // separately, while the write pass relies on this answer to fill empty cells.
    if (!stored)
        return false;
    if (const auto* literal = std::get_if<workbook::CellValue>(&stored->content)) {
        const auto* wanted = std::get_if<workbook::CellValue>(&content);
        // A stored blank is never equivalent, so a cell that exists but holds a blank literal
        // counts as occupied and stops a resize with a collision.
        return wanted && literal->kind() != workbook::CellValueKind::Blank && *literal == *wanted;
    }
    // Content that is not a literal is taken to be a formula; std::get would throw for anything
    // else.
    const auto& formula = std::get<workbook::FormulaCell>(stored->content);
    const auto* wanted = std::get_if<workbook::FormulaCell>(&content);
    return wanted && formula.text == wanted->text && formula.kind == wanted->kind;
}

// SUBTOTAL function numbers that ignore hidden rows, by totals function.
std::optional<std::uint32_t> subtotal_number(workbook::TotalsRowFunction function)
{
    using workbook::TotalsRowFunction;
    switch (function) {
    case TotalsRowFunction::Sum: return 109;
    case TotalsRowFunction::Min: return 105;
    case TotalsRowFunction::Max: return 104;
    case TotalsRowFunction::Average: return 101;
    // Count becomes 103, the SUBTOTAL form of COUNTA, which counts non-empty cells; CountNums
    // below becomes 102, the form of COUNT, which counts numbers only.
    case TotalsRowFunction::Count: return 103;
    case TotalsRowFunction::CountNums: return 102;
    case TotalsRowFunction::StdDev: return 107;
    case TotalsRowFunction::Var: return 110;
    // A custom total has no function number. Its text comes from the column's own totals formula,
    // and without one totals_row_cell yields no cell.
    case TotalsRowFunction::Custom: return std::nullopt;
    }
    return std::nullopt;
}

// Gives a reference without a table name, as used inside the table itself. A name such as Amount,
// if it needs neither escapes nor brackets, becomes [Amount]; one that needs brackets gets a
// second pair around its escaped form.
std::string this_table_column_reference(std::string_view name)
{
    std::string escaped = escape_column_name(name);
    if (calculation::column_name_needs_brackets(name))
        return "[[" + escaped + "]]";
    return "[" + escaped + "]";
}

// The label wins over a formula, and a formula wins over the function. An empty optional means the
// column has no totals content, and the walk then leaves that cell alone; an error means the
// formula cannot be written. A Sum total on a column Amount yields SUBTOTAL(109,[Amount]).
std::expected<std::optional<CellContent>, DraftEditError> totals_row_cell(workbook::TableId table_id,
                                                                         const workbook::TableColumn& column)
{
    if (column.totals_row_label)
        return literal_text(*column.totals_row_label);
    if (!column.totals_row_formula) {
        auto number = column.totals_row_function ? subtotal_number(*column.totals_row_function) : std::nullopt;
        if (!number)
            return std::nullopt;
        std::string text = "SUBTOTAL(" + std::to_string(*number) + "," + this_table_column_reference(column.name) + ")";
        return plain_formula(BX_TRY(workbook::new_formula_text(text)));
    }
    if (column.totals_row_formula->array)
        return std::unexpected(unsupported_metadata(table_id));
    return plain_formula(BX_TRY(workbook::new_formula_text(column.totals_row_formula->text)));
}

// Takes 64-bit values so that out-of-range rows are caught before the callers narrow them to 32
// bits. The bounds on first are tested ahead of its cast to a signed type. An empty data section
// fails as well: first 5 with last 4 is not valid.
bool data_rows_valid(std::uint64_t first, std::int64_t last)
{
    return first >= 1 && first <= workbook::max_row && last >= 1 && last <= std::int64_t{workbook::max_row} &&
           static_cast<std::int64_t>(first) <= last;
}

// Visits, in one fixed order, every cell a resize fills: the moved header
// row, the moved totals row, then the calculated-column formulas of the rows
// outside the old range. `poll` answers cancellation; `place` gets each cell.
template <typename Poll, typename Place>
std::expected<void, DraftEditError> walk_materialized_cells(std::uint32_t old_first_row, std::uint32_t old_last_row,
                                                            const workbook::Table& resized, Poll poll, Place place)
{
    // Polled once before any work, so a cancelled batch is noticed even when the resize has no
    // cell to fill.
    if (poll())
        return std::unexpected(DraftEditError(TableMaterializationError(MaterializationCancelled{})));
    auto cancelled = [] { return DraftEditError(TableMaterializationError(MaterializationCancelled{})); };
    std::uint32_t first_column = resized.range.start.column;
    auto column_at = [&](std::size_t index) { return first_column + static_cast<std::uint32_t>(index); };
    // The header is placed only if the table's top row moved. Growing downward keeps the old
    // header row, and its cells are neither compared nor counted.
    if (resized.header_row_count == 1 && resized.range.start.row != old_first_row) {
        for (std::size_t index = 0; index < resized.columns.size(); ++index) {
            if (poll())
                return std::unexpected(cancelled());
            BX_TRY(place(resized.range.start.row, column_at(index), literal_text(resized.columns[index].name)));
        }
    }
    // The totals cells follow the bottom row in the same way, and only columns that have totals
    // content are placed.
    if (resized.totals_row_count == 1 && resized.range.end.row != old_last_row) {
        for (std::size_t index = 0; index < resized.columns.size(); ++index) {
            if (poll())
                return std::unexpected(cancelled());
            auto content = BX_TRY(totals_row_cell(resized.id, resized.columns[index]));
            if (content)
                BX_TRY(place(resized.range.end.row, column_at(index), std::move(*content)));
        }
    }
    // Tested even if no column has a calculated formula, and needed before the casts to 32 bits
    // below. The check pass meets this refusal too, so it comes before the first write.
    if (!data_rows_valid(resized.first_data_row(), resized.last_data_row()))
        return std::unexpected(unsupported_metadata(resized.id));
    std::vector<std::size_t> formula_columns;
    for (std::size_t index = 0; index < resized.columns.size(); ++index) {
        if (resized.columns[index].calculated_column_formula)
            formula_columns.push_back(index);
    }
    if (formula_columns.empty())
        return {};
    // Each column's formula is validated once, the first time a row needs it.
    std::vector<std::optional<workbook::FormulaText>> texts(formula_columns.size());
    auto first = static_cast<std::uint32_t>(resized.first_data_row());
    auto last = static_cast<std::uint32_t>(resized.last_data_row());
    for (std::uint32_t row = first; row <= last; ++row) {
        // Jumps over the old range in one step. With an old range of rows 5 to 10 and new data
        // rows 3 to 14, the loop fills 3 and 4, jumps from 5 to 10, and goes on with 11 to 14.
        if (row >= old_first_row && row <= old_last_row) {
            row = old_last_row;  // rows already inside the table keep their cells
            continue;
        }
        if (poll())
            return std::unexpected(cancelled());
        for (std::size_t listed = 0; listed < formula_columns.size(); ++listed) {
            const workbook::TableFormula& formula = *resized.columns[formula_columns[listed]].calculated_column_formula;
            // Reached only when a row needs filling, so a table with an array formula can still
            // shrink, while growing it is refused.
            if (formula.array)
                return std::unexpected(unsupported_metadata(resized.id));
            if (poll())
                return std::unexpected(cancelled());
            if (!texts[listed])
                texts[listed] = BX_TRY(workbook::new_formula_text(formula.text));
            BX_TRY(place(row, column_at(formula_columns[listed]), plain_formula(*texts[listed])));
        }
    }
    return {};
}

// First pass of a resize: it takes the sheet as const and accepts a cell if it is absent or
// already equivalent. The count stays in the shared budget after this table is done, so a later
// resize in the batch starts from what earlier ones used.
std::expected<void, DraftEditError> check_table_materialization(std::uint32_t old_first_row, std::uint32_t old_last_row,
                                                                const workbook::Table& resized,
                                                                MaterializationBudget& budget,
                                                                const workbook::Sheet& sheet)
{
    auto poll = [&] { return budget.cancel.is_cancelled(); };
    return walk_materialized_cells(
        old_first_row, old_last_row, resized, poll,
        [&](std::uint32_t row, std::uint32_t column, const CellContent& content) -> std::expected<void, DraftEditError> {
            // Equivalent cells count too: the budget bounds the work, not the writes.
            budget.counted = saturating_add(budget.counted, 1);
            if (budget.counted > budget.limit)
                return std::unexpected(
                    DraftEditError(TableMaterializationError(MaterializationLimitExceeded{budget.limit, budget.counted})));
            auto stored = workbook::cell_at(sheet, row, column);
            if (!stored || cells_equivalent(stored, content))
                return {};
            return std::unexpected(collision(resized.id, sheet.id, row, column));
        });
}

// Second pass, over the same cells in the same order. It must follow a successful check with the
// same ranges, because it does not test for collisions itself and does not count against the
// budget.
std::expected<void, DraftEditError> materialize_table_rows(std::uint32_t old_first_row, std::uint32_t old_last_row,
                                                           const workbook::Table& resized,
                                                           const SharedCancellationFlag& cancel, workbook::Sheet& sheet,
                                                           DraftChangeRecord& record)
{
    auto poll = [&] { return cancel.is_cancelled(); };
    return walk_materialized_cells(
        old_first_row, old_last_row, resized, poll,
        [&](std::uint32_t row, std::uint32_t column, CellContent content) -> std::expected<void, DraftEditError> {
            auto stored = workbook::cell_at(sheet, row, column);
            // Equivalent cells are neither rewritten nor recorded, so the change record lists only
            // cells whose content changed, and a formula already in place keeps its saved result.
            if (cells_equivalent(stored, content))
                return {};
            workbook::set_cell(sheet, row, column, std::move(content),
                               stored ? stored->number_format : workbook::NumberFormat{});
            record_cell_change(record, workbook::SheetCell{sheet.id, row, column});
            return {};
        });
}

// Both ends of a range belong to it. In the same columns, rows 1 to 5 and 5 to 9 intersect, while
// rows 1 to 5 and 6 to 9 only touch and do not.
bool ranges_intersect(const workbook::CellRange& left, const workbook::CellRange& right)
{
    return left.start.row <= right.end.row && right.start.row <= left.end.row &&
           left.start.column <= right.end.column && right.start.column <= left.end.column;
}

} // namespace

std::expected<bool, DraftEditError> rename_table(std::vector<workbook::Sheet>& sheets,
                                                 std::vector<workbook::DefinedName>& defined_names,
                                                 DraftChangeRecord& record,
                                                 std::span<const TableFormulaLocation> table_formulas,
                                                 RewriteControl& control, const TableLocator& tables,
                                                 workbook::TableId table_id, std::string new_display_name,
                                                 workbook::NameKey new_key)
{
    // Comes before the lookup, so a malformed name is reported even when the table id is unknown.
    BX_TRY(workbook::check_table_name_syntax(new_display_name));
    TablePlace place = BX_TRY(find_table(tables, table_id));
    const workbook::Table& table = sheets[place.sheet].tables[place.table];
    // Both stored names must match in spelling and key before the rename counts as nothing to do.
    // A table whose two names differ goes on, and ends with both set to the new one.
    if (table.name.display == new_display_name && table.name.key == new_key &&
        table.display_name.display == new_display_name && table.display_name.key == new_key)
        return false;
    // Formulas are searched for the display name, so this must run while the table still holds the
    // old one. If it fails, the table's names are not changed.
    BX_TRY(rewrite_draft_formulas(sheets, defined_names, record, table_formulas, control,
                                  FormulaRename(TableRename{table.display_name.display, new_display_name})));
    workbook::Table& renamed = sheets[place.sheet].tables[place.table];
    renamed.name = workbook::TableName{new_display_name, new_key};
    // Moves the arguments, so it has to come after the assignment above, which copies them.
    renamed.display_name = workbook::TableName{std::move(new_display_name), std::move(new_key)};
    record.changed_tables.insert(table_id);
    return true;
}

std::expected<bool, DraftEditError>
rename_table_column(std::vector<workbook::Sheet>& sheets, std::vector<workbook::DefinedName>& defined_names,
                    DraftChangeRecord& record, std::span<const TableFormulaLocation> table_formulas,
                    RewriteControl& control, const TableLocator& tables, const workbook::WorkbookPresentation& presentation,
                    workbook::TableId table_id, workbook::TableColumnId column_id, std::string new_name)
{
    TablePlace place = BX_TRY(find_table(tables, table_id));
    workbook::Sheet& sheet = sheets[place.sheet];
    const workbook::Table& table = sheet.tables[place.table];
    auto found = std::ranges::find(table.columns, column_id, &workbook::TableColumn::id);
    if (found == table.columns.end())
        return std::unexpected(DraftEditError(
            ValidationError::with_numbers(ValidationErrorKind::UnknownTableColumnId, table_id, column_id)));
    auto column_index = static_cast<std::size_t>(found - table.columns.begin());
    // A copy, because the old name is still needed for the header check and the rename
    // description.
    std::string old_name = found->name;
    if (old_name == new_name)
        return false;
    if (table.header_row_count > 1)
        return std::unexpected(unsupported_metadata(table_id));
    // Names are compared by key rather than by spelling. The column itself is left out, so a new
    // spelling that keeps its own key is not reported as a duplicate.
    workbook::NameKey new_key = workbook::name_key(new_name);
    for (const workbook::TableColumn& other : table.columns) {
        if (other.id != column_id && workbook::name_key(other.name) == new_key)
            return std::unexpected(DraftEditError(
                ValidationError::with_name(ValidationErrorKind::DuplicateTableColumnName, new_name)));
    }
    std::uint32_t header_row = table.range.start.row;
    std::uint32_t header_column = table.range.start.column + static_cast<std::uint32_t>(column_index);
    bool has_header = table.header_row_count == 1;
    if (has_header) {
        auto stored = workbook::cell_at(sheet, header_row, header_column);
        // An absent header cell, or one holding the old or the new name as literal text, may be
        // replaced. Anything else, a formula included, is user content that the rename would
        // overwrite, so it is refused before any formula is rewritten.
        if (stored && !holds_literal_text(stored, old_name) && !holds_literal_text(stored, new_name))
            return std::unexpected(collision(table_id, sheet.id, header_row, header_column));
        auto sheet_presentation = presentation.sheets.find(sheet.id);
        bool annotated = sheet_presentation != presentation.sheets.end() &&
                         sheet_presentation->second.cell_annotations.contains(workbook::CellAddress{header_row, header_column});
        // An annotated header cell is refused only if its text would have to change; if it already
        // reads as the new name, nothing is written to it and the rename can proceed.
        if (annotated && !holds_literal_text(stored, new_name))
            return std::unexpected(DraftEditError(ValidationError::with_numbers(
                ValidationErrorKind::AnnotatedTextReplacementRequired, sheet.id, header_row, header_column)));
    }
    // Carries the table's range as well as its name, since formulas inside the table may name the
    // column alone.
    ColumnRename rename{table_id,
                        place.sheet,
                        table.range,
                        table.display_name.display,
                        old_name,
                        new_name};
    BX_TRY(rewrite_draft_formulas(sheets, defined_names, record, table_formulas, control, FormulaRename(std::move(rename))));
    workbook::Table& renamed = sheets[place.sheet].tables[place.table];
    renamed.columns[column_index].name = new_name;
    // The cell is read again after the rewrite and written only if needed. An absent header cell
    // is created here, and a cell that already has the new text adds no cell change to the record.
    if (has_header && header_text_differs(sheet, header_row, header_column, new_name)) {
        write_header_cell(sheet, header_row, header_column, new_name);
        record_cell_change(record, workbook::SheetCell{sheet.id, header_row, header_column});
    }
    record.changed_tables.insert(table_id);
    return true;
}

std::expected<bool, DraftEditError> resize_table_rows(std::vector<workbook::Sheet>& sheets, DraftChangeRecord& record,
                                                      const TableLocator& tables, RewriteControl& control,
                                                      MaterializationBudget& budget, workbook::TableId table_id,
                                                      std::uint32_t first_data_row, std::uint32_t last_data_row)
{
    if (control.cancel.is_cancelled())
        return std::unexpected(DraftEditError(TableMaterializationError(MaterializationCancelled{})));
    if (last_data_row < first_data_row)
        return std::unexpected(DraftEditError(
            ValidationError::with_numbers(ValidationErrorKind::TableDataRowsReversed, first_data_row, last_data_row)));
    TablePlace place = BX_TRY(find_table(tables, table_id));
    workbook::Sheet& sheet = sheets[place.sheet];
    // A copy, so each refusal below leaves the sheet's table as it was; it is moved back only
    // after the cells are in place.
    workbook::Table resized = sheet.tables[place.table];
    // The stored rows must be valid before they are compared, so a table with invalid data rows
    // never counts as unchanged.
    if (data_rows_valid(resized.first_data_row(), resized.last_data_row()) &&
        resized.first_data_row() == first_data_row && resized.last_data_row() == std::int64_t{last_data_row})
        return false;
    if (resized.header_row_count > 1 || resized.totals_row_count > 1)
        return std::unexpected(unsupported_metadata(table_id));
    // Leaves room above the data for the header: with one header row the data can start at row 2
    // at the earliest. With no header this still refuses row 0.
    if (first_data_row <= resized.header_row_count)
        return std::unexpected(DraftEditError(ValidationError::with_numbers(
            ValidationErrorKind::TableResizeHeaderUnderflow, table_id, first_data_row, resized.header_row_count)));
    // The old bounds include any header and totals rows. They are kept because the resize changes
    // the copy's range, and the walk needs both to tell moved and added rows from old ones.
    std::uint32_t old_first_row = resized.range.start.row;
    std::uint32_t old_last_row = resized.range.end.row;
    if (!workbook::resize_data_rows(resized, first_data_row, last_data_row))
        return std::unexpected(unsupported_metadata(table_id));
    for (std::size_t index = 0; index < sheet.tables.size(); ++index) {
        const workbook::Table& other = sheet.tables[index];
        if (index == place.table || other.id == table_id || !ranges_intersect(other.range, resized.range))
            continue;
        // The smaller id is reported first, so two overlapping tables give the same pair whichever
        // of them is being resized.
        return std::unexpected(DraftEditError(ValidationError::with_numbers(
            ValidationErrorKind::OverlappingTables, sheet.id, std::min(table_id, other.id), std::max(table_id, other.id))));
    }
    // Must stay ahead of the writing pass: collisions, the budget and unsupported formulas are all
    // found here, while no cell has changed.
    BX_TRY(check_table_materialization(old_first_row, old_last_row, resized, budget, sheet));
    BX_TRY(materialize_table_rows(old_first_row, old_last_row, resized, budget.cancel, sheet, record));
    sheet.tables[place.table] = std::move(resized);
    record.changed_tables.insert(table_id);
    return true;
}

} // namespace brindlex::draft
