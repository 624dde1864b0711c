// The capture of the incremental state after a full evaluation (with the
// reverse index the change impact reads), its copy operations and the
// comparison of its table digests with the workbook.
#include "brindlex/calculation/recalculation/incremental_state.h"

#include "brindlex/calculation/recalculation/detail/kept_targets.h"
#include "brindlex/calculation/recalculation/detail/tree_memo.h"
#include "brindlex/calculation/recalculation/formula_cell_walk.h"
#include "brindlex/calculation/recalculation/formula_pass.h"
#include "brindlex/calculation/recalculation/placed_spills.h"
#include "brindlex/calculation/recalculation/unsettled_topology.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <tuple>

namespace brindlex::calculation {

namespace {

struct TargetRank {
    std::size_t operator()(const CellDependency&) const { return 0; }
    std::size_t operator()(const AreaDependency&) const { return 1; }
    std::size_t operator()(const TableTopologyDependency&) const { return 2; }
    std::size_t operator()(const SpillAnchorDependency&) const { return 3; }
    std::size_t operator()(const FormulaTextDependency&) const { return 4; }
};

auto area_fields(const ReferenceArea& area)
{
    return std::make_tuple(area.span.first, area.span.last, area.span.is_range, area.first_row, area.first_column,
        area.last_row, area.last_column, area.whole_column);
}

/// Lists the area under the buckets of the finest grid that needs at most a
/// few for it, or among the wide ones. Sheets past the last are never edited.
void index_area(ReverseDependencyIndex& index, const ReferenceArea& area, FormulaKey reader, std::uint64_t sheet_count)
{
    if (sheet_count == 0 || area.span.first >= sheet_count || area.span.first > area.span.last)
        return;
    const std::uint64_t last_sheet = std::min<std::uint64_t>(area.span.last, sheet_count - 1);
    const auto position = static_cast<std::uint32_t>(index.areas.size());
    index.areas.push_back({area, reader});
    for (std::size_t grid = 0; grid < std::size(detail::area_grids); ++grid) {
        const detail::AreaGrid shifts = detail::area_grids[grid];
        const std::uint32_t first_row = area.first_row >> shifts.row_shift;
        const std::uint32_t last_row = area.last_row >> shifts.row_shift;
        const std::uint32_t first_column = area.first_column >> shifts.column_shift;
        const std::uint32_t last_column = area.last_column >> shifts.column_shift;
        const std::uint64_t buckets = (last_sheet - area.span.first + 1) * (std::uint64_t{last_row} - first_row + 1)
            * (std::uint64_t{last_column} - first_column + 1);
        if (buckets > shifts.max_buckets)
            continue;
        for (std::uint64_t sheet = area.span.first; sheet <= last_sheet; ++sheet)
            for (std::uint32_t row = first_row; row <= last_row; ++row)
                for (std::uint32_t column = first_column; column <= last_column; ++column)
                    index.area_buckets.emplace_back(detail::area_bucket_key(grid, sheet, row, column), position);
        return;
    }
    index.wide_areas.push_back(position);
}

/// The targets a walk of a remembered tree appends, from its references
/// moved to the formula's cell: a single cell of one sheet is a cell target.
void replay_targets(const RememberedTree& tree, ReferenceOffset offset, std::vector<DependencyTarget>& targets)
{
    for (const MovableReference& reference : tree.references) {
        const std::optional<ReferenceArea> area = moved_area(reference, offset);
        if (!area)
            continue;
        if (area->is_single_sheet() && area->is_single_cell())
            targets.emplace_back(CellDependency{FormulaKey{area->sheet(), area->first_row, area->first_column}});
        else
            targets.emplace_back(AreaDependency{*area});
    }
}

template <typename Items>
void sort_unless_sorted(Items& items)
{
    if (!std::is_sorted(items.begin(), items.end()))
        std::sort(items.begin(), items.end());
}

/// How many streams the reads are laid out in before they are merged.
constexpr std::size_t cell_read_streams = 8;
/// The most ascending runs a stream is merged from; one of more is sorted.
constexpr std::size_t max_merged_runs = 32;

/// Orders the reads: by merging their ascending runs while they are few
/// (a read or two out of place at a stream's start), else by a sort.
template <typename Iterator>
void order_cell_reads(Iterator first, Iterator last)
{
    std::vector<Iterator> bounds{first};
    for (Iterator at = first; at != last && bounds.size() <= max_merged_runs; ++at)
        if (std::next(at) != last && *std::next(at) < *at)
            bounds.push_back(std::next(at));
    if (bounds.size() > max_merged_runs) {
        std::sort(first, last);
        return;
    }
    bounds.push_back(last);
    while (bounds.size() > 2) {
        std::vector<Iterator> merged{bounds.front()};
        std::size_t at = 0;
        for (; at + 2 < bounds.size(); at += 2) {
            std::inplace_merge(bounds[at], bounds[at + 1], bounds[at + 2]);
            merged.push_back(bounds[at + 2]);
        }
        if (at + 1 < bounds.size())
            merged.push_back(bounds.back());
        bounds = std::move(merged);
    }
}

/// The (cell, reader) reads in order, given in reader order with the place
/// of each among its reader's cell reads (`slots`). Formulas filled down
/// read their cells at the same place of their lists, one row on: the
/// reads at one place mostly ascend already, while all of them together
/// come interleaved. So the reads are laid out by place (the later places
/// together), each stream is put in order by its runs, and the streams are
/// merged: near linear where each stream mostly ascends, where one sort of
/// them all costs a logarithm of every read.
void sort_cell_readers(std::vector<std::pair<FormulaKey, FormulaKey>>& reads, const std::vector<std::uint8_t>& slots)
{
    if (std::is_sorted(reads.begin(), reads.end()))
        return;
    std::array<std::size_t, cell_read_streams + 1> starts{};
    for (const std::uint8_t slot : slots)
        ++starts[slot + 1];
    for (std::size_t stream = 0; stream < cell_read_streams; ++stream)
        starts[stream + 1] += starts[stream];
    std::vector<std::pair<FormulaKey, FormulaKey>> laid(reads.size());
    std::array<std::size_t, cell_read_streams> fill{};
    std::copy(starts.begin(), starts.end() - 1, fill.begin());
    for (std::size_t at = 0; at < reads.size(); ++at)
        laid[fill[slots[at]]++] = reads[at];
    reads = {};
    const auto at = [&](std::size_t stream) {
        return laid.begin() + static_cast<std::ptrdiff_t>(starts[std::min(stream, cell_read_streams)]);
    };
    for (std::size_t stream = 0; stream < cell_read_streams; ++stream)
        order_cell_reads(at(stream), at(stream + 1));
    for (std::size_t width = 1; width < cell_read_streams; width *= 2)
        for (std::size_t stream = 0; stream + width < cell_read_streams; stream += 2 * width)
            std::inplace_merge(at(stream), at(stream + width), at(stream + 2 * width));
    reads = std::move(laid);
}

/// The dynamic-array formulas of the snapshot and their recorded spill
/// ranges: editing inside one dirties its formula. Formulas do not change
/// while the state is in use: that is a topology change. False when cancelled.
template <CancellationToken Token>
bool note_snapshot_spills(ReverseDependencyIndex& index, std::vector<bool>& plain, std::span<const FormulaKey> keys,
    const WorkbookSnapshot& snapshot, const Token& token)
{
    index.sheet_count = snapshot.sheets.size();
    plain.assign(keys.size(), false);
    // The views come in key order, as the lists do: one cursor finds each
    // (a view out of that order is searched from the start).
    std::size_t listed = 0;
    const bool indexed = for_each_formula_view(snapshot, token,
        [&](std::size_t position, const workbook::Sheet&, const workbook::CellView& view) {
            const std::uint32_t row = view.row();
            const std::uint32_t column = view.column();
            const FormulaKey key{position, row, column};
            if (listed == keys.size() || !(keys[listed] == key)) {
                if (listed > 0 && key < keys[listed - 1])
                    listed = 0;
                if (listed < keys.size() && keys[listed] < key)
                    listed = static_cast<std::size_t>(
                        std::lower_bound(keys.begin() + static_cast<std::ptrdiff_t>(listed), keys.end(), key)
                        - keys.begin());
            }
            if (listed < keys.size() && keys[listed] == key)
                plain[listed++] = view.formula_kind_is<workbook::NormalFormula>();
            if (!view.formula_kind_is<workbook::DynamicArrayFormula>())
                return;
            index.dynamic_formulas.push_back(FormulaKey{position, row, column});
            const workbook::FormulaCell formula = view.formula();
            const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&formula.kind);
            if (dynamic == nullptr || !dynamic->range)
                return;
            const workbook::CellRange& range = *dynamic->range;
            index.recorded_spill_ranges.push_back({ReferenceArea::single_sheet(position, range.start.row,
                                                       range.start.column, range.end.row, range.end.column),
                FormulaKey{position, row, column}});
        });
    index.dynamic_formulas.shrink_to_fit();
    index.recorded_spill_ranges.shrink_to_fit();
    return indexed;
}

/// The dependents of every place from the precedents by place, by
/// counting: in the order of the dependents' places, the unlisted left out.
void turn_places_around(ReverseDependencyIndex& index)
{
    constexpr auto none = ReverseDependencyIndex::unlisted_precedent;
    const std::size_t positions = index.precedent_starts.size() - 1;
    index.dependent_starts.assign(positions + 1, 0);
    for (const std::uint32_t precedent : index.precedent_positions)
        if (precedent != none)
            ++index.dependent_starts[precedent + 1];
    for (std::size_t position = 0; position < positions; ++position)
        index.dependent_starts[position + 1] += index.dependent_starts[position];
    index.dependent_positions.resize(index.dependent_starts.back());
    // Each start is the fill cursor of the place before it, and ends as its
    // own start again once that place is filled: no second array of starts.
    std::vector<std::uint32_t>& starts = index.dependent_starts;
    for (std::size_t dependent = 0; dependent < positions; ++dependent) {
        const std::uint32_t last = index.precedent_starts[dependent + 1];
        for (std::uint32_t edge = index.precedent_starts[dependent]; edge < last; ++edge)
            if (const std::uint32_t precedent = index.precedent_positions[edge]; precedent != none)
                index.dependent_positions[starts[precedent]++] = static_cast<std::uint32_t>(dependent);
    }
    // starts[p] now holds the end of p's dependents, the start of p + 1's.
    for (std::size_t position = positions; position > 0; --position)
        starts[position] = starts[position - 1];
    starts[0] = 0;
}

/// The dependents of every position of the lists, by counting: each list
/// is ascending and the lists come in key order, so a precedent's position
/// is found by a search that starts where the last one of its list ended.
void list_dependents(ReverseDependencyIndex& index, const DependencyMap& dependencies)
{
    const std::span<const FormulaKey> keys = dependencies.keys();
    const std::size_t formulas = keys.size();
    const std::size_t positions = formulas + dependencies.nodes().size();
    constexpr auto none = ReverseDependencyIndex::unlisted_precedent;
    // Per edge, its precedent's position, in the order the lists give them:
    // found once, kept for the walks by position and turned around below.
    std::vector<std::uint32_t>& precedent_positions = index.precedent_positions;
    precedent_positions.reserve(dependencies.item_count() + dependencies.nodes().item_count());
    index.precedent_starts.reserve(positions + 1);
    index.precedent_starts.push_back(0);
    // The position of a key among the formulas' (formulas when absent),
    // galloping from the last one found: a filled-down formula reads the
    // neighbours of what the one before it read.
    std::size_t last = 0;
    auto find_near = [&](const FormulaKey& key) {
        if (formulas == 0)
            return formulas;
        // Most often the one after the last found, or the same again.
        if (last + 1 < formulas && keys[last + 1] == key)
            return ++last;
        if (keys[last] == key)
            return last;
        // The first place not below the key lies in [low, high].
        std::size_t low = last;
        std::size_t high = last;
        if (keys[last] < key) {
            low = last + 1;
            high = low;
            for (std::size_t step = 1; high < formulas && keys[high] < key; step *= 2) {
                low = high + 1;
                high += step;
            }
            high = std::min(high, formulas - 1);
        } else {
            for (std::size_t step = 1; low > 0 && !(keys[low - 1] < key); step *= 2) {
                high = low - 1;
                low = low > step ? low - step : 0;
            }
        }
        const auto found = std::lower_bound(keys.begin() + static_cast<std::ptrdiff_t>(low),
            keys.begin() + static_cast<std::ptrdiff_t>(high) + 1, key);
        if (found == keys.end() || !(*found == key))
            return formulas;
        last = static_cast<std::size_t>(found - keys.begin());
        return last;
    };
    auto list_edges = [&](std::span<const FormulaKey> list) {
        for (const FormulaKey& precedent : list) {
            if (DependencyLists::is_node(precedent)) {
                precedent_positions.push_back(static_cast<std::uint32_t>(formulas + precedent.row));
                continue;
            }
            const std::size_t found = find_near(precedent);
            precedent_positions.push_back(found == formulas ? none : static_cast<std::uint32_t>(found));
        }
        index.precedent_starts.push_back(static_cast<std::uint32_t>(precedent_positions.size()));
    };
    for (std::size_t position = 0; position < formulas; ++position)
        list_edges(dependencies.entry(position).second);
    // A shared area depends on its formulas, and its readers on it.
    for (std::size_t node = 0; node < dependencies.nodes().size(); ++node)
        list_edges(dependencies.nodes().entry(node).second);
    turn_places_around(index);
    if (std::find(precedent_positions.begin(), precedent_positions.end(), none) == precedent_positions.end())
        return;
    std::size_t edge = 0;
    auto list_unlisted = [&](std::span<const FormulaKey> list, std::size_t dependent) {
        for (const FormulaKey& precedent : list) {
            if (precedent_positions[edge++] != none)
                continue;
            index.unlisted_dependents.emplace_back(precedent, static_cast<std::uint32_t>(dependent));
            index.unlisted_precedents.emplace_back(static_cast<std::uint32_t>(edge - 1), precedent);
        }
    };
    for (std::size_t position = 0; position < formulas; ++position)
        list_unlisted(dependencies.entry(position).second, position);
    for (std::size_t node = 0; node < dependencies.nodes().size(); ++node)
        list_unlisted(dependencies.nodes().entry(node).second, formulas + node);
}

/// Fills the index with the readers of every target and the areas on their
/// grids (the recorded spill ranges among them), beside the places the
/// capture put there.
void build_readers(ReverseDependencyIndex& index, const DependencyTargetMap& targets,
    const ReverseDependencyIndex& kept)
{
    const std::uint64_t sheet_count = kept.sheet_count;
    // The kept lists are sized once from the counts they are built from,
    // instead of growing by doubling and being copied again to fit.
    std::size_t cell_reads = 0;
    std::size_t area_reads = kept.recorded_spill_ranges.size();
    for (std::size_t position = 0; position < targets.size(); ++position) {
        targets.for_each_read(position, [&](const FormulaKey&) { ++cell_reads; },
            [&](const DependencyTarget& target) {
                if (std::holds_alternative<AreaDependency>(target))
                    ++area_reads;
                else if (!std::holds_alternative<TableTopologyDependency>(target))
                    ++cell_reads;
            });
    }
    index.cell_readers.reserve(cell_reads);
    index.areas.reserve(area_reads);
    // Per cell read, its place among its reader's (the later places as one).
    std::vector<std::uint8_t> slots;
    slots.reserve(cell_reads);
    for (std::size_t position = 0; position < targets.size(); ++position) {
        const FormulaKey reader = targets.keys()[position];
        std::size_t slot = 0;
        auto read = [&](const FormulaKey& cell) {
            index.cell_readers.emplace_back(cell, reader);
            slots.push_back(static_cast<std::uint8_t>(std::min(slot++, cell_read_streams - 1)));
        };
        // A packed target is a cell, spill-anchor or formula-text read.
        targets.for_each_read(position, read, [&](const DependencyTarget& target) {
            if (const auto* area = std::get_if<AreaDependency>(&target))
                index_area(index, area->area, reader, sheet_count);
            else if (const auto* cell = std::get_if<CellDependency>(&target))
                read(cell->cell);
            else if (const auto* anchor = std::get_if<SpillAnchorDependency>(&target))
                read(anchor->cell);
            else if (const auto* text = std::get_if<FormulaTextDependency>(&target))
                read(text->cell);
            // A structured reference also carries the areas it covers.
        });
    }
    for (const ReverseDependencyIndex::AreaRead& spill : kept.recorded_spill_ranges)
        index_area(index, spill.area, spill.reader, sheet_count);
    // Formulas filled down read the cell above, so these often come sorted already.
    sort_cell_readers(index.cell_readers, slots);
    slots = {};
    sort_unless_sorted(index.area_buckets);
    index.cell_readers.shrink_to_fit();
    index.areas.shrink_to_fit();
    index.area_buckets.shrink_to_fit();
    index.wide_areas.shrink_to_fit();
}

} // namespace

ReverseDependencyIndex detail::list_kept_places(const DependencyMap& dependencies)
{
    ReverseDependencyIndex index;
    list_dependents(index, dependencies);
    sort_unless_sorted(index.unlisted_dependents);
    return index;
}

bool dependency_target_less(const DependencyTarget& left, const DependencyTarget& right)
{
    const std::size_t left_rank = std::visit(TargetRank{}, left);
    const std::size_t right_rank = std::visit(TargetRank{}, right);
    if (left_rank != right_rank)
        return left_rank < right_rank;
    if (const auto* area = std::get_if<AreaDependency>(&left))
        return area_fields(area->area) < area_fields(std::get<AreaDependency>(right).area);
    if (const auto* cell = std::get_if<CellDependency>(&left))
        return *cell < std::get<CellDependency>(right);
    if (const auto* anchor = std::get_if<SpillAnchorDependency>(&left))
        return *anchor < std::get<SpillAnchorDependency>(right);
    if (const auto* text = std::get_if<FormulaTextDependency>(&left))
        return *text < std::get<FormulaTextDependency>(right);
    const auto& left_table = std::get<TableTopologyDependency>(left);
    const auto& right_table = std::get<TableTopologyDependency>(right);
    return std::tie(left_table.table, left_table.digest) < std::tie(right_table.table, right_table.digest);
}

namespace {

/// An ordered set or map copied element by element, each placed at the end.
template <typename Ordered, CancellationToken Token>
std::optional<Ordered> copy_in_key_order(const Ordered& source, const Token& token)
{
    Ordered copy;
    for (const auto& element : source) {
        if (token.is_cancelled())
            return std::nullopt;
        copy.insert(copy.end(), element);
    }
    return copy;
}

} // namespace

template <CancellationToken Token>
std::optional<std::set<FormulaKey>> copy_formula_key_set(const std::set<FormulaKey>& set, const Token& token)
{
    return copy_in_key_order(set, token);
}

template <CancellationToken Token>
std::optional<std::map<FormulaKey, FormulaSyntaxError>> copy_formula_error_map(
    const std::map<FormulaKey, FormulaSyntaxError>& errors, const Token& token)
{
    return copy_in_key_order(errors, token);
}

namespace {

/// The targets in the stored order, equal ones as they came (as
/// std::stable_sort puts them): most formulas read a few, sorted by
/// insertion without the buffer a stable sort takes per formula. Whether
/// they came in that order.
/// With `origins`, each sorted target's place in the walk (at most 16 targets).
bool sort_targets(std::vector<DependencyTarget>& targets, std::array<std::uint8_t, 16>* origins = nullptr)
{
    constexpr std::size_t inserted = 16;
    if (targets.size() > inserted) {
        if (std::is_sorted(targets.begin(), targets.end(), dependency_target_less))
            return true;
        std::stable_sort(targets.begin(), targets.end(), dependency_target_less);
        return false;
    }
    if (origins != nullptr)
        for (std::size_t at = 0; at < targets.size(); ++at)
            (*origins)[at] = static_cast<std::uint8_t>(at);
    bool ordered = true;
    for (std::size_t at = 1; at < targets.size(); ++at) {
        if (!dependency_target_less(targets[at], targets[at - 1]))
            continue;
        ordered = false;
        DependencyTarget moving = std::move(targets[at]);
        const std::uint8_t origin = origins != nullptr ? (*origins)[at] : 0;
        std::size_t place = at;
        for (; place > 0 && dependency_target_less(moving, targets[place - 1]); --place) {
            targets[place] = std::move(targets[place - 1]);
            if (origins != nullptr)
                (*origins)[place] = (*origins)[place - 1];
        }
        targets[place] = std::move(moving);
        if (origins != nullptr)
            (*origins)[place] = origin;
    }
    return ordered;
}

/// Sorts and drops repeats as sort_targets and std::unique do; gives whether
/// the walk gave them so, and otherwise, for a few, its order (walk_orders).
std::pair<bool, std::optional<std::uint32_t>> order_targets(std::vector<DependencyTarget>& targets, bool coded)
{
    // Most walks give their targets in order, each once: nothing to sort or drop.
    if (std::ranges::adjacent_find(targets, [](const DependencyTarget& left, const DependencyTarget& right) {
            return !dependency_target_less(left, right);
        }) == targets.end())
        return {true, std::nullopt};
    const std::size_t walked = targets.size();
    if (!coded || walked > detail::max_coded_walk) {
        const bool sorted = sort_targets(targets);
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        return {sorted && targets.size() == walked, std::nullopt};
    }
    std::array<std::uint8_t, 16> origins{};
    const bool sorted = sort_targets(targets, &origins);
    // Per sorted target, its place once repeats are dropped.
    std::array<std::uint8_t, 16> slots{};
    std::size_t kept = 0;
    for (std::size_t at = 0; at < walked; ++at) {
        if (kept > 0 && targets[at] == targets[kept - 1]) {
            slots[at] = static_cast<std::uint8_t>(kept - 1);
            continue;
        }
        if (kept != at)
            targets[kept] = std::move(targets[at]);
        slots[at] = static_cast<std::uint8_t>(kept++);
    }
    targets.resize(kept);
    if (sorted && kept == walked)
        return {true, std::nullopt};
    std::uint32_t code = detail::walk_order_end << (4 * walked);
    for (std::size_t at = 0; at < walked; ++at)
        code |= std::uint32_t{slots[at]} << (4 * origins[at]);
    return {false, code};
}

/// The walked parts of the state; `dropping`, the same analysis when nothing
/// reads its values after the walks, loses them before the lists are laid out.
template <CancellationToken Token>
std::optional<IncrementalState> walk_state_parts(const FormulaAnalysis& analysis, FormulaAnalysis* dropping,
    const Token& token)
{
    IncrementalState state;
    // A tree many formulas share (copies down, the followers of a shared
    // formula) is walked twice, then replayed as the collection replays it:
    // only a tree that reads plain references is, and no value moves those.
    WalkScratch scratch;
    std::vector<DependencyTarget>& targets = scratch.targets;
    // How many targets each formula has is known only once it is walked:
    // the packed items go to fixed chunks first and are copied once into
    // lists of the exact size, so no doubling (or trimming copy) holds two
    // arrays of every target at once.
    using Packed = DependencyTargetMap::Packed;
    constexpr std::size_t chunk_items = std::size_t{1} << 14;
    // A small book's first chunk is sized by its formulas, each later one
    // twice the one before up to the full size: a book of a few formulas
    // does not take (and fault in) a full chunk, a large one takes full ones.
    constexpr std::size_t first_chunk_targets_per_formula = 4;
    std::size_t next_chunk_items = std::clamp<std::size_t>(
        std::bit_ceil(std::max<std::size_t>(analysis.parsed_formulas.size(), 1) * first_chunk_targets_per_formula),
        std::size_t{64}, chunk_items);
    std::vector<std::vector<Packed>> chunks;
    // The precedent lists list every parsed formula unless the edge limit
    // cut them short: then the targets share their keys.
    if (std::ranges::equal(analysis.dependencies.keys(), analysis.parsed_formulas, {}, {},
            [](const auto& entry) -> const FormulaKey& { return entry.first; }))
        state.dependency_targets.adopt_keys(analysis.dependencies.shared_keys());
    state.dependency_targets.reserve_formulas(analysis.parsed_formulas.size());
    state.place_decided_targets.reserve(analysis.parsed_formulas.size());
    state.walk_ordered_targets.reserve(analysis.parsed_formulas.size());
    auto push = [&](const Packed& item) {
        if (chunks.empty() || chunks.back().size() == chunks.back().capacity()) {
            chunks.emplace_back();
            chunks.back().reserve(next_chunk_items);
            next_chunk_items = std::min(next_chunk_items * 2, chunk_items);
        }
        chunks.back().push_back(item);
    };
    detail::KeptTargetCursor kept(analysis.reused_parses.get());
    // Each formula appends one list: its place among the targets.
    std::uint32_t position = std::numeric_limits<std::uint32_t>::max();
    for (const auto& [key, parsed] : analysis.parsed_formulas) {
        ++position;
        if (token.is_cancelled())
            return std::nullopt;
        targets.clear();
        // The kept targets of an unchanged formula its place decides are
        // what its walk would find: taken, with the walk's polls.
        if (const std::size_t place = kept.take(key); place != detail::KeptTargetCursor::none) {
            if (token.is_cancelled())
                return std::nullopt;
            if (!kept.walk_ordered(place))
                if (const std::optional<std::uint32_t> order = kept.walk_order(place))
                    state.walk_orders.emplace_back(position, *order);
            const std::size_t count = state.dependency_targets.repack_from(*kept.targets(), place, push);
            state.dependency_targets.append_unallocated(key, count);
            state.place_decided_targets.push_back(true);
            state.walk_ordered_targets.push_back(kept.walk_ordered(place));
            continue;
        }
        const RememberedTree* replayed = walk_or_replay(analysis, key, parsed, scratch, token);
        if (token.is_cancelled())
            return std::nullopt;
        const bool place_decided = replayed != nullptr || !scratch.recording.beyond_place;
        state.place_decided_targets.push_back(place_decided);
        if (replayed != nullptr)
            replay_targets(*replayed, parsed.reference_offset(), targets);
        // A single target needs no order.
        bool ordered = true;
        if (targets.size() > 1) {
            const auto [sorted, order] = order_targets(targets, place_decided);
            ordered = sorted;
            if (order)
                state.walk_orders.emplace_back(position, *order);
        }
        state.walk_ordered_targets.push_back(ordered);
        for (const DependencyTarget& target : targets)
            push(state.dependency_targets.pack(target));
        state.dependency_targets.append_unallocated(key, targets.size());
    }
    // Only the walks read what the pass calculated (a reference a value
    // chooses), and the results hold what it gave: dropped now, the values
    // do not stand beside the lists being laid out.
    if (dropping != nullptr) {
        dropping->formula_values() = {};
        dropping->formula_decimals() = {};
    }
    state.dependency_targets.allocate_items();
    std::size_t chunk = 0;
    std::size_t offset = 0;
    for (std::size_t position = 0; position < state.dependency_targets.size(); ++position) {
        for (Packed& item : state.dependency_targets.list_of(position)) {
            if (offset == chunks[chunk].size()) {
                std::vector<Packed>().swap(chunks[chunk]);
                ++chunk;
                offset = 0;
            }
            item = chunks[chunk][offset++];
        }
    }
    chunks.clear();
    chunks.shrink_to_fit();
    state.walk_orders.shrink_to_fit();
    // Table targets live in the side list, in the order the formulas gave them.
    for (const DependencyTarget& target : state.dependency_targets.side_targets()) {
        if (token.is_cancelled())
            return std::nullopt;
        if (const auto* table = std::get_if<TableTopologyDependency>(&target))
            state.table_digests.insert_or_assign(table->table, table->digest);
    }
    if (!note_snapshot_spills(state.reverse, state.plain_formulas, analysis.dependencies.keys(), analysis.snapshot(),
            token))
        return std::nullopt;
    // A dynamic-array formula without a recorded range spills where only
    // evaluation says; the formulas are walked only while none does.
    if (state.reverse.dynamic_formulas.size() != state.reverse.recorded_spill_ranges.size()) {
        state.static_topology = false;
    } else {
        auto unsettled = analysis.conservative_reach
            ? analysis.conservative_reach
            : formulas_reach_unsettled(analysis, NameGraphWalk::Conservative, token);
        if (!unsettled)
            return std::nullopt;
        state.static_topology = !*unsettled;
    }
    return state;
}

} // namespace

template <CancellationToken Token>
std::optional<IncrementalState> walk_incremental_state(const FormulaAnalysis& analysis, const Token& token)
{
    return walk_state_parts(analysis, nullptr, token);
}

IncrementalState finish_incremental_state(IncrementalState state, FormulaAnalysis&& analysis)
{
    // The analysis is the run's own and dropped after this, so its parts move.
    state.cut_spill_anchors = cut_spill_anchors(analysis);
    state.parsed_names = std::move(analysis.parsed_names);
    state.parsed_formulas = std::move(analysis.parsed_formulas);
    state.pass_ranks = std::move(analysis.pass_ranks);
    // The state keeps the lists by place: the keys, the shared areas, and
    // each edge as a place with the dependents turned around, so an edit
    // reads them with no search and no counting. The pass's precedents are
    // those places where they were made over these very lists and hold
    // every edge of them; else each precedent's place is found by its key.
    // The lists' items go with the analysis.
    state.list_keys = analysis.dependencies.shared_keys();
    state.shared_areas.share_nodes(analysis.dependencies);
    ReverseDependencyIndex& places = state.lazy_readers->index;
    if (analysis.pass_places.cover(analysis.dependencies) && !analysis.dependency_edges_exceeded()) {
        places.precedent_starts = std::move(analysis.pass_places.precedent_starts);
        places.precedent_positions = std::move(analysis.pass_places.precedent_positions);
        analysis.pass_places = {};
        // Gone before the dependents are laid out, the lists do not stand
        // beside them at the peak of the capture.
        analysis.dependencies = {};
        turn_places_around(places);
    } else {
        analysis.pass_places = {};
        list_dependents(places, analysis.dependencies);
        sort_unless_sorted(places.unlisted_dependents);
        analysis.dependencies = {};
    }
    static_cast<FormulaCellSets&>(state) = std::move(static_cast<FormulaCellSets&>(analysis));
    state.limits = analysis.options().limits;
    state.dependency_edges_exceeded = analysis.dependency_edges_exceeded();
    return state;
}

template <CancellationToken Token>
std::optional<IncrementalState> capture_incremental_state(FormulaAnalysis&& analysis, const Token& token)
{
    std::optional<IncrementalState> walked = walk_state_parts(analysis, &analysis, token);
    if (!walked)
        return std::nullopt;
    IncrementalState state = finish_incremental_state(std::move(*walked), std::move(analysis));
    if (token.is_cancelled())
        return std::nullopt;
    return state;
}

const ReverseDependencyIndex& IncrementalState::readers() const
{
    std::call_once(lazy_readers->built,
        [&] { build_readers(lazy_readers->index, dependency_targets, reverse); });
    return lazy_readers->index;
}

template <CancellationToken Token>
StoredFingerprints compare_stored_fingerprints(const IncrementalState& state, const workbook::WorkbookModel& workbook,
    const Token& token)
{
    for (const auto& [table, digest] : state.table_digests) {
        if (token.is_cancelled())
            return StoredFingerprints::Cancelled;
        TableDigestLookup current = table_topology_digest(workbook, table, token);
        switch (current.outcome) {
        case TableDigestOutcome::Cancelled: return StoredFingerprints::Cancelled;
        case TableDigestOutcome::Absent: return StoredFingerprints::Changed;
        case TableDigestOutcome::Present:
            if (current.digest != digest)
                return StoredFingerprints::Changed;
            break;
        }
    }
    return StoredFingerprints::Equal;
}

#define BX_STATE_INSTANCES(Token)                                                                                      \
    template std::optional<std::set<FormulaKey>> copy_formula_key_set(const std::set<FormulaKey>&, const Token&);      \
    template std::optional<std::map<FormulaKey, FormulaSyntaxError>> copy_formula_error_map(                          \
        const std::map<FormulaKey, FormulaSyntaxError>&, const Token&);                                                \
    template std::optional<IncrementalState> capture_incremental_state(FormulaAnalysis&&, const Token&);               \
    template std::optional<IncrementalState> walk_incremental_state(const FormulaAnalysis&, const Token&);            \
    template StoredFingerprints compare_stored_fingerprints(const IncrementalState&, const workbook::WorkbookModel&,   \
        const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_STATE_INSTANCES)
#undef BX_STATE_INSTANCES

} // namespace brindlex::calculation
