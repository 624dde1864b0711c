// The formula pass: evaluation in the order the ordering gives, handing runs
// of plain formulas to the worker pool and array results to their placement.
#include "brindlex/calculation/recalculation/formula_pass.h"

#include "brindlex/calculation/recalculation/detail/array_placement.h"
#include "brindlex/calculation/recalculation/detail/pass_formulas.h"
#include "brindlex/calculation/recalculation/detail/pass_order.h"
#include "brindlex/calculation/recalculation/detail/pass_results.h"
#include "brindlex/calculation/recalculation/detail/pooled_waves.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_set>

namespace brindlex::calculation {

namespace {

template <CancellationToken Token>
class FormulaPass {
public:
    FormulaPass(FormulaAnalysis& analysis, const Token& token)
        : m_analysis(analysis), m_token(token), m_results(analysis), m_placement(analysis, m_results, token),
          m_pooled(analysis, token)
    {
    }
    FormulaPass(const FormulaPass&) = delete;
    FormulaPass& operator=(const FormulaPass&) = delete;

    /// A pass over every formula of the places, which move in and end as
    /// the analysis's.
    PassOutcome run_whole(PassPlaces places)
    {
        return run(&places, nullptr, static_cast<const FormulaKeySet*>(nullptr), SubsetForms::Searched);
    }
    /// A pass over a subset, ordered by places the caller keeps.
    template <typename Subset>
    PassOutcome run_subset(const PassPlaces& places, const Subset* subset, SubsetForms forms)
    {
        if (subset == nullptr)
            return run_whole(places);
        return run(nullptr, &places, subset, forms);
    }

    /// A pass over a subset, ordered by places made for it alone: they move
    /// in and back out, not copied.
    template <typename Subset>
    PassOutcome run_subset_owning(PassPlaces& places, const Subset* subset, SubsetForms forms)
    {
        if (subset == nullptr)
            return run_whole(std::move(places));
        return run(&places, nullptr, subset, forms);
    }

    /// The body of all three: places the pass moves in (`owned`: a whole
    /// pass keeps them in the analysis, a subset's gives them back) or
    /// places it copies (`borrowed`).
    template <typename Subset>
    PassOutcome run(PassPlaces* owned, const PassPlaces* borrowed, const Subset* subset, SubsetForms forms)
    {
        if (subset == nullptr)
            reset();
        // What the run holds for the formulas outside a subset, before the
        // ordering marks every formula on or behind a cycle of the map.
        if (subset != nullptr) {
            m_earlier_circular = m_analysis.circular_cells;
            m_earlier_blocked = m_analysis.blocked_cells;
        }
        const PassPlaces& given = owned != nullptr ? *owned : *borrowed;
        m_keys = given.keys;
        m_formulas.keys = given.formula_keys();
        const std::span<const FormulaKey> keys = m_formulas.keys;
        if (owned != nullptr) {
            m_graph.successor_offsets = std::move(owned->precedent_starts);
            m_graph.successors = std::move(owned->precedent_positions);
            // An earlier pass's places give way to these.
            if (subset == nullptr)
                m_analysis.pass_places = {};
        } else {
            m_graph.successor_offsets = borrowed->precedent_starts;
            m_graph.successors = borrowed->precedent_positions;
        }
        auto order = order_pass_formulas(m_analysis, keys, m_formulas.parsed, m_graph, m_token);
        if (!order)
            return PassOutcome::Cancelled;
        m_formulas.order = std::move(*order);
        if (subset == nullptr)
            m_direct.mark(m_analysis.snapshot(), keys);
        else if (forms == SubsetForms::Ordinary)
            m_direct.mark_all(keys.size());
        m_placement.index_placed_ranges();
        if (subset != nullptr)
            m_analysis.formula_values().reserve(m_analysis.formula_values().size() + keys.size());
        const std::vector<FormulaWave> waves
            = subset == nullptr ? m_pooled.plan(m_formulas, m_graph, m_direct) : std::vector<FormulaWave>{};
        if (owned != nullptr && subset == nullptr) {
            keep_places(*owned);
            m_places = &m_analysis.pass_places;
        } else if (owned != nullptr) {
            owned->precedent_starts = std::move(m_graph.successor_offsets);
            owned->precedent_positions = std::move(m_graph.successors);
            m_places = owned;
        } else {
            m_places = borrowed;
        }
        m_graph = {};
        // A whole pass keeps its results by formula id, made once the
        // ordering's own records are gone; a subset pass writes into what the
        // run already holds.
        if (subset == nullptr)
            m_results.use_ids(m_keys != nullptr ? m_keys : std::make_shared<const std::vector<FormulaKey>>());
        const std::vector<std::uint32_t>& ordered = m_formulas.order;
        auto wave = waves.begin();
        for (std::size_t at = 0; at < ordered.size(); ++at) {
            if (wave != waves.end() && wave->begin == at) {
                if (!m_pooled.evaluate(m_formulas, *wave, m_results))
                    return PassOutcome::Cancelled;
                // A wave holds direct formulas only: none records a spill range.
                at = wave->end - 1;
                ++wave;
                continue;
            }
            const std::uint32_t position = ordered[at];
            const FormulaKey key = keys[position];
            // A subset pass goes past the others in the same order, so that a
            // spill meets the same recorded ranges as in a whole pass.
            if (subset != nullptr && !subset->contains(key)) {
                m_placement.passed(key);
                continue;
            }
            if (cancelled())
                return PassOutcome::Cancelled;
            ++m_analysis.evaluated_formula_count;
            if (!evaluate(position, key, m_formulas.parsed[position]))
                return PassOutcome::Cancelled;
            m_placement.passed(key);
        }
        if (cancelled() || !evaluate_on_demand(subset))
            return PassOutcome::Cancelled;
        if (subset == nullptr)
            keep_ranks();
        return settle(subset != nullptr);
    }

    /// A pass over `keys` (ascending; ordinary formulas, none of them on a
    /// cycle or behind one) in the given order of their positions, which
    /// is a topological one: the order an earlier pass over every formula
    /// kept, not made again. The outputs already held stay.
    PassOutcome run_in_order(std::span<const FormulaKey> keys, std::vector<std::uint32_t> order)
    {
        m_formulas.keys = keys;
        find_parsed_formulas(m_analysis.parsed_formulas, keys, m_formulas.parsed);
        m_formulas.order = std::move(order);
        // What an ordering leaves out is circular or blocked: here nothing is.
        m_analysis.circular_cells.clear();
        m_analysis.blocked_cells.clear();
        m_analysis.context.circular_cells.clear();
        m_analysis.context.blocked_cells.clear();
        m_direct.mark_all(keys.size());
        m_placement.index_placed_ranges();
        m_analysis.formula_values().reserve(m_analysis.formula_values().size() + keys.size());
        for (const std::uint32_t position : m_formulas.order) {
            if (cancelled())
                return PassOutcome::Cancelled;
            const FormulaKey key = keys[position];
            ++m_analysis.evaluated_formula_count;
            if (!evaluate(position, key, m_formulas.parsed[position]))
                return PassOutcome::Cancelled;
            m_placement.passed(key);
        }
        if (cancelled())
            return PassOutcome::Cancelled;
        // None is evaluated as it is read.
        m_analysis.on_demand_cells.clear();
        return settle(true);
    }

private:
    bool cancelled() const { return m_token.is_cancelled(); }

    /// The cell limits of the spills placed, and the recorded ranges found
    /// in a spill's way, once every formula of the pass is evaluated.
    PassOutcome settle(bool subset)
    {
        if (!m_placement.settle_cell_limits(subset))
            return PassOutcome::Cancelled;
        auto claims = m_placement.stale_claims();
        if (!claims)
            return PassOutcome::Cancelled;
        for (const FormulaKey& anchor : *claims)
            if (m_analysis.unclaimed_spill_ranges.insert(anchor).second)
                m_analysis.spill_unsettled = true;
        return PassOutcome::Completed;
    }

    /// Hands the places this pass over every formula ordered by to the
    /// analysis, the precedent half only: the runner reads them, and the
    /// kept state takes them over.
    /// The dependents are not kept: a calculation no edit follows never
    /// needs them, and they are these turned around.
    void keep_places(const PassPlaces& owned)
    {
        PassPlaces& kept = m_analysis.pass_places;
        kept = {};
        kept.keys = owned.keys;
        kept.unlisted_precedents = std::move(owned.unlisted_precedents);
        kept.nodes = owned.nodes;
        kept.precedent_starts = std::move(m_graph.successor_offsets);
        kept.precedent_positions = std::move(m_graph.successors);
    }

    /// Keeps the order this pass over every formula took, as each
    /// formula's rank, for later passes over a part of the same lists.
    void keep_ranks()
    {
        PassOrderRanks& kept = m_analysis.pass_ranks;
        kept.keys = m_keys;
        kept.ranks.clear();
        kept.ranks.shrink_to_fit();
        const std::vector<std::uint32_t>& order = m_formulas.order;
        const std::size_t count = m_formulas.keys.size();
        kept.in_key_order = order.size() == count;
        for (std::size_t at = 0; kept.in_key_order && at < order.size(); ++at)
            kept.in_key_order = order[at] == at;
        if (kept.in_key_order)
            return;
        kept.ranks.assign(count, PassOrderRanks::unranked);
        for (std::size_t at = 0; at < order.size(); ++at)
            kept.ranks[order[at]] = static_cast<std::uint32_t>(at);
    }

    /// The ordinary formulas the order left out, on a cycle of the map or
    /// behind one, each evaluated when first read, else in key order: the
    /// map's lists name every branch, the evaluation only the cells it
    /// reads. One whose evaluation reads a formula still in progress, or one
    /// without a value, has none: circular on a cycle of the map, blocked
    /// behind one. Array formulas keep the verdict the order gave them.
    class OnDemand final : public OnDemandReads {
    public:
        explicit OnDemand(FormulaPass& pass) : m_pass(pass) {}

        /// False when cancelled. With a subset, the others keep what the run
        /// holds: circular or blocked as before, else the value seeded.
        template <typename Subset>
        bool run(const Subset* subset)
        {
            const PassPlaces& places = *m_pass.m_places;
            FormulaAnalysis& analysis = m_pass.m_analysis;
            const std::span<const FormulaKey> keys = m_pass.m_formulas.keys;
            auto take = [&](std::set<FormulaKey>& marked, std::unordered_set<CellKey, CellKeyHash>& context_marks,
                            bool cyclic) {
                for (auto it = marked.begin(); it != marked.end();) {
                    if (formula_shape(analysis.snapshot(), *it).form != FormulaForm::Direct) {
                        ++it;
                        continue;
                    }
                    const auto at = std::lower_bound(keys.begin(), keys.end(), *it);
                    m_members.push_back({*it, static_cast<std::uint32_t>(at - keys.begin()), Stage::Pending, cyclic, false});
                    context_marks.erase(*it);
                    it = marked.erase(it);
                }
            };
            take(analysis.circular_cells, analysis.context.circular_cells, true);
            take(analysis.blocked_cells, analysis.context.blocked_cells, false);
            std::ranges::sort(m_members, {}, &Member::key);
            analysis.on_demand_cells.clear();
            for (const Member& member : m_members)
                analysis.on_demand_cells.insert(analysis.on_demand_cells.end(), member.key);
            if (m_members.empty())
                return true;
            // One that may read an array formula left without a value keeps
            // the verdict of the order: which cells that array's spill would
            // cover, and so what a read of them finds, no evaluation tells.
            for (Member& member : m_members) {
                if (m_pass.cancelled())
                    return false;
                places.for_each_precedent(member.position, [&](std::uint32_t precedent) {
                    if (analysis.circular_cells.contains(keys[precedent])
                        || analysis.blocked_cells.contains(keys[precedent]))
                        member.reads_unvalued_array = true;
                });
            }
            for (Member& member : m_members) {
                if (subset == nullptr || subset->contains(member.key)) {
                    if (member.reads_unvalued_array) {
                        member.stage = member.cyclic ? Stage::Circular : Stage::Blocked;
                        mark(member, member.cyclic);
                    }
                    continue;
                }
                member.stage = held_stage(member.key);
                if (member.stage != Stage::Valued)
                    mark(member, member.stage == Stage::Circular);
            }
            auto order = precedents_first(places);
            if (!order)
                return false;
            analysis.context.on_demand = this;
            for (std::uint32_t at : *order) {
                if (m_pass.cancelled())
                    break;
                if (m_members[at].stage == Stage::Pending)
                    evaluate(m_members[at]);
            }
            analysis.context.on_demand = nullptr;
            return !m_pass.cancelled();
        }

        OnDemandRead read(CellKey key) const override
        {
            const auto found = std::ranges::lower_bound(m_members, key, {}, &Member::key);
            if (found == m_members.end() || found->key != key)
                return OnDemandRead::Outside;
            Member& member = m_members[static_cast<std::size_t>(found - m_members.begin())];
            // Past the depth a read is taken as a loop: the stack stays bounded.
            if (member.stage == Stage::Pending && m_unvalued_reads.size() < max_depth)
                evaluate(member);
            switch (member.stage) {
            case Stage::Valued: return OnDemandRead::Value;
            case Stage::Blocked: read_unvalued(); return OnDemandRead::Blocked;
            case Stage::Pending:
            case Stage::InProgress:
            case Stage::Circular: break;
            }
            read_unvalued();
            return OnDemandRead::Circular;
        }

        void read_unvalued() const override
        {
            if (!m_unvalued_reads.empty())
                m_unvalued_reads.back() = true;
        }

    private:
        static constexpr std::size_t max_depth = 64;
        static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
        enum class Stage : std::uint8_t { Pending, InProgress, Valued, Circular, Blocked };
        struct Member {
            FormulaKey key;
            std::uint32_t position = 0;
            Stage stage = Stage::Pending;
            bool cyclic = false;
            bool reads_unvalued_array = false;
        };

        void evaluate(Member& member) const
        {
            FormulaAnalysis& analysis = m_pass.m_analysis;
            member.stage = Stage::InProgress;
            m_unvalued_reads.push_back(false);
            ++analysis.evaluated_formula_count;
            DirectResult result
                = direct_result(analysis, m_pass.m_token, member.key, m_pass.m_formulas.parsed[member.position]);
            const bool unvalued = m_unvalued_reads.back();
            m_unvalued_reads.pop_back();
            if (!unvalued) {
                m_pass.m_results.write_formula(member.position, member.key, std::move(result.value), result.exact);
                member.stage = Stage::Valued;
                return;
            }
            member.stage = member.cyclic ? Stage::Circular : Stage::Blocked;
            mark(member, member.cyclic);
        }

        /// What the run holds for a member outside the subset: the outcome
        /// seeded from the earlier results when there is one (a loop a value
        /// closed, or left, after the state was built), else the verdict of
        /// the pass the state kept.
        Stage held_stage(const FormulaKey& key) const
        {
            const FormulaAnalysis& analysis = m_pass.m_analysis;
            if (auto seeded = analysis.formula_outcomes.find(key); seeded != analysis.formula_outcomes.end()) {
                const auto* issue = std::get_if<CalculationIssue>(&seeded->second);
                if (issue != nullptr && issue->kind == CalculationIssueKind::CircularReference)
                    return Stage::Circular;
                if (issue != nullptr && issue->kind == CalculationIssueKind::BlockedByUpstream)
                    return Stage::Blocked;
                return Stage::Valued;
            }
            if (m_pass.m_earlier_circular.contains(key))
                return Stage::Circular;
            if (m_pass.m_earlier_blocked.contains(key))
                return Stage::Blocked;
            return Stage::Valued;
        }

        void mark(const Member& member, bool circular) const
        {
            FormulaAnalysis& analysis = m_pass.m_analysis;
            (circular ? analysis.circular_cells : analysis.blocked_cells).insert(member.key);
            (circular ? analysis.context.circular_cells : analysis.context.blocked_cells).insert(member.key);
        }

        std::uint32_t index_of(const FormulaKey& key) const
        {
            const auto found = std::ranges::lower_bound(m_members, key, {}, &Member::key);
            if (found == m_members.end() || found->key != key)
                return none;
            return static_cast<std::uint32_t>(found - m_members.begin());
        }

        /// The members' indexes, each cycle of the map after every one it
        /// reads and in key order within it: a read then nests only inside
        /// its own cycle, however the run is seeded, so the depth a read
        /// reaches (and the bound's verdict) is the same on every road.
        /// None when cancelled.
        std::optional<std::vector<std::uint32_t>> precedents_first(const PassPlaces& places) const
        {
            const std::span<const FormulaKey> keys = m_pass.m_formulas.keys;
            const auto count = static_cast<std::uint32_t>(m_members.size());
            PositionGraph graph;
            graph.successor_offsets.assign(1, 0);
            std::vector<std::uint32_t> reader_counts(count, 0);
            for (const Member& member : m_members) {
                if (m_pass.cancelled())
                    return std::nullopt;
                places.for_each_precedent(member.position, [&](std::uint32_t precedent) {
                    if (const std::uint32_t at = index_of(keys[precedent]); at != none) {
                        graph.successors.push_back(at);
                        ++reader_counts[at];
                    }
                });
                graph.successor_offsets.push_back(static_cast<std::uint32_t>(graph.successors.size()));
            }
            list_pass_dependents(graph, reader_counts);
            // Kosaraju's passes: the finishing order of the reads, then the
            // cycles over the readers from the last finished, which come out
            // readers first.
            std::vector<std::uint32_t> finished;
            std::vector<bool> visited(count, false);
            std::vector<std::pair<std::uint32_t, bool>> stack;
            for (std::uint32_t root = 0; root < count; ++root) {
                if (visited[root])
                    continue;
                stack.emplace_back(root, false);
                while (!stack.empty()) {
                    if (m_pass.cancelled())
                        return std::nullopt;
                    const auto [at, leaving] = stack.back();
                    stack.pop_back();
                    if (leaving) {
                        finished.push_back(at);
                        continue;
                    }
                    if (visited[at])
                        continue;
                    visited[at] = true;
                    stack.emplace_back(at, true);
                    for (std::uint32_t precedent : graph.successors_of(at))
                        if (!visited[precedent])
                            stack.emplace_back(precedent, false);
                }
            }
            std::vector<std::uint32_t> component(count, none);
            std::uint32_t components = 0;
            std::vector<std::uint32_t> pending;
            for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
                if (component[*it] != none)
                    continue;
                component[*it] = components;
                pending.assign(1, *it);
                while (!pending.empty()) {
                    if (m_pass.cancelled())
                        return std::nullopt;
                    const std::uint32_t at = pending.back();
                    pending.pop_back();
                    for (std::uint32_t reader : graph.predecessors_of(at)) {
                        if (component[reader] == none) {
                            component[reader] = components;
                            pending.push_back(reader);
                        }
                    }
                }
                ++components;
            }
            std::vector<std::uint32_t> order(count);
            for (std::uint32_t at = 0; at < count; ++at)
                order[at] = at;
            std::ranges::stable_sort(order, std::greater<>(), [&](std::uint32_t at) { return component[at]; });
            return order;
        }

        FormulaPass& m_pass;
        mutable std::vector<Member> m_members;
        /// Per evaluation in progress, innermost last: whether it read a cell without a value.
        mutable std::vector<bool> m_unvalued_reads;
    };

    template <typename Subset>
    bool evaluate_on_demand(const Subset* subset)
    {
        if (m_analysis.context.dependency_edges_exceeded)
            return true;
        return OnDemand(*this).run(subset);
    }

    void reset()
    {
        m_analysis.formula_values().clear();
        m_analysis.formula_decimals().clear();
        m_analysis.formula_outcomes.clear();
        m_analysis.cell_limit_spills.clear();
        m_analysis.context.spill_ranges.clear();
        m_analysis.context.spill_cells_by_sheet.clear();
        m_analysis.context.spill_cells = 0;
        m_analysis.context.column_extents = m_analysis.stored_column_extents;
        std::erase_if(m_analysis.array_ranges, [](const ArrayRange& range) { return range.placed_by_pass; });
    }

    /// One formula on the caller, by its form. False when cancelled.
    bool evaluate(std::uint32_t position, FormulaKey key, const ParsedFormula* found)
    {
        const FormulaShape shape = m_direct.shape_of(m_analysis.snapshot(), position, key);
        if (shape.form == FormulaForm::Direct) {
            DirectResult result = direct_result(m_analysis, m_token, key, found);
            m_results.write_formula(position, key, std::move(result.value), result.exact);
            return true;
        }
        const ParsedFormula* parsed = nullptr;
        FormulaError early = pre_evaluation_error(m_analysis, key, found, parsed);
        EvaluationCounters counters;
        EvaluationFrame frame = found != nullptr ? formula_frame(counters, poll_of(m_token), key, *found)
                                                 : formula_frame(counters, poll_of(m_token), key);
        switch (shape.form) {
        case FormulaForm::Direct: break;
        case FormulaForm::LegacyArray: {
            ArrayResult result = early != FormulaError::NoError
                ? ArrayResult(std::unexpected(early))
                : evaluate_formula_cell(m_analysis.context, frame, parsed->expression());
            return m_placement.place_legacy_array(key, *shape.range, std::move(result));
        }
        case FormulaForm::DynamicArray: {
            if (early != FormulaError::NoError) {
                m_results.write_error(key, early);
                return true;
            }
            return m_placement.place_dynamic_spill(key, shape.range,
                evaluate_formula_cell(m_analysis.context, frame, parsed->expression()));
        }
        }
        return true;
    }

    FormulaAnalysis& m_analysis;
    const Token& m_token;
    std::set<FormulaKey> m_earlier_circular;
    std::set<FormulaKey> m_earlier_blocked;
    /// The keys of the places, alive for the pass.
    std::shared_ptr<const std::vector<FormulaKey>> m_keys;
    /// The places the pass ordered by, once the ordering is done: the
    /// analysis's for a whole pass, the caller's for a subset.
    const PassPlaces* m_places = nullptr;
    PassFormulas m_formulas;
    DirectFormulas m_direct;
    PositionGraph m_graph;
    PassResults m_results;
    ArrayPlacement<Token> m_placement;
    PooledWaves<Token> m_pooled;
};

} // namespace

template <CancellationToken Token>
PassOutcome run_formula_pass(FormulaAnalysis& analysis, PassPlaces places, const Token& token)
{
    return FormulaPass<Token>(analysis, token).run_whole(std::move(places));
}

template <CancellationToken Token>
PassOutcome run_formula_pass(FormulaAnalysis& analysis, const DependencyMap& dependencies, const Token& token)
{
    std::optional<PassPlaces> places = place_pass_precedents(dependencies, NodePlaces::ByNumber, token);
    if (!places)
        return PassOutcome::Cancelled;
    return run_formula_pass(analysis, std::move(*places), token);
}

template <CancellationToken Token>
PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const PassPlaces& places,
    const std::set<FormulaKey>* subset, const Token& token)
{
    return FormulaPass<Token>(analysis, token).run_subset(places, subset, SubsetForms::Searched);
}

template <CancellationToken Token>
PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, PassPlaces& places,
    const FormulaKeySet* subset, SubsetForms forms, const Token& token)
{
    return FormulaPass<Token>(analysis, token).run_subset_owning(places, subset, forms);
}

namespace {
/// The places of a subset's lists: only the nodes they name.
template <typename Subset, CancellationToken Token>
PassOutcome run_subset_of_lists(FormulaAnalysis& analysis, const DependencyMap& dependencies, const Subset* subset,
    SubsetForms forms, const Token& token)
{
    std::optional<PassPlaces> places = place_pass_precedents(dependencies, NodePlaces::Named, token);
    if (!places)
        return PassOutcome::Cancelled;
    return FormulaPass<Token>(analysis, token).run_subset_owning(*places, subset, forms);
}
} // namespace

template <CancellationToken Token>
PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const std::set<FormulaKey>* subset, const Token& token)
{
    if (subset == nullptr)
        return run_formula_pass(analysis, dependencies, token);
    return run_subset_of_lists(analysis, dependencies, subset, SubsetForms::Searched, token);
}

template <CancellationToken Token>
PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const FormulaKeySet* subset, const Token& token)
{
    return run_formula_pass_subset(analysis, dependencies, subset, SubsetForms::Searched, token);
}

template <CancellationToken Token>
PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const FormulaKeySet* subset, SubsetForms forms, const Token& token)
{
    if (subset == nullptr)
        return run_formula_pass(analysis, dependencies, token);
    return run_subset_of_lists(analysis, dependencies, subset, forms, token);
}

template <CancellationToken Token>
PassOutcome run_formula_pass_in_order(FormulaAnalysis& analysis, std::span<const FormulaKey> keys,
    std::vector<std::uint32_t> order, const Token& token)
{
    return FormulaPass<Token>(analysis, token).run_in_order(keys, std::move(order));
}

#define BX_INSTANTIATE_PASS(Token)                                                                                     \
    template PassOutcome run_formula_pass(FormulaAnalysis&, PassPlaces, const Token&);                                 \
    template PassOutcome run_formula_pass(FormulaAnalysis&, const DependencyMap&, const Token&);                       \
    template PassOutcome run_formula_pass_subset(FormulaAnalysis&, const PassPlaces&, const std::set<FormulaKey>*,     \
        const Token&);                                                                                                 \
    template PassOutcome run_formula_pass_subset(FormulaAnalysis&, PassPlaces&, const FormulaKeySet*,                  \
        SubsetForms, const Token&);                                                                                   \
    template PassOutcome run_formula_pass_subset(FormulaAnalysis&, const DependencyMap&, const std::set<FormulaKey>*,  \
        const Token&);                                                                                                 \
    template PassOutcome run_formula_pass_subset(FormulaAnalysis&, const DependencyMap&, const FormulaKeySet*,         \
        const Token&);                                                                                                 \
    template PassOutcome run_formula_pass_subset(FormulaAnalysis&, const DependencyMap&, const FormulaKeySet*,         \
        SubsetForms, const Token&);                                                                                   \
    template PassOutcome run_formula_pass_in_order(FormulaAnalysis&, std::span<const FormulaKey>,                      \
        std::vector<std::uint32_t>, const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_INSTANTIATE_PASS)
#undef BX_INSTANTIATE_PASS

} // namespace brindlex::calculation
