// The formula pass: evaluation in the order the ordering gives, handing runs
// of plain formulas to the worker pool and array results to their placement;
// and the one writer of placed spills.
#include "brindlex/calculation/recalculation/formula_pass.h"

#include "brindlex/calculation/recalculation/detail/array_placement.h"
#include "brindlex/calculation/recalculation/detail/pass_formulas.h"
#include "brindlex/calculation/recalculation/detail/pass_order.h"
#include "brindlex/calculation/recalculation/detail/pass_results.h"
#include "brindlex/calculation/recalculation/detail/pooled_waves.h"

#include <algorithm>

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

    template <typename Subset>
    PassOutcome run(const DependencyMap& dependencies, const Subset* subset)
    {
        if (subset == nullptr)
            reset();
        m_formulas.keys = dependencies.keys();
        const std::span<const FormulaKey> keys = m_formulas.keys;
        auto order = order_pass_formulas(m_analysis, dependencies, keys, m_formulas.parsed, m_graph, m_token);
        if (!order)
            return PassOutcome::Cancelled;
        m_formulas.order = std::move(*order);
        if (subset == nullptr)
            m_direct.mark(m_analysis.snapshot(), keys);
        m_placement.index_placed_ranges();
        if (subset != nullptr)
            m_analysis.formula_values().reserve(m_analysis.formula_values().size() + keys.size());
        const std::vector<FormulaWave> waves
            = subset == nullptr ? m_pooled.plan(m_formulas, m_graph, m_direct) : std::vector<FormulaWave>{};
        m_graph = {};
        // A whole pass keeps its results by formula id, made once the
        // ordering's own records are gone; a subset pass writes into what the
        // run already holds.
        if (subset == nullptr)
            m_results.use_ids(dependencies.shared_keys());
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
        if (cancelled())
            return PassOutcome::Cancelled;
        auto claims = m_placement.stale_claims();
        if (!claims)
            return PassOutcome::Cancelled;
        for (const FormulaKey& anchor : *claims)
            if (m_analysis.unclaimed_spill_ranges.insert(anchor).second)
                m_analysis.spill_unsettled = true;
        return PassOutcome::Completed;
    }

private:
    bool cancelled() const { return m_token.is_cancelled(); }

    void reset()
    {
        m_analysis.formula_values().clear();
        m_analysis.formula_decimals().clear();
        m_analysis.formula_outcomes.clear();
        m_analysis.sheet_cell_limit_spills.clear();
        m_analysis.context.spill_ranges.clear();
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
    PassFormulas m_formulas;
    DirectFormulas m_direct;
    PositionGraph m_graph;
    PassResults m_results;
    ArrayPlacement<Token> m_placement;
    PooledWaves<Token> m_pooled;
};

} // namespace

template <CancellationToken Token>
PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const std::set<FormulaKey>* subset, const Token& token)
{
    return FormulaPass<Token>(analysis, token).run(dependencies, subset);
}

template <CancellationToken Token>
PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const FormulaKeySet* subset, const Token& token)
{
    return FormulaPass<Token>(analysis, token).run(dependencies, subset);
}

template <CancellationToken Token>
PassOutcome run_formula_pass(FormulaAnalysis& analysis, const DependencyMap& dependencies, const Token& token)
{
    return run_formula_pass_subset(analysis, dependencies, static_cast<const FormulaKeySet*>(nullptr), token);
}

void place_spill(FormulaAnalysis& analysis, FormulaKey anchor, const SheetArea& area)
{
    analysis.context.spill_ranges.insert_or_assign(anchor, area);
    auto& extents = analysis.context.column_extents[static_cast<std::size_t>(anchor.sheet)];
    for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
        auto& last = extents[column];
        last = std::max(last, area.last_row);
    }
}

bool inside_recorded_spill_range(const WorkbookSnapshot& snapshot, FormulaKey anchor, const SheetArea& area)
{
    const FormulaShape shape = formula_shape(snapshot, anchor);
    if (shape.form != FormulaForm::DynamicArray || !shape.range)
        return false;
    const workbook::CellRange& recorded = *shape.range;
    return area.sheet() == anchor.sheet && area.first_row >= recorded.start.row && area.last_row <= recorded.end.row
        && area.first_column >= recorded.start.column && area.last_column <= recorded.end.column;
}

#define BX_INSTANTIATE_PASS(Token)                                                                                     \
    template PassOutcome run_formula_pass(FormulaAnalysis&, const DependencyMap&, const Token&);                       \
    template PassOutcome run_formula_pass_subset(FormulaAnalysis&, const DependencyMap&, const std::set<FormulaKey>*,  \
        const Token&);                                                                                                 \
    template PassOutcome run_formula_pass_subset(FormulaAnalysis&, const DependencyMap&, const FormulaKeySet*,         \
        const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_INSTANTIATE_PASS)
#undef BX_INSTANTIATE_PASS

} // namespace brindlex::calculation
