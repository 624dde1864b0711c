// The source-preserving save of a document opened from a package: the source
// archive is rewritten, untouched entries copied raw, and only the parts the
// calculation or the edits change are patched in one streaming pass each.
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/xlsx/write/package_rewrite.h"
#include "brindlex/xlsx/write/part_rewrite.h"
#include "brindlex/xlsx/write/save_dispatch.h"
#include "brindlex/xlsx/write/worksheet_cell_edits.h"

#include <map>

#include <set>

namespace brindlex::xlsx {
namespace {

// Saves a workbook opened from a package by replacing only some parts of its source archive.
// save_document_backed is the way in: without edits it hands over to save_calculated_values_only,
// otherwise it patches the edited cells before filling in results. Both paths first check that the
// calculation belongs to the workbook, then collect new part bytes in a PackageRewritePlan, adjust
// the workbook's calculation settings, validate the plan, write the archive and verify the output.
// Any failed step returns an error and no bytes.
constexpr std::string_view invalidated_result_code = "xlsx.write.invalidated_result";
constexpr std::string_view invalidated_result_message =
    "an unavailable formula cache was removed and host recalculation was requested";

// Changes that are present but equal to a default DraftChanges count as no edits, just like a null
// pointer.
bool has_edits(const SaveDocument& document)
{
    return document.changes != nullptr && *document.changes != workbook::DraftChanges{};
}

std::expected<std::vector<workbook::Diagnostic>, XlsxWriteError>
invalidated_result_diagnostics(const SourcePackage& source, const std::vector<workbook::SheetCell>& invalidated)
{
    std::vector<workbook::Diagnostic> diagnostics;
    diagnostics.reserve(invalidated.size());
    // The code is formed once and copied into each diagnostic. Its failure is looked at only
    // inside the loop, so an empty list of cells gives an empty result whatever happened here.
    auto code = workbook::new_diagnostic_code(invalidated_result_code);
    for (const workbook::SheetCell& cell : invalidated) {
        auto part = source.worksheet_parts.find(cell.sheet_id);
        // A sheet without a worksheet part is reported against the workbook part, so its warning
        // still has a location.
        std::string source_text = part == source.worksheet_parts.end() ? std::string("xl/workbook.xml")
                                                                       : part->second.to_source_id();
        auto source_id = workbook::new_source_id(std::move(source_text));
        if (!code || !source_id)
            return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidPackagePlan,
                                                    "diagnostic location could not be formed"));
        workbook::Diagnostic diagnostic{
            workbook::DiagnosticLocation{*source_id, cell.sheet_id, workbook::CellAddress{cell.row, cell.column}},
            *code, std::string(invalidated_result_message), workbook::warning_level};
        diagnostics.push_back(std::move(diagnostic));
    }
    return diagnostics;
}

// The workbook part's calcPr, and the calculation chain removed with its
// relationship and content type: the same for every save of an opened package.
std::expected<void, XlsxWriteError> rewrite_workbook_calculation(const SourceArchive& archive,
                                                                 const SourcePackage& source, bool full_calculation,
                                                                 std::optional<CalculationHints> hints,
                                                                 const SaveLimits& limits, PackageRewritePlan& plan)
{
    {
        // The block frees these bytes before the next part is read; the plan holds only the
        // rewritten text.
        std::string bytes = BX_TRY(read_source_part(archive, source.workbook_part));
        plan.replacements.insert_or_assign(
            source.workbook_part,
            BX_TRY(rewrite_calc_pr(bytes, source.workbook_part.view(), full_calculation, std::move(hints), limits)));
    }
    // The name of the relationships part is derived from the workbook part's name, since that part
    // can have another name than xl/workbook.xml.
    auto relationships = relationships_part_name(source.workbook_part);
    if (!relationships)
        return std::unexpected(part_name_write_error(source.workbook_part.view(), std::move(relationships.error())));
    CalcChainRemoval removal;
    {
        std::string bytes = BX_TRY(read_source_part(archive, *relationships));
        removal = BX_TRY(remove_calc_chain_relationship(bytes, *relationships, source.workbook_part, limits));
        // Without rewritten text the part stays out of the plan, so its source entry is kept and
        // it isn't reported as changed.
        if (removal.rewritten)
            plan.replacements.insert_or_assign(*relationships, std::move(*removal.rewritten));
    }
    // The content types are touched only if a chain part was really removed, and only for the
    // names in that set; otherwise an entry could be left for a part that is gone.
    if (!removal.removed.empty()) {
        auto content_types = part_name_from_zip_entry("[Content_Types].xml");
        if (!content_types)
            return std::unexpected(part_name_write_error("[Content_Types].xml", std::move(content_types.error())));
        std::string bytes = BX_TRY(read_source_part(archive, *content_types));
        plan.replacements.insert_or_assign(
            *content_types, BX_TRY(remove_calc_chain_content_type(bytes, *content_types, removal.removed, limits)));
    }
    // This assigns the set and does not merge it, so removals a caller put in the plan earlier
    // would be lost.
    plan.removals = removal.removed;
    return {};
}

// The replaced and removed parts' names, as the save report lists them.
std::pair<std::vector<std::string>, std::vector<std::string>> part_texts(const PackageRewritePlan& plan)
{
    // The first list holds replaced parts, the second removed ones. Call this while the plan still
    // owns its contents, before it is moved into validation.
    std::pair<std::vector<std::string>, std::vector<std::string>> texts;
    for (const auto& [name, bytes] : plan.replacements)
        texts.first.push_back(name.text());
    for (const PartName& name : plan.removals)
        texts.second.push_back(name.text());
    return texts;
}

} // namespace

// Saves new formula results into an otherwise unchanged workbook. The results are grouped by sheet
// for patching and also kept in one flat list, against which the finished archive is verified.
std::expected<SavedPackage, XlsxWriteError> save_calculated_values_only(const SaveDocument& document,
                                                                       const SaveCalculation& calculation,
                                                                       const SaveOptions& options)
{
    const workbook::WorkbookModel& workbook = document.workbook;
    const SourcePackage& source = *document.source;
    const SaveLimits& limits = options.limits;
    // A calculation that carries no input hash is refused like one with a different hash: without
    // it nothing ties the results to this archive.
    if (!calculation.identity.source_input_hash || *calculation.identity.source_input_hash != source.source_digest)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::SourceIdentityMismatch,
                                                "calculation input hash does not match the document archive"));
    if (calculation.identity.semantic_revision != workbook.semantic_revision)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::StaleSemanticRevision,
                                                "calculation semantic revision does not match the document revision"));
    // An equal revision number doesn't prove equal content, so the workbook is encoded again and
    // compared with the fingerprint the calculation was made from.
    if (calculation::encode_semantic_content(workbook) != calculation.identity.fingerprint)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::StaleSemanticRevision,
                                                "calculation semantic fingerprint does not match the document workbook"));
    Materialization materialization =
        BX_TRY(materialize_calculated_cells(calculation, options.invalidate_unavailable, limits));

    std::map<workbook::SheetId, MaterializationTargets> sheet_targets;
    DeclaredTargets declared;
    for (const auto& [key, cell] : materialization.cells) {
        // A cell holds the formula itself if it has its own or is the anchor of its group. With A1
        // as the anchor of A1:A3, A1 gets true, while A2 and A3 get true only if their origin is
        // DirectFormula.
        bool holds_formula = cell.origin == MaterializedOrigin::DirectFormula || cell.anchor == key;
        sheet_targets[key.sheet_id].push_back(MaterializationTarget{key.row, key.column, cell.value, holds_formula});
        declared.emplace(key, cell.value);
    }
    // Both limits are checked before any part is read from the archive, and a count equal to the
    // limit still passes.
    if (declared.size() > limits.max_edited_cells)
        return std::unexpected(limit_exceeded_write_error("max_edited_cells", std::uint64_t{declared.size()},
                                                          limits.max_edited_cells));
    if (sheet_targets.size() > limits.max_edited_sheets)
        return std::unexpected(limit_exceeded_write_error("max_edited_sheets", std::uint64_t{sheet_targets.size()},
                                                          limits.max_edited_sheets));

    SourceArchive archive = source_archive_of(source);
    PackageRewritePlan plan;
    for (const auto& [sheet_id, targets] : sheet_targets) {
        auto part = source.worksheet_parts.find(sheet_id);
        if (part == source.worksheet_parts.end())
            return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidPackagePlan,
                                                    "source package part was not found"));
        // Each sheet is read, patched and stored in turn, so only one sheet's source text is held
        // at a time.
        std::string bytes = BX_TRY(read_source_part(archive, part->second));
        plan.replacements.insert_or_assign(
            part->second, BX_TRY(materialize_worksheet_formulas(bytes, part->second.view(), targets, limits)));
    }

    // The source's calcMode, calcId, iterate and iteration attributes are kept:
    // only the two full-calculation flags follow the state of this save.
    bool full_calculation = !materialization.invalidated_cells.empty() || !workbook.diagnostics.empty();
    // Passing no hints is what leaves the source's other settings alone; the edited save passes
    // the draft's settings instead.
    BX_TRY(rewrite_workbook_calculation(archive, source, full_calculation, std::nullopt, limits, plan));
    // The names and the removal set are copied now because the plan is moved away in the next
    // step, while the verification and the report still need them.
    auto [changed_parts, removed_parts] = part_texts(plan);
    const std::set<PartName> removed = plan.removals;

    PackageWritePlan write_plan = BX_TRY(validate_package_plan(archive, std::move(plan), limits));
    std::string output = BX_TRY(write_rewritten_package(std::move(write_plan), archive));
    // The size is checked before verification, which is bound by the same limit, so an output that
    // is too large is reported under the limit's own name.
    if (output.size() > limits.max_verification_read_bytes)
        return std::unexpected(limit_exceeded_write_error("max_verification_read_bytes", std::uint64_t{output.size()},
                                                          limits.max_verification_read_bytes));
    // Verification must pass before the output is moved into the result; it gets the declared
    // values and the removed parts as the changes to expect.
    BX_TRY(verify_declared_contract(workbook, source, output, declared, removed,
                                    limits.max_verification_read_bytes));

    SavedPackage saved;
    saved.diagnostics = BX_TRY(invalidated_result_diagnostics(source, materialization.invalidated_cells));
    saved.bytes = std::move(output);
    saved.package_kind = archive.package_kind;
    saved.calculation_report = calculation.report;
    saved.calculator = calculation.calculator;
    saved.semantic_revision = calculation.identity.semantic_revision;
    saved.presentation_revision = document.presentation_revision;
    saved.source_digest = source.source_digest;
    saved.invalidated_cells = materialization.invalidated_cells;
    saved.changed_parts = std::move(changed_parts);
    saved.removed_parts = std::move(removed_parts);
    saved.materialized_count = materialization.materialized_count;
    // One invalidated cell is enough to make the save incomplete, however many results were
    // written.
    saved.complete = materialization.invalidated_cells.empty();
    saved.cache_policy = options.invalidate_unavailable;
    return saved;
}

namespace {

// This mark is compared as a whole value, while the number format below is tested as a bit. So 0
// is a content edit, 1 a number format edit that is refused, 2 a cleared cell, and 3 is not
// cleared but has the format bit, so it is refused too.
constexpr std::uint8_t cleared_mark = 2;
constexpr std::uint8_t number_format_bit = 1;
constexpr std::string_view missing_sheet_part_detail = "source worksheet part mapping was not found";

// Edits whose parts (styles, panes, phonetic sources, tables, the workbook's
// sheet list and names) have no patcher yet: refused rather than saved lossily.
bool has_unsupported_edits(const workbook::DraftChanges& changes)
{
    if (!changes.phonetic_edits.empty() || !changes.frozen_pane_sheets.empty() || !changes.added_sheets.empty() ||
        !changes.edited_tables.empty() || changes.workbook_changed)
        return true;
    // One cell with a number format edit refuses the whole save, since no part of a save is done
    // alone.
    for (const auto& [cell, mark] : changes.edited_cells)
        if (mark != cleared_mark && (mark & number_format_bit) != 0)
            return true;
    return false;
}

bool is_dynamic_array_formula(const workbook::Cell& cell)
{
    const auto* formula = std::get_if<workbook::FormulaCell>(&cell.content);
    return formula && std::holds_alternative<workbook::DynamicArrayFormula>(formula->kind);
}

// A range needs all four bounds. If one is missing, as for a sheet with no used cells, there is no
// dimension to give.
std::optional<workbook::CellRange> dimension_of(const workbook::Sheet& sheet)
{
    const workbook::UsedRange& used = sheet.used_range;
    if (!used.first_row || !used.first_column || !used.last_row || !used.last_column)
        return std::nullopt;
    return workbook::CellRange{{*used.first_row, *used.first_column}, {*used.last_row, *used.last_column}};
}

// A sheet without presentation data and a cell without an annotation both give an empty result,
// which is not an error.
std::optional<workbook::CellAnnotation> annotation_at(const PresentationMap& presentations, workbook::SheetCell cell)
{
    auto sheet = presentations.find(cell.sheet_id);
    if (sheet == presentations.end())
        return std::nullopt;
    auto annotation = sheet->second.cell_annotations.find(workbook::CellAddress{cell.row, cell.column});
    if (annotation == sheet->second.cell_annotations.end())
        return std::nullopt;
    return annotation->second;
}

// The draft's own settings go into calcPr: they are what the reopened
// workbook must carry (a source's fullCalcOnLoad included).
CalculationHints calculation_hints(const workbook::CalculationSettings& settings)
{
    CalculationHints hints;
    // A draft without a calculation mode leaves the hint at its default, so no mode is made up for
    // it.
    if (settings.calculation_mode) {
        switch (*settings.calculation_mode) {
        case workbook::CalculationMode::Automatic: hints.mode = CalculationModeHint::Automatic; break;
        case workbook::CalculationMode::AutomaticExceptDataTables:
            hints.mode = CalculationModeHint::AutomaticExceptDataTables;
            break;
        case workbook::CalculationMode::Manual: hints.mode = CalculationModeHint::Manual; break;
        }
    }
    hints.calculation_id = settings.calculation_id;
    hints.iterative_calculation = settings.iterative_calculation;
    hints.full_calculation_on_load = settings.full_calculation_on_load;
    hints.force_full_calculation = settings.force_full_calculation;
    return hints;
}

// One edited or recalculated worksheet of the source: its part and its edits.
struct EditedSheet {
    PartName part;
    // Empty for a sheet that only has recalculated results; such a sheet skips the cell patching
    // and only gets its results filled in.
    EditedCellSet targets;
};

} // namespace

// Saves an edited draft over its source package. The sheets to rewrite are those with results
// together with those with edits, and each ends up in the plan as one replacement that carries
// both kinds of change.
std::expected<SavedPackage, XlsxWriteError> save_document_backed(const SaveDocument& document,
                                                                 const SaveCalculation& calculation,
                                                                 const SaveOptions& options)
{
    if (!has_edits(document))
        return save_calculated_values_only(document, calculation, options);
    const workbook::WorkbookModel& draft = document.workbook;
    const SourcePackage& source = *document.source;
    const workbook::DraftChanges& changes = *document.changes;
    const SaveLimits& limits = options.limits;
    // Revision, content and input hash must all match the draft, because results of an earlier
    // draft would otherwise be written beside newer formulas. The three mismatches give the same
    // error.
    if (calculation.identity.semantic_revision != draft.semantic_revision ||
        calculation::encode_semantic_content(draft) != calculation.identity.fingerprint ||
        calculation.identity.source_input_hash != draft.source_input_hash)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::StaleSemanticRevision,
                                                "calculation does not belong to the current draft"));
    // Refused before the archive is read, so an edit that can't be carried over stops the save and
    // is not dropped silently.
    if (has_unsupported_edits(changes))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::UnsupportedPreservation,
                                                "source-preserving saves of edited workbooks are not available yet"));
    // The source's array metadata is not kept beside the package, so no
    // edited dynamic-array formula can be matched against it.
    for (const auto& [key, mark] : changes.edited_cells) {
        // A cleared cell has no formula left to look at.
        if (mark == cleared_mark)
            continue;
        const workbook::Sheet* sheet = workbook::sheet_by_id(draft, key.sheet_id);
        // A missing sheet or cell is let through here; the patching loop below reports it as an
        // invalid plan.
        auto cell = sheet ? workbook::cell_at(*sheet, key.row, key.column) : std::nullopt;
        if (cell && is_dynamic_array_formula(*cell))
            return std::unexpected(make_write_error(
                XlsxWriteErrorKind::UnsupportedPreservation,
                "document-backed dynamic formula edits require source metadata index merging"));
    }
    BX_TRY(check_plan_limit("max_edited_cells", changes.edited_cells.size(), limits.max_edited_cells));
    Materialization materialization =
        BX_TRY(materialize_calculated_cells(calculation, options.invalidate_unavailable, limits));

    std::map<workbook::SheetId, MaterializationTargets> results;
    for (const auto& [key, cell] : materialization.cells) {
        bool holds_formula = cell.origin == MaterializedOrigin::DirectFormula || cell.anchor == key;
        results[key.sheet_id].push_back(MaterializationTarget{key.row, key.column, cell.value, holds_formula});
    }
    std::map<workbook::SheetId, EditedSheet> sheets;
    // Finds a sheet's entry or creates it with no targets, and fails if the source has no part for
    // it. The returned pointer stays valid while more sheets are added, because std::map doesn't
    // move its elements.
    auto edited_sheet = [&](workbook::SheetId sheet_id) -> std::expected<EditedSheet*, XlsxWriteError> {
        if (auto found = sheets.find(sheet_id); found != sheets.end())
            return &found->second;
        auto part = source.worksheet_parts.find(sheet_id);
        if (part == source.worksheet_parts.end())
            return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidPackagePlan, missing_sheet_part_detail));
        return &sheets.emplace(sheet_id, EditedSheet{part->second, {}}).first->second;
    };
    // Called only to create the entries, so that sheets with results but no edits are rewritten
    // too.
    for (const auto& [sheet_id, targets] : results)
        BX_TRY(edited_sheet(sheet_id));
    for (const auto& [key, mark] : changes.edited_cells)
        BX_TRY(edited_sheet(key.sheet_id))->targets.insert(workbook::CellAddress{key.row, key.column});
    // Checked after both loops so that a sheet is counted once: results on sheets 1 and 2 with
    // edits on 2 and 3 make three sheets, not four.
    BX_TRY(check_plan_limit("max_edited_sheets", sheets.size(), limits.max_edited_sheets));

    SourceArchive archive = source_archive_of(source);
    PackageRewritePlan plan;
    for (const auto& [sheet_id, sheet] : sheets) {
        std::string bytes = BX_TRY(read_source_part(archive, sheet.part));
        std::string_view part = sheet.part.view();
        // Edits go in first and results second, both on the same bytes. The result pass must see
        // the patched text, or it would miss formulas the edits have just written.
        if (!sheet.targets.empty()) {
            const workbook::Sheet* draft_sheet = workbook::sheet_by_id(draft, sheet_id);
            if (!draft_sheet)
                return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidPackagePlan, missing_sheet_part_detail));
            // The styles are read from the source text before it is patched, as the patch replaces
            // the cells they come from.
            SourceCellStyles styles = BX_TRY(scan_source_worksheet(bytes, part, sheet.targets, limits));
            CellEditMap edits;
            for (workbook::CellAddress address : sheet.targets) {
                workbook::SheetCell key{sheet_id, address.row, address.column};
                // The lookup can't fail, because the targets were filled from the keys of this
                // same map.
                if (changes.edited_cells.at(key) == cleared_mark) {
                    // A default CellEdit stands for the cleared cell, so neither the draft's cell
                    // nor its source style is looked up.
                    edits.emplace(address, CellEdit{});
                    continue;
                }
                auto cell = workbook::cell_at(*draft_sheet, address.row, address.column);
                // An edited cell that isn't marked as cleared must exist in the draft; if it
                // doesn't, the marks and the draft disagree and the save stops.
                if (!cell)
                    return std::unexpected(
                        make_write_error(XlsxWriteErrorKind::InvalidPackagePlan, missing_sheet_part_detail));
                // A cell with no style found in the source, such as one new in the draft, gets
                // style index 0.
                auto style = styles.find(address);
                // The source workbook is not kept beside the package, so an
                // edited cell is always written anew (keeping its source style).
                edits.emplace(address, CellEdit{std::move(*cell), annotation_at(document.presentations, key),
                                                style == styles.end() ? 0 : style->second, CellRewrite::Content});
            }
            // The dimension comes from the draft's used range, as edits can grow or shrink the
            // area the source recorded.
            bytes = BX_TRY(patch_sheet_data(bytes, part, edits, dimension_of(*draft_sheet), limits));
        }
        // A sheet with edits but no results keeps the patched bytes as they are.
        if (auto targets = results.find(sheet_id); targets != results.end())
            bytes = BX_TRY(materialize_worksheet_formulas(bytes, part, targets->second, limits));
        plan.replacements.insert_or_assign(sheet.part, std::move(bytes));
    }

    // The file asks for a full calculation if a result was invalidated or the draft carries
    // diagnostics, since its stored values may then not be complete.
    bool full_calculation = !materialization.invalidated_cells.empty() || !draft.diagnostics.empty();
    BX_TRY(rewrite_workbook_calculation(archive, source, full_calculation, calculation_hints(draft.calculation_settings), limits, plan));
    // Taken before the plan is moved into validation, for the report at the end.
    auto [changed_parts, removed_parts] = part_texts(plan);

    PackageWritePlan write_plan = BX_TRY(validate_package_plan(archive, std::move(plan), limits));
    std::string output = BX_TRY(write_rewritten_package(std::move(write_plan), archive));
    // The output is compared with the draft, its presentations and the written results, not with
    // the source, because the edits make it differ from the source on purpose.
    BX_TRY(verify_reopened_canonical(output, draft, document.presentations, materialization, archive.package_kind,
                                     limits.max_verification_read_bytes));

    SavedPackage saved;
    saved.bytes = std::move(output);
    saved.package_kind = archive.package_kind;
    saved.calculation_report = calculation.report;
    saved.calculator = calculation.calculator;
    // Equal to the calculation's revision, which was checked at the start.
    saved.semantic_revision = draft.semantic_revision;
    saved.presentation_revision = document.presentation_revision;
    saved.source_digest = source.source_digest;
    saved.invalidated_cells = materialization.invalidated_cells;
    saved.changed_parts = std::move(changed_parts);
    saved.removed_parts = std::move(removed_parts);
    saved.materialized_count = materialization.materialized_count;
    saved.complete = materialization.invalidated_cells.empty();
    saved.cache_policy = options.invalidate_unavailable;
    return saved;
}

} // namespace brindlex::xlsx
