// The rename pass over a draft's formula cells, defined names and table column
// formulas, in that order. A rewritten text must stay within the formula limit,
// and a failure names its formula's owner, built only then.
#include "brindlex/draft/batch/formula_edit/formula_edit.h"

#include "brindlex/calculation/formula/formula_language.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/edit_limits.h"
#include "brindlex/workbook/validation_error.h"

#include <algorithm>
#include <cassert>

namespace brindlex::draft {

namespace {

using calculation::FormulaRewriteRequest;
using calculation::InsideTable;
using calculation::RewriteMode;
using calculation::rewrite_formula_text;

// Linear search by id. The pointer aims into the vector, so it holds until sheets are added,
// removed or moved; null means that no sheet has the id, which callers turn into an UnknownSheetId
// error.
workbook::Sheet* find_sheet(std::vector<workbook::Sheet>& sheets, workbook::SheetId sheet_id)
{
    auto found = std::ranges::find(sheets, sheet_id, &workbook::Sheet::id);
    return found == sheets.end() ? nullptr : &*found;
}

workbook::ValidationError unknown_sheet(workbook::SheetId sheet_id)
{
    return workbook::ValidationError::with_numbers(workbook::ValidationErrorKind::UnknownSheetId, sheet_id);
}

std::string cell_owner(workbook::SheetId sheet_id, std::uint32_t row, std::uint32_t column)
{
    return "cell:sheet_id=" + std::to_string(sheet_id) + ",address=" + workbook::a1_text(row, column);
}

// The scope is part of the key because the same name may stand in several scopes: name Rate on
// sheet 4 gives "defined_name:scope=sheet:4,name=Rate", the workbook-wide one
// "defined_name:scope=workbook,name=Rate".
std::string defined_name_owner(const workbook::DefinedName& name)
{
    if (name.scope == workbook::workbook_scope)
        return "defined_name:scope=workbook,name=" + name.name;
    return "defined_name:scope=sheet:" + std::to_string(name.scope) + ",name=" + name.name;
}

enum class TableFormulaKind : std::uint8_t { Calculated, Totals };

std::string table_formula_owner(workbook::TableId table_id, workbook::TableColumnId column_id, TableFormulaKind kind)
{
    return "table_formula:table_id=" + std::to_string(table_id) + ",column_id=" + std::to_string(column_id) +
           (kind == TableFormulaKind::Calculated ? ",kind=calculated" : ",kind=totals");
}

// Two nested choices: the outer one selects the rewrite failures within DraftEditError, the inner
// one their cancellation. MaterializationCancelled is a separate alternative, so a caller that
// looks for a cancelled rename has to look here.
DraftEditError cancelled_pass()
{
    return DraftEditError(std::in_place_type<FormulaRewriteError>, std::in_place_type<RewriteCancelled>);
}

// The request of one formula; only a column rename depends on where the
// formula stands.
FormulaRewriteRequest request_for(const FormulaRename& rename, InsideTable inside)
{
    FormulaRewriteRequest request;
    if (const auto* sheet = std::get_if<SheetRename>(&rename)) {
        request.mode = RewriteMode::SheetRename;
        request.old_name = sheet->old_name;
        request.new_name = sheet->new_name;
    } else if (const auto* table = std::get_if<TableRename>(&rename)) {
        request.mode = RewriteMode::TableRename;
        request.old_name = table->old_name;
        request.new_name = table->new_name;
    } else {
        // Whatever is neither a sheet nor a table rename is taken as a column rename. An
        // alternative added to FormulaRename without a branch of its own would make std::get throw
        // std::bad_variant_access.
        const auto& column = std::get<ColumnRename>(rename);
        request.mode = RewriteMode::ColumnRename;
        request.old_name = column.old_name;
        request.new_name = column.new_name;
        request.table_name = column.table_name;
        request.inside_table = inside;
    }
    return request;
}

InsideTable cell_inside_table(const FormulaRename& rename, std::size_t sheet_position, std::uint32_t row,
                              std::uint32_t column)
{
    const auto* renamed = std::get_if<ColumnRename>(&rename);
    // The sheet has to match as well as the range, since the same row and column exist on other
    // sheets. It is compared by position in the vector, so the order of the sheets must not change
    // between building the rename and running the pass.
    bool inside = renamed && renamed->sheet_position == sheet_position &&
                  renamed->table_range.contains(workbook::CellAddress{row, column});
    return inside ? InsideTable::Yes : InsideTable::No;
}

// A column formula is stored with its table and has no cell address to test, so owning the renamed
// table is what counts as inside.
InsideTable column_inside_table(const FormulaRename& rename, workbook::TableId table_id)
{
    const auto* renamed = std::get_if<ColumnRename>(&rename);
    return renamed && renamed->table_id == table_id ? InsideTable::Yes : InsideTable::No;
}

// A new name longer than the old one lengthens every formula that spells it;
// past the formula limit (of the text the save writes, with its prefixes) the
// save, or a later reopen, would refuse the formula. The owner key is built
// only for a formula past the limit.
template <typename Owner>
std::expected<void, DraftEditError> check_rewritten_bytes(std::uint64_t bytes, Owner& owner)
{
    // The early return keeps the common path free of string building: owner() is called only once
    // the limit is known to be passed, and BX_TRY then returns the error that check_formula_bytes
    // makes with it.
    if (workbook::edit_limits.within(workbook::EditLimit::max_formula_bytes, bytes))
        return {};
    BX_TRY(workbook::check_formula_bytes(bytes, owner()));
    return {};
}

// One formula rewritten; a failure gets the owner key of the formula, built
// only then.
template <typename Owner>
std::expected<std::optional<std::string>, DraftEditError> rewrite_owned(std::string_view text,
                                                                       const FormulaRewriteRequest& request,
                                                                       RewriteControl& control, Owner owner)
{
    // Success has two forms: a text means the formula changed, an empty optional means it stays as
    // it is. Callers rely on this to leave untouched formulas out of the change record.
    auto rewritten = rewrite_formula_text(text, request, control);
    if (!rewritten) {
        // Cancellation, limit and source-edit failures carry no owner and pass through unchanged;
        // a parse failure alone is checked for length and given one.
        if (auto* parse = std::get_if<RewriteParseFailed>(&rewritten.error())) {
            // The parse refuses a text past its byte limit before anything
            // else, with the whole text as the span: a failure that ends past
            // the limit is that refusal, and the span's end the text's length.
            BX_TRY(check_rewritten_bytes(parse->span.end, owner));
            // Reached when the span ends within the byte limit, so this is a real syntax failure
            // and needs the key that tells which formula it came from.
            parse->owner = owner();
        }
        return std::unexpected(DraftEditError(std::move(rewritten.error())));
    }
    // The stored form is what has to fit, and it can be longer than the rewritten text. Its exact
    // length is counted only after the first check fails, to put the number into the error.
    if (*rewritten && !calculation::check_stored_formula_bytes(**rewritten))
        BX_TRY(check_rewritten_bytes(calculation::stored_formula_bytes(**rewritten), owner));
    return std::move(*rewritten);
}

std::expected<bool, DraftEditError> rewrite_cell_formulas(std::vector<workbook::Sheet>& sheets, DraftChangeRecord& record,
                                                          RewriteControl& control, const FormulaRename& rename)
{
    bool stored = false;
    for (std::size_t position = 0; position < sheets.size(); ++position) {
        workbook::Sheet& sheet = sheets[position];
        if (control.cancel.is_cancelled())
            return std::unexpected(cancelled_pass());
        // Reset for every sheet, so each walk begins at the sheet's first formula cell.
        std::optional<workbook::CellAddress> after;
        // The walk keeps an address rather than an iterator and asks the index again at each step.
        // That lets set_cell below change the sheet in mid-walk without leaving a stale position
        // behind.
        while (auto cell = next_formula_cell(sheet, after)) {
            after = workbook::CellAddress{cell->row, cell->column};
            auto* formula = std::get_if<workbook::FormulaCell>(&cell->content);
            assert(formula && "the formula index holds formula cells only");
            // A formula cell may come without a text; there is nothing to rewrite then, and the
            // walk moves on.
            if (formula && formula->text) {
                FormulaRewriteRequest request = request_for(rename, cell_inside_table(rename, position, cell->row, cell->column));
                auto rewritten = BX_TRY(rewrite_owned(formula->text->view(), request, control, [&] {
                    return cell_owner(sheet.id, cell->row, cell->column);
                }));
                if (rewritten) {
                    formula->text = BX_TRY(workbook::new_formula_text(*rewritten));
                    // The cell is a copy, so editing it changes nothing in the draft until it is
                    // stored here. Passing its number format back keeps the formatting, and the
                    // `formula` pointer must not be used after this move, as it points into the
                    // moved content.
                    workbook::set_cell(sheet, cell->row, cell->column, std::move(cell->content), cell->number_format);
                    record_cell_change(record, workbook::SheetCell{sheet.id, cell->row, cell->column});
                    stored = true;
                }
            }
            if (control.cancel.is_cancelled())
                return std::unexpected(cancelled_pass());
        }
    }
    return stored;
}

std::expected<bool, DraftEditError> rewrite_defined_names(std::vector<workbook::DefinedName>& defined_names,
                                                          RewriteControl& control, const FormulaRename& rename)
{
    bool stored = false;
    // One request serves all names: a defined name stands in no table, so the inside flag is the
    // same for each of them.
    FormulaRewriteRequest request = request_for(rename, InsideTable::No);
    for (workbook::DefinedName& name : defined_names) {
        auto rewritten = BX_TRY(rewrite_owned(name.formula.view(), request, control, [&] { return defined_name_owner(name); }));
        if (!rewritten)
            continue;
        auto formula = BX_TRY(workbook::new_formula_text(*rewritten));
        // The name is rebuilt through its constructor function instead of having its formula
        // swapped, so the checks made there apply to the new text too. On failure BX_TRY returns
        // before the assignment and the old name stays. No entry goes into the change record; the
        // returned flag is the sole sign of a change.
        name = BX_TRY(workbook::new_defined_name(name.name, name.scope, std::move(formula), name.hidden));
        stored = true;
    }
    return stored;
}

std::expected<bool, DraftEditError> rewrite_table_formulas(std::vector<workbook::Sheet>& sheets, DraftChangeRecord& record,
                                                           std::span<const TableFormulaLocation> table_formulas,
                                                           RewriteControl& control, const FormulaRename& rename)
{
    bool stored = false;
    for (const TableFormulaLocation& location : table_formulas) {
        if (control.cancel.is_cancelled())
            return std::unexpected(cancelled_pass());
        // The positions index the vectors without a bounds check, so the locations must have been
        // built from these same sheets, with no table or column added, removed or reordered since.
        workbook::Table& table = sheets[location.sheet].tables[location.table];
        workbook::TableColumn& column = table.columns[location.column];
        FormulaRewriteRequest request = request_for(rename, column_inside_table(rename, table.id));
        auto rewrite = [&](const std::optional<workbook::TableFormula>& formula,
                           TableFormulaKind kind) -> std::expected<std::optional<std::string>, DraftEditError> {
            if (!formula)
                return std::nullopt;
            auto rewritten = BX_TRY(rewrite_owned(formula->text, request, control, [&] {
                return table_formula_owner(table.id, column.id, kind);
            }));
            // Called for its validation alone, with the result dropped: a table formula keeps its
            // text as a plain string, unlike a cell or a name.
            if (rewritten)
                BX_TRY(workbook::new_formula_text(*rewritten));
            return rewritten;
        };
        // Both formulas are rewritten before either is stored, so a failure in the totals-row
        // formula leaves the calculated one unchanged as well.
        auto calculated = BX_TRY(rewrite(column.calculated_column_formula, TableFormulaKind::Calculated));
        auto totals = BX_TRY(rewrite(column.totals_row_formula, TableFormulaKind::Totals));
        if (calculated || totals) {
            replace_column_formulas(column, std::move(calculated), std::move(totals));
            record.changed_tables.insert(table.id);
            stored = true;
        }
    }
    return stored;
}

} // namespace

// Gives the first formula cell after `after` in row order, or the sheet's first one when `after`
// is empty. After row 4, column 7 the search starts at row 4, column 8 and runs on into later
// rows. The index supplies the address, and the cell is then read from the sheet.
std::optional<workbook::Cell> next_formula_cell(const workbook::Sheet& sheet, std::optional<workbook::CellAddress> after)
{
    // Column max_column + 1 still orders before the next row's first key.
    auto position = after ? sheet.formula_cells.first_from(after->row, after->column + 1)
                          : sheet.formula_cells.first_from(1, 1);
    if (!position)
        return std::nullopt;
    return workbook::cell_at(sheet, position->row, position->column);
}

// Replaces the text alone, so the other fields of a table formula survive. An absent argument
// leaves that formula as it was, and a text given for a formula the column does not have is
// ignored.
void replace_column_formulas(workbook::TableColumn& column, std::optional<std::string> calculated,
                             std::optional<std::string> totals)
{
    if (column.calculated_column_formula && calculated)
        column.calculated_column_formula->text = std::move(*calculated);
    if (column.totals_row_formula && totals)
        column.totals_row_formula->text = std::move(*totals);
}

std::expected<bool, DraftEditError> rewrite_draft_formulas(std::vector<workbook::Sheet>& sheets,
                                                           std::vector<workbook::DefinedName>& defined_names,
                                                           DraftChangeRecord& record,
                                                           std::span<const TableFormulaLocation> table_formulas,
                                                           RewriteControl& control, const FormulaRename& rename)
{
    // Each pass gets its own variable because joining the calls with || would skip the later
    // passes once one had changed something. A failure returns at once and leaves the earlier
    // rewrites in place, so the caller must discard the working copies then.
    bool cells = BX_TRY(rewrite_cell_formulas(sheets, record, control, rename));
    bool names = BX_TRY(rewrite_defined_names(defined_names, control, rename));
    bool tables = BX_TRY(rewrite_table_formulas(sheets, record, table_formulas, control, rename));
    return cells || names || tables;
}

std::expected<bool, DraftEditError> rename_sheet_in_draft(std::vector<workbook::Sheet>& sheets,
                                                          std::vector<workbook::DefinedName>& defined_names,
                                                          DraftChangeRecord& record,
                                                          std::span<const TableFormulaLocation> table_formulas,
                                                          RewriteControl& control, workbook::SheetId sheet_id,
                                                          workbook::SheetName new_name)
{
    workbook::Sheet* sheet = find_sheet(sheets, sheet_id);
    if (sheet == nullptr)
        return std::unexpected(DraftEditError(unknown_sheet(sheet_id)));
    // Display text and key must both match to count as no change; a new spelling with the same key
    // still goes through, and the duplicate check below skips the sheet itself for that reason.
    if (sheet->name.display == new_name.display && sheet->name.key == new_name.key)
        return false;
    for (const workbook::Sheet& other : sheets) {
        if (other.id != sheet_id && other.name.key == new_name.key)
            return std::unexpected(DraftEditError(
                workbook::ValidationError::with_name(workbook::ValidationErrorKind::DuplicateSheetName, new_name.display)));
    }
    // Must run before the sheet takes its new name, because the old one is read from the sheet
    // here. The result is dropped: the rename counts as a change even if no formula mentions the
    // sheet.
    BX_TRY(rewrite_draft_formulas(sheets, defined_names, record, table_formulas, control,
                                  FormulaRename(SheetRename{sheet->name.display, new_name.display})));
    sheet->name = std::move(new_name);
    return true;
}

workbook::ValidationError rewrite_failure_code(DraftEditError error)
{
    using workbook::ValidationError;
    if (auto* validation = std::get_if<ValidationError>(&error))
        return std::move(*validation);
    if (auto* rewrite = std::get_if<FormulaRewriteError>(&error)) {
        // A parse failure keeps its syntax code, span and owner. The other rewrite failures, and
        // the table materialization ones, fall through to the general code below with an empty
        // span and no owner.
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
        // Writing equal content returns false before anything is stored or recorded, so the cell
        // gets no edit mark and does not appear among the changed cells.
        if (old->content == content)
            return false;
        // New content keeps the cell's existing format; a cell that did not exist gets the
        // default-constructed one.
        number_format = old->number_format;
    }
    workbook::set_cell(*sheet, row, column, std::move(content), number_format);
    record_cell_change(record, workbook::SheetCell{sheet_id, row, column});
    return true;
}

} // namespace brindlex::draft
