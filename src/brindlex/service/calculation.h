// Calculating a session's workbook in three steps: prepare under the session
// lock (options, request identifier and cancel flag, supersession, plan),
// execute with no lock held, commit under the lock again (identity, flag,
// revision, delta log). Also the reports, the summary and the change-log page.
#pragma once

#include "brindlex/calculation/runtime/options.h"
#include "brindlex/service/calculation_run.h"
#include "brindlex/service/query.h"
#include "brindlex/service/session.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::service {

enum class CalculationMode : std::uint8_t { Auto = 0, Incremental = 1, Full = 2 };

/// Why a run mode was chosen, in the order of their texts.
enum class CalculationReason : std::uint8_t {
    InitialCalculation = 0,
    FullRequested = 1,
    IncrementalRequested = 2,
    DirtySubset = 3,
    NoDirtyFormulas = 4,
    TopologyChanged = 5,
    OptionsChanged = 6,
    DynamicTopology = 7,
    DirtySetCoversWorkbook = 8,
};

[[nodiscard]] std::string_view calculation_reason_text(CalculationReason reason);

/// The delta's mode byte: a full run, or an incremental one.
enum class DeltaMode : std::uint8_t { Full = 0, Incremental = 1 };

struct CalculationPlan {
    DeltaMode mode = DeltaMode::Full;
    CalculationReason reason = CalculationReason::InitialCalculation;
    std::shared_ptr<const workbook::WorkbookModel> snapshot; ///< null for a run that evaluates nothing
    calculation::CalculationOptions options;
    SessionLimits limits;
    std::optional<calculation::CalculationState> installed; ///< compared against for the delta
    std::uint64_t base_revision = 0;
    std::uint64_t result_revision = 0;
    std::uint64_t planned_count = 0;
};

struct PreparedCalculation {
    std::uint64_t request_id = 0;
    SharedCancellationFlag flag;
    CalculationPlan plan;
};

struct ExecutedCalculation {
    std::uint64_t request_id = 0;
    SharedCancellationFlag flag;
    calculation::CalculationState state;
    calculation::CalculationOptions options;
    workbook::CalculationDelta delta; ///< without its cursor
    std::uint64_t result_revision = 0;
};

struct CalculationRequest {
    CalculationMode mode = CalculationMode::Auto;
    std::optional<double> today_serial;
    std::optional<double> now_serial;
    calculation::ArithmeticSemantics arithmetic_semantics = calculation::ArithmeticSemantics::ExcelNearZero;
    calculation::FinancialSolverSemantics financial_solver_semantics =
        calculation::FinancialSolverSemantics::ExcelIterationBudget;
};

struct ChangedCellRecord {
    CellReference cell;
    std::string_view origin;
    std::optional<CellReference> anchor;
    std::optional<std::string> range;
    CalculatedValue result;
};

struct CalculationReport {
    std::uint32_t schema_version = 1;
    std::uint64_t cursor = 0;
    std::uint64_t base_revision = 0;
    std::uint64_t result_revision = 0;
    std::string_view mode;
    std::string_view reason;
    std::uint64_t dirty_count = 0;
    std::uint64_t evaluated_count = 0;
    std::uint64_t parsed_formula_count = 0;
    std::vector<ChangedCellRecord> changed_cells;
    std::vector<CellReference> removed_materialized_cells;
};

struct CalculationSummary {
    std::uint32_t schema_version = 1;
    std::uint64_t semantic_revision = 0;
    std::uint64_t formula_count = 0;
    std::uint64_t value_count = 0;
    std::uint64_t unavailable_count = 0;
    std::uint64_t materialized_cell_count = 0;
};

struct DeltaPage {
    std::uint32_t schema_version = 1;
    std::uint64_t requested_cursor = 0;
    std::optional<std::uint64_t> next_cursor;
    std::vector<CalculationReport> deltas;
};

/// Checks the serials (validation.non_finite_number), takes a request
/// identifier (interop.calculation.request_id_exhausted at the largest
/// value), plans; only then supersedes an earlier request and installs the
/// new flag. A failure leaves the request fields untouched.
[[nodiscard]] std::expected<PreparedCalculation, InteropError> prepare_calculation(WorkbookSession& session,
                                                                                 const CalculationRequest& request);

/// Runs the plan; called with no lock held.
[[nodiscard]] std::expected<ExecutedCalculation, InteropError> execute_prepared_calculation(PreparedCalculation prepared);

/// Refuses a request that is no longer current ("session.cancelled",
/// "calculation request was cancelled or superseded"), drops the session's
/// flag, then installs the result and appends the delta.
[[nodiscard]] std::expected<CalculationReport, InteropError> commit_prepared_calculation(WorkbookSession& session,
                                                                                       ExecutedCalculation executed);

/// After a failed run: drops the flag when it is still this request's.
void release_calculation_token(WorkbookSession& session, std::uint64_t request_id);

/// The installed calculation of the current revision, else
/// "interop.calculation.required".
[[nodiscard]] std::expected<CalculationSummary, InteropError> current_calculation_summary(const WorkbookSession& session);

[[nodiscard]] CalculationReport calculation_report(const WorkbookSession& session,
                                                   const workbook::CalculationDelta& delta);

/// Limit 0 is the default page; cursor 0 is the start of the log.
[[nodiscard]] std::expected<DeltaPage, InteropError> query_changes_since(const WorkbookSession& session,
                                                                       std::uint64_t cursor, std::uint32_t limit);

} // namespace brindlex::service
