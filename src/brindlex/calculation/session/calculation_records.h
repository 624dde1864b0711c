// The records a calculation session exchanges with its callers: the mode and
// limits of a session, the outcome of one calculation with its resized-spill
// cache, the session's calculation fields, and what one run reads and hands
// to the commit. Records alone: the kept analysis, the array ranges and the
// snapshot are held through shared pointers to types declared here only.
#pragma once

#include "brindlex/calculation/formula/rewrite_limits.h"
#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/calculation/recalculation/result_key_set.h"
#include "brindlex/calculation/runtime/options.h"
#include "brindlex/calculation/session/calculation_delta.h"
#include "brindlex/calculation/session/session_limits.h"
#include "brindlex/common/cancellation.h"
#include "brindlex/workbook/cell_location.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/source_digest.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace brindlex::workbook {
struct WorkbookModel;
}

namespace brindlex::calculation {

struct IncrementalState;
struct KeptArrayRanges;

/// A dynamic-array anchor whose calculated extent is not the range its
/// formula records: the anchor, the recorded range and the placed extent.
struct ResizedSpill {
    ResultKey anchor;
    workbook::CellRange recorded;
    workbook::CellRange extent;
};

/// The resized spills of each sheet of one calculation, found on the first
/// ask for that sheet and kept: finding them walks the sheet's formula cells,
/// which a page read must not do once per page. A copy starts empty, since
/// the copied result may then change.
class ResizedSpillCache {
public:
    ResizedSpillCache() = default;
    ResizedSpillCache(const ResizedSpillCache&) {}
    ResizedSpillCache& operator=(const ResizedSpillCache&) { return *this; }

    /// The kept list of the sheet, or the one `find` gives, then kept.
    [[nodiscard]] const std::vector<ResizedSpill>& of_sheet(std::uint32_t sheet_id,
        const std::function<std::vector<ResizedSpill>()>& find) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sheets.find(sheet_id);
        if (found == m_sheets.end())
            found = m_sheets.emplace(sheet_id, find()).first;
        return found->second;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::map<std::uint32_t, std::vector<ResizedSpill>> m_sheets;
};

/// The outcome of one calculation; the session keeps the committed one. Its
/// semantic fingerprint is not kept: a save takes it from the document at the
/// result's revision, which has the content the run calculated.
struct CalculationResult {
    CalculationOptions options;
    workbook::Provider provider;
    workbook::SourceDigest input_hash; // the workbook's, computed when first read
    CellResults formula_results;
    CalculatedCells materialized_cells;
    CalculatedDecimals decimals;
    /// What the readers of its issue cells read of them, for the next run.
    IssueReadValues issue_reads;
    std::uint64_t revision = 0;
    /// Read only at `revision`, when the sheets are the ones calculated.
    ResizedSpillCache resized_spills;
};

/// The calculation fields of a workbook session. Only planning reads them
/// and only the commit and the edit hooks write them.
struct CalculationSessionState {
    /// Shared with the plans that compare against it, never copied per run.
    std::shared_ptr<const CalculationResult> installed;
    std::optional<CalculationOptions> last_options;
    /// The analysis kept from the last committed calculation; immutable, shared
    /// with the plans that reuse it.
    std::shared_ptr<const IncrementalState> incremental;
    /// The snapshot that state was built on: a run after a formula edit
    /// compares the cells with it to keep the parses of the unchanged ones.
    /// Not held: while it is the last committed run's snapshot (below) it is
    /// alive anyway; once a later run's replaces it, keeping it would hold
    /// every cell block edited since twice, so the parses are made again.
    std::weak_ptr<const workbook::WorkbookModel> incremental_source;
    /// The snapshot of the last committed run with its array ranges and
    /// column extents: the next incremental one derives its own from the
    /// cells that differ instead of walking every cell. Null until then.
    std::shared_ptr<const KeptArrayRanges> array_ranges;
    /// Formula cells made dirty by installed edits since the last commit.
    ResultKeySet pending_dirty;
    bool inputs_changed = false;
    bool topology_changed = true;
    SessionLimits limits;
    /// Each delta is shared with the caller its commit answered and the pages
    /// that list it, never copied: one can hold a change for every formula.
    std::deque<std::shared_ptr<const CalculationDelta>> delta_log;
    std::uint64_t next_delta_cursor = 1;
};

/// Why a run's flag was set. An edit installed while the run is under way
/// makes its result stale; it then sets the flag so the run ends at once,
/// with the "session.stale_result" its commit would give. A cancel, or a
/// later request superseding this one, marks `cancelled` before it sets the
/// flag, and cancellation then wins as it does at the commit.
struct CalculationInterruption {
    std::atomic<std::uint64_t> stale_revision{0}; ///< the revision the edit made; 0 for none
    std::atomic<bool> cancelled{false};
};

/// Everything one run reads, owned or shared read-only, so the run takes no lock.
struct CalculationPlan {
    /// The copy of the model the run reads (its WorkbookSnapshot).
    std::shared_ptr<const workbook::WorkbookModel> snapshot;
    CalculationOptions options;
    std::shared_ptr<const CalculationResult> installed;
    std::shared_ptr<const IncrementalState> incremental;
    std::shared_ptr<const workbook::WorkbookModel> incremental_source;
    std::shared_ptr<const KeptArrayRanges> array_ranges;
    SharedCancellationFlag flag;
    /// Shared with the session while the run is the current request; may be null.
    std::shared_ptr<CalculationInterruption> interruption;
    std::uint64_t workbook_revision = 0;
    std::uint64_t base_revision = 0;
    /// The dirty cells of an incremental plan; a full plan keeps only the count.
    ResultKeySet planned;
    std::uint64_t planned_count = 0;
    SessionLimits limits;
    /// The literal cells edits wrote since the open; they block spills. Null for none.
    std::shared_ptr<const ResultKeySet> written_literals;
    /// The workbook as the opened package held it; null for a created one.
    std::shared_ptr<const workbook::WorkbookModel> source_workbook;
    bool full_evaluation = true;
    bool rebuild = true;
    CalculationReason reason = CalculationReason::InitialCalculation;
};

/// What a run hands to the commit.
struct CalculationRunResult {
    CalculationOptions options;
    std::shared_ptr<const CalculationResult> result;
    /// The state the next calculation reuses: new after a rebuild, else the plan's.
    std::shared_ptr<const IncrementalState> incremental;
    /// The snapshot that state was built on.
    std::shared_ptr<const workbook::WorkbookModel> incremental_source;
    /// The run's snapshot and its ranges.
    std::shared_ptr<const KeptArrayRanges> array_ranges;
    CalculationDelta delta; ///< cursor 0 until committed
    SharedCancellationFlag flag;
    std::shared_ptr<CalculationInterruption> interruption;
    std::uint64_t result_revision = 0;
};

struct DeltaPage {
    std::uint64_t requested_cursor = 0;
    std::optional<std::uint64_t> next_cursor;
    /// Shared with the ring.
    std::vector<std::shared_ptr<const CalculationDelta>> deltas;
};

} // namespace brindlex::calculation
