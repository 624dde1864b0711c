// The source-preserving save of a document opened from a package: the source
// archive is rewritten, untouched entries copied raw, and only the parts the
// calculation or the edits change are patched in one streaming pass each.
#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/xlsx/write/package_rewrite.h"
#include "brindlex/xlsx/write/part_rewrite.h"
#include "brindlex/xlsx/write/save_dispatch.h"

#include <map>

namespace brindlex::xlsx {
namespace {

constexpr std::string_view invalidated_result_code = "xlsx.write.invalidated_result";
constexpr std::string_view invalidated_result_message =
    "an unavailable formula cache was removed and host recalculation was requested";

bool has_edits(const SaveDocument& document)
{
    return document.changes != nullptr && *document.changes != workbook::DraftChanges{};
}

std::expected<std::vector<workbook::Diagnostic>, XlsxWriteError>
invalidated_result_diagnostics(const SourcePackage& source, const std::vector<workbook::SheetCell>& invalidated)
{
    std::vector<workbook::Diagnostic> diagnostics;
    diagnostics.reserve(invalidated.size());
    auto code = workbook::new_diagnostic_code(invalidated_result_code);
    for (const workbook::SheetCell& cell : invalidated) {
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

} // namespace

std::expected<SavedPackage, XlsxWriteError> save_calculated_values_only(const SaveDocument& document,
                                                                       const SaveCalculation& calculation,
                                                                       const SaveOptions& options)
{
    const workbook::WorkbookModel& workbook = document.workbook;
    const SourcePackage& source = *document.source;
    const SaveLimits& limits = options.limits;
    if (!calculation.identity.source_input_hash || *calculation.identity.source_input_hash != source.source_digest)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::SourceIdentityMismatch,
                                                "calculation input hash does not match the document archive"));
    if (calculation.identity.semantic_revision != workbook.semantic_revision)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::StaleSemanticRevision,
                                                "calculation semantic revision does not match the document revision"));
    if (calculation::encode_semantic_content(workbook) != calculation.identity.fingerprint)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::StaleSemanticRevision,
                                                "calculation semantic fingerprint does not match the document workbook"));
    Materialization materialization =
        BX_TRY(materialize_calculated_cells(calculation, options.invalidate_unavailable, limits));

    std::map<workbook::SheetId, MaterializationTargets> sheet_targets;
    DeclaredTargets declared;
    for (const auto& [key, cell] : materialization.cells) {
        bool holds_formula = cell.origin == MaterializedOrigin::DirectFormula || cell.anchor == key;
        sheet_targets[key.sheet_id].push_back(MaterializationTarget{key.row, key.column, cell.value, holds_formula});
        declared.emplace(key, cell.value);
    }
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
        std::string bytes = BX_TRY(read_source_part(archive, part->second));
        plan.replacements.insert_or_assign(
            part->second, BX_TRY(materialize_worksheet_formulas(bytes, part->second.view(), targets, limits)));
    }

    // The source's calcMode, calcId, iterate and iteration attributes are kept:
    // only the two full-calculation flags follow the state of this save.
    bool full_calculation = !materialization.invalidated_cells.empty() || !workbook.diagnostics.empty();
    {
        std::string bytes = BX_TRY(read_source_part(archive, source.workbook_part));
        plan.replacements.insert_or_assign(source.workbook_part,
                                           BX_TRY(rewrite_calc_pr(bytes, source.workbook_part.view(), full_calculation,
                                                                  std::nullopt, limits)));
    }
    auto relationships = relationships_part_name(source.workbook_part);
    if (!relationships)
        return std::unexpected(part_name_write_error(source.workbook_part.view(), std::move(relationships.error())));
    CalcChainRemoval removal;
    {
        std::string bytes = BX_TRY(read_source_part(archive, *relationships));
        removal = BX_TRY(remove_calc_chain_relationship(bytes, *relationships, source.workbook_part, limits));
        if (removal.rewritten)
            plan.replacements.insert_or_assign(*relationships, std::move(*removal.rewritten));
    }
    if (!removal.removed.empty()) {
        auto content_types = part_name_from_zip_entry("[Content_Types].xml");
        if (!content_types)
            return std::unexpected(part_name_write_error("[Content_Types].xml", std::move(content_types.error())));
        std::string bytes = BX_TRY(read_source_part(archive, *content_types));
        plan.replacements.insert_or_assign(
            *content_types, BX_TRY(remove_calc_chain_content_type(bytes, *content_types, removal.removed, limits)));
    }
    std::vector<std::string> changed_parts;
    for (const auto& [name, bytes] : plan.replacements)
        changed_parts.push_back(name.text());
    std::vector<std::string> removed_parts;
    for (const PartName& name : removal.removed)
        removed_parts.push_back(name.text());
    plan.removals = removal.removed;

    PackageWritePlan write_plan = BX_TRY(validate_package_plan(archive, std::move(plan), limits));
    std::string output = BX_TRY(write_rewritten_package(std::move(write_plan), archive));
    if (output.size() > limits.max_verification_read_bytes)
        return std::unexpected(limit_exceeded_write_error("max_verification_read_bytes", std::uint64_t{output.size()},
                                                          limits.max_verification_read_bytes));
    BX_TRY(verify_declared_contract(workbook, source, output, declared, removal.removed,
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
    saved.complete = materialization.invalidated_cells.empty();
    saved.cache_policy = options.invalidate_unavailable;
    return saved;
}

std::expected<SavedPackage, XlsxWriteError> save_document_backed(const SaveDocument& document,
                                                                 const SaveCalculation& calculation,
                                                                 const SaveOptions& options)
{
    if (!has_edits(document))
        return save_calculated_values_only(document, calculation, options);
    // FIXME: patching the parts that edits change (cell edits, workbook part,
    // relationships and content types, tables, styles, panes) is not built yet;
    // until it is, an edited opened workbook cannot be saved rather than losing content.
    return std::unexpected(make_write_error(XlsxWriteErrorKind::UnsupportedPreservation,
                                            "source-preserving saves of edited workbooks are not available yet"));
}

} // namespace brindlex::xlsx
