// The read-only state of one calculation run and the frame of the position
// being evaluated: name scope, visible bindings, counters and cancellation.
#pragma once

#include "brindlex/calculation/eval/cell_records.h"
#include "brindlex/calculation/eval/snapshot_view.h"
#include "brindlex/calculation/eval/syntax_tree.h"
#include "brindlex/calculation/eval/value_records.h"
#include "brindlex/calculation/runtime/counters.h"
#include "brindlex/calculation/runtime/evaluated_value.h"
#include "brindlex/calculation/runtime/extents.h"
#include "brindlex/calculation/runtime/options.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brindlex::calculation {

/// What the criteria walks remember (criteria/column_index.h).
class CriteriaColumnCache;
/// Literal columns indexed for the criteria walks and the lookup scans (criteria/column_index.h).
class ColumnIndexCache;
/// Stored columns copied out for cell reads that come back to them (eval/cell_values.cpp).
class StoredColumnCache;
/// What the threads of a pooled pass remember for each other (eval/shared_column_memos.h).
class SharedColumnMemos;

/// Filled lazily while formulas evaluate: the criteria walks, the lookups and
/// the cell reads. What they cache (literal columns) cannot change during the
/// run, so each thread of a pass fills its own and any answers alike.
struct ColumnCaches {
    std::shared_ptr<CriteriaColumnCache> criteria;
    std::shared_ptr<ColumnIndexCache> indexes;
    std::shared_ptr<StoredColumnCache> stored;
    /// Set while a pooled pass runs, the same for each of its threads.
    std::shared_ptr<SharedColumnMemos> shared;
};

/// A copy of the stored columns for another thread to start from.
[[nodiscard]] std::shared_ptr<StoredColumnCache> copy_stored_columns(const StoredColumnCache& cache);

struct EvaluationContext;
/// The calling thread's caches: its own on a pass worker, the context's otherwise.
[[nodiscard]] ColumnCaches& column_caches(const EvaluationContext& context);

/// Makes `caches` the calling thread's for its lifetime (a pass worker's).
class ThreadColumnCaches {
public:
    explicit ThreadColumnCaches(ColumnCaches& caches);
    ~ThreadColumnCaches();
    ThreadColumnCaches(const ThreadColumnCaches&) = delete;
    ThreadColumnCaches& operator=(const ThreadColumnCaches&) = delete;

private:
    ColumnCaches* m_previous;
};

/// What a read of a formula on a cycle of the dependency map, or behind one,
/// finds while those formulas are evaluated as they are read.
enum class OnDemandRead : std::uint8_t { Outside, Value, Circular, Blocked };

/// Set on the context only while the pass evaluates those formulas, on one
/// thread: a read of one not yet evaluated evaluates it first.
class OnDemandReads {
public:
    /// Outside for a cell it does not hold; Value once the cell has its value.
    [[nodiscard]] virtual OnDemandRead read(CellKey key) const = 0;
    /// The formula being evaluated read a cell that has no value: a circular
    /// one, or one blocked behind a cycle.
    virtual void read_unvalued() const = 0;

protected:
    ~OnDemandReads() = default;
};

/// Each spilling anchor's placed area: looked up by anchor only.
using SpillRangeMap = std::unordered_map<CellKey, ReferenceArea, CellKeyHash>;

/// Built by the formula pass once per run; only read while formulas evaluate.
/// Cell maps are hashed and the results kept by formula id: lookups are by
/// key equality only.
struct EvaluationContext {
    CalculationOptions options;
    /// Per defined-name position: the parsed formula, or none when it failed to parse.
    std::vector<std::shared_ptr<const Expression>> defined_name_formulas;
    std::vector<SpillRegion> spill_regions;
    ColumnExtents column_extents;
    const WorkbookSnapshot* snapshot = nullptr;
    /// Every formula gets a value; only numeric results carry a decimal.
    ValueRecords calculated_values;
    DecimalRecords exact_values;
    /// Anchor -> the area its spill was placed on: the run's one record of
    /// placed spills (the recalculation reads it as its own).
    SpillRangeMap spill_ranges;
    /// The cells of `spill_ranges` on each sheet, summed, so that a placement
    /// bounds its sheet's cells without walking every spill.
    std::vector<std::uint64_t> spill_cells_by_sheet;
    /// Their sum over the workbook.
    std::uint64_t spill_cells = 0;
    std::unordered_set<CellKey, CellKeyHash> circular_cells;
    std::unordered_set<CellKey, CellKeyHash> blocked_cells;
    std::unordered_set<CellKey, CellKeyHash> unsupported_cells;
    /// Literal cells of a recorded spill range that hold what the file cached
    /// of the spill, not what an edit wrote, with the anchor of that spill; read
    /// blank unless this run's spill writes them, unavailable while their anchor
    /// has no value; one mapped to itself is left to whichever spill places.
    std::unordered_map<CellKey, CellKey, CellKeyHash> cached_members;
    /// The columns holding them, (sheet << 32) | column: the others keep their typed blocks.
    std::unordered_set<std::uint64_t> cached_member_columns;
    /// Formula cells whose formula calls SUBTOTAL: a SUBTOTAL leaves them out
    /// of its references, so that subtotals inside a range are not counted twice.
    std::unordered_set<CellKey, CellKeyHash> subtotal_cells;
    bool dependency_edges_exceeded = false;
    const OnDemandReads* on_demand = nullptr;
    /// The caches of the thread that evaluates alone or first; read them
    /// through column_caches().
    mutable ColumnCaches column_caches;

    [[nodiscard]] const CalculationLimits& limits() const { return options.limits; }
    [[nodiscard]] std::uint64_t limit(LimitKind kind) const { return options.limits.limit(kind); }
};

/// The value a cell was given in this run (a formula's own, a spill or array
/// member's), or none: the one read of the run's values the evaluator makes.
[[nodiscard]] inline std::optional<RuntimeValue> calculated_value(const EvaluationContext& context, const CellKey& key)
{
    return context.calculated_values.lookup(key);
}

/// The exact decimal of a calculated number, or none when it has none.
[[nodiscard]] inline std::optional<Decimal> exact_value(const EvaluationContext& context, const CellKey& key)
{
    return context.exact_values.lookup(key);
}

/// The position being evaluated. A child frame is a copy with fields replaced.
struct EvaluationFrame {
    bool name_scope_explicit = false;
    std::uint32_t name_scope_sheet = 0;
    BindingView bindings;
    EvaluationCounters* counters = nullptr;
    CancellationPoll cancellation;
    std::uint64_t sheet = 0;
    std::uint32_t row = 1;
    std::uint32_t column = 1;
    bool charge_iterations = true;
    /// Set on entering array evaluation (a dynamic-array or legacy array
    /// formula, an Array-kind argument, a value that keeps its array) and kept
    /// by all evaluated inside it: there an operator over a range at a
    /// reference argument that also takes arrays (INDEX's array, the tables of
    /// the lookups) gives its array; elsewhere it is intersected.
    bool in_array_evaluation = false;
    /// The offset of the formula's parse (see ParsedFormula::reference_offset):
    /// it moves the references of the cell's own tree only, so a frame that
    /// evaluates another tree (a defined name's, a text INDIRECT parses) drops it.
    ReferenceOffset reference_offset;

    /// The root frame of a formula cell: default scope, no bindings.
    [[nodiscard]] static EvaluationFrame root(EvaluationCounters& counters, CancellationPoll cancellation,
        std::uint64_t sheet, std::uint32_t row, std::uint32_t column)
    {
        EvaluationFrame frame;
        frame.counters = &counters;
        frame.cancellation = cancellation;
        frame.sheet = sheet;
        frame.row = row;
        frame.column = column;
        return frame;
    }

    /// The frame in which a defined name's formula is evaluated: its relative
    /// references, stored relative to A1, are relative to the using cell (a
    /// name inside a name too, never the inner name's own place).
    [[nodiscard]] EvaluationFrame for_defined_name(std::uint32_t scope) const
    {
        EvaluationFrame child = *this;
        child.name_scope_explicit = true;
        child.name_scope_sheet = scope;
        child.bindings = {};
        child.reference_offset = ReferenceOffset{row > 0 ? static_cast<std::int32_t>(row - 1) : 0,
            column > 0 ? static_cast<std::int32_t>(column - 1) : 0, true};
        return child;
    }

    /// The frame in which a tree that is not the cell's own is evaluated.
    [[nodiscard]] EvaluationFrame without_reference_offset() const
    {
        EvaluationFrame child = *this;
        child.reference_offset = {};
        return child;
    }

    [[nodiscard]] bool is_cancelled() const { return cancellation.is_cancelled(); }
};

/// A LAMBDA value: an owned copy of its body, its parameter keys, the bindings
/// visible where it was written and the name scope it resolves names in.
struct LambdaClosure {
    std::shared_ptr<const Expression> body;
    std::vector<std::string> parameters;
    BindingScope captured;
    bool name_scope_explicit = false;
    std::uint32_t name_scope_sheet = 0;
};

} // namespace brindlex::calculation
