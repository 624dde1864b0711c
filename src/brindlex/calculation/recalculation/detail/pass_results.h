// What a formula pass writes: each formula's value (a blank stored as 0) and
// the decimal beside a number, by formula id on a whole pass and by key
// otherwise; and an ordinary formula's result, worked out from the analysis
// alone so that any thread may evaluate it.
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace brindlex::calculation {

struct DirectResult {
    RuntimeValue value;
    std::optional<Decimal> exact;
    /// False for a formula a worker could not finish (memory ran out).
    bool done = true;
};

class PassResults {
public:
    explicit PassResults(FormulaAnalysis& analysis) : m_analysis(analysis) {}

    /// From here on the formulas' own results are kept by id (their
    /// positions among `keys`, which the ids share); a subset pass writes by
    /// key into what the run already holds.
    void use_ids(const std::shared_ptr<const std::vector<FormulaKey>>& keys)
    {
        m_ids = std::make_shared<const FormulaIds>(keys, *keys);
        m_analysis.formula_values().use_ids(m_ids);
        m_analysis.formula_decimals().use_ids(m_ids);
    }

    void write(FormulaKey key, RuntimeValue value, const std::optional<Decimal>& exact)
    {
        const bool number = value.is_number() || value.is_blank();
        m_analysis.formula_values().insert_or_assign(key, stored_value(std::move(value)));
        if (number && exact)
            m_analysis.formula_decimals().insert_or_assign(key, *exact);
    }

    /// A formula's own result, at its position when the pass keeps ids (the
    /// same slot the key finds).
    void write_formula(std::uint32_t position, FormulaKey key, RuntimeValue value, const std::optional<Decimal>& exact)
    {
        if (!m_ids) {
            write(key, std::move(value), exact);
            return;
        }
        const bool number = value.is_number() || value.is_blank();
        m_analysis.formula_values().assign_at_id(position, stored_value(std::move(value)));
        if (number && exact)
            m_analysis.formula_decimals().assign_at_id(position, *exact);
    }

    void write_error(FormulaKey key, FormulaError error)
    {
        m_analysis.formula_values().insert_or_assign(key, RuntimeValue::error(error));
    }

private:
    static RuntimeValue stored_value(RuntimeValue value)
    {
        return value.is_blank() ? RuntimeValue::number(0) : std::move(value);
    }

    FormulaAnalysis& m_analysis;
    std::shared_ptr<const FormulaIds> m_ids;
};

/// The error decided before evaluation, or NoError when the formula is
/// evaluated; `parsed` is then set to `found`.
[[nodiscard]] inline FormulaError pre_evaluation_error(const FormulaAnalysis& analysis, FormulaKey key,
    const ParsedFormula* found, const ParsedFormula*& parsed)
{
    if (found == nullptr)
        return FormulaError::Unsupported;
    if (analysis.name_depth_cells.contains(key))
        return resource_limit_error(LimitKind::FormulaNestingDepth);
    if (analysis.name_cycle_cells.contains(key))
        return FormulaError::Unsupported;
    parsed = found;
    return FormulaError::NoError;
}

/// An ordinary formula's value; reads the analysis only.
template <CancellationToken Token>
[[nodiscard]] DirectResult direct_result(const FormulaAnalysis& analysis, const Token& token, FormulaKey key,
    const ParsedFormula* found)
{
    const ParsedFormula* parsed = nullptr;
    const FormulaError early = pre_evaluation_error(analysis, key, found, parsed);
    if (early != FormulaError::NoError)
        return {RuntimeValue::error(early), std::nullopt};
    EvaluationCounters counters;
    EvaluationFrame frame = formula_frame(counters, poll_of(token), key, *parsed);
    EvaluatedScalar result = evaluate_formula_result(analysis.context, frame, parsed->expression());
    return {std::move(result.value), result.exact};
}

} // namespace brindlex::calculation
