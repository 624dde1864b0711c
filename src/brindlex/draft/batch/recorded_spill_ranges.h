// The recorded spill ranges of a batch's sheets, found once per sheet: a
// literal typed inside one (off its anchor) cuts it, and a search of the
// formula cells per write would make a batch quadratic.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/sheet.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace brindlex::draft {

class RecordedSpillRanges {
public:
    /// The anchors of `sheet` whose recorded range of more than one cell
    /// holds the cell, other than the cell itself.
    [[nodiscard]] std::vector<workbook::CellAddress> holding(const workbook::Sheet& sheet, std::uint32_t row,
                                                             std::uint32_t column)
    {
        auto [found, inserted] = m_ranges.try_emplace(sheet.id);
        if (inserted)
            sheet.formula_cells.for_each_from(1, 1, [&](std::uint32_t anchor_row, std::uint32_t anchor_column) {
                auto range = workbook::recorded_spill_range(sheet, anchor_row, anchor_column);
                if (range && range->start != range->end)
                    found->second.emplace_back(workbook::CellAddress{anchor_row, anchor_column}, *range);
                return true;
            });
        std::vector<workbook::CellAddress> anchors;
        const workbook::CellAddress cell{row, column};
        for (const auto& [anchor, range] : found->second)
            if (anchor != cell && range.contains(cell))
                anchors.push_back(anchor);
        return anchors;
    }

    /// After a formula of the sheet is written or removed.
    void forget(workbook::SheetId sheet) { m_ranges.erase(sheet); }

private:
    std::unordered_map<workbook::SheetId, std::vector<std::pair<workbook::CellAddress, workbook::CellRange>>> m_ranges;
};

} // namespace brindlex::draft
