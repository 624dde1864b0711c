// Saving a session: the installed calculation lent to the package writer, the
// writer's result made into the save report, and refusals that name the cell
// or the call a caller needs.
#include "brindlex/service/save.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/common/common.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/service/detail/record_builders.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/workbook/name.h"
#include "brindlex/xlsx/write/materialization.h"
#include "brindlex/xlsx/write/save_dispatch.h"
#include "brindlex/xlsx/write/save_document.h"
#include "brindlex/xlsx/xlsx.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace brindlex::service {

namespace {

/// An issue's detail is the engine's own sentence, whose quoted formula is
/// already cut, so a refusal keeps more of it than of a caller's text.
constexpr std::size_t max_unavailable_detail_bytes = 256;

/// The fields of the delta whose commit installed the result: the newest
/// entry of the log is always that one, since only a commit appends.
xlsx::CalculationReportFields report_fields(const WorkbookSession& session, std::uint64_t result_revision)
{
    xlsx::CalculationReportFields fields;
    fields.result_revision = result_revision;
    const auto& log = session.calculation.delta_log;
    if (log.empty() || log.back()->result_revision != result_revision)
        return fields;
    const calculation::CalculationDelta& delta = *log.back();
    fields.dirty_count = delta.dirty_count;
    fields.evaluated_count = delta.evaluated_count;
    fields.parsed_formula_count = delta.parsed_formula_count;
    fields.mode = delta.mode;
    fields.reason = delta.reason;
    return fields;
}

/// A sheet name as a reference prefix: quoted, apostrophes doubled, unless
/// it is letters, digits and underscores alone.
void append_sheet_prefix(std::string& out, std::string_view name)
{
    bool bare = !name.empty() && std::ranges::all_of(name, [](char character) {
        const auto byte = static_cast<unsigned char>(character);
        return is_ascii_letter(byte) || is_ascii_digit(byte) || character == '_';
    });
    std::string quoted;
    if (!bare) {
        quoted += '\'';
        workbook::append_doubled_apostrophes(quoted, name);
        quoted += '\'';
        name = quoted;
    }
    append_detail_text(out, name);
    out += '!';
}

/// Why a cell has no value, in words a caller can act on: the issue code,
/// its message and detail (for a clock read, the argument that was missing).
void append_unavailable_reason(std::string& out, const calculation::CalculationIssue& unavailable)
{
    const calculation::CalculationIssueKind kind = unavailable.kind;
    out += calculation::calculation_issue_code(kind);
    out += " (";
    out += calculation::calculation_issue_message(kind);
    if (unavailable.detail) {
        out += ": ";
        append_detail_text(out, *unavailable.detail, max_unavailable_detail_bytes);
    }
    out += ')';
}

/// The refusal of a save that needs every value: the first cell without one
/// (the writer's order), why, how many formula cells have none (the members
/// of an array formula are not counted apart from it), and how to save anyway.
std::string incomplete_calculation_detail(const WorkbookSession& session, const calculation::CalculationResult& result)
{
    std::optional<workbook::SheetCell> first;
    calculation::CalculationIssue reason;
    std::uint64_t missing = 0;
    for (calculation::CalculatedCellCursor cursor(result.formula_results, result.materialized_cells); !cursor.at_end();
         cursor.advance()) {
        if (!cursor.holds_issue())
            continue;
        const calculation::CalculatedCellView cell = cursor.cell();
        const auto* issue = std::get_if<calculation::CalculationIssue>(&cell.result);
        if (!first) {
            first = cursor.key();
            reason = *issue;
        }
        if (result.formula_results.contains(cursor.key()))
            ++missing;
    }
    if (!first)
        return std::string(xlsx::incomplete_calculation_detail);
    CellReference cell = cell_reference(session.document.model, *first);
    std::string detail;
    append_sheet_prefix(detail, cell.sheet_name);
    detail += cell.address;
    detail += " has no current value: ";
    append_unavailable_reason(detail, reason);
    detail += "; " + std::to_string(missing) + (missing == 1 ? " formula cell has" : " formula cells have") + " none";
    detail += "; invalidate_unavailable=True saves without their values";
    return detail;
}

/// "interop.calculation.required" saying whether the workbook was never
/// calculated or changed since, and which call makes the calculation.
InteropError calculation_required_error(const WorkbookSession& session)
{
    const auto& installed = session.calculation.installed;
    std::string detail = installed ? "the workbook changed since its calculation (revision "
                                         + std::to_string(installed->revision) + ", now "
                                         + std::to_string(session.semantic_revision()) + ")"
                                   : std::string("the workbook has not been calculated");
    detail += "; call calculate() or recalculate() before saving";
    return interop_error(InteropCode::CalculationRequired, std::move(detail));
}

} // namespace

xlsx::SaveOptions save_options(InvalidateUnavailable invalidate_unavailable, ReplaceExisting replace_existing)
{
    xlsx::SaveOptions options;
    options.replace_existing = replace_existing;
    options.invalidate_unavailable = invalidate_unavailable;
    return options;
}

xlsx::SaveCalculation save_calculation(const WorkbookSession& session, const calculation::CalculationResult& result)
{
    xlsx::SaveCalculation calculation;
    // The result belongs to the document's revision, so the document has the
    // content it was calculated from and stands for its fingerprint: the
    // writers are given that same model, and digesting it would only compare
    // it with itself. A writer given another model digests both.
    calculation.identity = calculation::CalculationResultIdentity{result.revision, {}, std::nullopt};
    // Likewise the source's digest: the result holds the document's own
    // copy, which the writers compare untaken; nothing else reads it.
    calculation.source_input_hash = result.input_hash;
    // The writers read the installed cells where they are; a result that is
    // not the installed one is lent for the save alone.
    const auto& installed = session.calculation.installed;
    calculation.result = installed.get() == &result
                             ? installed
                             : std::shared_ptr<const calculation::CalculationResult>(
                                   std::shared_ptr<const calculation::CalculationResult>(), &result);
    calculation.report = report_fields(session, result.revision);
    calculation.calculator = result.provider;
    calculation.fingerprinted = &session.document.model;
    return calculation;
}

std::expected<SerializedWorkbook, InteropError> serialize_workbook(const WorkbookSession& session,
                                                                 InvalidateUnavailable invalidate_unavailable,
                                                                 ReplaceExisting replace_existing)
{
    const calculation::CalculationResult* installed = session.current_calculation();
    if (!installed)
        return std::unexpected(calculation_required_error(session));
    xlsx::SaveOptions options = save_options(invalidate_unavailable, replace_existing);
    const workbook::WorkbookDocument& document = session.document;
    xlsx::SaveDocument save_document{document.model, document.presentation.sheets,
                                     document.presentation.presentation_revision, document.source_package.get(),
                                     &document.changes};
    xlsx::SaveCalculation saved_calculation = save_calculation(session, *installed);
    auto written = xlsx::write_workbook_package(save_document, saved_calculation, options);
    if (!written) {
        xlsx::XlsxWriteError error = std::move(written).error();
        // The writer knows sheets by id and issues by number; the detail a
        // caller reads names them.
        if (error.kind == xlsx::XlsxWriteErrorKind::IncompleteCalculation)
            error.detail = incomplete_calculation_detail(session, *installed);
        return std::unexpected(interop_error_from_write(std::move(error)));
    }
    SaveReport report = save_report(session, *written);
    return SerializedWorkbook{std::move(*written), std::move(report), options};
}

std::expected<SerializedBytes, InteropError> serialize_to_bytes(const WorkbookSession& session,
                                                               InvalidateUnavailable invalidate_unavailable,
                                                               ReplaceExisting replace_existing)
{
    auto serialized = serialize_workbook(session, invalidate_unavailable, replace_existing);
    if (!serialized)
        return std::unexpected(std::move(serialized).error());
    return SerializedBytes{std::move(serialized->package.bytes), std::move(serialized->report)};
}

SaveReport save_report(const WorkbookSession& session, const xlsx::SavedPackage& package)
{
    SaveReport report;
    report.complete = package.complete;
    report.policy = xlsx::cache_policy_text(package.cache_policy);
    report.materialized_count = package.materialized_count;
    report.invalidated_cells.reserve(package.invalidated_cells.size());
    for (const workbook::SheetCell& cell : package.invalidated_cells)
        report.invalidated_cells.push_back(cell_reference(session.document.model, cell));
    report.changed_parts = package.changed_parts;
    report.removed_parts = package.removed_parts;
    report.diagnostic_count = package.diagnostics.size();
    return report;
}

std::expected<SaveReport, InteropError> save_to_path(SerializedWorkbook serialized, const std::string& path)
{
    std::string bytes = std::move(serialized.package.bytes);
    auto placed = xlsx::save_bytes_to_path(bytes, serialized.package.package_kind, path,
                                           serialized.options.replace_existing);
    // The package can be large; it goes before the report is handed back.
    std::string().swap(bytes);
    if (!placed)
        return std::unexpected(interop_error_from_write(std::move(placed).error()));
    return std::move(serialized.report);
}

} // namespace brindlex::service
