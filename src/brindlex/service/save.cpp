#include "brindlex/service/save.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/xlsx/xlsx.h"

#include <memory>
#include <utility>

namespace brindlex::service {

namespace {

calculation::MaterializedCellKey materialized_key(const workbook::SheetCell& cell)
{
    return calculation::MaterializedCellKey{cell.sheet_id, cell.row, cell.column};
}

calculation::MaterializedCell materialized_cell(const calculation::CalculatedCellView& calculated)
{
    calculation::MaterializedCell cell;
    if (const auto* value = std::get_if<workbook::CellValue>(&calculated.result)) {
        cell.status = calculation::runtime_value_from_cell_value(*value);
    } else {
        const auto& issue = std::get<calculation::CalculationIssue>(calculated.result);
        cell.status = calculation::UnavailableValue{static_cast<std::uint8_t>(issue.kind), issue.detail};
    }
    cell.placement.origin = calculated.origin();
    if (calculated.origin() != calculation::CellOrigin::DirectFormula) {
        cell.placement.anchor = materialized_key(calculated.placed->anchor);
        cell.placement.rows = calculated.placed->range.height();
        cell.placement.columns = calculated.placed->range.width();
    }
    return cell;
}

std::shared_ptr<const calculation::MaterializedCells> materialized_cells(const calculation::CalculationResult& result)
{
    auto cells = std::make_shared<calculation::MaterializedCells>();
    for (calculation::CalculatedCellCursor cursor(result.formula_results, result.materialized_cells); !cursor.at_end();
         cursor.advance()) {
        const calculation::CalculatedCellView entry = cursor.cell();
        if (entry.origin() == calculation::CellOrigin::DirectFormula)
            ++cells->formula_cell_count;
        cells->cells.emplace_hint(cells->cells.end(), materialized_key(cursor.key()), materialized_cell(entry));
    }
    return cells;
}

/// The fields of the delta whose commit installed the result: the newest
/// entry of the log is always that one, since only a commit appends.
xlsx::CalculationReportFields report_fields(const WorkbookSession& session, std::uint64_t result_revision)
{
    xlsx::CalculationReportFields fields;
    fields.result_revision = result_revision;
    const auto& log = session.calculation.delta_log;
    if (log.empty() || log.back()->result_revision != result_revision)
        return fields;
    const workbook::CalculationDelta& delta = *log.back();
    fields.dirty_count = delta.dirty_count;
    fields.evaluated_count = delta.evaluated_count;
    fields.parsed_formula_count = delta.parsed_formula_count;
    fields.mode = delta.mode;
    fields.reason = delta.reason;
    return fields;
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
    // content it was calculated from: its fingerprint is taken here, once per
    // save, rather than by every calculation.
    calculation.identity = calculation::CalculationResultIdentity{
        result.revision, calculation::encode_semantic_content(session.document.model), result.input_hash};
    calculation.cells = materialized_cells(result);
    calculation.report = report_fields(session, result.revision);
    calculation.calculator = result.provider;
    return calculation;
}

std::expected<SerializedWorkbook, InteropError> serialize_workbook(const WorkbookSession& session,
                                                                 InvalidateUnavailable invalidate_unavailable,
                                                                 ReplaceExisting replace_existing)
{
    const calculation::CalculationResult* installed = session.current_calculation();
    if (!installed)
        return std::unexpected(interop_error(InteropCode::CalculationRequired));
    xlsx::SaveOptions options = save_options(invalidate_unavailable, replace_existing);
    const workbook::WorkbookDocument& document = session.document;
    xlsx::SaveDocument save_document{document.model, document.presentation.sheets,
                                     document.presentation.presentation_revision, document.source_package.get(),
                                     &document.changes};
    auto written = xlsx::write_workbook_package(save_document, save_calculation(session, *installed), options);
    if (!written)
        return std::unexpected(interop_error_from_write(std::move(written).error()));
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
