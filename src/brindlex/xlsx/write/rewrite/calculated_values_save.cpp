// The save of an opened package whose only change is its calculation: the
// calculated values are patched into the source's worksheets, the workbook
// part's calculation properties follow, and every other entry is copied raw.
#include "brindlex/xlsx/write/archive/checked_package_write.h"
#include "brindlex/xlsx/write/archive/output_verification.h"
#include "brindlex/xlsx/write/archive/package_archive.h"
#include "brindlex/xlsx/write/archive/package_rewrite.h"
#include "brindlex/xlsx/write/rewrite/rewritten_package.h"
#include "brindlex/xlsx/write/rewrite/sheet_data_order.h"
#include "brindlex/xlsx/write/rewrite/source_preserving_save.h"
#include "brindlex/xlsx/write/rewrite/workbook_part.h"
#include "brindlex/xlsx/write/rewrite/worksheet_rewrite.h"

#include <map>
#include <set>

namespace brindlex::xlsx {
namespace {

// Checks that a calculation belongs to the opened package, then builds a new package from that
// package's archive with the calculated values in it. Values flow from the materialised list into
// per-sheet targets, from the targets into worksheet parts gathered in one rewrite plan, and from
// the plan into the output bytes. The same targets also supply the values the written package is
// compared with. Large intermediates are dropped once the next form exists, so the order of the
// steps matters. A failing step ends the save with its error instead of a package.
constexpr std::string_view invalidated_result_code = "xlsx.write.invalidated_result";
constexpr std::string_view invalidated_result_message =
    "an unavailable formula cache was removed and host recalculation was requested";

// What the check of the written package expects of each cell, read from
// the targets the parts were written from: every materialised value, and each
// cleared member without one (a cell that is both keeps its value).
DeclaredTargets declared_targets(const std::map<workbook::SheetId, MaterializationTargets>& sheet_targets)
{
    // The outer map yields sheets in id order, so appending with a hint at the end avoids a search
    // for each cell as long as the targets within a sheet run in row and column order.
    DeclaredTargets declared;
    for (const auto& [sheet_id, targets] : sheet_targets)
        for (const MaterializationTarget& target : targets)
            declared.emplace_hint(declared.end(), workbook::SheetCell{sheet_id, target.row, target.column},
                                  target.value);
    return declared;
}

// How many cells declared_targets holds, counted without building it.
std::uint64_t declared_target_count(const Materialization& materialization, const WriteExpectations& expectations)
{
    // A cleared member that also has a materialised entry is already in the size and must not be
    // counted twice: with 5 cells and 3 cleared members, one of them among the cells, the count is
    // 5 + 2 = 7.
    std::uint64_t count = materialization.cells.size();
    for (const workbook::SheetCell& key : expectations.cleared_members)
        if (find_materialized(materialization.cells, key) == nullptr)
            ++count;
    return count;
}

std::expected<std::vector<workbook::Diagnostic>, XlsxWriteError>
invalidated_result_diagnostics(const SourcePackage& source, const std::vector<workbook::SheetCell>& invalidated)
{
    // One warning is made for each invalidated cell, in the order of the list; an empty list gives
    // an empty result.
    std::vector<workbook::Diagnostic> diagnostics;
    diagnostics.reserve(invalidated.size());
    // Made once for all the cells but tested inside the loop, so a code that cannot be formed
    // fails the save only when there is a cell to report.
    auto code = workbook::new_diagnostic_code(invalidated_result_code);
    for (const workbook::SheetCell& cell : invalidated) {
        // A sheet without a worksheet part in the source is reported against the workbook part, so
        // the cell still gets a location.
        auto part = source.worksheet_parts.find(cell.sheet_id);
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
// What the package lacks of the chain (its part, its override) is not removed.
std::expected<void, XlsxWriteError> rewrite_workbook_calculation(const SourceArchive& archive,
                                                                 const SourcePackage& source, bool full_calculation,
                                                                 std::optional<workbook::CalculationSettings> hints,
                                                                 const SaveLimits& limits, PackageRewritePlan& plan)
{
    {
        // The inner scope frees the workbook part's text before the relationships part is read, so
        // the two are not held together.
        std::string bytes = BX_TRY(read_source_part(archive, source.workbook_part));
        plan.replacements.insert_or_assign(
            source.workbook_part,
            BX_TRY(rewrite_calc_pr(bytes, source.workbook_part.view(), full_calculation, std::move(hints), limits)));
    }
    auto relationships = relationships_part_name(source.workbook_part);
    if (!relationships)
        return std::unexpected(part_name_write_error(source.workbook_part.view(), std::move(relationships.error())));
    // Its two results are used separately: the rewritten text is present only when the
    // relationships part changed, and the list of removed parts drives the content types step and
    // the plan's removals.
    CalcChainRemoval removal;
    {
        std::string bytes = BX_TRY(read_source_part(archive, *relationships));
        removal = BX_TRY(remove_calc_chain_relationship(bytes, *relationships, source.workbook_part, limits));
        if (removal.rewritten)
            plan.replacements.insert_or_assign(*relationships, std::move(*removal.rewritten));
    }
    // With no chain relationship removed, the content types part is neither read nor replaced.
    if (!removal.removed.empty()) {
        auto content_types = part_name_from_zip_entry("[Content_Types].xml");
        if (!content_types)
            return std::unexpected(part_name_write_error("[Content_Types].xml", std::move(content_types.error())));
        std::string bytes = BX_TRY(read_source_part(archive, *content_types));
        plan.replacements.insert_or_assign(
            *content_types, BX_TRY(remove_calc_chain_content_type(bytes, *content_types, removal.removed, limits)));
    }
    // This assigns the set rather than adding to it, so removals put in the plan earlier would be
    // lost. It also moves the list away, so it has to follow the content types step, which reads
    // it.
    plan.removals = BX_TRY(parts_in_source(archive, std::move(removal.removed)));
    return {};
}

} // namespace

std::expected<SavedPackage, XlsxWriteError> save_calculated_values_only(const SaveDocument& document,
                                                                       const SaveCalculation& calculation,
                                                                       const SaveOptions& options)
{
    const workbook::WorkbookModel& workbook = document.workbook;
    const SourcePackage& source = *document.source;
    const SaveLimits& limits = options.limits;
    // Two absent hashes count as a match, so the first test is needed to refuse a calculation that
    // names no source at all.
    if (!has_source_input(calculation) || !source_input_matches(calculation, source.source_digest))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::SourceIdentityMismatch,
                                                "calculation input hash does not match the document archive"));
    // Comparing two revisions is cheap, so it comes before the fingerprint test, which may have to
    // encode the whole workbook.
    if (calculation.identity.semantic_revision != workbook.semantic_revision)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::StaleSemanticRevision,
                                                "calculation semantic revision does not match the document revision"));
    if (!fingerprint_matches(calculation, workbook))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::StaleSemanticRevision,
                                                "calculation semantic fingerprint does not match the document workbook"));
    Materialization materialization =
        BX_TRY(materialize_calculated_cells(calculation, options.invalidate_unavailable, limits));

    WriteExpectations expectations;
    // No literal was edited in this kind of save, so the kept set is empty and ownership is
    // decided from the source workbook alone. LiteralOwners holds a reference to the set, which is
    // why it is a named local.
    const std::set<workbook::SheetCell> unedited;
    find_resized_spills(materialization, workbook, LiteralOwners{unedited, source.source_workbook.get()}, expectations);
    std::map<workbook::SheetId, MaterializationTargets> sheet_targets =
        detail::materialization_targets(materialization, expectations);
    // Counted while the materialised list is still filled; after the swap below, the list is empty
    // and only cleared members would be counted.
    const std::uint64_t declared_count = declared_target_count(materialization, expectations);
    BX_TRY(check_save_limit(limits, SaveLimit::max_edited_cells, declared_count));
    BX_TRY(check_save_limit(limits, SaveLimit::max_edited_sheets, sheet_targets.size()));
    // The targets hold every value now: the list goes before the parts are written.
    MaterializedCells().swap(materialization.cells);

    SourceArchive archive = source_archive_of(source);
    PackageRewritePlan plan;
    CopiedRowsByPart copied_rows;
    // Only sheets with at least one entry in the map are rewritten, one at a time, so a sheet's
    // source bytes are released before the next sheet is read.
    for (const auto& [sheet_id, targets] : sheet_targets) {
        auto part = source.worksheet_parts.find(sheet_id);
        if (part == source.worksheet_parts.end())
            return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidPackagePlan,
                                                    "source package part was not found"));
        detail::SourcePartBytes bytes = BX_TRY(detail::read_source_part_bytes(archive, part->second));
        // Holds plain pointers to the bytes and the targets, so both must stay alive and in place
        // until the sheet has been written.
        WorksheetRewrites rewrites;
        rewrites.source = &bytes;
        rewrites.results = &targets;
        detail::StreamedSheetOutput sheet_output;
        sheet_output.attach(rewrites);
        auto splice_plan = BX_TRY(put_worksheet_in_order(bytes, part->second.view(), rewrites, limits));
        std::string written = BX_TRY(
            rewrite_worksheet(bytes.view(), part->second.view(), rewrites, limits, PartStreaming::Fused, splice_plan));
        sheet_output.keep(copied_rows, part->second, bytes);
        // The size is taken here because the text is moved into the plan just below.
        if (const workbook::Sheet* sheet = workbook::sheet_by_id(workbook, sheet_id))
            BX_TRY(check_worksheet_part_bytes(sheet->name.display, part->second.view(), written.size(), limits));
        sheet_output.replace_in(plan, part->second, std::move(written));
    }

    // The source's calcMode, calcId, iterate and iteration attributes are kept:
    // only the two full-calculation flags follow the state of this save.
    bool full_calculation = !materialization.invalidated_cells.empty() || !workbook.diagnostics.empty();
    // The flag is true when even one cell was invalidated or the workbook carries a diagnostic.
    // The call adds replacements and removals to the plan, so it must come before the part names
    // are collected and the plan is validated.
    BX_TRY(rewrite_workbook_calculation(archive, source, full_calculation, std::nullopt, limits, plan));
    auto part_names = detail::part_texts(plan);
    // Copied because the plan is moved into validation next, while the comparison of the written
    // package still needs the removed names.
    const std::set<PartName> removed = plan.removals;

    PackageWritePlan write_plan = BX_TRY(validate_package_plan(archive, std::move(plan), limits));
    DeclaredTargets declared = declared_targets(sheet_targets);
    sheet_targets.clear();
    // Both checks capture locals by reference, among them the declared values, the removed parts
    // and the copied rows, so these must outlive the write call that is given the checks.
    const PackageChecks checks{
        [&](std::uint64_t length) -> std::expected<void, XlsxWriteError> {
            BX_TRY(check_save_limit(limits, SaveLimit::max_verification_read_bytes, length));
            return check_declared_output_length(source, length, limits.max_verification_read_bytes);
        },
        [&](const SharedArchiveBytes& written) {
            return compare_declared_contract(workbook, source, written, declared, removed,
                                             limits.max_verification_read_bytes, expectations, &copied_rows);
        },
        declared_contract_detail};
    std::string output = BX_TRY(write_checked_package(std::move(write_plan), archive, checks));

    // The swap emptied only the cell list; the invalidated cells and the materialised count are
    // still intact here and for the call below.
    auto diagnostics = BX_TRY(invalidated_result_diagnostics(source, materialization.invalidated_cells));
    SavedPackage saved =
        detail::rewritten_package(std::move(output), archive, calculation, calculation.identity.semantic_revision,
                                  document, source, materialization, std::move(part_names), options);
    saved.diagnostics = std::move(diagnostics);
    return saved;
}

} // namespace brindlex::xlsx
