// The verifiers. Every comparison stops at the first difference; the reopened
// document is dropped when they return.
#include "brindlex/xlsx/write/archive/output_verification.h"

#include "brindlex/xlsx/write/archive/output_verification_cells.h"

#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/reader/load.h"
#include "brindlex/xlsx/write/save_limits.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace brindlex::xlsx {
namespace {

using workbook::Cell;
using workbook::CellValue;
using workbook::FormulaCell;
using cell_check::same_written_formula;

XlsxWriteError mismatch(std::string_view detail)
{
    return make_write_error(XlsxWriteErrorKind::OutputVerificationFailed, detail);
}

// Output that does not read back names the part that refused and why, so
// that the failure can be told apart without its cause.
XlsxWriteError reopen_failure(XlsxReadError error)
{
    // The text grows from the fixed detail to the error's code, then the part and the reason where
    // the error has them, in the pattern "detail: code in part: reason".
    std::string detail(reopen_failure_detail);
    detail += ": ";
    detail += error.code_text();
    if (error.source_id) {
        detail += " in ";
        detail += *error.source_id;
    }
    if (error.detail) {
        detail += ": ";
        detail += *error.detail;
    }
    // By now `detail` holds its own copies of the code, part and reason, so the error itself can
    // be moved into the cause.
    return write_error_with_read_error_cause(make_write_error(XlsxWriteErrorKind::OutputVerificationFailed, detail),
                                             std::move(error));
}

// Unset on the expected side admits unset or false; set demands the same value.
bool optional_flag_matches(const std::optional<bool>& expected, const std::optional<bool>& reopened)
{
    if (!expected)
        return !reopened || !*reopened;
    // An expected false is stricter than an unset one: the flag must be read back as false, and a
    // missing flag fails.
    return reopened == expected;
}

// Names are paired by position, so the same names in another order count as a difference. The
// formulas go through same_written_formula, while the other fields must be equal as they stand.
bool same_defined_names(const std::vector<workbook::DefinedName>& expected,
                        const std::vector<workbook::DefinedName>& reopened)
{
    return std::ranges::equal(expected, reopened, [](const workbook::DefinedName& left, const workbook::DefinedName& right) {
        return left.name == right.name && left.key == right.key && left.scope == right.scope &&
               left.hidden == right.hidden && same_written_formula(left.formula.view(), right.formula.view());
    });
}

bool same_table_formula(const std::optional<workbook::TableFormula>& expected,
                        const std::optional<workbook::TableFormula>& reopened)
{
    // Past this test both optionals hold a value, which the dereferences below need. A formula on
    // one side alone is a difference.
    if (!expected || !reopened)
        return !expected && !reopened;
    return expected->array == reopened->array && same_written_formula(expected->text, reopened->text);
}

// Columns are paired by position, and a differing count fails as well.
bool same_columns(const std::vector<workbook::TableColumn>& expected, const std::vector<workbook::TableColumn>& reopened)
{
    return std::ranges::equal(expected, reopened, [](const workbook::TableColumn& left, const workbook::TableColumn& right) {
        return left.id == right.id && left.name == right.name && left.totals_row_function == right.totals_row_function &&
               left.totals_row_label == right.totals_row_label &&
               same_table_formula(left.calculated_column_formula, right.calculated_column_formula) &&
               same_table_formula(left.totals_row_formula, right.totals_row_formula);
    });
}

// Everything a table edit defines; the kept source part text is the source's
// until the next open, so only whether the table keeps one is compared.
bool same_table(const workbook::Table& left, const workbook::Table& right)
{
    return left.id == right.id && left.name == right.name && left.display_name == right.display_name &&
           left.range == right.range && left.table_type == right.table_type &&
           left.header_row_count == right.header_row_count && left.totals_row_count == right.totals_row_count &&
           left.totals_row_shown == right.totals_row_shown && same_columns(left.columns, right.columns) &&
           left.auto_filter == right.auto_filter && left.sort_state == right.sort_state &&
           left.table_style == right.table_style &&
           left.unmodeled_source_metadata.has_value() == right.unmodeled_source_metadata.has_value();
}

bool same_tables(const std::vector<workbook::Table>& left, const std::vector<workbook::Table>& right)
{
    // Equal sizes keep right[index] in range; the tables are then paired by position, not by id.
    if (left.size() != right.size())
        return false;
    for (std::size_t index = 0; index < left.size(); ++index)
        if (!same_table(left[index], right[index]))
            return false;
    return true;
}

bool same_annotation(const CellAnnotation& left, const CellAnnotation& right)
{
    if (left.show_phonetic != right.show_phonetic)
        return false;
    // With no annotation on either side the show flag, compared above, has settled it; with one on
    // a single side the cells differ.
    if (!left.annotation || !right.annotation)
        return !left.annotation && !right.annotation;
    return left.annotation->runs == right.annotation->runs && left.annotation->properties == right.annotation->properties;
}

bool same_sheet_presentation(const SheetPresentation& left, const SheetPresentation& right)
{
    if (left.column_phonetics != right.column_phonetics || left.row_phonetics != right.row_phonetics ||
        left.frozen_pane != right.frozen_pane || left.phonetic_properties != right.phonetic_properties ||
        left.right_to_left != right.right_to_left || left.cell_annotations.size() != right.cell_annotations.size())
        return false;
    // The equal sizes tested above keep this iterator off the end while the left map is walked.
    // Both maps iterate in address order, so equal maps meet entry by entry, and the first
    // differing address ends the walk.
    auto right_entry = right.cell_annotations.begin();
    for (const auto& [address, annotation] : left.cell_annotations) {
        if (right_entry->first != address || !same_annotation(annotation, right_entry->second))
            return false;
        ++right_entry;
    }
    return true;
}

// A sheet without a record and a record holding nothing are the same presentation.
bool same_presentations(const PresentationMap& expected, const PresentationMap& reopened)
{
    // The empty record is static so that the lookup below can return a reference whether or not
    // the sheet has a record.
    static const SheetPresentation nothing{};
    auto record_of = [](const PresentationMap& map, workbook::SheetId id) -> const SheetPresentation& {
        auto found = map.find(id);
        return found == map.end() ? nothing : found->second;
    };
    for (const auto& [id, record] : expected)
        if (!same_sheet_presentation(record, record_of(reopened, id)))
            return false;
    // The first loop has covered the ids in `expected`; what is left are sheets with a record only
    // in the output, and those must hold nothing. With expected {1} and reopened {1, 2}, sheet 1
    // is compared above and sheet 2 here.
    for (const auto& [id, record] : reopened)
        if (!expected.contains(id) && !same_sheet_presentation(nothing, record))
            return false;
    return true;
}

// The mode and the calculation id must match exactly, unset included. The flags are looser, since
// an unset one may come back as false.
bool check_settings(const workbook::WorkbookModel& draft, const workbook::WorkbookModel& reopened, bool full_calculation)
{
    const auto& expected = draft.calculation_settings;
    const auto& actual = reopened.calculation_settings;
    if (expected.calculation_mode != actual.calculation_mode || expected.calculation_id != actual.calculation_id)
        return false;
    if (!optional_flag_matches(expected.iterative_calculation, actual.iterative_calculation))
        return false;
    // When a full calculation is called for, the draft's own two flags no longer count: the output
    // must have both set. Comparing the optional with true also fails one that is unset.
    if (full_calculation)
        return actual.full_calculation_on_load == true && actual.force_full_calculation == true;
    return optional_flag_matches(expected.full_calculation_on_load, actual.full_calculation_on_load) &&
           optional_flag_matches(expected.force_full_calculation, actual.force_full_calculation);
}

// The materialised entries against the sheets read back, but for those of
// the sheets in `judged`, which their comparison judged as their cells came.
bool check_materialized(const workbook::WorkbookModel& draft, const workbook::WorkbookModel& reopened,
                        const Materialization& materialization, const std::set<workbook::SheetId>& judged = {})
{
    // A sheet or cell missing from the output is passed on as null and not refused here, because
    // whether an entry admits an absent cell is for materialized_entry_holds to decide.
    for (const auto& [key, entry] : materialization.cells) {
        if (!judged.empty() && judged.contains(key.sheet_id))
            continue;
        const workbook::Sheet* sheet = workbook::sheet_by_id(reopened, key.sheet_id);
        // This local keeps the view alive for the pointer handed to the check below.
        std::optional<workbook::CellView> cell;
        if (sheet)
            cell = sheet->cells.find(key.row, key.column);
        if (!cell_check::materialized_entry_holds(workbook::sheet_by_id(draft, key.sheet_id), key, entry,
                                                  cell ? &*cell : nullptr))
            return false;
    }
    return true;
}

// The output read back as an open of bytes reads it, but without the SHA-256
// of the whole archive: no check compares the reopened package's digest.
// Beside the source it was written from, the worksheets it copied unchanged
// are taken as the source's open read them, which is what reading them again
// would give. The archive read may be the output's entries with the replaced
// parts stored: its length, which is not the output's, was checked before as
// the output's, so here it is admitted whatever it is.
std::expected<LoadedPackage, XlsxWriteError> reopen(const SharedArchiveBytes& archive, ReadLimits limits,
                                                    const SourcePackage* source, const CopiedRowsByPart* copied,
                                                    const CellFeeds* feeds = nullptr)
{
    // `limits` is the function's own copy, so raising it does not reach the caller, and it is
    // never lowered: with a limit of 100 an archive of 300 bytes raises it to 300, while a limit
    // of 500 stays.
    limits.max_archive_bytes = std::max<std::uint64_t>(limits.max_archive_bytes, archive->size());
    // `copied` and `feeds` take effect only beside a source; without one the package is loaded
    // whole and both are ignored.
    auto loaded = source ? load_package_beside_source(archive, limits, *source, copied, feeds)
                         : load_package(archive, limits, SourceKind::Bytes, std::nullopt);
    if (!loaded)
        return std::unexpected(reopen_failure(std::move(loaded).error()));
    return std::move(*loaded);
}

// The package read back against the draft; `sheet_cells` compares a draft
// sheet's cells with those of the sheet read back, and the materialised
// entries of the sheets in `judged` were judged with their cells.
template <typename SheetCells>
bool reads_as_draft(const LoadedPackage& reopened, const workbook::WorkbookModel& draft,
                    const PresentationMap& presentations, const Materialization& materialization,
                    PackageKind expected_package_kind, SheetCells sheet_cells,
                    const std::set<workbook::SheetId>& judged = {})
{
    const workbook::WorkbookModel& model = reopened.workbook;
    // Either an invalidated cell or a diagnostic in the draft is enough to require that the output
    // ask for a full calculation, and check_settings then tests for that instead of the draft's
    // flags.
    bool full_calculation = !materialization.invalidated_cells.empty() || !draft.diagnostics.empty();
    bool same = (reopened.source.macro_enabled ? PackageKind::Xlsm : PackageKind::Xlsx) == expected_package_kind &&
                draft.date_system == model.date_system && check_settings(draft, model, full_calculation) &&
                same_defined_names(draft.defined_names, model.defined_names) && draft.sheets.size() == model.sheets.size();
    // Sheets are looked up by id in the output. `same` in the loop condition ends the walk at the
    // first sheet that differs.
    for (std::size_t index = 0; same && index < draft.sheets.size(); ++index) {
        const workbook::Sheet& draft_sheet = draft.sheets[index];
        const workbook::Sheet* reopened_sheet = workbook::sheet_by_id(model, draft_sheet.id);
        // The null test has to come first, since everything after it reads the sheet. The cells
        // come last, so a differing name, visibility or table is found without walking them.
        same = reopened_sheet && draft_sheet.name == reopened_sheet->name &&
               draft_sheet.visibility == reopened_sheet->visibility &&
               same_tables(draft_sheet.tables, reopened_sheet->tables) && sheet_cells(draft_sheet, *reopened_sheet);
    }
    // This must follow the loop: for the sheets in `judged`, the entries are skipped on the
    // strength of the cell comparison that has run there.
    return same && same_presentations(presentations, reopened.presentation.sheets) &&
           check_materialized(draft, model, materialization, judged);
}

// The check over the copied rows with each sheet read beside its source
// compared as its cells are read, none of them kept. None where that cannot
// answer as the read of whole sheets would: the package does not read back
// this way, or a sheet's cells did not come in order (a cell given twice,
// which the whole read refuses).
std::optional<std::expected<void, XlsxWriteError>>
compare_as_read(const SharedArchiveBytes& archive, const workbook::WorkbookModel& draft,
                const PresentationMap& presentations, const Materialization& materialization,
                PackageKind expected_package_kind, const WriteExpectations& expectations, const SourcePackage* source,
                const CopiedRowsByPart& rows)
{
    // Each comparison and feed is held by its own pointer, so its address stays put while the
    // vectors grow; the feeds' callbacks and the `feeds` map keep raw pointers to them. The two
    // vectors are filled together, so one index names the same sheet in both.
    std::vector<std::unique_ptr<cell_check::SheetCellComparison>> comparisons;
    std::vector<std::unique_ptr<CellFeed>> sheet_feeds;
    CellFeeds feeds;
    for (const workbook::Sheet& sheet : draft.sheets) {
        // An id gets one comparison and one feed at most. Skipping before either vector grows
        // keeps the two in step.
        if (feeds.contains(sheet.id))
            continue;
        auto* comparison = comparisons
                               .emplace_back(std::make_unique<cell_check::SheetCellComparison>(
                                   sheet, materialization, expectations, cell_check::EntriesJudged::WithCells))
                               .get();
        // Each cell goes to its sheet's comparison at the moment it is read, so the comparison has
        // seen them all by the time the load returns.
        auto& feed = sheet_feeds.emplace_back(
            std::make_unique<CellFeed>([comparison](const workbook::CellView& cell) { comparison->reopened(cell); }));
        feeds.emplace(sheet.id, feed.get());
    }
    auto reopened = reopen(archive, verification_read_limits(ReadLimits{}), source, &rows, &feeds);
    // A failed load is no verdict here. The caller goes on to a load without feeds, and the error
    // reported is the one from there.
    if (!reopened)
        return std::nullopt;
    std::set<workbook::SheetId> judged;
    std::map<workbook::SheetId, cell_check::SheetCellComparison*> judged_by;
    for (std::size_t index = 0; index < sheet_feeds.size(); ++index) {
        const workbook::SheetId id = comparisons[index]->sheet_id();
        const workbook::Sheet* sheet = workbook::sheet_by_id(reopened->workbook, id);
        // A sheet read again whole after its read beside the source holds its cells.
        if (!sheet_feeds[index]->complete() || !sheet || !sheet->cells.empty())
            continue;
        if (!sheet_feeds[index]->in_order())
            return std::nullopt;
        // Both collections get the same ids: `judged_by` picks the comparison that answers for a
        // sheet's cells, and `judged` makes check_materialized pass over its entries.
        judged.insert(id);
        judged_by.emplace(id, comparisons[index].get());
    }
    auto sheet_cells = [&](const workbook::Sheet& draft_sheet, const workbook::Sheet& reopened_sheet) {
        // finish() gives the verdict on the cells fed during the load. The reopened sheet is not
        // consulted, as its store is empty for a sheet in this map.
        if (auto comparison = judged_by.find(draft_sheet.id); comparison != judged_by.end())
            return comparison->second->finish();
        return cell_check::same_sheet_cells(draft_sheet, reopened_sheet, materialization, expectations);
    };
    if (!reads_as_draft(*reopened, draft, presentations, materialization, expected_package_kind, sheet_cells, judged))
        return std::unexpected(mismatch(canonical_mismatch_detail));
    // The success is spelled out because a bare {} would make an empty optional, which means
    // undecided and would send the caller on to another read.
    return std::expected<void, XlsxWriteError>{};
}

// A length over the limit is reported as a failure to reopen, with the reader's error as its
// cause, just as if the load itself had refused the archive.
std::expected<void, XlsxWriteError> check_archive_length(std::uint64_t length, const ReadLimits& limits)
{
    if (auto within = check_read_limit(limits, ReadLimit::max_archive_bytes, length, LimitDetail::Actual); !within)
        return std::unexpected(reopen_failure(std::move(within).error()));
    return {};
}

ReadLimits declared_contract_limits(const SourcePackage& source, std::uint64_t max_verification_read_bytes)
{
    // The limits the source was opened with are the base here, where the canonical check starts
    // from default ones; only the archive size is replaced by the caller's bound.
    ReadLimits limits = verification_read_limits(source.read_limits);
    limits.max_archive_bytes = max_verification_read_bytes;
    return limits;
}

// This covers the value or the formula alone; the number format is compared by the caller.
bool same_content(const workbook::CellView& expected, const workbook::CellView& reopened)
{
    if (expected.is_formula() != reopened.is_formula())
        return false;
    if (!expected.is_formula())
        return expected.value() == reopened.value();
    return expected.formula() == reopened.formula();
}

// A cell that is no target must come back unchanged. A targeted value cell must hold its target,
// and a targeted formula must keep its formula and hold the target as its saved result.
// `target_error` is set only when a value target fails; other differences just return false.
bool check_declared_sheet_cells(const workbook::Sheet& source_sheet, const workbook::Sheet& reopened_sheet,
                                const DeclaredTargets& targets, const WriteExpectations& expectations,
                                std::optional<XlsxWriteError>& target_error)
{
    // for_each offers no early end, so once this is false the callback returns at once for each
    // remaining cell.
    bool same = true;
    // The source's cells, the reopened ones and the targets are all in key
    // order: one walk over the three, no lookup per cell.
    cell_check::StoreCursor reopened_cells(reopened_sheet.cells);
    // Row 0 and column 0 sort before the sheet's other keys, so this finds its first target. With
    // none for this sheet it stands on a later sheet's target or at the end, and the key
    // comparison below then finds no match.
    auto target = targets.lower_bound(workbook::SheetCell{source_sheet.id, 0, 0});
    source_sheet.cells.for_each([&](const workbook::CellView& cell) {
        if (!same)
            return;
        const std::uint64_t position = workbook::cell_key(cell.row(), cell.column());
        const workbook::CellView* reopened = reopened_cells.peek();
        // The pointer is fetched again after each advance, as the earlier one belongs to the cell
        // just left. A cell passed over here is one the source lacks; if it is a target,
        // compare_declared_contract checks it afterwards.
        for (; reopened && workbook::cell_key(reopened->row(), reopened->column()) < position;
             reopened = reopened_cells.peek())
            reopened_cells.advance();
        // The cursor already stands on a later cell, so this one is absent from the output. It is
        // not advanced: with A1, A2, A3 in the source and A1, A3 read back, A2 finds nothing and
        // A3 still finds its match.
        if (reopened && workbook::cell_key(reopened->row(), reopened->column()) != position)
            reopened = nullptr;
        const workbook::SheetCell key{source_sheet.id, cell.row(), cell.column()};
        // Targets before this key belong to cells the source does not have, and are left for
        // compare_declared_contract.
        while (target != targets.end() && target->first < key)
            ++target;
        if (target == targets.end() || target->first != key) {
            same = reopened && same_content(cell, *reopened) && cell.number_format() == reopened->number_format();
            return;
        }
        if (!cell.is_formula()) {
            std::optional<Cell> reopened_cell;
            // A cell missing from the output leaves this empty, which check_value_target accepts
            // only for a target without a value, that is a cleared cell.
            if (reopened)
                reopened_cell = reopened->to_cell();
            auto checked = check_value_target(reopened_cell, target->second);
            if (!checked) {
                target_error = std::move(checked).error();
                same = false;
            }
            return;
        }
        if (!reopened || !reopened->is_formula() ||
            !cell_check::same_formula_source(cell_check::expected_formula(cell.formula(), key, expectations), reopened->formula())) {
            same = false;
            return;
        }
        const workbook::SavedResult saved = reopened->formula().saved_result;
        // A target without a value means the formula must come back with no saved result.
        // Otherwise the result must be a plain value equal to the target: for a target of 5, a
        // missing result gives a null pointer here and fails.
        if (!target->second) {
            same = std::holds_alternative<workbook::SavedResultMissing>(saved);
        } else {
            const auto* value = std::get_if<CellValue>(&saved);
            same = value && *value == *target->second;
        }
    });
    return same;
}

// Copied rows taken from the source's open read as reading them would: an
// output they pass is one a read of every row passes. Any other outcome is
// the read of every row's, so no output is refused on what they left unread.
template <typename Compare>
std::expected<void, XlsxWriteError> compared_beside_copies(const CopiedRowsByPart* copied, Compare compare)
{
    // Only a success counts. Whatever error the quick comparison gives is dropped, and the
    // comparison runs again with null for the copied rows, so `compare` must be fit to run twice.
    if (copied && !copied->empty())
        if (auto quick = compare(copied))
            return quick;
    return compare(nullptr);
}

} // namespace

std::expected<void, XlsxWriteError> check_value_target(const std::optional<Cell>& reopened,
                                                       const std::optional<CellValue>& value)
{
    // A target without a value demands that the cell be gone. With one, the formula test must
    // precede std::get, which throws when the content holds the other alternative.
    bool holds = value ? reopened && !reopened->is_formula() && std::get<CellValue>(reopened->content) == *value
                       : !reopened.has_value();
    if (!holds)
        return std::unexpected(mismatch(declared_contract_detail));
    return {};
}

std::expected<void, XlsxWriteError> check_canonical_output_length(std::uint64_t length,
                                                                  std::uint64_t max_verification_read_bytes)
{
    // The caller's bound comes first and fails as a save limit. A length within it can still
    // exceed the reader's archive limit, and that is reported as a failure to reopen.
    BX_TRY(check_save_limit(SaveLimit::max_verification_read_bytes, length, max_verification_read_bytes));
    return check_archive_length(length, verification_read_limits(ReadLimits{}));
}

std::expected<void, XlsxWriteError> verify_reopened_canonical(std::string_view output, const workbook::WorkbookModel& draft,
                                                              const PresentationMap& presentations,
                                                              const Materialization& materialization,
                                                              PackageKind expected_package_kind,
                                                              std::uint64_t max_verification_read_bytes,
                                                              const WriteExpectations& expectations,
                                                              const SourcePackage* source)
{
    // The length is tested before the copy below, so an output that is too long never costs a
    // second buffer.
    BX_TRY(check_canonical_output_length(output.size(), max_verification_read_bytes));
    return compare_reopened_canonical(std::make_shared<const std::string>(output), draft, presentations,
                                      materialization, expected_package_kind, expectations, source);
}

std::expected<void, XlsxWriteError> compare_reopened_canonical(const SharedArchiveBytes& archive,
                                                               const workbook::WorkbookModel& draft,
                                                               const PresentationMap& presentations,
                                                               const Materialization& materialization,
                                                               PackageKind expected_package_kind,
                                                               const WriteExpectations& expectations,
                                                               const SourcePackage* source,
                                                               const CopiedRowsByPart* copied, CellsCompared cells,
                                                               bool* decided_as_read)
{
    return compared_beside_copies(copied, [&](const CopiedRowsByPart* rows) -> std::expected<void, XlsxWriteError> {
        // The second run, with null rows, skips this block and so loads whole sheets with every
        // row read.
        if (rows && source && cells == CellsCompared::AsRead) {
            auto decided = compare_as_read(archive, draft, presentations, materialization, expected_package_kind,
                                           expectations, source, *rows);
            // This records that compare_as_read reached an answer, not that the answer was a
            // match. It is left untouched when this block is not entered, so the caller must set
            // its starting value.
            if (decided_as_read)
                *decided_as_read = decided.has_value();
            if (decided)
                return std::move(*decided);
        }
        // An undecided comparison lands here with `rows` still set: the copied rows are again
        // taken from the source, but the sheets now keep their cells.
        LoadedPackage reopened = BX_TRY(reopen(archive, verification_read_limits(ReadLimits{}), source, rows));
        auto sheet_cells = [&](const workbook::Sheet& draft_sheet, const workbook::Sheet& reopened_sheet) {
            return cell_check::same_sheet_cells(draft_sheet, reopened_sheet, materialization, expectations);
        };
        if (!reads_as_draft(reopened, draft, presentations, materialization, expected_package_kind, sheet_cells))
            return std::unexpected(mismatch(canonical_mismatch_detail));
        return {};
    });
}

std::expected<void, XlsxWriteError> check_declared_output_length(const SourcePackage& source, std::uint64_t length,
                                                                 std::uint64_t max_verification_read_bytes)
{
    return check_archive_length(length, declared_contract_limits(source, max_verification_read_bytes));
}

std::expected<void, XlsxWriteError> verify_declared_contract(const workbook::WorkbookModel& source_workbook,
                                                             const SourcePackage& source, std::string_view output,
                                                             const DeclaredTargets& targets,
                                                             const std::set<PartName>& removed_parts,
                                                             std::uint64_t max_verification_read_bytes,
                                                             const WriteExpectations& expectations)
{
    BX_TRY(check_declared_output_length(source, output.size(), max_verification_read_bytes));
    return compare_declared_contract(source_workbook, source, std::make_shared<const std::string>(output), targets,
                                     removed_parts, max_verification_read_bytes, expectations);
}

std::expected<void, XlsxWriteError> compare_declared_contract(const workbook::WorkbookModel& source_workbook,
                                                              const SourcePackage& source,
                                                              const SharedArchiveBytes& archive,
                                                              const DeclaredTargets& targets,
                                                              const std::set<PartName>& removed_parts,
                                                              std::uint64_t max_verification_read_bytes,
                                                              const WriteExpectations& expectations,
                                                              const CopiedRowsByPart* copied)
{
    return compared_beside_copies(copied, [&](const CopiedRowsByPart* rows) -> std::expected<void, XlsxWriteError> {
        LoadedPackage reopened =
            BX_TRY(reopen(archive, declared_contract_limits(source, max_verification_read_bytes), &source, rows));
        const workbook::WorkbookModel& model = reopened.workbook;
        // Defined names, and the tables below, must equal the source's outright, whereas the
        // canonical check compares their formulas through same_written_formula.
        bool same = reopened.source.macro_enabled == source.macro_enabled &&
                    source_workbook.sheets.size() == model.sheets.size() &&
                    source_workbook.defined_names == model.defined_names && source_workbook.date_system == model.date_system;
        std::optional<XlsxWriteError> target_error;
        for (std::size_t index = 0; same && index < source_workbook.sheets.size(); ++index) {
            const workbook::Sheet& source_sheet = source_workbook.sheets[index];
            const workbook::Sheet* reopened_sheet = workbook::sheet_by_id(model, source_sheet.id);
            same = reopened_sheet && source_sheet.name == reopened_sheet->name &&
                   source_sheet.visibility == reopened_sheet->visibility && source_sheet.tables == reopened_sheet->tables &&
                   check_declared_sheet_cells(source_sheet, *reopened_sheet, targets, expectations, target_error);
        }
        // A failed value target sets both this and `same`, so its own error has to be returned
        // before the general mismatch.
        if (target_error)
            return std::unexpected(std::move(*target_error));
        if (!same)
            return std::unexpected(mismatch(declared_contract_detail));
        // The sheet walk above visits only cells the source has. This loop takes up the targets at
        // empty places: a target of 4 at an unused C7 must read back as the value 4, and a target
        // without a value must leave the place empty.
        for (const auto& [key, value] : targets) {
            const workbook::Sheet* reopened_sheet = workbook::sheet_by_id(model, key.sheet_id);
            if (!reopened_sheet)
                return std::unexpected(mismatch(declared_contract_detail));
            const workbook::Sheet* source_sheet = workbook::sheet_by_id(source_workbook, key.sheet_id);
            // A target on a cell the source has, value or formula, was judged in the sheet walk.
            // check_value_target would refuse a formula, so such a cell must not reach it.
            if (source_sheet && source_sheet->cells.contains(key.row, key.column))
                continue;
            BX_TRY(check_value_target(workbook::cell_at(*reopened_sheet, key.row, key.column), value));
        }
        auto entries = ZipArchive::open(*archive);
        if (!entries)
            return std::unexpected(write_error_with_cause(XlsxWriteError(XlsxWriteErrorKind::OutputVerificationFailed),
                                                          WriteErrorCauseKind::Zip, entries.error().message()));
        // The loaded workbook does not answer for this, so the archive's own entry names are
        // searched for each part that should be gone.
        for (const PartName& removed : removed_parts) {
            for (std::size_t index = 0; index < entries->entry_count() && entries->entries_loaded(); ++index) {
                // Names are compared as part names, not as raw entry text; an entry whose name
                // yields none is passed over.
                auto name = part_name_from_zip_entry(entries->entry(index).name);
                if (name && *name == removed)
                    return std::unexpected(mismatch(declared_contract_detail));
            }
        }
        return {};
    });
}

} // namespace brindlex::xlsx
