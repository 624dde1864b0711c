// The session's record of one committed calculation: each cell whose result
// changed (listed, or read from the run's own result), the cells no
// longer calculated, the run's counts, its mode and the reason it ran so; its
// cancellable copy; and the diff of two materialised results under the
// session's delta limit.
#pragma once

#include "brindlex/calculation/recalculation/calculation_issue.h"
#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/calculation/recalculation/materialized.h"
#include "brindlex/calculation/session/session_error.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/common/kind_texts.h"
#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/copy_support.h"
#include "brindlex/workbook/record_fields.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

// Why a run was full or incremental, in their fixed order (the value is the
// row index): X(reason, its text).
#define BX_CALCULATION_REASONS(X)                                                                                     \
    X(InitialCalculation, "initial_calculation")                                                                      \
    X(FullRequested, "full_requested")                                                                                \
    X(IncrementalRequested, "incremental_requested")                                                                  \
    X(DirtySubset, "dirty_subset")                                                                                    \
    X(NoDirtyFormulas, "no_dirty_formulas")                                                                           \
    X(TopologyChanged, "topology_changed")                                                                            \
    X(OptionsChanged, "options_changed")                                                                              \
    X(DynamicTopology, "dynamic_topology")                                                                            \
    X(DirtySetCoversWorkbook, "dirty_set_covers_workbook")

enum class CalculationReason : std::uint8_t { BX_CALCULATION_REASONS(BX_KIND_ENUMERATOR) };

/// "initial_calculation" ... "dirty_set_covers_workbook".
[[nodiscard]] std::string_view calculation_reason_text(CalculationReason reason);

/// Whether the run evaluated every formula or only the dirty ones, in their
/// fixed order: X(mode, its text).
#define BX_DELTA_MODES(X)                                                                                             \
    X(Incremental, "incremental")                                                                                     \
    X(Full, "full")

enum class DeltaMode : std::uint8_t { BX_DELTA_MODES(BX_KIND_ENUMERATOR) };

/// "full" or "incremental".
[[nodiscard]] std::string_view delta_mode_text(DeltaMode mode);

/// A cell whose calculated result is new or differs from the installed one.
/// The anchor and range are set for array and spill cells only.
struct ChangedCell {
    CellCalculationResult result;
    workbook::SheetCell cell;
    CellOrigin origin = CellOrigin::DirectFormula;
    std::optional<workbook::SheetCell> anchor;
    std::optional<workbook::CellRange> range;
    friend bool operator==(const ChangedCell&, const ChangedCell&) = default;
};

struct CalculationResult;

struct CalculationDelta {
    std::vector<ChangedCell> changed_cells;
    std::vector<workbook::SheetCell> removed_materialized_cells;
    /// Set, with `changed_cells` left empty, while the changes are read from
    /// this result (the run's own) when asked for rather than kept as a
    /// record per cell beside it: the cells of `changed_keys`, or with
    /// `every_cell` every calculated cell of it (a run against nothing).
    std::shared_ptr<const CalculationResult> read_from;
    std::vector<ResultKey> changed_keys;
    bool every_cell = false;
    /// The calculated cells of `read_from` when `every_cell` is set.
    std::uint64_t every_cell_count = 0;
    std::uint64_t cursor = 0;
    std::uint64_t base_revision = 0;
    std::uint64_t result_revision = 0;
    std::uint64_t dirty_count = 0;
    std::uint64_t evaluated_count = 0;
    std::uint64_t parsed_formula_count = 0;
    DeltaMode mode = DeltaMode::Incremental;
    CalculationReason reason = CalculationReason::InitialCalculation;
    friend bool operator==(const CalculationDelta&, const CalculationDelta&) = default;
};

/// Each field of a delta and how its copy takes it: the lists element by
/// element, the rest whole (the result it is read from is shared).
#define BX_CALCULATION_DELTA_FIELDS(X)   \
    X(changed_cells, ByType)             \
    X(removed_materialized_cells, ByType) \
    X(read_from, ByType)                 \
    X(changed_keys, ByType)              \
    X(every_cell, ByType)                \
    X(every_cell_count, ByType)          \
    X(cursor, ByType)                    \
    X(base_revision, ByType)             \
    X(result_revision, ByType)           \
    X(dirty_count, ByType)               \
    X(evaluated_count, ByType)           \
    X(parsed_formula_count, ByType)      \
    X(mode, ByType)                      \
    X(reason, ByType)
BX_RECORD_FIELDS(CalculationDelta, BX_CALCULATION_DELTA_FIELDS);

/// Changed cells, removed cells, then changed keys, one poll before each; an
/// empty delta is copied without any poll. A delta read from its result
/// shares the result.
template <CancellationToken Token>
[[nodiscard]] std::optional<CalculationDelta> copy_calculation_delta_cancellable(const CalculationDelta& delta,
                                                                                 const Token& token);

/// The entries of `current` that are new or differ from `previous`, and the
/// keys `previous` has and `current` lacks, both in key order. Cancelled
/// (session.cancelled, polled per entry) or more changed plus removed cells
/// than `delta_cell_limit` (session.delta_limit_exceeded, "cells=N, limit=L").
template <CancellationToken Token>
[[nodiscard]] std::expected<MaterializedCellDiff, SessionError> collect_materialized_cells(
    const MaterializedCells* previous, const MaterializedCells& current, std::uint64_t delta_cell_limit,
    const Token& token);

template <CancellationToken Token>
std::optional<CalculationDelta> copy_calculation_delta_cancellable(const CalculationDelta& delta, const Token& token)
{
    return workbook::copy_part_cancellable(delta, token);
}

} // namespace brindlex::calculation
