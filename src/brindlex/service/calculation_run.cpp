/*
 * Evaluates a whole workbook snapshot in one go and turns the finished analysis into one entry per
 * cell. A first pass gives each formula cell its value or the issue that prevented one. A second
 * pass goes over the array ranges, labels their anchors and fills in the other cells; it has to
 * come second because it looks up the anchors' entries and may replace others. The cancellation
 * flag is polled along the way, and a raised flag discards the partial result.
 */
#include "brindlex/service/calculation_run.h"

#include "brindlex/calculation/eval/orchestration.h"
#include "brindlex/calculation/eval/unsupported.h"
#include "brindlex/calculation/runtime/cell_conversion.h"

namespace brindlex::service {

namespace {

using calculation::CalculationIssueKind;
using calculation::FormulaKey;

workbook::CalculationIssue issue(CalculationIssueKind kind, std::optional<std::string> detail = std::nullopt)
{
    return workbook::CalculationIssue{static_cast<std::uint8_t>(kind), std::move(detail)};
}

/// The value or the issue of one formula cell of a finished analysis.
calculation::CalculatedEntry formula_result(const calculation::FormulaAnalysis& analysis, FormulaKey key)
{
    // The first test that matches decides, so their order ranks the issues: a cell listed both as
    // circular and as blocked reports the circular reference. A formula that never parsed leaves
    // here, since the later steps need its expression.
    auto parsed = analysis.parsed_formulas.find(key);
    if (parsed == analysis.parsed_formulas.end()) {
        if (analysis.parse_errors.contains(key))
            return issue(CalculationIssueKind::ParseError);
        return issue(CalculationIssueKind::MissingFormulaText);
    }
    if (analysis.name_cycle_cells.contains(key) || analysis.circular_cells.contains(key))
        return issue(CalculationIssueKind::CircularReference);
    if (analysis.name_depth_cells.contains(key))
        return issue(CalculationIssueKind::ResourceLimitExceeded, "max_formula_nesting_depth");
    // This limit belongs to the whole analysis, not to one cell: once exceeded, every formula that
    // gets this far reports it.
    if (analysis.dependency_edges_exceeded())
        return issue(CalculationIssueKind::ResourceLimitExceeded, "max_dependency_edges");
    if (analysis.blocked_cells.contains(key))
        return issue(CalculationIssueKind::BlockedByUpstream);
    auto unsupported = calculation::collect_unsupported_features(analysis, key, parsed->second.expression());
    // Only the first unsupported feature is reported, however many the formula has.
    if (!unsupported.empty()) {
        calculation::CalculationIssue& first = unsupported.front();
        return workbook::CalculationIssue{static_cast<std::uint8_t>(first.kind), std::move(first.detail)};
    }
    // A recorded outcome wins over the plain value table, which is consulted only when there is
    // none.
    if (auto outcome = analysis.formula_outcomes.find(key); outcome != analysis.formula_outcomes.end()) {
        if (const auto* value = std::get_if<workbook::CellValue>(&outcome->second))
            return *value;
        const auto& carried = std::get<calculation::CalculationIssue>(outcome->second);
        return workbook::CalculationIssue{static_cast<std::uint8_t>(carried.kind), carried.detail};
    }
    auto value = analysis.formula_values().find(key);
    if (value == analysis.formula_values().end())
        return issue(CalculationIssueKind::UnsupportedExpression);
    // Just two sorts of runtime error become issues. Any other error falls through and is
    // converted like an ordinary value.
    if (value->second.is_error()) {
        calculation::FormulaError error = value->second.as_error();
        if (error == calculation::FormulaError::Unsupported)
            return issue(CalculationIssueKind::UnsupportedExpression);
        if (calculation::is_resource_limit(error))
            return issue(CalculationIssueKind::ResourceLimitExceeded);
    }
    return calculation::cell_value_from_runtime_value(value->second);
}

} // namespace

// FIXME: a provisional whole-workbook runner over the full evaluation
// driver, until the calculation sessions provide theirs (screening for
// volatile inputs, every issue rule and incremental runs belong there).
std::expected<CalculationRun, InteropError> run_full_calculation(const workbook::WorkbookModel& snapshot,
                                                                 const calculation::CalculationOptions& options,
                                                                 const SharedCancellationFlag& flag)
{
    auto cancelled = [] {
        return std::unexpected(interop_error_from_session({calculation::SessionErrorKind::Cancelled, {}}));
    };
    if (flag.is_cancelled())
        return cancelled();
    auto analysis = calculation::evaluate_full(snapshot, options, flag);
    if (!analysis || flag.is_cancelled())
        return cancelled();
    CalculationRun run;
    run.evaluated_count = analysis->evaluated_formula_count;
    run.parsed_formula_count = analysis->parsed_formulas.size();
    // The analysis addresses a sheet by its position, the results by its id. A sheet with id 7 at
    // position 0 is looked up under 0 and stored under 7, so the two must not be mixed.
    for (std::uint64_t position = 0; position < snapshot.sheets.size(); ++position) {
        const workbook::Sheet& sheet = snapshot.sheets[position];
        bool stopped = false;
        sheet.formula_cells.for_each([&](std::uint32_t row, std::uint32_t column) {
            // Returning leaves only this one callback, so the remembered flag makes the remaining
            // calls return at once and tells the code after the walk to give up.
            if (stopped || flag.is_cancelled()) {
                stopped = true;
                return;
            }
            FormulaKey key{position, row, column};
            run.state.cells.emplace(calculation::ResultCell{sheet.id, row, column},
                                    calculation::direct_result(formula_result(*analysis, key)));
        });
        if (stopped)
            return cancelled();
    }
    // The cells an array formula or a spill fills beyond its own cell.
    auto add_members = [&](FormulaKey anchor, const calculation::SheetArea& area, calculation::ResultOrigin origin) {
        const workbook::Sheet& sheet = snapshot.sheets[anchor.sheet];
        calculation::ResultCell anchor_cell{sheet.id, anchor.row, anchor.column};
        workbook::CellRange range{{area.first_row, area.first_column}, {area.last_row, area.last_column}};
        // The anchor keeps the value or issue from the first pass and gains only its origin and
        // range.
        if (auto own = run.state.cells.find(anchor_cell); own != run.state.cells.end()) {
            own->second.origin = origin;
            own->second.anchor = anchor_cell;
            own->second.range = range;
        }
        for (std::uint32_t row = area.first_row; row <= area.last_row; ++row) {
            for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
                // For an area of rows 1 to 2 and columns 1 to 2 anchored at (1, 1), the members
                // are (1, 2), (2, 1) and (2, 2). Cells without a computed value get no entry.
                if (row == anchor.row && column == anchor.column)
                    continue;
                auto value = analysis->formula_values().find(FormulaKey{anchor.sheet, row, column});
                if (value == analysis->formula_values().end())
                    continue;
                calculation::StateCell member{calculation::cell_value_from_runtime_value(value->second), origin,
                                              anchor_cell, range, false};
                run.state.cells.insert_or_assign(calculation::ResultCell{sheet.id, row, column}, std::move(member));
            }
        }
    };
    for (const calculation::ArrayRange& array : analysis->array_ranges) {
        if (flag.is_cancelled())
            return cancelled();
        const workbook::Sheet& sheet = snapshot.sheets[array.anchor.sheet];
        auto cell = sheet.cells.find(array.anchor.row, array.anchor.column);
        // Legacy needs all three conditions. A missing anchor cell, another formula kind or a
        // range placed by the pass counts as a dynamic spill.
        bool legacy = cell && cell->is_formula()
            && std::holds_alternative<workbook::ArrayFormula>(cell->formula().kind) && !array.placed_by_pass;
        add_members(array.anchor, array.area,
                    legacy ? calculation::ResultOrigin::LegacyArray : calculation::ResultOrigin::DynamicSpill);
    }
    return run;
}

} // namespace brindlex::service
