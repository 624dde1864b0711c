// What a full calculation keeps so that later ones evaluate only what changed:
// the parsed formulas and names, each formula's precedents and dependents by
// place and the targets it reads, the table digests they relied on, the formula sets of the name check
// and of the pass, the limits, whether the topology was static, and the same
// reads turned around (who reads a cell) for the change impact of an edit.
#pragma once

#include "brindlex/calculation/identity/table_topology.h"
#include "brindlex/calculation/recalculation/dependency.h"
#include "brindlex/common/position_iterator.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindlex::calculation {

/// What each formula reads, sorted (cells, areas, tables, spill anchors,
/// formula texts) without repeated items. A cell, spill-anchor or
/// formula-text target is kept in 8 bytes (its kind and cell in one word);
/// an area or table target, rare beside them, and a cell past the word's
/// fields, in a side list the packed item points into.
class DependencyTargetMap {
public:
    /// One stored target: kind in the top bits, then sheet, row and column;
    /// for Other, the position in the side list below the kind.
    struct Packed {
        enum class Kind : std::uint8_t { Cell = 0, SpillAnchor = 1, FormulaText = 2, Other = 3 };
        static constexpr unsigned column_bits = 15;
        static constexpr unsigned row_bits = 21;
        static constexpr unsigned sheet_bits = 26;
        static constexpr unsigned kind_shift = column_bits + row_bits + sheet_bits;
        std::uint64_t word = 0;

        [[nodiscard]] static constexpr bool fits(const FormulaKey& key)
        {
            return key.sheet < (std::uint64_t{1} << sheet_bits) && key.row < (std::uint32_t{1} << row_bits)
                && key.column < (std::uint32_t{1} << column_bits);
        }
        [[nodiscard]] static constexpr Packed cell(Kind kind, const FormulaKey& key)
        {
            return Packed{(std::uint64_t{static_cast<std::uint8_t>(kind)} << kind_shift)
                | (key.sheet << (row_bits + column_bits)) | (std::uint64_t{key.row} << column_bits) | key.column};
        }
        [[nodiscard]] static constexpr Packed other(std::size_t position)
        {
            return Packed{(std::uint64_t{static_cast<std::uint8_t>(Kind::Other)} << kind_shift) | position};
        }
        [[nodiscard]] constexpr Kind kind() const { return static_cast<Kind>(word >> kind_shift); }
        [[nodiscard]] constexpr std::uint64_t payload() const { return word & ((std::uint64_t{1} << kind_shift) - 1); }
        [[nodiscard]] constexpr FormulaKey key() const
        {
            return FormulaKey{payload() >> (row_bits + column_bits),
                static_cast<std::uint32_t>((word >> column_bits) & ((std::uint64_t{1} << row_bits) - 1)),
                static_cast<std::uint32_t>(word & ((std::uint64_t{1} << column_bits) - 1))};
        }
        friend bool operator==(const Packed&, const Packed&) = default;
    };

    /// One formula's targets, decoded: for readers outside the hot paths.
    struct Entry {
        FormulaKey first;
        std::vector<DependencyTarget> second;
    };
    struct ReadEntry {
        Entry operator()(const DependencyTargetMap& map, std::size_t index) const
        {
            return Entry{map.m_lists.keys()[index], map.targets_of(index)};
        }
    };
    using Iterator = PositionIterator<DependencyTargetMap, Entry, ReadEntry>;

    [[nodiscard]] std::size_t size() const { return m_lists.size(); }
    [[nodiscard]] bool empty() const { return m_lists.empty(); }
    [[nodiscard]] std::size_t item_count() const { return m_lists.item_count(); }
    [[nodiscard]] std::span<const FormulaKey> keys() const { return m_lists.keys(); }
    [[nodiscard]] Iterator begin() const { return Iterator(this, 0); }
    [[nodiscard]] Iterator end() const { return Iterator(this, size()); }
    [[nodiscard]] std::size_t index_of(const FormulaKey& key) const { return m_lists.index_of(key); }
    [[nodiscard]] bool contains(const FormulaKey& key) const { return m_lists.contains(key); }
    /// The area and table targets (and any cell target too wide to pack), in
    /// the order the lists were appended.
    [[nodiscard]] std::span<const DependencyTarget> side_targets() const { return m_others; }
    /// The targets of the formula at `index`, decoded.
    [[nodiscard]] std::vector<DependencyTarget> targets_of(std::size_t index) const
    {
        std::vector<DependencyTarget> targets;
        for_each_target(index, [&](const DependencyTarget& target) { targets.push_back(target); });
        return targets;
    }
    /// The targets of a formula that has a list; none for any other key.
    [[nodiscard]] std::vector<DependencyTarget> at(const FormulaKey& key) const
    {
        const std::size_t index = index_of(key);
        return index == size() ? std::vector<DependencyTarget>{} : targets_of(index);
    }
    /// Calls `visit(target)` for each target of the formula at `index`, in
    /// the stored order, with no allocation; a visit returning false stops.
    template <typename Visit>
    bool for_each_target(std::size_t index, Visit&& visit) const
    {
        for (const Packed& item : m_lists.entry(index).second) {
            if constexpr (std::is_same_v<decltype(visit(std::declval<const DependencyTarget&>())), bool>) {
                if (!visit(decode(item)))
                    return false;
            } else {
                visit(decode(item));
            }
        }
        return true;
    }

    /// Calls `cell(key)` for each cell, spill-anchor and formula-text target
    /// of the formula at `index` that is packed, and `other(target)` for the
    /// rest, in the stored order: the packed ones are never decoded.
    template <typename Cell, typename Other>
    void for_each_read(std::size_t index, Cell&& cell, Other&& other) const
    {
        for (const Packed& item : m_lists.entry(index).second) {
            if (item.kind() == Packed::Kind::Other)
                other(m_others[static_cast<std::size_t>(item.payload())]);
            else
                cell(item.key());
        }
    }

    /// The packed form of a target.
    [[nodiscard]] Packed pack(const DependencyTarget& target)
    {
        if (const auto* one = std::get_if<CellDependency>(&target); one && Packed::fits(one->cell))
            return Packed::cell(Packed::Kind::Cell, one->cell);
        if (const auto* anchor = std::get_if<SpillAnchorDependency>(&target); anchor && Packed::fits(anchor->cell))
            return Packed::cell(Packed::Kind::SpillAnchor, anchor->cell);
        if (const auto* text = std::get_if<FormulaTextDependency>(&target); text && Packed::fits(text->cell))
            return Packed::cell(Packed::Kind::FormulaText, text->cell);
        m_others.push_back(target);
        return Packed::other(m_others.size() - 1);
    }
    /// Calls `push(item)` with each target of `other`'s formula at `index`
    /// as packing it here gives (a cell is as it was, the rest is listed
    /// here); gives how many.
    template <typename Push>
    std::size_t repack_from(const DependencyTargetMap& other, std::size_t index, Push&& push)
    {
        const auto items = other.m_lists.entry(index).second;
        for (const Packed& item : items)
            push(item.kind() == Packed::Kind::Other ? pack(other.m_others[static_cast<std::size_t>(item.payload())])
                                                    : item);
        return items.size();
    }
    /// Lists the formulas of those keys (each append names the next), instead of keys of its own.
    void adopt_keys(const SharedFormulaKeys& keys) { m_lists.adopt_keys(keys); }
    /// Room for the keys and list starts of this many formulas.
    void reserve_formulas(std::size_t formulas) { m_lists.reserve(formulas, 0); }
    /// Appends the next formula (keys ascending) with `count` items that
    /// allocate_items makes, all at once, and list_of fills.
    void append_unallocated(const FormulaKey& key, std::size_t count) { m_lists.append_unallocated(key, count); }
    void allocate_items() { m_lists.allocate_items(); }
    [[nodiscard]] std::span<Packed> list_of(std::size_t index) { return m_lists.list_of(index); }

private:
    [[nodiscard]] DependencyTarget decode(const Packed& item) const
    {
        switch (item.kind()) {
        case Packed::Kind::Cell: return CellDependency{item.key()};
        case Packed::Kind::SpillAnchor: return SpillAnchorDependency{item.key()};
        case Packed::Kind::FormulaText: return FormulaTextDependency{item.key()};
        case Packed::Kind::Other: break;
        }
        return m_others[static_cast<std::size_t>(item.payload())];
    }

    FormulaLists<Packed> m_lists;
    std::vector<DependencyTarget> m_others;
};

/// Who reads what, turned around for the change impact of an edit, so an
/// edit looks up the cells it changed instead of walking every formula. Keys
/// are sheet positions. The state keeps the parts that come from the
/// snapshot (the dynamic-array formulas and recorded spill ranges) and the
/// precedents and dependents by place from its capture on, and builds the
/// readers of the targets from its own lists when an edit first asks: a
/// calculation no edit follows never pays for them.
struct ReverseDependencyIndex {
    /// A rectangle read (an area target, or a recorded spill range whose
    /// formula an edit inside it dirties) and the formula it dirties.
    struct AreaRead {
        ReferenceArea area;
        FormulaKey reader;
    };
    /// (cell, reader) for every cell, spill-anchor and formula-text target, sorted.
    std::vector<std::pair<FormulaKey, FormulaKey>> cell_readers;
    std::vector<AreaRead> areas;
    /// (grid bucket, area) sorted: each area listed under the buckets of the
    /// finest grid that covers it with a few; the rest in `wide_areas`.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> area_buckets;
    std::vector<std::uint32_t> wide_areas;
    /// The dependents of every position of the kept precedent lists (the
    /// formulas in key order, then one per shared area node by its number),
    /// as positions, turned around from the precedents below at the
    /// capture. Positions:
    /// those of `position` are dependent_positions[dependent_starts[position]]
    /// up to the next start. A node is the dependent of each of its formulas
    /// and the precedent of each of its readers.
    std::vector<std::uint32_t> dependent_starts;
    std::vector<std::uint32_t> dependent_positions;
    /// (precedent, dependent position), sorted, for a precedent the lists do
    /// not hold (none unless the edge limit cut them short).
    std::vector<std::pair<FormulaKey, std::uint32_t>> unlisted_dependents;
    /// The same lists by position: those of `position` (a formula's, then a
    /// node's members) are precedent_positions[precedent_starts[position]]
    /// up to the next start, in list order; `unlisted_precedent` stands for a
    /// key the lists do not hold. Those the pass over every formula the state
    /// was captured from ordered by, where they hold every edge; else found
    /// from the lists at the capture. The state keeps these places, not the
    /// lists.
    static constexpr std::uint32_t unlisted_precedent = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> precedent_starts;
    std::vector<std::uint32_t> precedent_positions;
    /// (edge, precedent) for each edge marked `unlisted_precedent`, by its
    /// place among `precedent_positions`: the key it stands for.
    std::vector<std::pair<std::uint32_t, FormulaKey>> unlisted_precedents;

    [[nodiscard]] std::span<const std::uint32_t> dependents_of(std::size_t position) const
    {
        return std::span<const std::uint32_t>(dependent_positions)
            .subspan(dependent_starts[position], dependent_starts[position + 1] - dependent_starts[position]);
    }
    [[nodiscard]] std::span<const std::uint32_t> precedents_of(std::size_t position) const
    {
        return std::span<const std::uint32_t>(precedent_positions)
            .subspan(precedent_starts[position], precedent_starts[position + 1] - precedent_starts[position]);
    }
    /// The key of the unlisted precedent at `edge` of `precedent_positions`.
    [[nodiscard]] const FormulaKey& unlisted_key(std::size_t edge) const
    {
        auto found = std::lower_bound(unlisted_precedents.begin(), unlisted_precedents.end(), edge,
            [](const std::pair<std::uint32_t, FormulaKey>& entry, std::size_t wanted) { return entry.first < wanted; });
        return found->second;
    }
    /// Every dynamic-array formula, ascending: the only cells that can spill.
    std::vector<FormulaKey> dynamic_formulas;
    /// The recorded spill range of each dynamic-array formula that has one, by anchor.
    std::vector<AreaRead> recorded_spill_ranges;
    std::uint64_t sheet_count = 0;

    /// Calls `visit(reader)` for every area holding the cell (repeats possible).
    template <typename Visit>
    void for_each_area_reader(std::uint64_t sheet, std::uint32_t row, std::uint32_t column, Visit&& visit) const;
};

namespace detail {
/// The readers' index of a state, built once on first use by whichever
/// thread asks first; copies of the state share it.
struct LazyReverseIndex {
    std::once_flag built;
    ReverseDependencyIndex index;
};
} // namespace detail

/// Built once by a full run and never patched: edits only mark the session's
/// pending set and flags, and planning decides whether this still fits. The
/// session and every plan share one immutable instance.
struct IncrementalState : FormulaCellSets {
    std::vector<ParsedName> parsed_names;
    FormulaTable<ParsedFormula> parsed_formulas;
    /// The formulas the precedent lists were kept for, ascending: every parsed
    /// formula unless the edge limit cut the lists short. Their precedents are
    /// kept by place (`places()`), not as lists of keys.
    SharedFormulaKeys list_keys;
    /// The lists' shared areas and their members, by number, with no list of
    /// a formula: the lists a run reads are made from the places over them.
    DependencyMap shared_areas;
    /// The order the capture's pass evaluated the formulas of `list_keys` in.
    PassOrderRanks pass_ranks;
    DependencyTargetMap dependency_targets;
    /// Per formula of `dependency_targets`, whether its walk met nothing
    /// beyond its place (TreeRecording::beyond_place): a later state takes
    /// its targets while its text and kind, the sheets, names and limits are
    /// as they were. Empty in a state that records none.
    std::vector<bool> place_decided_targets;
    /// Per formula of `dependency_targets`, whether its walk gave them in
    /// the stored order, each once: then the collection's walk of such a
    /// formula its place decides gives these very targets in this order.
    std::vector<bool> walk_ordered_targets;
    /// (place, order) for the formulas its place decides whose walk gave a
    /// few targets in another order or some more than once, by place: per
    /// target as the walk gave it, its place among the stored ones, four bits
    /// each from the lowest, ended by 0xF (detail::max_coded_walk at most).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> walk_orders;
    TableDigestMap table_digests;
    CalculationLimits limits;
    bool dependency_edges_exceeded = false;
    /// No dynamic-array formula without a recorded spill range, and no formula
    /// reaching INDIRECT or OFFSET, when the state was built.
    bool static_topology = true;
    /// The dynamic-array anchors whose recorded range a literal cut when the
    /// state was built (cut_spill_anchors): the kept precedents of the cells
    /// past such an anchor do not name it.
    std::vector<FormulaKey> cut_spill_anchors;
    /// Per place among the precedent lists, whether the formula is a plain
    /// one (no shared, array, dynamic-array or data-table form), as the
    /// snapshot the state was built on held it: formulas do not change while
    /// the state is in use, so an edit need not search the cell for it.
    std::vector<bool> plain_formulas;
    /// The snapshot's part of the reverse index, kept from the capture.
    ReverseDependencyIndex reverse;
    std::shared_ptr<detail::LazyReverseIndex> lazy_readers = std::make_shared<detail::LazyReverseIndex>();

    /// Parsed plus unparsed formulas: what planning compares the dirty count with.
    [[nodiscard]] std::uint64_t formula_count() const { return parsed_formulas.size() + parse_errors.size(); }
    [[nodiscard]] std::span<const FormulaKey> listed_keys() const { return list_keys.read(); }
    /// The place of a formula among the listed keys, or their count when absent.
    [[nodiscard]] std::size_t list_position(const FormulaKey& key) const
    {
        const std::span<const FormulaKey> keys = listed_keys();
        auto found = std::lower_bound(keys.begin(), keys.end(), key);
        return found != keys.end() && *found == key ? static_cast<std::size_t>(found - keys.begin()) : keys.size();
    }
    /// Whether the kept ranks were made over the kept lists.
    [[nodiscard]] bool ranks_cover_lists() const
    {
        return pass_ranks.keys != nullptr && pass_ranks.keys == list_keys.share()
            && (pass_ranks.in_key_order || pass_ranks.ranks.size() == listed_keys().size());
    }
    /// The precedents and dependents of every place, complete from the
    /// capture on; the rest of the index only once `readers()` has built it.
    [[nodiscard]] const ReverseDependencyIndex& places() const { return lazy_readers->index; }
    /// The readers of every target and area, built from the kept targets on
    /// the first call, beside the places.
    [[nodiscard]] const ReverseDependencyIndex& readers() const;
};

namespace detail {
/// The places of the lists found key by key (each precedent's place searched
/// among the formulas', a key they do not hold marked unlisted), with the
/// dependents turned around: the capture's build where the pass handed no
/// places over (the lists cut short by the edge limit).
[[nodiscard]] ReverseDependencyIndex list_kept_places(const DependencyMap& dependencies);
} // namespace detail

/// The rank of a target in the stored order: cells, areas, tables, spill
/// anchors, formula texts; then field by field.
[[nodiscard]] bool dependency_target_less(const DependencyTarget& left, const DependencyTarget& right);

namespace detail {
/// The grids of the area index: rows and columns per bucket, finest first,
/// and the most buckets one area is listed under in the grid.
struct AreaGrid {
    std::uint32_t row_shift;
    std::uint32_t column_shift;
    std::uint64_t max_buckets;
};
/// Small areas by blocks of 256 rows and 16 columns; tall areas of a few
/// columns (a lookup's table, a whole column) column by column, so that an
/// edit beside them tests none of them; the rest by blocks of 65,536 rows
/// and 256 columns.
inline constexpr AreaGrid area_grids[] = {{8, 4, 64}, {20, 0, 8}, {16, 8, 64}};

[[nodiscard]] constexpr std::uint64_t area_bucket_key(std::size_t grid, std::uint64_t sheet, std::uint32_t row_block,
    std::uint32_t column_block)
{
    return (std::uint64_t{grid} << 62) | ((sheet & 0x3fffff) << 40) | (std::uint64_t{row_block} << 20) | column_block;
}

[[nodiscard]] constexpr bool area_holds(const ReferenceArea& area, std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column)
{
    return sheet >= area.span.first && sheet <= area.span.last && row >= area.first_row && row <= area.last_row
        && column >= area.first_column && column <= area.last_column;
}
} // namespace detail

template <typename Visit>
void ReverseDependencyIndex::for_each_area_reader(std::uint64_t sheet, std::uint32_t row, std::uint32_t column,
    Visit&& visit) const
{
    for (std::size_t grid = 0; grid < std::size(detail::area_grids); ++grid) {
        const std::uint64_t key = detail::area_bucket_key(grid, sheet, row >> detail::area_grids[grid].row_shift,
            column >> detail::area_grids[grid].column_shift);
        auto bucket = std::lower_bound(area_buckets.begin(), area_buckets.end(), std::pair{key, std::uint32_t{0}});
        for (; bucket != area_buckets.end() && bucket->first == key; ++bucket)
            if (detail::area_holds(areas[bucket->second].area, sheet, row, column))
                visit(areas[bucket->second].reader);
    }
    for (std::uint32_t wide : wide_areas)
        if (detail::area_holds(areas[wide].area, sheet, row, column))
            visit(areas[wide].reader);
}

/// A copy in key order, polling before each element; none when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<std::set<FormulaKey>> copy_formula_key_set(const std::set<FormulaKey>& set,
    const Token& token);

template <CancellationToken Token>
[[nodiscard]] std::optional<std::map<FormulaKey, FormulaSyntaxError>> copy_formula_error_map(
    const std::map<FormulaKey, FormulaSyntaxError>& errors, const Token& token);

/// Condenses a finished full evaluation into the state. The analysis is
/// consumed: its parsed formulas, names, dependencies and sets move into the
/// state instead of being copied, and its values are dropped once the walks
/// that read them are done. Walks every formula once for its targets
/// (a tree many formulas share is replayed, as the collection replays it),
/// notes the snapshot's spills, and walks the formulas that may reach
/// INDIRECT or OFFSET while the topology still looks static; the readers are
/// built on first use.
/// None when cancelled (polled per formula, per target and per cell).
template <CancellationToken Token>
[[nodiscard]] std::optional<IncrementalState> capture_incremental_state(FormulaAnalysis&& analysis,
    const Token& token);

/// The capture in two steps, for a run that collects its results between
/// them: first the parts the walks give (targets, their table digests, the
/// snapshot's spills, whether the topology is static) from an analysis still
/// read, the values kept; none when cancelled, polled as the capture polls.
template <CancellationToken Token>
[[nodiscard]] std::optional<IncrementalState> walk_incremental_state(const FormulaAnalysis& analysis,
    const Token& token);
/// Then the rest, moved out of the analysis, which is consumed.
[[nodiscard]] IncrementalState finish_incremental_state(IncrementalState walked, FormulaAnalysis&& analysis);

enum class StoredFingerprints : std::uint8_t { Changed = 0, Equal = 1, Cancelled = 2 };

/// Whether every table the state relied on still has its stored digest; a
/// table gone counts as changed. Polls once per stored table.
template <CancellationToken Token>
[[nodiscard]] StoredFingerprints compare_stored_fingerprints(const IncrementalState& state,
    const workbook::WorkbookModel& workbook, const Token& token);

} // namespace brindlex::calculation
