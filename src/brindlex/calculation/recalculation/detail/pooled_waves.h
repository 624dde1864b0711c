// The stretches of a whole formula pass the worker pool evaluates: which runs
// of the order qualify, the seeding of each worker's column caches from the
// caller's, and the results installed in the order's sequence, as one thread
// would have written them.
#pragma once

#include "brindlex/calculation/criteria/column_index.h"
#include "brindlex/calculation/eval/shared_column_memos.h"
#include "brindlex/calculation/recalculation/detail/pass_formulas.h"
#include "brindlex/calculation/recalculation/detail/pass_results.h"
#include "brindlex/calculation/recalculation/formula_waves.h"
#include "brindlex/calculation/recalculation/worker_pool.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace brindlex::calculation {

/// The countdown counts every poll in turn, so its polls must come in one
/// thread's order; the other tokens answer alike on any thread.
template <CancellationToken Token>
constexpr bool pass_may_pool = !std::is_same_v<Token, CountdownCancellation>;

/// Shorter runs are evaluated faster than the threads can be woken.
constexpr std::size_t min_pooled_wave = 2048;
constexpr std::size_t pooled_chunk = 256;
constexpr std::size_t screening_chunk = 4096;
/// The formulas the caller evaluates alone before the workers copy its caches:
/// the first formulas of a run touch most of the columns the rest read.
constexpr std::size_t seeding_formulas = 64;

template <CancellationToken Token>
class PooledWaves {
public:
    PooledWaves(FormulaAnalysis& analysis, const Token& token) : m_analysis(analysis), m_token(token) {}
    PooledWaves(const PooledWaves&) = delete;
    PooledWaves& operator=(const PooledWaves&) = delete;
    /// The shared memos name columns, which only the pass keeps from changing.
    ~PooledWaves()
    {
        if (m_pool)
            m_analysis.context.column_caches.shared.reset();
    }

    /// The runs of the order the pool evaluates: only for a whole pass, with
    /// more than one thread, and of formulas whose collected precedents are
    /// all they read and that write only their own cell. Starts the pool
    /// when there is one.
    std::vector<FormulaWave> plan(PassFormulas& formulas, const PositionGraph& graph, const DirectFormulas& direct)
    {
        if constexpr (!pass_may_pool<Token>)
            return {};
        const std::size_t threads = pass_thread_count(m_analysis.options().pass_threads);
        const WorkbookSnapshot& snapshot = m_analysis.snapshot();
        if (threads < 2 || formulas.order.size() < min_pooled_wave
            || std::ranges::any_of(snapshot.defined_names, [](const workbook::DefinedName& name) {
                   return names_value_chosen_reference(name.formula.view());
               }))
            return {};
        // The formulas are looked at only inside the runs the order alone
        // allows: a chain of formulas reading each other has none.
        std::vector<bool> eligible(formulas.keys.size(), true);
        std::vector<FormulaWave> candidates = plan_formula_waves(formulas.order, graph, eligible, min_pooled_wave);
        auto is_eligible = [&](std::uint32_t position) {
            const ParsedFormula* parsed = formulas.parsed[position];
            return direct.is_direct(snapshot, position, formulas.keys[position])
                && (parsed == nullptr || !names_value_chosen_reference(parsed->source()));
        };
        auto mark_eligible = [&](const std::vector<FormulaWave>& stretches) {
            eligible.assign(formulas.keys.size(), false);
            for (const FormulaWave& stretch : stretches)
                for (std::uint32_t at = stretch.begin; at < stretch.end; ++at)
                    eligible[formulas.order[at]] = is_eligible(formulas.order[at]);
        };
        // Where the order's own runs leave most formulas to the caller, the
        // order is sorted by level inside the stretches where that pays.
        std::size_t in_runs = 0;
        for (const FormulaWave& candidate : candidates)
            in_runs += candidate.end - candidate.begin;
        if (2 * in_runs < formulas.order.size()) {
            const std::vector<FormulaWave> deep
                = order_by_level(formulas.order, graph, eligible, min_pooled_wave, LevelOrder::Find);
            if (!deep.empty()) {
                // Every formula of the stretches is screened: on the pool,
                // which the levels will use.
                m_pool.emplace(threads);
                std::vector<std::uint8_t> screened(formulas.order.size(), 0);
                for (const FormulaWave& stretch : deep)
                    run_in_chunks(*m_pool, stretch.end - stretch.begin, screening_chunk,
                        [&](std::size_t, std::size_t from, std::size_t to) {
                            for (std::size_t at = stretch.begin + from; at < stretch.begin + to; ++at)
                                screened[at] = is_eligible(formulas.order[at]) ? 1 : 0;
                            return true;
                        });
                eligible.assign(formulas.keys.size(), false);
                for (std::size_t at = 0; at < screened.size(); ++at)
                    eligible[formulas.order[at]] = screened[at] != 0;
                order_by_level(formulas.order, graph, eligible, min_pooled_wave, LevelOrder::Reorder);
                eligible.assign(formulas.keys.size(), true);
                candidates = plan_formula_waves(formulas.order, graph, eligible, min_pooled_wave);
            }
        }
        if (candidates.empty())
            return {};
        mark_eligible(candidates);
        std::vector<FormulaWave> waves = plan_formula_waves(formulas.order, graph, eligible, min_pooled_wave);
        if (!waves.empty()) {
            if (!m_pool)
                m_pool.emplace(threads);
            m_worker_caches.resize(m_pool->threads() - 1);
            // What one thread works out over the literal columns, the others read.
            auto shared = std::make_shared<SharedColumnMemos>();
            for (ColumnCaches& caches : m_worker_caches)
                caches.shared = shared;
            m_analysis.context.column_caches.shared = std::move(shared);
        }
        return waves;
    }

    /// Evaluates the run on the pool into one result per formula, then
    /// installs them in the order's sequence. False when cancelled.
    bool evaluate(const PassFormulas& formulas, FormulaWave wave, PassResults& results)
    {
        const std::size_t count = wave.end - wave.begin;
        m_results.clear();
        m_results.resize(count);
        const std::size_t warm = m_workers_seeded ? 0 : seed_worker_caches(formulas, wave);
        if (cancelled())
            return false;
        run_in_chunks(*m_pool, count - warm, pooled_chunk, [&](std::size_t thread, std::size_t from, std::size_t to) {
            std::optional<ThreadColumnCaches> caches;
            if (thread < m_worker_caches.size())
                caches.emplace(m_worker_caches[thread]);
            for (std::size_t at = warm + from; at < warm + to; ++at) {
                if (cancelled())
                    return false;
                const std::uint32_t position = formulas.order[wave.begin + at];
                // Memory running out on a worker must not end the process:
                // the formula is evaluated again below on the caller, where
                // the failure reaches the caller as it would without threads.
                try {
                    m_results[at] = direct_result(m_analysis, m_token, formulas.keys[position], formulas.parsed[position]);
                } catch (const std::bad_alloc&) {
                    m_results[at].done = false;
                }
            }
            return true;
        });
        if (cancelled())
            return false;
        for (std::size_t at = 0; at < count; ++at) {
            const std::uint32_t position = formulas.order[wave.begin + at];
            DirectResult& result = m_results[at];
            if (result.done)
                ++m_analysis.pooled_formula_count;
            else
                result = direct_result(m_analysis, m_token, formulas.keys[position], formulas.parsed[position]);
            ++m_analysis.evaluated_formula_count;
            results.write_formula(position, formulas.keys[position], std::move(result.value), result.exact);
        }
        return true;
    }

private:
    bool cancelled() const { return m_token.is_cancelled(); }

    /// The first run's leading formulas evaluated on the caller, whose caches
    /// then hold what the run's formulas type, index and walk first; each
    /// worker starts from a copy of them, which shares their typed blocks and
    /// indexes, instead of doing it all again, and the memos every thread
    /// shares take what is worked out after that.
    /// Returns how many formulas of the run were evaluated.
    std::size_t seed_worker_caches(const PassFormulas& formulas, FormulaWave wave)
    {
        m_workers_seeded = true;
        const std::size_t warm = std::min<std::size_t>(wave.end - wave.begin, seeding_formulas);
        for (std::size_t at = 0; at < warm; ++at) {
            if (cancelled())
                return at;
            const std::uint32_t position = formulas.order[wave.begin + at];
            m_results[at] = direct_result(m_analysis, m_token, formulas.keys[position], formulas.parsed[position]);
        }
        const ColumnCaches& seeded = m_analysis.context.column_caches;
        m_pool->run([&](std::size_t thread) {
            if (thread >= m_worker_caches.size())
                return;
            // Out of memory, the worker starts from nothing, as it would have.
            try {
                ColumnCaches& own = m_worker_caches[thread];
                if (seeded.criteria)
                    own.criteria = std::make_shared<CriteriaColumnCache>(*seeded.criteria);
                if (seeded.indexes)
                    own.indexes = std::make_shared<ColumnIndexCache>(*seeded.indexes);
                if (seeded.stored)
                    own.stored = copy_stored_columns(*seeded.stored);
            } catch (const std::bad_alloc&) {
                m_worker_caches[thread] = ColumnCaches{nullptr, nullptr, nullptr, seeded.shared};
            }
        });
        return warm;
    }

    FormulaAnalysis& m_analysis;
    const Token& m_token;
    /// Started by the first run long enough for it; one cache set per worker.
    std::optional<WorkerPool> m_pool;
    std::vector<ColumnCaches> m_worker_caches;
    bool m_workers_seeded = false;
    std::vector<DirectResult> m_results;
};

} // namespace brindlex::calculation
