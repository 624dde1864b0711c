// The words of a delta's mode and reason, and the diff of two materialised results.
#include "brindlex/calculation/session/calculation_delta.h"

#include "brindlex/common/cancellation_countdown.h"

#include <string>

namespace brindlex::calculation {

// Besides the kind names, this compares an earlier set of calculated cells with the current one
// and lists what to update and what to drop. The template moves through both maps side by side and
// polls the token at each cell. Cancellation or too many differences returns an error in place of
// a partial diff.
BX_DEFINE_KIND_NAME(CalculationReason, BX_CALCULATION_REASONS, calculation_reason_text, "initial_calculation")
BX_DEFINE_KIND_NAME(DeltaMode, BX_DELTA_MODES, delta_mode_text, "incremental")

template <CancellationToken Token>
std::expected<MaterializedCellDiff, SessionError> collect_materialized_cells(const MaterializedCells* previous,
    const MaterializedCells& current, std::uint64_t delta_cell_limit, const Token& token)
{
    const SessionError cancelled{SessionErrorKind::Cancelled, std::nullopt};
    MaterializedCellDiff delta;
    // Both maps are ordered by key: one merge walk finds changes and removals.
    auto old_entry = previous != nullptr ? previous->cells.begin() : current.cells.end();
    // Without a previous result both iterators are the end of the current map, so nothing is
    // removed and every current cell is listed as changed.
    auto old_end = previous != nullptr ? previous->cells.end() : current.cells.end();
    for (const auto& [key, cell] : current.cells) {
        if (token.is_cancelled())
            return std::unexpected(cancelled);
        // Keys ascend, so an old key below the current one cannot turn up later and must be gone.
        // For old keys 1, 2, 4 and new keys 2, 3: 1 is removed, 2 is compared, 3 is added, and 4
        // is left for the loop after this one.
        while (old_entry != old_end && old_entry->first < key) {
            if (token.is_cancelled())
                return std::unexpected(cancelled);
            delta.removed_materialized_cells.push_back(old_entry->first);
            ++old_entry;
        }
        if (old_entry != old_end && old_entry->first == key) {
            if (!(old_entry->second == cell))
                delta.changed_cells.emplace_back(key, cell);
            ++old_entry;
        } else {
            delta.changed_cells.emplace_back(key, cell);
        }
    }
    for (; old_entry != old_end; ++old_entry) {
        if (token.is_cancelled())
            return std::unexpected(cancelled);
        delta.removed_materialized_cells.push_back(old_entry->first);
    }
    std::uint64_t total = delta.changed_cells.size() + delta.removed_materialized_cells.size();
    // The limit covers changes and removals together and is tested once the full diff exists, so
    // the message can give the exact total; a total equal to the limit passes.
    if (total > delta_cell_limit)
        return std::unexpected(SessionError{SessionErrorKind::DeltaLimitExceeded,
            "cells=" + std::to_string(total) + ", limit=" + std::to_string(delta_cell_limit)});
    return delta;
}

// The template body is in this source file, so a token type used from another one needs its own
// instantiation here to link.
template std::expected<MaterializedCellDiff, SessionError> collect_materialized_cells(const MaterializedCells*,
    const MaterializedCells&, std::uint64_t, const NeverCancelled&);
template std::expected<MaterializedCellDiff, SessionError> collect_materialized_cells(const MaterializedCells*,
    const MaterializedCells&, std::uint64_t, const SharedCancellationFlag&);
template std::expected<MaterializedCellDiff, SessionError> collect_materialized_cells(const MaterializedCells*,
    const MaterializedCells&, std::uint64_t, const CountdownCancellation&);

} // namespace brindlex::calculation
