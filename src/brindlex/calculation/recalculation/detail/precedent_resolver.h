// The precedent resolver of the dependency collection: what each formula's
// walk found, as positions among the workbook's formula cells and range
// anchors, by column and row indexes built once per collection.
#pragma once

#include "brindlex/calculation/recalculation/detail/tree_memo.h"
#include "brindlex/calculation/recalculation/formula_cell_walk.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// The formula cells of one sheet by column, each column's rows ascending,
/// with each cell's position among all formula cells of the workbook.
struct SheetFormulaIndex {
    std::vector<std::uint32_t> columns;        ///< ascending
    std::vector<std::size_t> column_offsets;   ///< rows of columns[i]: [offsets[i], offsets[i + 1])
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> positions;      ///< per entry of rows
};

/// The array and spill ranges of one sheet, ordered by first row, with the
/// running largest last row so a query stops where no earlier range reaches.
struct SheetRangeIndex {
    std::vector<std::size_t> ranges; ///< range_at positions, by first row
    std::vector<std::uint32_t> reach; ///< largest last row among ranges[0..i]
};

/// An area holding at least this many formula cells read by more than one
/// formula becomes a shared node: below it, the cells listed in each reader
/// cost less than a node.
inline constexpr std::uint32_t shared_area_min_cells = 32;
/// Set in a resolved position that stands for an area to share: the rest is
/// the area's place in the list of areas the resolve was given.
inline constexpr std::uint32_t shared_area_marker = std::uint32_t{1} << 31;

/// What one thread's resolves keep: per position, the last formula that met
/// it, and how the current formula's positions came.
struct ResolveState {
    std::vector<std::uint32_t> stamps;
    std::uint32_t formula = 0;
    bool ascending = true;  ///< whether the formula's positions came in ascending order
    std::uint32_t last = 0; ///< the formula's last position added
    std::size_t count = 0;
};

/// Resolves targets to positions among the workbook's formula cells (and
/// range anchors), the cells ascending: `keys()[position]`. Each formula's
/// precedents are marked in a stamp per position, so repeats are dropped as
/// they are met rather than sorted away.
class PrecedentResolver {
public:
    explicit PrecedentResolver(const FormulaAnalysis& analysis) : m_analysis(analysis) {}

    template <CancellationToken Token>
    [[nodiscard]] bool build(const Token& token)
    {
        const WorkbookSnapshot& snapshot = m_analysis.snapshot();
        // Formula cells in key order: sheet by sheet, each sheet by (row, column).
        std::size_t formula_cells = 0;
        for (const workbook::Sheet& sheet : snapshot.sheets)
            formula_cells += sheet.formula_cells.size();
        const std::size_t range_count = m_analysis.array_ranges.size();
        m_keys.reserve(formula_cells + range_count);
        const bool listed = for_each_formula_cell(snapshot, token,
            [&](std::size_t position, const workbook::Sheet&, std::uint32_t row, std::uint32_t column) {
                m_keys.push_back(FormulaKey{position, row, column});
            },
            SheetPoll::Yes);
        if (!listed)
            return false;
        // Anchors are formula cells; one that is not still gets a position.
        const std::size_t formula_count = m_keys.size();
        for (std::size_t at = 0; at < range_count; ++at) {
            const ArrayRange& range = range_at(at);
            if (token.is_cancelled())
                return false;
            if (!std::binary_search(m_keys.begin(), m_keys.begin() + static_cast<std::ptrdiff_t>(formula_count),
                    range.anchor))
                m_keys.push_back(range.anchor);
        }
        const bool extra = m_keys.size() != formula_count;
        // A single cell's formula is found by its row: the formula cells
        // alone, with their positions apart when anchors took positions too.
        if (extra) {
            m_formula_ids.emplace(std::span<const FormulaKey>(m_keys.data(), formula_count), KeyStorage::Owned);
            std::sort(m_keys.begin(), m_keys.end());
            m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
        }
        auto position_of = [&](const FormulaKey& key) {
            return static_cast<std::uint32_t>(std::lower_bound(m_keys.begin(), m_keys.end(), key) - m_keys.begin());
        };
        if (extra) {
            m_id_positions.reserve(formula_count);
            for (std::uint32_t id = 0; id < formula_count; ++id)
                m_id_positions.push_back(position_of(m_formula_ids->key(id)));
        } else {
            m_formula_ids.emplace(std::span<const FormulaKey>(m_keys), KeyStorage::Borrowed);
        }
        m_anchor_positions.reserve(range_count);
        for (std::size_t at = 0; at < range_count; ++at)
            m_anchor_positions.push_back(position_of(range_at(at).anchor));

        // Each sheet's formula cells by column, carrying their positions: the
        // i-th formula cell in key order is at position i unless an anchor
        // that is not a formula cell was added.
        m_formulas.resize(snapshot.sheets.size());
        const FormulaIds& ids = *m_formula_ids;
        std::vector<std::size_t> column_starts;
        std::uint32_t sheet_begin = 0;
        for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
            if (token.is_cancelled())
                return false;
            SheetFormulaIndex& index = m_formulas[position];
            std::uint32_t sheet_end = sheet_begin;
            std::uint32_t last_column = 0;
            for (; sheet_end < formula_count && ids.key(sheet_end).sheet == position; ++sheet_end) {
                if (token.is_cancelled())
                    return false;
                last_column = std::max(last_column, ids.key(sheet_end).column);
            }
            // The cells come row by row: one counting pass by column puts
            // them column by column, each column's rows still ascending.
            column_starts.assign(sheet_end == sheet_begin ? 0 : std::size_t{last_column} + 1, 0);
            for (std::uint32_t id = sheet_begin; id < sheet_end; ++id)
                ++column_starts[ids.key(id).column];
            std::size_t placed = 0;
            for (std::uint32_t column = 0; column < column_starts.size(); ++column) {
                if (column_starts[column] == 0)
                    continue;
                index.columns.push_back(column);
                index.column_offsets.push_back(placed);
                placed += column_starts[column];
                column_starts[column] = placed - column_starts[column];
            }
            index.column_offsets.push_back(placed);
            index.rows.resize(placed);
            index.positions.resize(placed);
            for (std::uint32_t id = sheet_begin; id < sheet_end; ++id) {
                const std::size_t at = column_starts[ids.key(id).column]++;
                index.rows[at] = ids.key(id).row;
                index.positions[at] = m_id_positions.empty() ? id : m_id_positions[id];
            }
            sheet_begin = sheet_end;
        }
        m_ranges.resize(snapshot.sheets.size());
        for (std::size_t position = 0; position < range_count; ++position) {
            if (token.is_cancelled())
                return false;
            std::uint64_t sheet = range_at(position).area.sheet();
            if (sheet < m_ranges.size())
                m_ranges[static_cast<std::size_t>(sheet)].ranges.push_back(position);
        }
        for (SheetRangeIndex& index : m_ranges) {
            std::stable_sort(index.ranges.begin(), index.ranges.end(), [&](std::size_t left, std::size_t right) {
                return range_at(left).area.first_row < range_at(right).area.first_row;
            });
            std::uint32_t reach = 0;
            for (std::size_t position : index.ranges) {
                reach = std::max(reach, range_at(position).area.last_row);
                index.reach.push_back(reach);
            }
        }
        return true;
    }

    /// A state for one thread's resolves.
    [[nodiscard]] ResolveState fresh_state() const
    {
        ResolveState state;
        state.stamps.assign(m_keys.size(), std::numeric_limits<std::uint32_t>::max());
        return state;
    }

    /// Every cell a position stands for, ascending.
    [[nodiscard]] const std::vector<FormulaKey>& keys() const { return m_keys; }

    /// Appends the positions the targets resolve to that `formula` (a number
    /// unique to the formula being collected) has not met yet; false when cancelled.
    /// The state records whether they came in ascending order.
    /// An area to share is appended to `areas` and its place, marked, to the
    /// positions; its cells are for collect_shared_area.
    template <CancellationToken Token>
    [[nodiscard]] bool resolve(ResolveState& state, const std::vector<DependencyTarget>& targets,
        std::uint32_t formula, std::vector<std::uint32_t>& precedents, std::vector<ReferenceArea>& areas,
        const Token& token) const
    {
        state.formula = formula;
        state.ascending = true;
        state.count = 0;
        for (const DependencyTarget& target : targets) {
            bool complete = true;
            if (const auto* cell = std::get_if<CellDependency>(&target))
                complete = add_rectangle(state, cell->cell.sheet, cell->cell.row, cell->cell.column,
                    cell->cell.row, cell->cell.column, precedents, token);
            else if (const auto* anchor = std::get_if<SpillAnchorDependency>(&target))
                complete = add_rectangle(state, anchor->cell.sheet, anchor->cell.row, anchor->cell.column,
                    anchor->cell.row, anchor->cell.column, precedents, token);
            else if (const auto* area = std::get_if<AreaDependency>(&target))
                complete = add_area_or_share(state, area->area, precedents, areas, token);
            if (!complete)
                return false;
        }
        return true;
    }

    /// The same for a remembered tree's references moved by `offset`: what
    /// resolving the targets its walk would have appended gives.
    template <CancellationToken Token>
    [[nodiscard]] bool resolve_moved(ResolveState& state, std::span<const MovableReference> references,
        ReferenceOffset offset, std::uint32_t formula, std::vector<std::uint32_t>& precedents,
        std::vector<ReferenceArea>& areas, const Token& token) const
    {
        state.formula = formula;
        state.ascending = true;
        state.count = 0;
        for (const MovableReference& reference : references) {
            const std::optional<ReferenceArea> area = moved_area(reference, offset);
            if (!area)
                continue;
            // A single cell of one sheet is a cell target, resolved without a poll of its own.
            const bool complete = area->is_single_sheet() && area->is_single_cell()
                ? add_rectangle(state, area->sheet(), area->first_row, area->first_column, area->first_row,
                      area->first_column, precedents, token)
                : add_area_or_share(state, *area, precedents, areas, token);
            if (!complete)
                return false;
        }
        return true;
    }

    /// The positions of an area's cells not stamped `stamp` yet in the state
    /// (a state of its own, not a formula's), as a reader's resolve would
    /// append them. False when cancelled.
    template <CancellationToken Token>
    [[nodiscard]] bool collect_shared_area(ResolveState& state, const ReferenceArea& area, std::uint32_t stamp,
        std::vector<std::uint32_t>& positions, const Token& token) const
    {
        state.formula = stamp;
        state.ascending = true;
        state.count = 0;
        return add_area(state, area, positions, token);
    }

private:
    /// The analysis' array ranges, by position.
    [[nodiscard]] const ArrayRange& range_at(std::size_t position) const { return m_analysis.array_ranges[position]; }

    /// Whether the area holds enough formula cells to be shared: counted by
    /// searches of the column indexes, not cell by cell.
    [[nodiscard]] bool shares_area(const ReferenceArea& area) const
    {
        if (m_keys.size() >= shared_area_marker || area.span.first > area.span.last)
            return false;
        std::uint64_t cells = 0;
        for (std::uint64_t sheet = area.span.first; sheet <= area.span.last && sheet < m_formulas.size(); ++sheet) {
            const SheetFormulaIndex& index = m_formulas[static_cast<std::size_t>(sheet)];
            auto column = std::lower_bound(index.columns.begin(), index.columns.end(), area.first_column);
            for (; column != index.columns.end() && *column <= area.last_column; ++column) {
                const auto entry = static_cast<std::size_t>(column - index.columns.begin());
                auto rows_begin = index.rows.begin() + static_cast<std::ptrdiff_t>(index.column_offsets[entry]);
                auto rows_end = index.rows.begin() + static_cast<std::ptrdiff_t>(index.column_offsets[entry + 1]);
                cells += static_cast<std::uint64_t>(std::upper_bound(rows_begin, rows_end, area.last_row)
                    - std::lower_bound(rows_begin, rows_end, area.first_row));
                if (cells >= shared_area_min_cells)
                    return true;
            }
        }
        return false;
    }

    /// An area target: shared (each of its sheets polled, as resolving it
    /// would) or resolved cell by cell.
    template <CancellationToken Token>
    bool add_area_or_share(ResolveState& state, const ReferenceArea& area, std::vector<std::uint32_t>& precedents,
        std::vector<ReferenceArea>& areas, const Token& token) const
    {
        if (!shares_area(area))
            return add_area(state, area, precedents, token);
        for (std::uint64_t sheet = area.span.first; sheet <= area.span.last; ++sheet)
            if (token.is_cancelled())
                return false;
        precedents.push_back(shared_area_marker | static_cast<std::uint32_t>(areas.size()));
        areas.push_back(area);
        state.ascending = false;
        return true;
    }

    /// An area target: each of its sheets polled, then resolved.
    template <CancellationToken Token>
    bool add_area(ResolveState& state, const ReferenceArea& area, std::vector<std::uint32_t>& precedents,
        const Token& token) const
    {
        for (std::uint64_t sheet = area.span.first; sheet <= area.span.last; ++sheet) {
            if (token.is_cancelled())
                return false;
            if (!add_rectangle(state, sheet, area.first_row, area.first_column, area.last_row, area.last_column,
                    precedents, token))
                return false;
        }
        return true;
    }

    // The innermost step of every rectangle: left out of line, the collection
    // of a dense workbook runs a third more instructions.
    [[gnu::always_inline]] static void add(ResolveState& state, std::uint32_t position,
        std::vector<std::uint32_t>& precedents)
    {
        if (state.stamps[position] == state.formula)
            return;
        state.stamps[position] = state.formula;
        state.ascending = state.ascending && (state.count == 0 || position > state.last);
        state.last = position;
        ++state.count;
        precedents.push_back(position);
    }

    /// The formula cells inside the rectangle, then the anchors of the
    /// ranges meeting it. A cell two ranges hold (a stale recorded range
    /// over another's spill) reads from either anchor: the range recorded
    /// last does not say which one's result stands there.
    template <CancellationToken Token>
    bool add_rectangle(ResolveState& state, std::uint64_t sheet, std::uint32_t first_row, std::uint32_t first_column,
        std::uint32_t last_row, std::uint32_t last_column, std::vector<std::uint32_t>& precedents,
        const Token& token) const
    {
        if (sheet >= m_formulas.size())
            return true;
        const bool single_cell = first_row == last_row && first_column == last_column;
        if (single_cell) {
            // Most reads are one cell: found by its row, not by two searches.
            const std::uint32_t id = m_formula_ids->find(FormulaKey{sheet, first_row, first_column});
            if (id != FormulaIds::none) {
                if (token.is_cancelled())
                    return false;
                add(state, m_id_positions.empty() ? id : m_id_positions[id], precedents);
            }
        } else {
            const SheetFormulaIndex& index = m_formulas[static_cast<std::size_t>(sheet)];
            auto column = std::lower_bound(index.columns.begin(), index.columns.end(), first_column);
            for (; column != index.columns.end() && *column <= last_column; ++column) {
                const auto entry = static_cast<std::size_t>(column - index.columns.begin());
                auto rows_begin = index.rows.begin() + static_cast<std::ptrdiff_t>(index.column_offsets[entry]);
                auto rows_end = index.rows.begin() + static_cast<std::ptrdiff_t>(index.column_offsets[entry + 1]);
                auto row = std::lower_bound(rows_begin, rows_end, first_row);
                for (; row != rows_end && *row <= last_row; ++row) {
                    if (token.is_cancelled())
                        return false;
                    add(state, index.positions[static_cast<std::size_t>(row - index.rows.begin())], precedents);
                }
            }
        }
        const SheetRangeIndex& ranges = m_ranges[static_cast<std::size_t>(sheet)];
        if (ranges.ranges.empty())
            return true;
        // Ranges starting at or above last_row; walk back while one can still reach first_row.
        auto end = std::upper_bound(ranges.ranges.begin(), ranges.ranges.end(), last_row,
            [&](std::uint32_t row, std::size_t position) { return row < range_at(position).area.first_row; });
        for (auto at = end - ranges.ranges.begin(); at > 0 && ranges.reach[static_cast<std::size_t>(at - 1)] >= first_row;
             --at) {
            if (token.is_cancelled())
                return false;
            std::size_t position = ranges.ranges[static_cast<std::size_t>(at - 1)];
            const SheetArea& area = range_at(position).area;
            if (area.last_row < first_row || area.first_column > last_column || area.last_column < first_column)
                continue;
            add(state, m_anchor_positions[position], precedents);
        }
        return true;
    }

    const FormulaAnalysis& m_analysis;
    std::vector<FormulaKey> m_keys;
    std::vector<std::uint32_t> m_anchor_positions; ///< per range_at position
    std::optional<FormulaIds> m_formula_ids;        ///< the formula cells
    std::vector<std::uint32_t> m_id_positions;     ///< per formula id when anchors took positions too
    std::vector<SheetFormulaIndex> m_formulas;
    std::vector<SheetRangeIndex> m_ranges;
};

} // namespace brindlex::calculation
