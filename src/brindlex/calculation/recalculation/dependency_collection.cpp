// The collection of every formula's precedent list: walks (or replays) each
// formula, resolves what it reads to formula positions, on the worker pool
// when the formulas are many, and lays the lists out in key order.
#include "brindlex/calculation/recalculation/dependency.h"

#include "brindlex/calculation/recalculation/detail/kept_targets.h"
#include "brindlex/calculation/recalculation/detail/precedent_resolver.h"
#include "brindlex/calculation/recalculation/detail/tree_memo.h"
#include "brindlex/calculation/recalculation/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace brindlex::calculation {

namespace {

/// Walks one formula and appends the positions of what it reads that
/// `formula` (its number in key order) has not met yet; a formula with a
/// name issue reads nothing. Takes the polls the collection's loop takes for
/// a formula from `polls`; false when cancelled.
template <CancellationToken Token, CancellationToken Polls>
bool collect_formula(const FormulaAnalysis& analysis, const PrecedentResolver& resolver, ResolveState& state,
    const FormulaTable<ParsedFormula>::value_type& entry, std::uint32_t formula, WalkScratch& scratch,
    detail::KeptTargetCursor& kept, std::vector<std::uint32_t>& positions, std::vector<ReferenceArea>& areas,
    const Token& token, const Polls& polls)
{
    if (polls.is_cancelled())
        return false;
    const auto& [key, parsed] = entry;
    if (analysis.name_cycle_cells.contains(key) || analysis.name_depth_cells.contains(key)) {
        state.ascending = true;
        return true;
    }
    scratch.targets.clear();
    // An unchanged formula its place decides reads the targets an earlier
    // state kept, in the order its walk gives them: resolved as they are.
    const RememberedTree* replayed
        = kept.take_walk(key, scratch.targets) ? nullptr : walk_or_replay(analysis, key, parsed, scratch, token);
    if (polls.is_cancelled())
        return false;
    if (replayed != nullptr)
        return resolver.resolve_moved(state, replayed->references, parsed.reference_offset(), formula, positions,
            areas, polls);
    return resolver.resolve(state, scratch.targets, formula, positions, areas, polls);
}

/// Whether a formula's list was taken, passed the edge limit, or met a cancel.
enum class Taken : std::uint8_t { Listed = 0, PastLimit = 1, Cancelled = 2 };

/// An area's identity as a shared node: what decides the cells it holds.
struct SharedAreaKey {
    std::uint64_t first_sheet = 0;
    std::uint64_t last_sheet = 0;
    workbook::CellRectangle cells;
    friend bool operator==(const SharedAreaKey&, const SharedAreaKey&) = default;
};
static_assert(sizeof(SharedAreaKey) == 32);
struct SharedAreaKeyHash {
    std::size_t operator()(const SharedAreaKey& key) const noexcept
    {
        std::uint64_t hash = key.first_sheet * 0x9e3779b97f4a7c15ULL ^ key.last_sheet;
        const workbook::CellRectangle& cells = key.cells;
        for (std::uint32_t part : {cells.first_row, cells.first_column, cells.last_row, cells.last_column})
            hash = (hash ^ part) * 0x100000001b3ULL;
        return static_cast<std::size_t>(hash ^ (hash >> 29));
    }
};

/// The lists as the collection takes them in key order: each list's length,
/// and its positions, list after list in `ascending` when they were met in
/// ascending order (one column, or cells row by row: the list as it stands),
/// otherwise in `edges` for the counting pass. An area of many formula cells
/// is listed cell by cell in the first formula (in key order) that reads it,
/// and becomes a shared node at the second, which lists the node by a
/// position past the cells'; its cells are collected then on the caller (so
/// one thread or many poll alike). What the lists hold counts against the
/// edge limit, so a workbook that shares no area counts as it always has.
struct ListsUnderway {
    ListsUnderway(DependencyLists& built, std::uint64_t edge_limit, const PrecedentResolver& resolving)
        : lists(built), limit(edge_limit), resolver(resolving),
          node_base(static_cast<std::uint32_t>(resolving.keys().size()))
    {
    }

    /// An area met by the collection, and once shared its node.
    struct AreaSeen {
        ReferenceArea area;
        std::uint32_t node = unshared;
        std::uint32_t last_reader = 0;
    };
    static constexpr std::uint32_t unshared = std::numeric_limits<std::uint32_t>::max();

    DependencyLists& lists;
    std::uint64_t limit = 0;
    std::uint64_t total = 0;
    std::vector<std::size_t> offsets{0};
    std::vector<std::uint32_t> edges;
    std::vector<std::uint32_t> ascending;
    const PrecedentResolver& resolver;
    /// The position of node 0: node n is at node_base + n.
    std::uint32_t node_base = 0;
    std::unordered_map<SharedAreaKey, std::uint32_t, SharedAreaKeyHash> seen_ids;
    std::vector<AreaSeen> seen;
    /// Per node, its cells' positions: [node_offsets[n], node_offsets[n + 1]).
    std::vector<std::size_t> node_offsets{0};
    std::vector<std::uint32_t> node_cells;
    /// The stamps of the collections of areas, made with the first; each
    /// collection stamps with a number of its own, counted down.
    std::optional<ResolveState> area_state;
    std::uint32_t next_stamp = std::numeric_limits<std::uint32_t>::max() - 1;
    std::vector<std::uint32_t> first_seen;

    [[nodiscard]] std::size_t node_count() const { return node_offsets.size() - 1; }

    /// Replaces the marked areas of the list at [begin, end of `list`)
    /// (formula number `formula`): an area met for the first time by its
    /// cells, not repeating the list's, one met before by its node, made on
    /// the second meeting; a node is listed once. False when cancelled.
    template <CancellationToken Token>
    bool place_areas(std::vector<std::uint32_t>& list, std::size_t begin, std::span<const ReferenceArea> areas,
        std::uint32_t formula, const Token& token)
    {
        std::size_t kept = begin;
        first_seen.clear();
        for (std::size_t at = begin; at < list.size(); ++at) {
            const std::uint32_t position = list[at];
            if ((position & shared_area_marker) == 0) {
                list[kept++] = position;
                continue;
            }
            const ReferenceArea& area = areas[position & ~shared_area_marker];
            const SharedAreaKey identity{area.span.first, area.span.last, area};
            auto [found, made] = seen_ids.try_emplace(identity, static_cast<std::uint32_t>(seen.size()));
            if (made) {
                seen.push_back({area, unshared, formula});
                first_seen.push_back(found->second);
                continue;
            }
            AreaSeen& entry = seen[found->second];
            if (entry.last_reader == formula)
                continue;
            entry.last_reader = formula;
            if (entry.node == unshared) {
                if (!area_state)
                    area_state = resolver.fresh_state();
                const std::size_t before = node_cells.size();
                if (!resolver.collect_shared_area(*area_state, entry.area, next_stamp--, node_cells, token))
                    return false;
                std::sort(node_cells.begin() + static_cast<std::ptrdiff_t>(before), node_cells.end());
                entry.node = static_cast<std::uint32_t>(node_count());
                node_offsets.push_back(node_cells.size());
            }
            list[kept++] = node_base + entry.node;
        }
        list.resize(kept);
        if (first_seen.empty())
            return true;
        // The cells of the areas met first, after the list's own and without
        // repeating them: what resolving each area there would have added.
        if (!area_state)
            area_state = resolver.fresh_state();
        const std::uint32_t stamp = next_stamp--;
        for (std::size_t at = begin; at < list.size(); ++at)
            if (list[at] < node_base)
                area_state->stamps[list[at]] = stamp;
        for (std::uint32_t first : first_seen)
            if (!resolver.collect_shared_area(*area_state, seen[first].area, stamp, list, token))
                return false;
        return true;
    }

    /// Takes the next formula's list from the end of `edges`, from `begin`.
    template <CancellationToken Token>
    Taken take_from_edges(FormulaKey key, std::size_t begin, bool in_order, std::span<const ReferenceArea> areas,
        const Token& token)
    {
        if (!areas.empty() && !place_areas(edges, begin, areas, static_cast<std::uint32_t>(lists.size()), token))
            return Taken::Cancelled;
        const std::size_t count = edges.size() - begin;
        lists.append_unallocated(key, count);
        if (in_order) {
            ascending.insert(ascending.end(), edges.begin() + static_cast<std::ptrdiff_t>(begin), edges.end());
            edges.resize(begin);
        }
        offsets.push_back(edges.size());
        return !__builtin_add_overflow(total, count, &total) && total <= limit ? Taken::Listed : Taken::PastLimit;
    }
    /// Room for that many more positions of each kind, growing by half at least.
    void make_room(std::size_t in_order, std::size_t out_of_order)
    {
        auto grow = [](std::vector<std::uint32_t>& kept, std::size_t more) {
            if (kept.size() + more > kept.capacity())
                kept.reserve(std::max(kept.size() + more, kept.capacity() + kept.capacity() / 2));
        };
        grow(ascending, in_order);
        grow(edges, out_of_order);
    }
    /// The same for a list collected apart.
    template <CancellationToken Token>
    Taken take(FormulaKey key, std::span<const std::uint32_t> positions, bool in_order,
        std::span<const ReferenceArea> areas, const Token& token)
    {
        std::vector<std::uint32_t>& kept = in_order ? ascending : edges;
        const std::size_t begin = kept.size();
        kept.insert(kept.end(), positions.begin(), positions.end());
        if (!areas.empty() && !place_areas(kept, begin, areas, static_cast<std::uint32_t>(lists.size()), token))
            return Taken::Cancelled;
        const std::size_t count = kept.size() - begin;
        lists.append_unallocated(key, count);
        offsets.push_back(edges.size());
        return !__builtin_add_overflow(total, count, &total) && total <= limit ? Taken::Listed : Taken::PastLimit;
    }
};

/// Counts the polls a worker would take instead of taking them, looking at
/// the token only: the caller takes that many afterwards, formula by formula
/// in key order, so a countdown counts them as one thread takes them.
template <CancellationToken Token>
struct CountedPolls {
    const Token& token;
    mutable std::uint64_t polls = 0;

    [[nodiscard]] bool is_cancelled() const noexcept
    {
        ++polls;
        return cancelled_without_poll(token);
    }
};

/// Most formulas read a few cells.
constexpr std::size_t expected_edges_per_formula = 2;
/// Fewer formulas are collected faster on one thread than the workers wake.
constexpr std::size_t min_pooled_collection = 4096;
constexpr std::size_t pooled_collection_chunk = 128;
/// Chunks per thread collected before the caller takes them in: bounds the
/// work done past the edge limit and the positions waiting (never more than
/// the lists take once allocated), and each round waits for its slowest thread.
constexpr std::size_t pooled_collection_round = 64;
/// Edges a worker collects before it adds them to its round's count: the
/// work it may do past the edge limit before it stops.
constexpr std::uint64_t pooled_edges_flushed = 256;

/// What a worker collected of a run of formulas: per formula the polls it
/// counted, its list's length and whether its positions came ascending, and
/// the positions end to end, with the areas to share they mark. Fewer formulas than the run when the worker
/// stopped (cancelled, or memory ran out): the caller collects the rest.
struct alignas(64) CollectedRun {
    struct Formula {
        std::uint64_t polls = 0;
        std::uint32_t count = 0;
        bool ascending = true;
    };
    std::vector<Formula> formulas;
    std::vector<std::uint32_t> positions;
    std::vector<ReferenceArea> areas;
};

/// The collection's loop with the walks and resolves on the pool, round by
/// round: the workers collect runs of formulas, then the caller takes every
/// list in key order, taking first the polls one thread would have taken
/// for it, and stops at the same formula on a cancel or at the edge limit.
/// Returns false when cancelled and sets `exceeded` at the edge limit.
template <CancellationToken Token>
bool collect_lists_pooled(const FormulaAnalysis& analysis, const PrecedentResolver& resolver, std::size_t threads,
    ListsUnderway& underway, bool& exceeded, const Token& token)
{
    WorkerPool pool(threads);
    const std::size_t workers = pool.threads();
    // What each thread writes, a cache line of its own apart from the others'.
    struct alignas(64) ThreadWork {
        ResolveState state;
        WalkScratch scratch;
        detail::KeptTargetCursor kept{nullptr};
    };
    std::vector<ThreadWork> work(workers);
    for (ThreadWork& own : work) {
        own.state = resolver.fresh_state();
        own.kept = detail::KeptTargetCursor(analysis.reused_parses.get());
    }
    std::vector<ColumnCaches> caches(workers - 1);
    std::vector<CollectedRun> runs(workers * pooled_collection_round);
    const auto formulas = analysis.parsed_formulas.begin();
    const std::size_t count = analysis.parsed_formulas.size();
    const std::size_t per_round = runs.size() * pooled_collection_chunk;
    for (std::size_t round = 0; round < count; round += per_round) {
        const std::size_t round_end = std::min(count, round + per_round);
        const std::size_t round_runs = (round_end - round + pooled_collection_chunk - 1) / pooled_collection_chunk;
        // A run no worker took (they stop at a cancel) is the caller's to collect.
        for (CollectedRun& run : runs) {
            run.formulas.clear();
            run.positions.clear();
            run.areas.clear();
        }
        // The workers stop once the round's lists pass the edge limit, as
        // one thread stops there: which formula passes it the caller finds.
        std::atomic<std::uint64_t> round_edges{0};
        const std::uint64_t room = underway.limit - std::min(underway.limit, underway.total);
        run_in_chunks(pool, round_runs, 1, [&](std::size_t thread, std::size_t run, std::size_t) {
            std::optional<ThreadColumnCaches> own_caches;
            if (thread < caches.size())
                own_caches.emplace(caches[thread]);
            CollectedRun& out = runs[run];
            const std::size_t begin = round + run * pooled_collection_chunk;
            const std::size_t end = std::min(round_end, begin + pooled_collection_chunk);
            CountedPolls<Token> polls{token};
            // Edges are added to the round's count a batch at a time: one
            // shared counter touched per formula costs more than the walks.
            std::uint64_t unflushed = 0;
            for (std::size_t formula = begin; formula < end; ++formula) {
                polls.polls = 0;
                const std::size_t start = out.positions.size();
                // Memory running out on a worker must not end the process:
                // the caller collects the formula again, where the failure
                // reaches it as it would without threads.
                try {
                    if (!collect_formula(analysis, resolver, work[thread].state,
                            formulas[static_cast<std::ptrdiff_t>(formula)], static_cast<std::uint32_t>(formula),
                            work[thread].scratch, work[thread].kept, out.positions, out.areas, token, polls))
                        return false;
                    const std::size_t listed = out.positions.size() - start;
                    out.formulas.push_back(
                        {polls.polls, static_cast<std::uint32_t>(listed), work[thread].state.ascending});
                    unflushed += listed;
                    if (unflushed >= pooled_edges_flushed || formula + 1 == end) {
                        if (round_edges.fetch_add(unflushed, std::memory_order_relaxed) + unflushed > room)
                            return false;
                        unflushed = 0;
                    }
                } catch (const std::bad_alloc&) {
                    out.positions.resize(start);
                    return true;
                }
            }
            return true;
        });
        // The round's positions beside the collected ones: grown once, not
        // by doubling while both are held.
        std::size_t in_order = 0;
        std::size_t out_of_order = 0;
        for (std::size_t run = 0; run < round_runs && in_order + out_of_order <= room; ++run)
            for (const CollectedRun::Formula& formula : runs[run].formulas)
                (formula.ascending ? in_order : out_of_order) += formula.count;
        underway.make_room(in_order, out_of_order);
        ResolveState& caller = work.back().state;
        std::vector<ReferenceArea> caller_areas;
        for (std::size_t run = 0; run < round_runs; ++run) {
            const CollectedRun& collected = runs[run];
            const std::size_t begin = round + run * pooled_collection_chunk;
            const std::size_t end = std::min(round_end, begin + pooled_collection_chunk);
            std::size_t taken = 0;
            for (std::size_t at = 0; at < collected.formulas.size(); ++at) {
                const CollectedRun::Formula& formula = collected.formulas[at];
                for (std::uint64_t poll = 0; poll < formula.polls; ++poll)
                    if (token.is_cancelled())
                        return false;
                const std::span<const std::uint32_t> list(collected.positions.data() + taken, formula.count);
                taken += formula.count;
                const Taken listed = underway.take(formulas[static_cast<std::ptrdiff_t>(begin + at)].first, list,
                    formula.ascending, collected.areas, token);
                if (listed == Taken::Cancelled)
                    return false;
                if (listed == Taken::PastLimit) {
                    exceeded = true;
                    return true;
                }
            }
            for (std::size_t formula = begin + collected.formulas.size(); formula < end; ++formula) {
                const auto& entry = formulas[static_cast<std::ptrdiff_t>(formula)];
                const std::size_t start = underway.edges.size();
                caller_areas.clear();
                if (!collect_formula(analysis, resolver, caller, entry, static_cast<std::uint32_t>(formula),
                        work.back().scratch, work.back().kept, underway.edges, caller_areas, token, token))
                    return false;
                const Taken listed = underway.take_from_edges(entry.first, start, caller.ascending, caller_areas, token);
                if (listed == Taken::Cancelled)
                    return false;
                if (listed == Taken::PastLimit) {
                    exceeded = true;
                    return true;
                }
            }
        }
    }
    return true;
}

} // namespace

template <CancellationToken Token>
std::optional<DependencyCollection> collect_formula_dependencies(const FormulaAnalysis& analysis, const Token& token)
{
    PrecedentResolver resolver(analysis);
    if (!resolver.build(token))
        return std::nullopt;
    DependencyCollection collection;
    DependencyLists& lists = collection.dependencies;
    lists.reserve(analysis.parsed_formulas.size(), 0);
    // Each formula's precedent positions not met in ascending order, as met;
    // sorted below in one counting pass into the places their lists keep.
    // The positions of the lists met in ascending order, list after list:
    // they become keys once every list's length is known.
    ListsUnderway underway(lists, analysis.options().limits.max_dependency_edges, resolver);
    underway.offsets.reserve(analysis.parsed_formulas.size() + 1);
    // Room for a few precedents per formula from the start: growing by
    // doubling would copy the positions met so far several times. Pages a
    // workbook with fewer edges never writes are never touched.
    underway.ascending.reserve(expected_edges_per_formula * analysis.parsed_formulas.size());
    const std::size_t threads = pass_thread_count(analysis.options().pass_threads);
    if (threads > 1 && analysis.parsed_formulas.size() >= min_pooled_collection) {
        if (!collect_lists_pooled(analysis, resolver, threads, underway, collection.edge_limit_exceeded, token))
            return std::nullopt;
    } else {
        ResolveState state = resolver.fresh_state();
        WalkScratch scratch;
        detail::KeptTargetCursor kept(analysis.reused_parses.get());
        std::vector<ReferenceArea> areas;
        for (const auto& entry : analysis.parsed_formulas) {
            const std::size_t formula = lists.size();
            const std::size_t begin = underway.edges.size();
            areas.clear();
            if (!collect_formula(analysis, resolver, state, entry, static_cast<std::uint32_t>(formula), scratch,
                    kept, underway.edges, areas, token, token))
                return std::nullopt;
            const Taken listed = underway.take_from_edges(entry.first, begin, state.ascending, areas, token);
            if (listed == Taken::Cancelled)
                return std::nullopt;
            if (listed == Taken::PastLimit) {
                collection.edge_limit_exceeded = true;
                break;
            }
        }
    }
    std::vector<std::size_t>& offsets = underway.offsets;
    std::vector<std::uint32_t>& edges = underway.edges;
    std::vector<std::uint32_t>& ascending = underway.ascending;
    lists.allocate_items();
    lists.shrink_to_fit();
    // A list whose positions all went to `ascending` left none in `edges`.
    std::size_t taken = 0;
    for (std::size_t formula = 0; formula < lists.size() && taken < ascending.size(); ++formula) {
        std::span<FormulaKey> list = lists.list_of(formula);
        if (list.empty() || offsets[formula + 1] != offsets[formula])
            continue;
        for (FormulaKey& precedent : list)
            precedent = resolver.keys()[ascending[taken++]];
    }
    std::vector<std::uint32_t>().swap(ascending);
    const std::vector<FormulaKey>& keys = resolver.keys();
    if (const std::size_t nodes = underway.node_count(); nodes != 0) {
        FormulaLists<FormulaKey>& shared = lists.nodes();
        shared.reserve(nodes, underway.node_cells.size());
        for (std::uint32_t node = 0; node < nodes; ++node) {
            if (token.is_cancelled())
                return std::nullopt;
            const std::size_t first = underway.node_offsets[node];
            shared.append(DependencyLists::node_key(node), underway.node_offsets[node + 1] - first);
            std::span<FormulaKey> cells = shared.list_of(node);
            for (std::size_t at = 0; at < cells.size(); ++at)
                cells[at] = keys[underway.node_cells[first + at]];
        }
    }
    if (edges.empty())
        return collection;
    // The other lists: a counting sort by precedent position, then each
    // formula's list filled in ascending position order, which is ascending
    // key order.
    // Nodes take the positions past the cells', as their keys come after every cell's.
    const std::size_t positions = keys.size() + underway.node_count();
    auto key_at = [&](std::size_t position) {
        return position < keys.size() ? keys[position]
                                      : DependencyLists::node_key(static_cast<std::uint32_t>(position - keys.size()));
    };
    std::vector<std::size_t> starts(positions + 1, 0);
    for (std::uint32_t position : edges)
        ++starts[position + 1];
    for (std::size_t position = 0; position < positions; ++position)
        starts[position + 1] += starts[position];
    std::vector<std::uint32_t> dependents(edges.size());
    for (std::size_t formula = 0; formula < lists.size(); ++formula) {
        if (token.is_cancelled())
            return std::nullopt;
        for (std::size_t edge = offsets[formula]; edge < offsets[formula + 1]; ++edge)
            dependents[starts[edges[edge]]++] = static_cast<std::uint32_t>(formula);
    }
    std::vector<std::uint32_t>().swap(edges);
    // From here each formula's offset counts the precedents written into its list.
    std::fill(offsets.begin(), offsets.end(), 0);
    std::size_t edge = 0;
    for (std::size_t position = 0; position < positions; ++position) {
        if (token.is_cancelled())
            return std::nullopt;
        // starts[position] now ends the position's run of dependents.
        for (; edge < starts[position]; ++edge) {
            const std::uint32_t formula = dependents[edge];
            lists.list_of(formula)[offsets[formula]++] = key_at(position);
        }
    }
    return collection;
}

FormulaAnalysis analyze_formula_dependencies(const WorkbookSnapshot& snapshot, const CalculationOptions& options)
{
    FormulaAnalysis analysis = build_formula_analysis(snapshot, options);
    auto collection = collect_formula_dependencies(analysis, NeverCancelled{});
    analysis.context.dependency_edges_exceeded = collection && collection->edge_limit_exceeded;
    return analysis;
}

template std::optional<DependencyCollection> collect_formula_dependencies(const FormulaAnalysis&,
    const NeverCancelled&);
template std::optional<DependencyCollection> collect_formula_dependencies(const FormulaAnalysis&,
    const SharedCancellationFlag&);
template std::optional<DependencyCollection> collect_formula_dependencies(const FormulaAnalysis&,
    const CountdownCancellation&);

} // namespace brindlex::calculation
