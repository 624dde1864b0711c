// Calculating a session's workbook in three steps: prepare under the session
// lock (options, request identifier and cancel flag, supersession, plan),
// execute with no lock held, commit under the lock again (identity, flag,
// revision, delta log). Also the reports, the summary and the change-log page.
#pragma once

#include "brindlex/calculation/runtime/options.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/query.h"
#include "brindlex/service/session.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::calculation {
struct CalculationDelta;
struct CalculationPlan;
struct CalculationResult;
struct CalculationRunResult;
} // namespace brindlex::calculation

namespace brindlex::service {

using calculation::CalculationMode;

/// Destroys the plan and the run result where their definitions are seen, so
/// a caller moves them between threads without the session's records.
struct CalculationStepDeleter {
    void operator()(calculation::CalculationPlan* plan) const noexcept;
    void operator()(calculation::CalculationRunResult* run) const noexcept;
};

/// The plan (which holds the request's flag) with the request identifier;
/// it owns what it refers to, so it moves to the running thread.
struct PreparedCalculation {
    std::uint64_t request_id = 0;
    std::unique_ptr<calculation::CalculationPlan, CalculationStepDeleter> plan; ///< never null
};

struct ExecutedCalculation {
    std::uint64_t request_id = 0;
    std::unique_ptr<calculation::CalculationRunResult, CalculationStepDeleter> run; ///< never null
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

/// commit_prepared_calculation answering with the installed calculation's
/// summary: the report, one record per changed cell, is not built.
[[nodiscard]] std::expected<CalculationSummary, InteropError> commit_prepared_calculation_summary(
    WorkbookSession& session, ExecutedCalculation executed);

/// After a failed run: drops the flag when it is still this request's.
void release_calculation_token(WorkbookSession& session, std::uint64_t request_id);

/// The installed calculation of the current revision, else
/// "interop.calculation.required".
[[nodiscard]] std::expected<CalculationSummary, InteropError> current_calculation_summary(const WorkbookSession& session);

/// The counts of an installed calculation; the caller checks its revision.
[[nodiscard]] CalculationSummary calculation_summary(const WorkbookSession& session,
                                                     const calculation::CalculationResult& state);

/// Sheet names are the session's current ones.
[[nodiscard]] CalculationReport calculation_report(const WorkbookSession& session,
                                                   const calculation::CalculationDelta& delta);

/// Limit 0 is the default page; cursor 0 is the start of the log.
[[nodiscard]] std::expected<DeltaPage, InteropError> query_changes_since(const WorkbookSession& session,
                                                                       std::uint64_t cursor, std::uint32_t limit);

} // namespace brindlex::service
