// The batch applier: the parts copied once (cell stores shared block by block
// until written), the operations applied in order, the draft rebuilt and
// checked whole; and the in-place path of a batch that writes one value.
#include "brindlex/draft/draft.h"

#include "brindlex/common/common.h"
#include "brindlex/draft/batch/formula_edit/change_record.h"
#include "brindlex/draft/batch/formula_edit/formula_edit.h"
#include "brindlex/draft/batch/recorded_spill_ranges.h"
#include "brindlex/draft/batch/table_edit/materialization_budget.h"
#include "brindlex/draft/batch/table_edit/table_edit.h"
#include "brindlex/workbook/copy_support.h"
#include "brindlex/workbook/defined_name_index.h"
#include "brindlex/workbook/edit_limits.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/presentation.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/snapshot.h"
#include "brindlex/workbook/validation_error.h"
#include "brindlex/workbook/workbook_model.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

namespace brindlex::draft {

namespace {

using workbook::SheetCell;
using workbook::ValidationError;
using workbook::ValidationErrorKind;

using Outcome = std::expected<void, DraftEditError>;

DraftEditError cancelled_error()
{
    return DraftEditError(std::in_place_type<FormulaRewriteError>, std::in_place_type<RewriteCancelled>);
}

DraftEditError validation(ValidationError error) { return DraftEditError(std::move(error)); }

DraftEditError cell_error(ValidationErrorKind kind, SheetCell cell)
{
    return validation(ValidationError::with_numbers(kind, cell.sheet_id, cell.row, cell.column));
}

/// The refusal of an edit of one cell of a legacy array that is not its
/// anchor: the application changes such an array only as a whole.
DraftEditError array_member_error(const workbook::CellRange& range)
{
    std::string text;
    workbook::append_a1_text(text, range.start.row, range.start.column);
    text += ':';
    workbook::append_a1_text(text, range.end.row, range.end.column);
    return validation(ValidationError::with_name(ValidationErrorKind::ArrayMemberEdit, std::move(text)));
}

/// The range whose member cells are the cached results of the array formula
/// at the cell: a legacy array's range, or the spill range a dynamic-array
/// formula records; none for other cells.
std::optional<workbook::CellRange> owned_member_range(const workbook::Sheet& sheet, std::uint32_t row,
                                                      std::uint32_t column)
{
    auto cell = sheet.cells.find(row, column);
    if (!cell || !cell->is_formula())
        return std::nullopt;
    const workbook::FormulaKind kind = cell->formula().kind;
    if (const auto* array = std::get_if<workbook::ArrayFormula>(&kind))
        return array->range;
    if (const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&kind))
        return dynamic->range;
    return std::nullopt;
}

/// The parts of the document the batch edits, owned by the batch until the
/// draft is assembled from them.
struct WorkingCopies {
    std::vector<workbook::Sheet> sheets;
    TableLocator tables;
    std::vector<TableFormulaLocation> table_formulas;
    std::vector<workbook::DefinedName> defined_names;
    workbook::CalculationSettings calculation_settings;
    workbook::DateSystem date_system = workbook::DateSystem::Excel1900;
    workbook::WorkbookPresentation presentation;
    DraftChangeRecord record;  // holds the copy of the edited-cell journal
    std::set<SheetCell> cleared_annotation_cells;
    std::set<workbook::SheetId> frozen_pane_sheets;
    std::set<workbook::SheetId> added_sheet_ids;
    std::set<workbook::TableId> edited_table_ids;
    // The workbook the package held when opened (none for a created one):
    // which literals it recorded as the members of which spill.
    const workbook::WorkbookModel* source = nullptr;
};

/// A cell write of the applier's own, kept in operation order until the
/// change record takes it (see OperationApplier::flush_cell_log): the mark
/// the write alone leaves, merged with the cell's earlier one at the flush.
struct LoggedCellEdit {
    SheetCell cell;
    workbook::CellEditState written = workbook::CellEditState::ContentWritten;
};

struct BatchFlags {
    bool changed = false;
    bool topology_changed = false;
    bool calculation_metadata_changed = false;
    bool workbook_edited = false;
};

template <typename Element>
bool copy_set_into(const std::set<Element>& source, std::set<Element>& target, const SharedCancellationFlag& cancel)
{
    auto copy = workbook::detail::copy_set_cancellable(source, cancel);
    if (!copy)
        return false;
    target = std::move(*copy);
    return true;
}

/// The batch's copy of a sheet: the cell stores shared block for block until
/// the batch writes to one, the rest copied element by element.
std::expected<workbook::Sheet, DraftEditError> share_sheet(const workbook::Sheet& sheet,
                                                           const SharedCancellationFlag& cancel)
{
    auto copy = workbook::copy_sheet_cancellable(sheet, cancel, workbook::CellBlocks::Shared);
    if (!copy)
        return std::unexpected(cancelled_error());
    return std::move(*copy);
}

/// Steps before the first operation: the sheets one by one, the table
/// locator, the table-formula list, the names, the settings and the journal.
Outcome copy_parts(const workbook::WorkbookDocument& document, const SharedCancellationFlag& cancel, WorkingCopies& copies)
{
    const workbook::WorkbookModel& model = document.model;
    if (document.source_package)
        copies.source = document.source_package->source_workbook.get();
    copies.sheets.reserve(model.sheets.size() + 1);
    for (const workbook::Sheet& sheet : model.sheets) {
        if (cancel.is_cancelled())
            return std::unexpected(cancelled_error());
        copies.sheets.push_back(BX_TRY(share_sheet(sheet, cancel)));
    }
    for (std::size_t sheet_position = 0; sheet_position < copies.sheets.size(); ++sheet_position) {
        const auto& tables = copies.sheets[sheet_position].tables;
        for (std::size_t table_position = 0; table_position < tables.size(); ++table_position) {
            if (!copies.tables.try_emplace(tables[table_position].id, sheet_position, table_position).second)
                return std::unexpected(
                    validation(ValidationError::with_numbers(ValidationErrorKind::DuplicateTableId, tables[table_position].id)));
        }
    }
    for (std::size_t sheet_position = 0; sheet_position < copies.sheets.size(); ++sheet_position) {
        if (cancel.is_cancelled())
            return std::unexpected(cancelled_error());
        const auto& tables = copies.sheets[sheet_position].tables;
        for (std::size_t table_position = 0; table_position < tables.size(); ++table_position) {
            if (cancel.is_cancelled())
                return std::unexpected(cancelled_error());
            const auto& columns = tables[table_position].columns;
            for (std::size_t column_position = 0; column_position < columns.size(); ++column_position) {
                if (cancel.is_cancelled())
                    return std::unexpected(cancelled_error());
                if (columns[column_position].calculated_column_formula || columns[column_position].totals_row_formula)
                    copies.table_formulas.push_back({sheet_position, table_position, column_position});
            }
        }
    }
    auto defined_names = workbook::copy_list_cancellable(model.defined_names, cancel);
    if (!defined_names)
        return std::unexpected(cancelled_error());
    copies.defined_names = std::move(*defined_names);
    copies.calculation_settings = model.calculation_settings;
    copies.date_system = model.date_system;

    auto presentation = workbook::copy_presentation_cancellable(document.presentation, cancel);
    if (!presentation)
        return std::unexpected(cancelled_error());
    copies.presentation = std::move(*presentation);
    // Shared, not copied: the batch's writes copy only the chunks they change.
    copies.record.cell_edits = document.changes.edited_cells;
    if (cancel.is_cancelled())
        return std::unexpected(cancelled_error());
    if (!copy_set_into(document.changes.phonetic_edits, copies.cleared_annotation_cells, cancel) ||
        !copy_set_into(document.changes.frozen_pane_sheets, copies.frozen_pane_sheets, cancel) ||
        !copy_set_into(document.changes.added_sheets, copies.added_sheet_ids, cancel) ||
        !copy_set_into(document.changes.edited_tables, copies.edited_table_ids, cancel))
        return std::unexpected(cancelled_error());
    return {};
}

/// Carries out one operation of each kind on the working copies.
class OperationApplier {
public:
    OperationApplier(WorkingCopies& copies, BatchFlags& flags, std::vector<workbook::SheetId>& created_sheet_ids,
                     RewriteControl& control, MaterializationBudget& budget, std::size_t operation_count)
        : m_copies(copies), m_flags(flags), m_created_sheet_ids(created_sheet_ids), m_control(control), m_budget(budget)
    {
        m_cell_log.reserve(operation_count);
        m_changed_cells.reserve(operation_count);
        m_calculation_changed_cells.reserve(operation_count);
    }

    /// Hands the logged cell writes to the journal copy in the change record
    /// and keeps the changed cells in sorted lists beside it. One write at a
    /// time into ordered trees would cost a search and a scattered node per
    /// write; sorted first, the journal takes them at the end in key order
    /// and the change sets need no tree at all. Called before every
    /// operation that records into the record itself, so the journal marks
    /// follow the batch order.
    void flush_cell_log()
    {
        if (m_cell_log.empty())
            return;
        ++m_flush_count;
        std::ranges::stable_sort(m_cell_log, {}, &LoggedCellEdit::cell);
        DraftChangeRecord& record = m_copies.record;
        for (std::size_t first = 0; first < m_cell_log.size();) {
            const SheetCell cell = m_cell_log[first].cell;
            // Cells past the journal's last one (a batch writing new cells in
            // order) need no search.
            auto journal = record.cell_edits.end();
            if (!record.cell_edits.empty() && !(std::prev(journal)->first < cell))
                journal = record.cell_edits.find(cell);
            std::optional<workbook::CellEditState> mark;
            if (journal != record.cell_edits.end())
                mark = journal->second;
            bool calculation_changed = false;
            std::size_t last = first;
            for (; last < m_cell_log.size() && m_cell_log[last].cell == cell; ++last) {
                mark = workbook::merged_edit_state(mark, m_cell_log[last].written);
                calculation_changed =
                    calculation_changed || m_cell_log[last].written != workbook::CellEditState::NumberFormatWritten;
            }
            record.cell_edits.insert_or_assign(cell, *mark);
            m_changed_cells.push_back(cell);
            if (calculation_changed)
                m_calculation_changed_cells.push_back(cell);
            record.touched_sheets.insert(cell.sheet_id);
            first = last;
        }
        m_cell_log.clear();
    }

    struct ChangedCellLists {
        std::vector<SheetCell> changed;
        std::vector<SheetCell> calculation_changed;
    };

    /// After the last operation: the batch's changed and calculation-changed
    /// cells, the applier's own and those the renames and table edits
    /// recorded, ascending and each once.
    ChangedCellLists finish()
    {
        flush_cell_log();
        return {merged(m_changed_cells, m_copies.record.changed_cells),
                merged(m_calculation_changed_cells, m_copies.record.calculation_changed_cells)};
    }

    Outcome operator()(SetValue& operation)
    {
        workbook::Sheet& sheet = BX_TRY(find_sheet(operation.sheet_id));
        const SheetCell key{operation.sheet_id, operation.cell.row, operation.cell.column};
        BX_TRY(refuse_array_member(sheet, key));
        auto old = sheet.cells.find(key.row, key.column);
        const bool old_formula = old && old->is_formula();
        const bool blank = operation.value.kind() == workbook::CellValueKind::Blank;
        if (annotation_at(key)) {
            if (blank)
                BX_TRY(remove_annotation(key));
            else if (!old || old_formula || !(old->value() == operation.value))
                BX_TRY(replace_annotated(key));
        }
        if (old_formula) {
            m_flags.topology_changed = true;
            clear_old_members(sheet, key, nullptr);
            m_spill_ranges.forget(key.sheet_id);
        }
        if (blank) {
            if (workbook::remove_cell(sheet, key.row, key.column))
                record_removal(key);
            return {};
        }
        workbook::NumberFormat number_format;
        if (old) {
            if (!old_formula && old->value() == operation.value && !claims_cached_member(sheet, key))
                return {};
            number_format = old->number_format();
        }
        workbook::set_cell(sheet, key.row, key.column, std::move(operation.value), number_format);
        log_cell(key, workbook::CellEditState::ContentWritten);
        cut_recorded_spill_ranges(sheet, key);
        return {};
    }

    /// A literal of the user's inside a dynamic array's recorded range (off its anchor) blocks the spill,
    /// and a save records the anchor alone without the members the package cached there: the cut is for
    /// good, so clearing the literal later brings back neither.
    void cut_recorded_spill_ranges(workbook::Sheet& sheet, SheetCell key)
    {
        const auto anchors = m_spill_ranges.holding(sheet, key.row, key.column);
        for (const workbook::CellAddress& anchor : anchors) {
            const SheetCell anchor_key{key.sheet_id, anchor.row, anchor.column};
            clear_old_members(sheet, anchor_key, nullptr);
            auto cell = sheet.cells.find(anchor.row, anchor.column);
            workbook::FormulaCell formula = cell->formula();
            std::get<workbook::DynamicArrayFormula>(formula.kind).range = workbook::CellRange{anchor, anchor};
            workbook::set_cell(sheet, anchor.row, anchor.column, workbook::CellContent(std::move(formula)),
                               cell->number_format());
            m_copies.record.changed_cells.insert(anchor_key);
            m_copies.record.calculation_changed_cells.insert(anchor_key);
            m_flags.topology_changed = true;
        }
        if (!anchors.empty())
            m_spill_ranges.forget(key.sheet_id);
    }

    Outcome operator()(SetFormula& operation)
    {
        return write_formula(operation.sheet_id, operation.cell,
                             workbook::FormulaCell{workbook::SavedResultMissing{}, std::move(operation.formula),
                                                   workbook::NormalFormula{}, false});
    }

    Outcome operator()(SetDynamicArrayFormula& operation)
    {
        workbook::DynamicArrayFormula kind;
        kind.range = operation.dynamic_range.range;
        return write_formula(operation.sheet_id, operation.cell,
                             workbook::FormulaCell{workbook::SavedResultMissing{}, std::move(operation.formula), kind, false});
    }

    Outcome operator()(ClearCell& operation)
    {
        workbook::Sheet& sheet = BX_TRY(find_sheet(operation.sheet_id));
        const SheetCell key{operation.sheet_id, operation.cell.row, operation.cell.column};
        BX_TRY(refuse_array_member(sheet, key));
        if (annotation_at(key))
            BX_TRY(remove_annotation(key));
        const bool formula = sheet.formula_cells.contains(key.row, key.column);
        if (formula) {
            clear_old_members(sheet, key, nullptr);
            m_spill_ranges.forget(key.sheet_id);
        }
        if (workbook::remove_cell(sheet, key.row, key.column)) {
            record_removal(key);
            if (formula)
                m_flags.topology_changed = true;
        }
        return {};
    }

    Outcome operator()(SetNumberFormat& operation)
    {
        workbook::Sheet& sheet = BX_TRY(find_sheet(operation.sheet_id));
        const SheetCell key{operation.sheet_id, operation.cell.row, operation.cell.column};
        auto old = sheet.cells.find(key.row, key.column);
        if (!old)
            return std::unexpected(cell_error(ValidationErrorKind::CellNotFound, key));
        workbook::NumberFormat number_format{operation.id, std::move(operation.code), operation.format_kind};
        if (old->number_format() == number_format)
            return {};
        workbook::set_cell(sheet, key.row, key.column, old->content(), number_format);
        log_cell(key, workbook::CellEditState::NumberFormatWritten);
        return {};
    }

    Outcome operator()(AddSheet& operation)
    {
        auto& sheets = m_copies.sheets;
        SheetNames& names = sheet_names();
        if (names.keys.contains(operation.name.key))
            return std::unexpected(validation(ValidationError::with_name(ValidationErrorKind::DuplicateSheetName,
                                                                        std::move(operation.name.display))));
        if (names.largest_id == std::numeric_limits<workbook::SheetId>::max())
            return std::unexpected(validation(ValidationError(ValidationErrorKind::SheetIdExhausted)));
        if (auto counted = workbook::check_sheet_count(sheets.size() + 1); !counted)
            return std::unexpected(validation(std::move(counted).error()));
        const workbook::SheetId id = names.largest_id + 1;
        names.keys.insert(operation.name.key);
        names.largest_id = id;
        sheets.push_back(workbook::new_sheet(id, std::move(operation.name)));
        m_created_sheet_ids.push_back(id);
        m_copies.added_sheet_ids.insert(id);
        set_topology_flags(WorkbookPart::Edited);
        return {};
    }

    Outcome operator()(RenameSheet& operation)
    {
        flush_cell_log();
        m_sheet_names.reset();
        return topology_changed_if(BX_TRY(rename_sheet_in_draft(m_copies.sheets, m_copies.defined_names, m_copies.record,
                                                    m_copies.table_formulas, m_control, operation.sheet_id,
                                                    std::move(operation.new_name))), WorkbookPart::Edited);
    }

    Outcome operator()(SetSheetVisibility& operation)
    {
        workbook::Sheet& sheet = BX_TRY(find_sheet(operation.sheet_id));
        if (sheet.visibility != operation.visibility && sheet.visibility == workbook::SheetVisibility::Visible) {
            auto visible = std::ranges::count(m_copies.sheets, workbook::SheetVisibility::Visible, &workbook::Sheet::visibility);
            if (visible == 1)
                return std::unexpected(validation(ValidationError(ValidationErrorKind::LastVisibleSheet)));
        }
        replace_setting(sheet.visibility, operation.visibility);
        return {};
    }

    Outcome operator()(SetDefinedName& operation)
    {
        workbook::DefinedName& name = operation.defined_name;
        auto& names = m_copies.defined_names;
        auto& positions = name_positions();
        if (auto found = workbook::indexed_position(positions, name.scope, name.key)) {
            workbook::DefinedName& existing = names[*found];
            if (existing == name)
                return {};
            existing = std::move(name);
        } else {
            if (auto counted = workbook::check_defined_name_count(names.size() + 1); !counted)
                return std::unexpected(validation(std::move(counted).error()));
            positions[name.scope].emplace(name.key, names.size());
            names.push_back(std::move(name));
        }
        set_topology_flags(WorkbookPart::Edited);
        return {};
    }

    Outcome operator()(RemoveDefinedName& operation)
    {
        const workbook::NameKey key = workbook::name_key(operation.name);
        auto removed = std::erase_if(m_copies.defined_names, [&](const workbook::DefinedName& entry) {
            return entry.scope == operation.scope && entry.key == key;
        });
        if (removed > 0) {
            m_name_positions.reset();
            set_topology_flags(WorkbookPart::Edited);
        }
        return {};
    }

    Outcome operator()(SetDateSystem& operation)
    {
        if (replace_setting(m_copies.date_system, operation.date_system))
            m_flags.calculation_metadata_changed = true;
        return {};
    }

    Outcome operator()(SetCalculationHints& operation)
    {
        replace_setting(m_copies.calculation_settings,
                        workbook::CalculationSettings{operation.mode, operation.calculation_id,
                                                      operation.full_calculation_on_load,
                                                      operation.force_full_calculation, operation.iterative_calculation});
        return {};
    }

    Outcome operator()(RenameTable& operation)
    {
        flush_cell_log();
        return topology_changed_if(BX_TRY(rename_table(m_copies.sheets, m_copies.defined_names, m_copies.record, m_copies.table_formulas,
                                           m_control, m_copies.tables, operation.table_id,
                                           std::move(operation.new_display_name), std::move(operation.new_key))), WorkbookPart::Edited);
    }

    Outcome operator()(RenameTableColumn& operation)
    {
        flush_cell_log();
        return topology_changed_if(BX_TRY(rename_table_column(m_copies.sheets, m_copies.defined_names, m_copies.record,
                                                  m_copies.table_formulas, m_control, m_copies.tables,
                                                  m_copies.presentation, operation.table_id, operation.column_id,
                                                  std::move(operation.new_name))), WorkbookPart::Edited);
    }

    Outcome operator()(ResizeTableRows& operation)
    {
        flush_cell_log();
        m_spill_ranges = {};  // a resize may write or remove formulas
        return topology_changed_if(BX_TRY(resize_table_rows(m_copies.sheets, m_copies.record, m_copies.tables, m_control, m_budget,
                                                operation.table_id, operation.first_data_row, operation.last_data_row)), WorkbookPart::Unchanged);
    }

private:
    enum class WorkbookPart : std::uint8_t { Unchanged, Edited };

    void set_topology_flags(WorkbookPart part)
    {
        m_flags.changed = true;
        m_flags.topology_changed = true;
        if (part == WorkbookPart::Edited)
            m_flags.workbook_edited = true;
    }

    /// A structural edit that answered whether it changed anything.
    Outcome topology_changed_if(bool changed, WorkbookPart part)
    {
        if (changed)
            set_topology_flags(part);
        return {};
    }

    /// Replaces a workbook-level setting; an equal one changes nothing.
    /// Answers whether the setting changed.
    template <typename Setting>
    bool replace_setting(Setting& current, Setting wanted)
    {
        if (current == wanted)
            return false;
        current = std::move(wanted);
        m_flags.changed = true;
        m_flags.workbook_edited = true;
        return true;
    }

    void record_removal(SheetCell key) { log_cell(key, workbook::CellEditState::Removed); }

    /// Whether a write of the value a literal already holds still changes
    /// what the cell is: a literal no edit wrote inside a recorded spill
    /// range may be the file's cached member, and typed over it becomes the
    /// user's value, which blocks the spill.
    [[nodiscard]] bool claims_cached_member(const workbook::Sheet& sheet, SheetCell key) const
    {
        return !m_copies.record.cell_edits.contains(key) && workbook::in_recorded_spill_range(sheet, key.row, key.column);
    }

    /// Refuses a write to a cell of a legacy array other than its anchor. The
    /// sheet's arrays are found once per batch, at its first cell write there:
    /// a search of the formula cells per write made a batch quadratic. A write
    /// at an anchor replaces its array, which then no longer holds any cell.
    Outcome refuse_array_member(const workbook::Sheet& sheet, SheetCell key)
    {
        auto [found, inserted] = m_legacy_arrays.try_emplace(key.sheet_id);
        if (inserted)
            found->second = workbook::multi_cell_legacy_arrays(sheet);
        std::vector<workbook::CellRange>& ranges = found->second;
        const workbook::CellAddress cell{key.row, key.column};
        for (auto range = ranges.begin(); range != ranges.end(); ++range) {
            if (!range->contains(cell))
                continue;
            if (range->start != cell)
                return std::unexpected(array_member_error(*range));
            ranges.erase(range);
            break;
        }
        return {};
    }

    /// Before the array formula at `key` is replaced (by `formula`, or by a
    /// value or nothing when null): the literal cells of its range other
    /// than the anchor are its old results, written by the file's
    /// application, and go with it. A dynamic-array formula recording the
    /// same range keeps them, as its own old members; a literal an edit
    /// wrote inside a recorded spill range is the user's and stays.
    void clear_old_members(workbook::Sheet& sheet, SheetCell key, const workbook::FormulaCell* formula)
    {
        auto range = owned_member_range(sheet, key.row, key.column);
        if (!range || (range->start.row == range->end.row && range->start.column == range->end.column))
            return;
        if (formula != nullptr)
            if (const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&formula->kind);
                dynamic != nullptr && dynamic->range == range)
                return;
        auto anchor = sheet.cells.find(key.row, key.column);
        const bool legacy = anchor && anchor->formula_kind_is<workbook::ArrayFormula>();
        // A spill's cached members are the literals the package recorded in
        // that anchor's range; any other literal there is the user's.
        const std::optional<workbook::CellRange> recorded_by_source = legacy
            ? range
            : workbook::cached_member_range(m_copies.source, key.sheet_id, {key.row, key.column}, *range);
        if (!recorded_by_source)
            return;
        flush_cell_log();
        std::vector<workbook::CellAddress> members;
        sheet.cells.for_each_in(*range, [&](const workbook::CellView& member) {
            if (member.is_formula() || (member.row() == key.row && member.column() == key.column))
                return;
            const SheetCell member_key{key.sheet_id, member.row(), member.column()};
            if (!legacy && (m_copies.record.cell_edits.contains(member_key) || annotation_at(member_key)
                               || !recorded_by_source->contains(workbook::CellAddress{member.row(), member.column()})))
                return;
            members.push_back(workbook::CellAddress{member.row(), member.column()});
        });
        for (const workbook::CellAddress& member : members)
            if (workbook::remove_cell(sheet, member.row, member.column))
                record_removal(SheetCell{key.sheet_id, member.row, member.column});
    }

    void log_cell(SheetCell key, workbook::CellEditState written)
    {
        m_cell_log.push_back({key, written});
        m_flags.changed = true;
    }

    /// The name keys and the largest id of the working sheets, built at the
    /// first added sheet and kept by each one after it, so a batch of many
    /// added sheets costs a search per sheet rather than a pass over them
    /// all. A rename drops it.
    struct SheetNames {
        std::set<workbook::NameKey> keys;
        workbook::SheetId largest_id = 0;
    };

    SheetNames& sheet_names()
    {
        if (!m_sheet_names) {
            SheetNames names;
            for (const workbook::Sheet& sheet : m_copies.sheets) {
                names.keys.insert(sheet.name.key);
                names.largest_id = std::max(names.largest_id, sheet.id);
            }
            m_sheet_names = std::move(names);
        }
        return *m_sheet_names;
    }

    /// Where each working defined name stands, indexed as the model indexes
    /// its names, built at the first name set and kept by each one after it,
    /// so a batch of many names costs a lookup per name rather than a pass
    /// over them all. A removal, which moves the names after it, drops it.
    workbook::DefinedNameIndex& name_positions()
    {
        if (!m_name_positions)
            m_name_positions = workbook::index_defined_names(m_copies.defined_names);
        return *m_name_positions;
    }

    std::expected<std::reference_wrapper<workbook::Sheet>, DraftEditError> find_sheet(workbook::SheetId sheet_id)
    {
        // Batches touch few sheets and workbooks hold few; the last hit is
        // tried first, as a batch of cell edits usually stays on one sheet.
        auto& sheets = m_copies.sheets;
        if (m_last_sheet < sheets.size() && sheets[m_last_sheet].id == sheet_id)
            return std::ref(sheets[m_last_sheet]);
        for (std::size_t position = 0; position < sheets.size(); ++position) {
            if (sheets[position].id == sheet_id) {
                m_last_sheet = position;
                return std::ref(sheets[position]);
            }
        }
        return std::unexpected(validation(ValidationError::with_numbers(ValidationErrorKind::UnknownSheetId, sheet_id)));
    }

    [[nodiscard]] bool annotation_at(SheetCell key) const
    {
        const auto& sheets = m_copies.presentation.sheets;
        auto sheet = sheets.find(key.sheet_id);
        return sheet != sheets.end() && sheet->second.cell_annotations.contains(workbook::CellAddress{key.row, key.column});
    }

    /// Removes the cell's annotation (the caller checked there is one),
    /// advancing the presentation revision, and lists the cell as cleared.
    Outcome remove_annotation(SheetCell key)
    {
        workbook::WorkbookPresentation& presentation = m_copies.presentation;
        auto bumped = workbook::bump_presentation_revision(presentation.presentation_revision);
        if (!bumped)
            return std::unexpected(validation(std::move(bumped).error()));
        presentation.sheets[key.sheet_id].cell_annotations.erase(workbook::CellAddress{key.row, key.column});
        m_copies.cleared_annotation_cells.insert(key);
        return {};
    }

    /// Before new content goes over an annotated cell: readings over the old
    /// text would be dropped unseen, so a cell with phonetic runs is refused;
    /// one with reading properties alone (or only the cell's flag) holds
    /// plain text, and its annotation goes as a blank write removes it.
    Outcome replace_annotated(SheetCell key)
    {
        const auto& annotations = m_copies.presentation.sheets.at(key.sheet_id).cell_annotations;
        const workbook::CellAnnotation& annotation = annotations.at(workbook::CellAddress{key.row, key.column});
        if (annotation.annotation && !annotation.annotation->runs.empty())
            return std::unexpected(cell_error(ValidationErrorKind::AnnotatedTextReplacementRequired, key));
        return remove_annotation(key);
    }

    Outcome write_formula(workbook::SheetId sheet_id, workbook::CellAddress cell, workbook::FormulaCell formula)
    {
        const SheetCell key{sheet_id, cell.row, cell.column};
        workbook::Sheet& sheet = BX_TRY(find_sheet(sheet_id));
        BX_TRY(refuse_array_member(sheet, key));
        if (annotation_at(key))
            BX_TRY(replace_annotated(key));
        clear_old_members(sheet, key, &formula);
        m_spill_ranges.forget(sheet_id);
        // The write records into a scratch record, whose single cell joins
        // the log, so the batch's cell writes stay in order.
        DraftChangeRecord written;
        bool changed = BX_TRY(write_draft_cell(m_copies.sheets, written, sheet_id, cell.row, cell.column,
                                               workbook::CellContent(std::move(formula))));
        for (const auto& [written_cell, mark] : written.cell_edits)
            log_cell(written_cell, mark);
        if (changed) {
            m_flags.changed = true;
            m_flags.topology_changed = true;
        }
        return {};
    }

    WorkingCopies& m_copies;
    BatchFlags& m_flags;
    std::vector<workbook::SheetId>& m_created_sheet_ids;
    RewriteControl& m_control;
    MaterializationBudget& m_budget;
    std::size_t m_last_sheet = 0;
    std::optional<SheetNames> m_sheet_names;
    std::optional<workbook::DefinedNameIndex> m_name_positions;
    std::unordered_map<workbook::SheetId, std::vector<workbook::CellRange>> m_legacy_arrays;
    RecordedSpillRanges m_spill_ranges;
    std::vector<SheetCell> merged(std::vector<SheetCell>& logged, const std::set<SheetCell>& recorded) const
    {
        // Each flush appends an ascending run; later runs may repeat cells.
        if (m_flush_count > 1) {
            std::ranges::sort(logged);
            auto repeated = std::ranges::unique(logged);
            logged.erase(repeated.begin(), repeated.end());
        }
        if (recorded.empty())
            return std::move(logged);
        std::vector<SheetCell> cells;
        cells.reserve(logged.size() + recorded.size());
        std::ranges::set_union(logged, recorded, std::back_inserter(cells));
        return cells;
    }

    std::vector<LoggedCellEdit> m_cell_log;
    std::vector<SheetCell> m_changed_cells;
    std::vector<SheetCell> m_calculation_changed_cells;
    std::size_t m_flush_count = 0;
};

/// The used range of a sheet the batch wrote to, from the range of the
/// sheet it was copied from and the cells that differ: a cell written
/// widens it, and only a removal on its edge needs the bounds read again
/// (from the store's block summaries). Blocks both stores still share are
/// passed over unread.
void refresh_used_range(workbook::Sheet& sheet, const workbook::Sheet* base)
{
    if (base == nullptr || (base->used_range.first_row.has_value() == base->cells.empty())) {
        workbook::used_range(sheet);
        return;
    }
    workbook::UsedRange bounds = base->used_range;
    bool edge_removed = false;
    sheet.cells.for_each_difference(
        base->cells,
        [&](std::optional<workbook::CellView> old, std::optional<workbook::CellView> fresh) {
            if (fresh) {
                const std::uint32_t row = fresh->row();
                const std::uint32_t column = fresh->column();
                bounds.first_row = bounds.first_row ? std::min(*bounds.first_row, row) : row;
                bounds.first_column = bounds.first_column ? std::min(*bounds.first_column, column) : column;
                bounds.last_row = bounds.last_row ? std::max(*bounds.last_row, row) : row;
                bounds.last_column = bounds.last_column ? std::max(*bounds.last_column, column) : column;
            } else if (old->row() == base->used_range.first_row || old->row() == base->used_range.last_row ||
                       old->column() == base->used_range.first_column ||
                       old->column() == base->used_range.last_column) {
                edge_removed = true;
            }
        },
        [&] { return !edge_removed; });
    if (edge_removed)
        workbook::used_range(sheet);
    else
        sheet.used_range = bounds;
}

std::uint64_t stored_cell_count(const std::vector<workbook::Sheet>& sheets)
{
    std::uint64_t count = 0;
    for (const workbook::Sheet& sheet : sheets)
        count += sheet.cells.size();
    return count;
}

/// Refuses a batch that leaves a sheet it wrote to, or the workbook, with
/// more cells than the reopen of a save reads: the reader counts every
/// stored cell. A count no larger than before passes, so a workbook opened
/// under raised read limits keeps taking edits that add nothing.
Outcome check_cell_counts(const workbook::WorkbookModel& base, const std::vector<workbook::Sheet>& sheets,
                          const std::set<workbook::SheetId>& touched)
{
    for (workbook::SheetId sheet_id : touched) {
        auto sheet = std::ranges::find(sheets, sheet_id, &workbook::Sheet::id);
        if (sheet == sheets.end())
            continue;
        const std::uint64_t count = sheet->cells.size();
        if (workbook::edit_limits.within(workbook::EditLimit::max_cells_per_sheet, count))
            continue;
        auto position = base.sheet_ids.find(sheet_id);
        const bool grew = position == base.sheet_ids.end() || position->second >= base.sheets.size() ||
                          count > base.sheets[position->second].cells.size();
        if (grew)
            if (auto counted = workbook::check_sheet_cell_count(count); !counted)
                return std::unexpected(validation(std::move(counted).error()));
    }
    const std::uint64_t count = stored_cell_count(sheets);
    if (!workbook::edit_limits.within(workbook::EditLimit::max_cells, count) && count > stored_cell_count(base.sheets))
        if (auto counted = workbook::check_cell_count(count); !counted)
            return std::unexpected(validation(std::move(counted).error()));
    return {};
}

template <typename Element>
std::vector<Element> to_list(const std::set<Element>& set)
{
    return std::vector<Element>(set.begin(), set.end());
}

} // namespace

std::expected<DraftBatch, DraftEditError> collect_draft_changes(const workbook::WorkbookDocument& document,
                                                                std::vector<EditOperation> operations,
                                                                RewriteControl& control, MaterializationBudget& budget)
{
    const SharedCancellationFlag& cancel = control.cancel;
    const std::uint64_t base_revision = document.model.semantic_revision;
    if (operations.empty()) {
        auto copy = workbook::copy_document_cancellable(document, cancel);
        if (!copy)
            return std::unexpected(cancelled_error());
        DraftChangeSummary summary;
        summary.base_revision = base_revision;
        summary.result_revision = base_revision;
        return DraftBatch{std::move(*copy), std::move(summary)};
    }
    if (cancel.is_cancelled())
        return std::unexpected(cancelled_error());

    WorkingCopies copies;
    BX_TRY(copy_parts(document, cancel, copies));
    BatchFlags flags;
    flags.workbook_edited = document.changes.workbook_changed;
    DraftChangeSummary summary;
    summary.base_revision = base_revision;
    summary.applied_change_count = operations.size();

    OperationApplier applier(copies, flags, summary.created_sheet_ids, control, budget, operations.size());
    for (EditOperation& operation : operations)
        BX_TRY(std::visit(applier, operation));
    auto changed_cells = applier.finish();
    BX_TRY(check_cell_counts(document.model, copies.sheets, copies.record.touched_sheets));

    for (workbook::SheetId sheet_id : copies.record.touched_sheets) {
        auto sheet = std::ranges::find(copies.sheets, sheet_id, &workbook::Sheet::id);
        if (sheet == copies.sheets.end())
            continue;
        auto base = document.model.sheet_ids.find(sheet_id);
        refresh_used_range(*sheet, base == document.model.sheet_ids.end() || base->second >= document.model.sheets.size()
                                       ? nullptr
                                       : &document.model.sheets[base->second]);
    }
    summary.result_revision = base_revision;
    if (flags.changed) {
        if (base_revision == std::numeric_limits<std::uint64_t>::max())
            return std::unexpected(validation(ValidationError(ValidationErrorKind::SemanticRevisionExhausted)));
        summary.result_revision = base_revision + 1;
    }

    // Every part is set below, from the batch's copies or the document's: the
    // list refuses a record field it does not name, and build_record a call
    // that leaves a listed field out, so a new part stops the build here.
    using workbook::field_value;
    using Parts = workbook::WorkbookParts;
    auto diagnostics = workbook::copy_list_cancellable(document.model.diagnostics, cancel);
    if (!diagnostics)
        return std::unexpected(cancelled_error());
    auto model = workbook::build_snapshot(
        workbook::build_record<Parts>(field_value<&Parts::sheets>(std::move(copies.sheets)),
                                      field_value<&Parts::defined_names>(std::move(copies.defined_names)),
                                      field_value<&Parts::diagnostics>(std::move(*diagnostics)),
                                      field_value<&Parts::provider>(document.model.provider),
                                      field_value<&Parts::source_input_hash>(document.model.source_input_hash),
                                      field_value<&Parts::calculation_settings>(copies.calculation_settings),
                                      field_value<&Parts::date_system>(copies.date_system),
                                      field_value<&Parts::package_marker>(document.model.package_marker)),
        cancel);
    if (!model) {
        if (auto* breach = std::get_if<ValidationError>(&model.error()))
            return std::unexpected(validation(std::move(*breach)));
        return std::unexpected(cancelled_error());
    }
    model->semantic_revision = summary.result_revision;

    summary.changed_cells = std::move(changed_cells.changed);
    summary.calculation_changed_cells = std::move(changed_cells.calculation_changed);
    summary.topology_changed = flags.topology_changed;
    summary.calculation_metadata_changed = flags.calculation_metadata_changed;
    summary.changed_table_ids = to_list(copies.record.changed_tables);

    // Likewise each record of the draft and each entry of its journal.
    using Document = workbook::WorkbookDocument;
    using Journal = workbook::DraftChanges;
    std::set<workbook::TableId> edited_tables = std::move(copies.edited_table_ids);
    edited_tables.insert(copies.record.changed_tables.begin(), copies.record.changed_tables.end());
    return DraftBatch{
        workbook::build_record<Document>(
            field_value<&Document::model>(std::move(*model)),
            field_value<&Document::presentation>(std::move(copies.presentation)),
            field_value<&Document::source_package>(document.source_package),
            field_value<&Document::changes>(workbook::build_record<Journal>(
                field_value<&Journal::edited_cells>(std::move(copies.record.cell_edits)),
                field_value<&Journal::phonetic_edits>(std::move(copies.cleared_annotation_cells)),
                field_value<&Journal::frozen_pane_sheets>(std::move(copies.frozen_pane_sheets)),
                field_value<&Journal::added_sheets>(std::move(copies.added_sheet_ids)),
                field_value<&Journal::edited_tables>(std::move(edited_tables)),
                field_value<&Journal::workbook_changed>(flags.workbook_edited)))),
        std::move(summary)};
}

std::optional<PreparedCellWrite> prepare_single_cell_write(const workbook::WorkbookDocument& document,
                                                          std::vector<EditOperation>& operations)
{
    if (operations.size() != 1)
        return std::nullopt;
    auto* operation = std::get_if<SetValue>(&operations.front());
    if (operation == nullptr || operation->value.kind() == workbook::CellValueKind::Blank)
        return std::nullopt;
    const workbook::WorkbookModel& model = document.model;
    auto position = model.sheet_ids.find(operation->sheet_id);
    if (position == model.sheet_ids.end() || position->second >= model.sheets.size())
        return std::nullopt;
    const SheetCell key{operation->sheet_id, operation->cell.row, operation->cell.column};
    if (auto annotations = document.presentation.sheets.find(key.sheet_id);
        annotations != document.presentation.sheets.end() &&
        annotations->second.cell_annotations.contains(workbook::CellAddress{key.row, key.column}))
        return std::nullopt;
    const std::uint64_t base_revision = model.semantic_revision;
    if (base_revision == std::numeric_limits<std::uint64_t>::max())
        return std::nullopt;
    const workbook::Sheet& sheet = model.sheets[position->second];
    auto old = sheet.cells.find(key.row, key.column);
    const bool old_formula = old && old->is_formula();
    // The refusal of a member's edit, and the old members an array anchor
    // takes with it, are the batch's.
    if (old_formula && owned_member_range(sheet, key.row, key.column))
        return std::nullopt;
    // So are an array's members, and the recorded spill ranges a literal cuts.
    if (workbook::legacy_array_holding(sheet, key.row, key.column)
        || workbook::in_recorded_spill_range(sheet, key.row, key.column))
        return std::nullopt;
    PreparedCellWrite prepared;
    prepared.summary.base_revision = base_revision;
    prepared.summary.result_revision = base_revision;
    prepared.summary.applied_change_count = 1;
    prepared.write.sheet_id = key.sheet_id;
    prepared.write.cell = operation->cell;
    // An equal value typed over a literal no edit wrote in a recorded spill
    // range still makes it the user's (a cached member turns into a blocker).
    if (old && !old_formula && old->value() == operation->value
        && (document.changes.edited_cells.contains(key) || !workbook::in_recorded_spill_range(sheet, key.row, key.column)))
        return prepared;
    // A new cell may pass a cell count, which the batch refuses.
    using workbook::EditLimit;
    if (!old && (workbook::edit_limits.remaining(EditLimit::max_cells_per_sheet, sheet.cells.size()) == 0 ||
                 workbook::edit_limits.remaining(EditLimit::max_cells, stored_cell_count(model.sheets)) == 0))
        return std::nullopt;
    prepared.write.changes = true;
    prepared.write.value = std::move(operation->value);
    prepared.summary.result_revision = base_revision + 1;
    prepared.summary.changed_cells = {key};
    prepared.summary.calculation_changed_cells = {key};
    prepared.summary.topology_changed = old_formula;
    return prepared;
}

void apply_single_cell_write(workbook::WorkbookDocument& document, SingleCellWrite write, std::uint64_t result_revision)
{
    if (!write.changes)
        return;
    workbook::WorkbookModel& model = document.model;
    workbook::Sheet& sheet = model.sheets[model.sheet_ids.at(write.sheet_id)];
    const std::uint32_t row = write.cell.row;
    const std::uint32_t column = write.cell.column;
    workbook::NumberFormat number_format;
    if (auto old = sheet.cells.find(row, column))
        number_format = old->number_format();
    workbook::set_cell(sheet, row, column, std::move(write.value), number_format);
    const SheetCell key{write.sheet_id, row, column};
    auto& journal = document.changes.edited_cells;
    auto mark = journal.find(key);
    journal.insert_or_assign(key, workbook::merged_edit_state(
                                      mark != journal.end() ? std::optional(mark->second) : std::nullopt,
                                      workbook::CellEditState::ContentWritten));
    // The used range is the bounds of the stored cells, so a cell written
    // (never removed: the value is not blank) can only widen it.
    workbook::UsedRange& bounds = sheet.used_range;
    bounds.first_row = bounds.first_row ? std::min(*bounds.first_row, row) : row;
    bounds.first_column = bounds.first_column ? std::min(*bounds.first_column, column) : column;
    bounds.last_row = bounds.last_row ? std::max(*bounds.last_row, row) : row;
    bounds.last_column = bounds.last_column ? std::max(*bounds.last_column, column) : column;
    model.semantic_revision = result_revision;
}

} // namespace brindlex::draft
