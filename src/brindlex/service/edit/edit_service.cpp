// The edit services: a batch's records converted, prepared and committed, its
// result naming cells as the draft names them; each single edit is a
// one-change batch at the current revision.
#include "brindlex/service/edit/edit_service.h"

#include "brindlex/calculation/formula/formula_language.h"
#include "brindlex/common/common.h"
#include "brindlex/service/detail/record_builders.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/service/edit/built_edit_batch.h"
#include "brindlex/service/edit/detail/change_conversion.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/table.h"
#include "brindlex/workbook/workbook_model.h"

#include <utility>

namespace brindlex::service {

namespace {

// Edits reach the session by one path: records are converted to operations against the current
// model, prepared into a draft, described in a result, and only then installed. Both batch
// versions share prepare and differ in the converter, the schema version and the table ids that
// the second one adds to its answer. A single edit wraps one change as a first-version batch at
// the session's own revision. The single-cell edits also pass a failure through
// single_cell_refusal, so that it names the cell the caller gave.
std::vector<CellReference> cell_references(const workbook::WorkbookModel& draft,
                                           const std::vector<workbook::SheetCell>& cells)
{
    std::vector<CellReference> references;
    references.reserve(cells.size());
    for (const workbook::SheetCell& cell : cells)
        references.push_back(cell_reference(draft, cell));
    return references;
}

/// The result of a prepared draft; its cells are named as the draft names
/// them, so a sheet renamed by the batch shows its new name.
EditResult build_edit_result(const WorkbookSession& session, const PreparedEditBatch& prepared,
                             std::uint32_t schema_version)
{
    // The draft already holds the sheets the batch adds, so changed cells on a new sheet can be
    // named here, which the session's own model could not do before the install.
    const workbook::WorkbookModel& names = prepared.result_model(session);
    const draft::DraftChangeSummary& summary = prepared.summary;
    EditResult result;
    result.schema_version = schema_version;
    result.base_revision = summary.base_revision;
    result.result_revision = summary.result_revision;
    result.applied_change_count = summary.applied_change_count;
    result.changed_cells = cell_references(names, summary.changed_cells);
    result.calculation_changed_cells = cell_references(names, summary.calculation_changed_cells);
    result.created_sheet_ids = summary.created_sheet_ids;
    result.topology_changed = summary.topology_changed;
    result.calculation_metadata_changed = summary.calculation_metadata_changed;
    return result;
}

/// Sheet1!C1, or 'My sheet'!C1 for a name that cannot stand bare.
std::string qualified_cell_text(std::string_view sheet, std::string_view address)
{
    // The empty first argument and the two zeros leave just the sheet's name, quoted where it has
    // to be. The "!" is added here, so single_cell_text can use the same call for a sheet without
    // a cell.
    return calculation::sheet_name_replacement_text({}, 0, 0, sheet) + "!" + std::string(address);
}

std::string qualified_cell_text(const CellReference& cell) { return qualified_cell_text(cell.sheet_name, cell.address); }

/// The batch's failure as the caller sees it. A number format is kept only on
/// a cell that holds a value (the only edit that asks for a stored cell): the
/// detail names that cell as the caller wrote it and says why.
InteropError edit_batch_failure(const WorkbookSession& session, EditBatchError error)
{
    // Only a validation error of kind CellNotFound is reworded; other errors go to the common
    // mapper. The pointer looks into error, so error may be moved only on a path that no longer
    // reads through it.
    const auto* validation = std::get_if<workbook::ValidationError>(&error);
    if (validation == nullptr || validation->kind() != workbook::ValidationErrorKind::CellNotFound)
        return interop_error_from_edit_batch(std::move(error));
    // The cell is rebuilt from the numbers the error carries under these names. A number that is
    // absent becomes 0.
    const workbook::SheetCell key{static_cast<workbook::SheetId>(validation->number("sheet_id").value_or(0)),
                                  static_cast<std::uint32_t>(validation->number("row").value_or(0)),
                                  static_cast<std::uint32_t>(validation->number("column").value_or(0))};
    // A failed preparation hands back no draft, so the cell can only be named from the session's
    // current model.
    CellReference cell = cell_reference(session.document.model, key);
    // A sheet added by the same batch is not in the session's workbook yet.
    std::string where = cell.sheet_name.empty() ? cell.address + " of the sheet the batch adds" : qualified_cell_text(cell);
    std::string detail = where + " holds no value: a number format is set on a cell that holds a value"
                                 " (set the value first, in the same batch or before)";
    // The error's own code and message are kept; only the detail is replaced by the sentence built
    // above.
    return interop_error_from_validation(*validation, std::move(detail));
}

// The part both batch versions share. The session is const here, so a caller can build a batch,
// look at its result and drop it without committing.
std::expected<BuiltEditBatch, InteropError> prepare(const WorkbookSession& session, std::uint64_t expected_revision,
                                                    std::vector<draft::EditOperation> operations,
                                                    std::uint32_t schema_version)
{
    auto prepared = prepare_edit_batch(session, expected_revision, std::move(operations));
    if (!prepared)
        return std::unexpected(edit_batch_failure(session, std::move(prepared).error()));
    // The result has to be built before the next line moves the prepared draft away, because the
    // cell names are read from that draft's model.
    EditResult result = build_edit_result(session, *prepared, schema_version);
    return BuiltEditBatch{std::move(*prepared), std::move(result)};
}

/// A one-change batch at the current revision; its result is dropped.
std::expected<EditResult, InteropError> apply_single(WorkbookSession& session, WorkbookChangeDto change)
{
    EditBatchDto batch;
    batch.changes.push_back(std::move(change));
    // The session's revision is read at the call, so a single edit applies to the document as it
    // stands and its caller supplies no revision. The full answer is handed back: edit_add_sheet
    // takes the new sheet's id from it, while the other single edits look only for an error.
    return edit_apply_changes(session, session.semantic_revision(), std::move(batch));
}

} // namespace

std::expected<BuiltEditBatch, InteropError> build_edit_batch(const WorkbookSession& session,
                                                             std::uint64_t expected_revision, EditBatchDto batch)
{
    // A change that cannot be converted leaves here, before any draft is prepared. The 1 passed on
    // below becomes the result's schema_version.
    auto operations = BX_TRY(convert_changes(session.document.model, std::move(batch.changes)));
    return prepare(session, expected_revision, std::move(operations), 1);
}

std::expected<BuiltEditBatch, InteropError> build_edit_batch_v2(const WorkbookSession& session,
                                                                std::uint64_t expected_revision, EditBatchV2Dto batch)
{
    // The same steps with the second version's converter; the 2 marks the result, which
    // edit_apply_changes_v2 later wraps together with the table ids.
    auto operations = BX_TRY(convert_changes_v2(session.document.model, std::move(batch.changes)));
    return prepare(session, expected_revision, std::move(operations), 2);
}

// Takes the batch by value, so it is used up by the commit. The result was finished during the
// build, and it is handed out only if the install succeeds.
std::expected<EditResult, InteropError> commit_edit_batch(WorkbookSession& session, BuiltEditBatch built)
{
    auto installed = install_edit_batch(session, std::move(built.prepared));
    if (!installed)
        return std::unexpected(interop_error_from_session(std::move(installed).error()));
    // The explicit move matters: a member of a local object is not moved from implicitly on
    // return, so without it the result's vectors would be copied.
    return std::move(built.result);
}

std::expected<EditResult, InteropError> edit_apply_changes(WorkbookSession& session, std::uint64_t expected_revision,
                                                           EditBatchDto batch)
{
    BuiltEditBatch built = BX_TRY(build_edit_batch(session, expected_revision, std::move(batch)));
    return commit_edit_batch(session, std::move(built));
}

std::expected<EditResultV2, InteropError> edit_apply_changes_v2(WorkbookSession& session,
                                                                std::uint64_t expected_revision, EditBatchV2Dto batch)
{
    BuiltEditBatch built = BX_TRY(build_edit_batch_v2(session, expected_revision, std::move(batch)));
    // Copied out first, because the next line moves the whole built batch away and EditResult has
    // no field for table ids.
    std::vector<workbook::TableId> changed_table_ids = built.prepared.summary.changed_table_ids;
    EditResult result = BX_TRY(commit_edit_batch(session, std::move(built)));
    return EditResultV2{std::move(result), std::move(changed_table_ids)};
}

std::string single_cell_text(std::string_view sheet, std::string_view address)
{
    // An address that names no one cell is quoted by the refusal itself: the sheet is what it lacks.
    if (!workbook::parse_a1_address(address))
        return "sheet " + calculation::sheet_name_replacement_text({}, 0, 0, sheet);
    // The address is repeated as the caller typed it, not rebuilt from the parsed row and column.
    return "cell " + qualified_cell_text(sheet, address);
}

InteropError single_cell_refusal(InteropError error, std::string_view sheet, std::string_view address)
{
    // A reference into error, so error must not be moved from while detail is still read below.
    const std::optional<std::string>& detail = error.detail();
    // The comparison is by exact text. A detail from edit_batch_failure that says Sheet1!C1 is
    // kept for the address "C1", but for "c1" it does not match and the cell is added after it.
    if (detail && detail->find(qualified_cell_text(sheet, address)) != std::string::npos)
        return error;
    // A message that folded the detail in gives it up, so the detail is shown once.
    std::string message = error.message();
    // The 2 stands for the ": " between message and detail. With the detail "too long", the
    // message "bad value: too long" goes from 19 to 9 characters and leaves "bad value". Left in,
    // the old detail would show twice, since display would no longer find the new, longer detail
    // at the message's end.
    if (detail && message.ends_with(": " + *detail))
        message.resize(message.size() - detail->size() - 2);
    // The old detail comes first, as in "too long; cell Sheet1!B2"; without one, the cell's text
    // is the whole detail.
    std::string named = detail ? *detail + "; " + single_cell_text(sheet, address) : single_cell_text(sheet, address);
    return interop_error_with_message(error.kind(), error.code(), std::move(message),
                                      InteropErrorExtras{error.source_code(), error.source_id(), std::move(named)});
}

std::expected<void, InteropError> edit_set_value(WorkbookSession& session, std::string_view sheet,
                                                 std::string_view address, WritableCellValueDto value)
{
    // The record gets its own copies of the sheet and address, and the views stay usable for
    // wording a refusal afterwards.
    auto applied = apply_single(session, {WorkbookChangeDto::SetValue{std::string(sheet), std::string(address),
                                                                      std::move(value)}});
    if (!applied)
        return std::unexpected(single_cell_refusal(std::move(applied).error(), sheet, address));
    return {};
}

std::expected<void, InteropError> edit_set_formula(WorkbookSession& session, std::string_view sheet,
                                                   std::string_view address, std::string_view formula,
                                                   std::optional<std::string> dynamic_range)
{
    // An absent dynamic_range is passed on as absent; this function does not judge the formula or
    // the range itself.
    auto applied = apply_single(session, {WorkbookChangeDto::SetFormula{std::string(sheet), std::string(address),
                                                                        std::string(formula), std::move(dynamic_range)}});
    if (!applied)
        return std::unexpected(single_cell_refusal(std::move(applied).error(), sheet, address));
    return {};
}

std::expected<bool, InteropError> edit_clear_cell(WorkbookSession& session, std::string_view sheet,
                                                  std::string_view address)
{
    // Asked before the edit; an unknown sheet or a bad address answers false
    // here, and the conversion then reports the fault.
    bool stored = false;
    if (const workbook::Sheet* found = workbook::sheet_by_name(session.document.model, sheet)) {
        if (auto cell = workbook::parse_a1_address(address))
            stored = found->cells.contains(cell->row, cell->column);
    }
    auto applied = apply_single(session, {WorkbookChangeDto::ClearCell{std::string(sheet), std::string(address)}});
    if (!applied)
        return std::unexpected(single_cell_refusal(std::move(applied).error(), sheet, address));
    // False is not a failure: the edit was accepted, but no cell was stored there before it. A
    // refusal has already left as an error, and the earlier answer is then dropped.
    return stored;
}

std::expected<workbook::SheetId, InteropError> edit_add_sheet(WorkbookSession& session, std::string_view name)
{
    EditResult result = BX_TRY(apply_single(session, {WorkbookChangeDto::AddSheet{std::string(name)}}));
    // Calling front on an empty vector is undefined, so a batch that succeeds without reporting a
    // new sheet becomes an error here. With a single change in the batch, the first id is the
    // sheet just asked for.
    if (result.created_sheet_ids.empty())
        return std::unexpected(interop_error(InteropCode::SheetIdExhausted));
    return result.created_sheet_ids.front();
}

std::expected<void, InteropError> edit_rename_sheet(WorkbookSession& session, std::string_view current_name,
                                                    std::string_view new_name)
{
    // Only the error matters here and the batch's result is discarded. The error goes out as it
    // is, since there is no cell address for single_cell_refusal to add.
    BX_TRY(apply_single(session, {WorkbookChangeDto::RenameSheet{std::string(current_name), std::string(new_name)}}));
    return {};
}

} // namespace brindlex::service
