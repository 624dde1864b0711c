// The per-run cache behind the column indexes of the criteria walks and the
// lookup scans: a column of the snapshot is indexed on its second use (one
// walk is cheaper than building an index), never when it holds a formula,
// meets a spill region of the run or can be filled by an array formula
// (nothing the run calculates may change an indexed column), and built again
// when its sheet's cell count changed. A built index is never changed, so a
// copy of the cache (another thread's start) shares it.
#pragma once

#include "brindlex/calculation/eval/cell_values.h"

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
        if (region.sheet == sheet && region.first_column <= column && column <= region.last_column)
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
        if (entry.data && entry.cell_count != stored.cells.size()) {
            entry.data.reset();
            entry.indexable = true;
        }
        if (!entry.indexable)
            return nullptr;
        if (!entry.data) {
            if (++entry.uses < 2)
                return nullptr;
            if (array_formulas_may_fill(context, sheet, column)) {
                entry.indexable = false;
                return nullptr;
            }
            entry.data = build(stored);
            entry.cell_count = stored.cells.size();
            if (!entry.data) {
                entry.indexable = false;
                return nullptr;
            }
        }
        return entry.data.get();
    }

private:
    struct Entry {
        std::uint32_t uses = 0;
        bool indexable = true;
        std::size_t cell_count = 0; ///< the sheet's cell count when built
        std::shared_ptr<const Index> data;
    };
    std::unordered_map<std::uint64_t, Entry> m_columns;
};

} // namespace brindlex::calculation
