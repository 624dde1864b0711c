// The per-run cache behind the column indexes of the criteria walks and the
// lookup scans: a column of the snapshot is indexed on its second use in a
// run (one walk is cheaper than building an index), never when it holds a
// formula, meets a spill region of the run or can be filled by an array
// formula (nothing the run calculates may change an indexed column). A built
// index is kept with the column under its change revision and the sheet's
// last used row (kept_column.h), so every thread of the run and later runs
// take it at once, until an edit touches the column. A built index is never
// changed, so a copy of the cache (another thread's start) shares it.
#pragma once

#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/eval/kept_column.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace brindlex::calculation {

/// Whether a spill region of the run covers any row of the column.
[[nodiscard]] inline bool column_meets_spill_region(const EvaluationContext& context, std::uint64_t sheet,
    std::uint32_t column)
{
    for (const SpillRegion& region : context.spill_regions)
        if (region.sheet == sheet && region.rectangle.first_column <= column
            && column <= region.rectangle.last_column)
            return true;
    return false;
}

template <typename Index>
class LiteralColumnCache {
public:
    /// The indexed column, or null. `build(stored_sheet)` reads the column's
    /// cells into a std::shared_ptr<const Index>, null when one holds a formula.
    template <typename Build>
    [[nodiscard]] const Index* column(const EvaluationContext& context, std::uint64_t sheet, std::uint32_t column,
        Build&& build)
    {
        if (context.snapshot == nullptr || sheet >= context.snapshot->sheets.size()
            || context.dependency_edges_exceeded || column_meets_spill_region(context, sheet, column))
            return nullptr;
        const workbook::Sheet& stored = context.snapshot->sheets[static_cast<std::size_t>(sheet)];
        Entry& entry = m_columns[(sheet << 16) | column];
        // The index reads the column down to the sheet's last used row. A
        // cache that outlives a change of either decides again.
        const std::uint64_t revision = stored.cells.column_revision(column);
        const std::uint32_t last_row = stored.used_range.last_row.value_or(0);
        if (entry.revision != revision || entry.last_row != last_row)
            entry = Entry{0, true, revision, last_row, nullptr};
        if (!entry.indexable)
            return nullptr;
        if (!entry.data) {
            std::shared_ptr<const Kept> kept = kept_column<Kept>(stored, column, KeptColumnKind::Index);
            const bool stale = kept && kept->last_row != last_row;
            if (stale)
                kept.reset();
            if (!kept && ++entry.uses < 2)
                return nullptr;
            if (array_formulas_may_fill(context, sheet, column)) {
                entry.indexable = false;
                return nullptr;
            }
            if (kept) {
                entry.data = kept->index;
            } else {
                entry.data = build(stored);
                if (!entry.data) {
                    entry.indexable = false;
                    return nullptr;
                }
                (void)keep_column<Kept>(stored, column, KeptColumnKind::Index,
                    std::make_shared<const Kept>(Kept{last_row, entry.data}), stale);
            }
        }
        return entry.data.get();
    }

private:
    struct Kept {
        std::uint32_t last_row = 0;
        std::shared_ptr<const Index> index;
    };
    struct Entry {
        std::uint32_t uses = 0;
        bool indexable = true;
        std::uint64_t revision = 0; ///< the column's when last decided
        std::uint32_t last_row = 0; ///< the sheet's last used row then
        std::shared_ptr<const Index> data;
    };
    std::unordered_map<std::uint64_t, Entry> m_columns;
};

} // namespace brindlex::calculation
