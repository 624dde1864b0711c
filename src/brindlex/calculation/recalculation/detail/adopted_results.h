// A run's value slabs of one sheet turned into the kept results' slabs where
// they lie: each slot is rewritten as the result its value stands for, as
// cell_value_from_runtime_value makes it, so the results are not written a
// second time beside the values.
#pragma once

#include "brindlex/calculation/eval/value_records.h"
#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/cell_results.h"
#include "brindlex/calculation/runtime/cell_conversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace brindlex::calculation::detail {

static_assert(FormulaIds::slab_capacity == ResultSlab::capacity);

/// The kept slabs of a sheet's values, moved in; a slot without a value
/// stays absent, for the chosen result to be written over.
[[nodiscard]] inline std::vector<std::shared_ptr<ResultSlab>> adopted_result_slabs(
    std::vector<ValueRecords::Slab>&& taken)
{
    using Tag = SlotTag;
    std::vector<std::shared_ptr<ResultSlab>> slabs;
    slabs.reserve(taken.size());
    for (ValueRecords::Slab& from : taken) {
        auto slab = std::make_shared<ResultSlab>();
        slab->words = std::move(from.words);
        slab->tags = std::move(from.tags);
        for (std::size_t at = 0; at < slab->tags.size(); ++at) {
            std::uint64_t& word = slab->words[at];
            switch (slab->tags[at]) {
            case Tag::Number: {
                const double number = std::bit_cast<double>(word);
                if (!std::isfinite(number)) {
                    slab->tags[at] = Tag::Error;
                    word = static_cast<std::uint64_t>(workbook::ErrorValue::Num);
                } else if (number == 0) {
                    word = std::bit_cast<std::uint64_t>(0.0);
                }
                break;
            }
            case Tag::Error:
                word = static_cast<std::uint64_t>(cell_error_from_formula_error(static_cast<FormulaError>(word)));
                break;
            case Tag::Text: {
                // The slot's reference goes to the result.
                workbook::SharedText text
                    = word == 0 ? workbook::SharedText() : workbook::SharedText::from_raw(reinterpret_cast<void*>(word));
                slab->tags[at] = Tag::Aside;
                word = slab->aside.size();
                slab->aside.emplace_back(workbook::CellValue::text(std::move(text)));
                break;
            }
            case Tag::Absent:
            case Tag::Blank:
            case Tag::Logical:
            case Tag::Aside: break;
            }
        }
        slabs.push_back(std::move(slab));
    }
    return slabs;
}

/// The sheets of a collection whose kept results are the pass's slabs: a
/// sheet whose formula cells are one run of the pass's ids, met in order,
/// none of which places cells. While the walk chooses, such a sheet's cells
/// get their ids alone, and the cells whose chosen result is not their value
/// as the pass wrote it are kept aside; the slabs are then taken over and
/// only those cells written. A sheet that turns out otherwise is written
/// cell by cell from the values, as any other sheet.
class SheetAdoption {
public:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    struct Sheet {
        workbook::SheetId id = 0;
        std::size_t position = 0;
        const FormulaIds::SheetRun* run = nullptr;
        /// Cells given an id so far.
        std::uint32_t met = 0;
        bool whole = true;
        /// The cells whose result is not their value's (all of them once the
        /// sheet is not whole), to be written last.
        std::vector<std::pair<ResultKey, CellCalculationResult>> chosen;
    };

    /// Adopts nothing unless `allowed`, and only from a pass that keeps its
    /// values and decimals by the same ids and marks nothing.
    SheetAdoption(const FormulaAnalysis& analysis, bool allowed)
    {
        const auto& ids = analysis.formula_values().ids();
        if (allowed && ids && ids == analysis.formula_decimals().ids() && analysis.context.on_demand == nullptr)
            m_ids = ids.get();
    }

    /// The pending sheet of the cell at that sheet position, or `none`:
    /// sheets are met in position order.
    [[nodiscard]] std::size_t sheet_at(std::size_t position, workbook::SheetId id)
    {
        if (m_ids == nullptr)
            return none;
        if (m_position != position) {
            m_position = position;
            m_current = none;
            if (const FormulaIds::SheetRun* run = m_ids->sole_run(position)) {
                m_current = m_sheets.size();
                m_sheets.push_back(Sheet{id, position, run, 0, true, {}});
            }
        }
        return m_current;
    }
    /// Whether the cell given `id` among its sheet's results is the run's cell
    /// of the same place, and so may keep the slot the pass wrote.
    [[nodiscard]] bool in_place(const Sheet& sheet, std::uint32_t id, const FormulaKey& key) const
    {
        const std::uint32_t pass_id = sheet.run->first_id + id;
        return pass_id < sheet.run->end_id && m_ids->key(pass_id) == key;
    }
    /// The pass's id of a sheet's cell met in place.
    [[nodiscard]] static std::uint32_t pass_id(const Sheet& sheet, std::uint32_t id) { return sheet.run->first_id + id; }
    /// Whether every cell of the run was met in place.
    [[nodiscard]] static bool adoptable(const Sheet& sheet)
    {
        return sheet.whole && sheet.met == sheet.run->end_id - sheet.run->first_id;
    }

    [[nodiscard]] std::vector<Sheet>& sheets() { return m_sheets; }
    [[nodiscard]] Sheet& sheet(std::size_t at) { return m_sheets[at]; }
    /// Notes a sheet taken over, in sheet id order of the results.
    void note_adopted(workbook::SheetId id)
    {
        m_adopted.insert(std::lower_bound(m_adopted.begin(), m_adopted.end(), id), id);
    }
    [[nodiscard]] bool adopted(workbook::SheetId id) const
    {
        return std::binary_search(m_adopted.begin(), m_adopted.end(), id);
    }

private:
    const FormulaIds* m_ids = nullptr;
    std::size_t m_position = none;
    std::size_t m_current = none;
    std::vector<Sheet> m_sheets;
    std::vector<workbook::SheetId> m_adopted;
};

} // namespace brindlex::calculation::detail
