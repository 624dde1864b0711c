// Where a formula pass puts array results: a legacy array fills its declared
// range, a dynamic-array formula spills from its anchor unless a cell, an
// array range or another spill stands in the way.
#pragma once

#include "brindlex/calculation/recalculation/detail/occupied_ranges.h"
#include "brindlex/calculation/recalculation/detail/pass_results.h"
#include "brindlex/calculation/recalculation/formula_pass.h"
#include "brindlex/calculation/recalculation/placed_spills.h"
#include "brindlex/workbook/edit_limits.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace brindlex::calculation {

template <CancellationToken Token>
class ArrayPlacement {
public:
    ArrayPlacement(FormulaAnalysis& analysis, PassResults& results, const Token& token)
        : m_analysis(analysis), m_results(results), m_token(token)
    {
    }

    /// Indexes the array ranges and the spills already placed (a subset pass
    /// keeps the run's), the spills by anchor in key order.
    void index_placed_ranges()
    {
        const WorkbookSnapshot& snapshot = m_analysis.snapshot();
        m_stored_cells = 0;
        for (const workbook::Sheet& sheet : snapshot.sheets)
            m_stored_cells += sheet.cells.size();
        m_legacy.clear();
        m_legacy_cells.assign(snapshot.sheets.size(), 0);
        m_legacy_total = 0;
        for (const ArrayRange& range : m_analysis.array_ranges) {
            const bool recorded = !range.placed_by_pass && is_dynamic_anchor(range.anchor);
            if (!range.placed_by_pass && !recorded && static_cast<std::size_t>(range.anchor.sheet) < snapshot.sheets.size()) {
                // A legacy array's members are cells of the saved sheet too.
                m_legacy.emplace_back(range.anchor, range.area);
                m_legacy_cells[static_cast<std::size_t>(range.anchor.sheet)] += area_cell_count(range.area);
                m_legacy_total += area_cell_count(range.area);
            }
            // A recorded range an earlier pass found stale claims nothing.
            if (recorded && m_analysis.unclaimed_spill_ranges.contains(range.anchor))
                continue;
            const std::uint32_t entry = m_occupied.add(range.area, range.anchor);
            if (recorded)
                m_recorded.emplace(range.anchor, entry);
        }
        const SpillRangeMap& placed = m_analysis.spill_ranges();
        if (placed.empty())
            return;
        std::vector<std::pair<FormulaKey, SheetArea>> spills(placed.begin(), placed.end());
        std::sort(spills.begin(), spills.end(), [](const auto& left, const auto& right) {
            return left.first < right.first;
        });
        for (const auto& [anchor, area] : spills)
            m_occupied.add(area, anchor);
    }

    /// False when cancelled (polled per cell).
    bool place_legacy_array(FormulaKey key, const workbook::CellRange& range, ArrayResult result)
    {
        std::uint64_t rows = std::uint64_t{range.end.row} - key.row + 1;
        std::uint64_t columns = std::uint64_t{range.end.column} - key.column + 1;
        std::uint64_t size = 0;
        if (__builtin_mul_overflow(rows, columns, &size)
            || !m_analysis.options().limits.within(LimitKind::ArrayCells, size)) {
            m_results.write_error(key, resource_limit_error(LimitKind::ArrayCells));
            return true;
        }
        // An error is one value, and like any single value it fills the
        // range: the members show it, not what the file cached in them.
        if (!result) {
            for (std::uint32_t i = 0; i < rows; ++i) {
                for (std::uint32_t j = 0; j < columns; ++j) {
                    if (m_token.is_cancelled())
                        return false;
                    m_results.write_error(FormulaKey{key.sheet, key.row + i, key.column + j}, result.error());
                }
            }
            return true;
        }
        const RuntimeArray& array = result->array;
        for (std::uint32_t i = 0; i < rows; ++i) {
            for (std::uint32_t j = 0; j < columns; ++j) {
                if (m_token.is_cancelled())
                    return false;
                FormulaKey cell{key.sheet, key.row + i, key.column + j};
                // A single row or column fills the range, as the application
                // repeats it; other shapes end in #N/A.
                const std::uint32_t from_row = array.rows == 1 ? 0 : i;
                const std::uint32_t from_column = array.columns == 1 ? 0 : j;
                if (from_row < array.rows && from_column < array.columns) {
                    std::size_t index = std::size_t{from_row} * array.columns + from_column;
                    m_results.write(cell, array.values[index], result->exact_at(index));
                } else {
                    m_results.write_error(cell, FormulaError::NA);
                }
            }
        }
        return true;
    }

    /// False when cancelled (polled per cell and per range compared).
    bool place_dynamic_spill(FormulaKey key, const std::optional<workbook::CellRange>& recorded, ArrayResult result)
    {
        m_analysis.cell_limit_spills.erase(key);
        if (!result) {
            m_results.write_error(key, result.error());
            return true;
        }
        const RuntimeArray& array = result->array;
        auto area = anchored_area(key, array.rows, array.columns);
        if (!area || (recorded && area->whole_column)) {
            m_results.write_error(key, FormulaError::Spill);
            return true;
        }
        auto blocked = spill_blocked(key, recorded, *area);
        if (!blocked)
            return false;
        if (*blocked != Blocked::No) {
            if (*blocked == Blocked::ByRange)
                m_range_blocked.push_back({key, recorded, *area});
            m_results.write_error(key, FormulaError::Spill);
            return true;
        }
        std::optional<workbook::EditLimit> passed;
        if (auto decided = m_analysis.cell_limit_refusals.find(key); decided != m_analysis.cell_limit_refusals.end()) {
            passed = decided->second;
        } else {
            switch (passed_cell_limit(key, *area)) {
            case CellLimitOutcome::Cancelled: return false;
            case CellLimitOutcome::PastSheet: passed = workbook::EditLimit::max_cells_per_sheet; break;
            case CellLimitOutcome::PastWorkbook: passed = workbook::EditLimit::max_cells; break;
            case CellLimitOutcome::Fits: break;
            }
        }
        if (passed) {
            // Read as the issue it becomes: what a reader of the stored result sees.
            m_analysis.cell_limit_spills.insert_or_assign(key, *passed);
            m_limit_refused.emplace_back(key, *area);
            m_results.write_error(key, FormulaError::Unsupported);
            return true;
        }
        for (std::uint32_t i = 0; i < array.rows; ++i) {
            for (std::uint32_t j = 0; j < array.columns; ++j) {
                if (m_token.is_cancelled())
                    return false;
                std::size_t index = std::size_t{i} * array.columns + j;
                m_results.write(FormulaKey{key.sheet, key.row + i, key.column + j}, array.values[index],
                    result->exact_at(index));
            }
        }
        place_spill(m_analysis, key, *area);
        m_occupied.add(*area, key);
        // A spill past the range the analysis gave it owns cells no
        // analysis-built range names: recorded like an unrecorded spill, the
        // next collection sees their readers. A user's literal in the
        // recorded range leaves the analysis the anchor alone.
        if (!recorded || !inside(analysed_range(key, *recorded), *area))
            m_analysis.array_ranges.push_back({key, *area, true});
        return true;
    }

    /// The pass has gone past the formula in its order (evaluated it, or
    /// kept its earlier result): a range it recorded stops predicting its
    /// spill, which now stands where it was placed, if anywhere. A spill
    /// that shrank leaves the rest of its recorded range free, as a save
    /// then records it.
    void passed(FormulaKey key)
    {
        if (m_recorded.empty())
            return;
        if (auto found = m_recorded.find(key); found != m_recorded.end())
            m_occupied.release(found->second);
    }

    /// After the pass, every formula passed: the anchors whose recorded
    /// range kept out a spill that now fits (the range's own spill, placed
    /// or not, left the cells free), so that the order of the pass decided
    /// it. None when cancelled.
    std::optional<std::vector<FormulaKey>> stale_claims()
    {
        std::vector<FormulaKey> claims;
        for (const RangeBlocked& spill : m_range_blocked) {
            auto blocked = spill_blocked(spill.anchor, spill.recorded, spill.area);
            if (!blocked)
                return std::nullopt;
            if (*blocked != Blocked::No)
                continue;
            for (const auto& [anchor, entry] : m_recorded)
                if (anchor != spill.anchor && OccupiedRanges::intersect(m_occupied.area_of(entry), spill.area))
                    claims.push_back(anchor);
        }
        return claims;
    }

private:
    /// What stands in a spill's way: nothing, a cell, or another anchor's
    /// range (recorded, an array's, or a placed spill).
    enum class Blocked : std::uint8_t { No, ByCell, ByRange };

    struct RangeBlocked {
        FormulaKey anchor;
        std::optional<workbook::CellRange> recorded;
        SheetArea area;
    };

    bool is_dynamic_anchor(FormulaKey key) const
    {
        const workbook::Sheet& sheet = m_analysis.snapshot().sheets[static_cast<std::size_t>(key.sheet)];
        auto cell = sheet.cells.find(key.row, key.column);
        return cell && cell->is_formula() && cell->template formula_kind_is<workbook::DynamicArrayFormula>();
    }

    /// The range the analysis built for the anchor's recorded one: smaller
    /// where a literal of the user's stands in it.
    workbook::CellRange analysed_range(FormulaKey key, const workbook::CellRange& recorded) const
    {
        auto found = m_recorded.find(key);
        if (found == m_recorded.end())
            return recorded;
        const SheetArea& area = m_occupied.area_of(found->second);
        return workbook::CellRange{{area.first_row, area.first_column}, {area.last_row, area.last_column}};
    }

    static bool inside(const workbook::CellRange& recorded, const SheetArea& area)
    {
        return area.first_row >= recorded.start.row && area.last_row <= recorded.end.row
            && area.first_column >= recorded.start.column && area.last_column <= recorded.end.column;
    }

    /// Whether a cell or another anchor's range stands in the spill's area;
    /// none when cancelled.
    std::optional<Blocked> spill_blocked(FormulaKey key, const std::optional<workbook::CellRange>& recorded,
        const SheetArea& area) const
    {
        // The recorded range is where the formula spilled when the file was
        // written (a writer may record only the anchor, or the size of an
        // earlier result): the literals inside it are the formula's own old
        // members and give way, so the result may be larger or smaller than
        // what was recorded. Formula cells, and any stored cell outside the
        // recorded range, still block the spill; so does a literal an edit
        // wrote there, which is the user's and not an old member.
        // A literal the opened package held where it recorded no spill of
        // this anchor is the user's too.
        const workbook::Sheet& sheet = m_analysis.snapshot().sheets[static_cast<std::size_t>(key.sheet)];
        const ResultKeySet* written = m_analysis.written_literals.get();
        const std::optional<workbook::CellRange> members
            = recorded ? cached_member_range(m_analysis, key, *recorded) : std::nullopt;
        auto own_member = [&members, &sheet, written](std::uint32_t row, std::uint32_t column) {
            return members && row >= members->start.row && row <= members->end.row
                && column >= members->start.column && column <= members->end.column
                && (written == nullptr || !written->contains(workbook::SheetCell{sheet.id, row, column}));
        };
        for (std::uint32_t row = area.first_row; row <= area.last_row; ++row) {
            for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
                if (row == key.row && column == key.column)
                    continue;
                if (m_token.is_cancelled())
                    return std::nullopt;
                FormulaKey cell{key.sheet, row, column};
                bool refused = m_analysis.formula_values().contains(cell);
                // Another spill's cached member that no spill covers reads
                // blank and goes with the save: it stands in no spill's way.
                if (!refused)
                    refused = own_member(row, column) || m_analysis.context.cached_members.contains(cell)
                        ? sheet.formula_cells.contains(row, column)
                        : sheet.cells.contains(row, column);
                if (refused)
                    return Blocked::ByCell;
            }
        }
        auto meets = m_occupied.meets_other(area, key, m_token);
        if (!meets)
            return std::nullopt;
        return *meets ? Blocked::ByRange : Blocked::No;
    }

    /// The cells of `area` besides `anchor` that the sheet stores none at: a
    /// save writes each as a cell of its own. None when cancelled.
    std::optional<std::uint64_t> new_cells(const workbook::Sheet& sheet, FormulaKey anchor, const SheetArea& area) const
    {
        std::uint64_t count = 0;
        for (std::uint32_t row = area.first_row; row <= area.last_row; ++row) {
            for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
                if (m_token.is_cancelled())
                    return std::nullopt;
                if ((row != anchor.row || column != anchor.column) && !sheet.cells.contains(row, column))
                    ++count;
            }
        }
        return count;
    }

    /// The cells a save writes besides those stored, on the sheet (every
    /// sheet for none): the legacy arrays' members and the placed spills'
    /// but `skip`'s. None when cancelled.
    std::optional<std::uint64_t> unstored_cells(std::optional<std::size_t> only, FormulaKey skip) const
    {
        const auto& sheets = m_analysis.snapshot().sheets;
        std::uint64_t cells = 0;
        auto add = [&](FormulaKey anchor, const SheetArea& area) {
            if (only && static_cast<std::size_t>(anchor.sheet) != *only)
                return true;
            auto count = new_cells(sheets[static_cast<std::size_t>(anchor.sheet)], anchor, area);
            cells += count.value_or(0);
            return count.has_value();
        };
        for (const auto& [anchor, area] : m_legacy)
            if (!add(anchor, area))
                return std::nullopt;
        for (const auto& [anchor, placed] : m_analysis.spill_ranges())
            if (anchor != skip && !add(anchor, placed))
                return std::nullopt;
        return cells;
    }

    enum class CellLimitOutcome : std::uint8_t { Fits, PastSheet, PastWorkbook, Cancelled };

    /// The limit a spill over `area` would take the saved package past: the
    /// sheet's cells (stored, legacy arrays' members, placed spills' with
    /// this one) or the workbook's. Members are counted cell by cell only
    /// near a limit; running totals bound them otherwise.
    CellLimitOutcome passed_cell_limit(FormulaKey key, const SheetArea& area) const
    {
        using workbook::EditLimit;
        const std::uint64_t sheet_limit = workbook::edit_limits.limit(EditLimit::max_cells_per_sheet);
        const std::uint64_t book_limit = workbook::edit_limits.limit(EditLimit::max_cells);
        const auto at = static_cast<std::size_t>(key.sheet);
        const workbook::Sheet& sheet = m_analysis.snapshot().sheets[at];
        const auto& totals = m_analysis.context.spill_cells_by_sheet;
        // The spills placed so far, less this anchor's earlier one.
        std::uint64_t earlier = 0;
        if (auto found = m_analysis.spill_ranges().find(key); found != m_analysis.spill_ranges().end())
            earlier = area_cell_count(found->second);
        const std::uint64_t own = area_cell_count(area);
        const std::uint64_t sheet_bound
            = sheet.cells.size() + m_legacy_cells[at] + (at < totals.size() ? totals[at] : 0) - earlier + own;
        const std::uint64_t book_bound = m_stored_cells + m_legacy_total + m_analysis.context.spill_cells - earlier + own;
        if (sheet_bound <= sheet_limit && book_bound <= book_limit)
            return CellLimitOutcome::Fits;
        auto count = new_cells(sheet, key, area);
        if (!count)
            return CellLimitOutcome::Cancelled;
        if (sheet_bound > sheet_limit) {
            auto others = unstored_cells(at, key);
            if (!others)
                return CellLimitOutcome::Cancelled;
            if (sheet.cells.size() + *count + *others > sheet_limit)
                return CellLimitOutcome::PastSheet;
        }
        if (book_bound > book_limit) {
            auto others = unstored_cells(std::nullopt, key);
            if (!others)
                return CellLimitOutcome::Cancelled;
            if (m_stored_cells + *count + *others > book_limit)
                return CellLimitOutcome::PastWorkbook;
        }
        return CellLimitOutcome::Fits;
    }

public:
    /// After a pass that refused a spill by a cell limit, or had refusals to
    /// keep: the limits admit spills in anchor order, each refused whose new
    /// cells would take its sheet, or the workbook, past the limit with the
    /// stored cells, the legacy arrays' members and the spills admitted
    /// before it. Where that is not what the pass refused, another pass is
    /// due, which refuses those first; a subset pass leaves the choice to a
    /// run over every formula. False when cancelled.
    bool settle_cell_limits(bool subset)
    {
        using workbook::EditLimit;
        if (m_limit_refused.empty() && m_analysis.cell_limit_refusals.empty())
            return true;
        if (subset) {
            m_analysis.spill_unsettled = m_analysis.spill_unsettled || !m_limit_refused.empty();
            return true;
        }
        const auto& sheets = m_analysis.snapshot().sheets;
        std::vector<std::pair<FormulaKey, SheetArea>> spills(m_analysis.spill_ranges().begin(),
                                                             m_analysis.spill_ranges().end());
        spills.insert(spills.end(), m_limit_refused.begin(), m_limit_refused.end());
        std::sort(spills.begin(), spills.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
        std::vector<std::uint64_t> sheet_cells(sheets.size(), 0);
        std::uint64_t book_cells = m_stored_cells;
        for (std::size_t at = 0; at < sheets.size(); ++at) {
            sheet_cells[at] = sheets[at].cells.size();
            for (const auto& [anchor, area] : m_legacy)
                if (static_cast<std::size_t>(anchor.sheet) == at) {
                    auto members = new_cells(sheets[at], anchor, area);
                    if (!members)
                        return false;
                    sheet_cells[at] += *members;
                    book_cells += *members;
                }
        }
        std::map<FormulaKey, EditLimit> refused;
        for (const auto& [anchor, area] : spills) {
            const auto at = static_cast<std::size_t>(anchor.sheet);
            auto count = new_cells(sheets[at], anchor, area);
            if (!count)
                return false;
            if (sheet_cells[at] + *count > workbook::edit_limits.limit(EditLimit::max_cells_per_sheet))
                refused.emplace(anchor, EditLimit::max_cells_per_sheet);
            else if (book_cells + *count > workbook::edit_limits.limit(EditLimit::max_cells))
                refused.emplace(anchor, EditLimit::max_cells);
            else {
                sheet_cells[at] += *count;
                book_cells += *count;
            }
        }
        if (refused != m_analysis.cell_limit_spills) {
            m_analysis.cell_limit_refusals = std::move(refused);
            m_analysis.spill_unsettled = true;
        }
        return true;
    }

private:
    FormulaAnalysis& m_analysis;
    PassResults& m_results;
    const Token& m_token;
    OccupiedRanges m_occupied;
    // The recorded spill ranges of the dynamic-array anchors, by anchor.
    std::map<FormulaKey, std::uint32_t> m_recorded;
    // The spills a range kept out, in pass order.
    std::vector<RangeBlocked> m_range_blocked;
    // The stored cells of the workbook; the legacy arrays, and their cells
    // on each sheet and in all; the spills this pass refused by a cell limit.
    std::uint64_t m_stored_cells = 0;
    std::vector<std::pair<FormulaKey, SheetArea>> m_legacy;
    std::vector<std::uint64_t> m_legacy_cells;
    std::uint64_t m_legacy_total = 0;
    std::vector<std::pair<FormulaKey, SheetArea>> m_limit_refused;
};

} // namespace brindlex::calculation
