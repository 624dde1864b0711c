// The parses and name checks a run from no state may take from the state an
// earlier run kept: every formula cell whose text is the one that state
// parsed keeps its tree (or its syntax error) and, where the names, sheets
// and limits are those it was checked under, its name check's outcome.
#pragma once

#include "brindlex/calculation/recalculation/formula_table.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/calculation/syntax/syntax_error.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace brindlex::calculation {
class DependencyTargetMap;
}

namespace brindlex::calculation::detail {

using ChangedCells = std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

/// Whether the cell is among the changed cells of its sheet.
[[nodiscard]] inline bool among(const ChangedCells& changed, const FormulaKey& key)
{
    if (key.sheet >= changed.size())
        return true;
    const auto& cells = changed[static_cast<std::size_t>(key.sheet)];
    return std::binary_search(cells.begin(), cells.end(), std::pair{key.row, key.column});
}

struct ReusedParses {
    const FormulaTable<ParsedFormula>* parses = nullptr;
    const std::map<FormulaKey, FormulaSyntaxError>* errors = nullptr;
    const std::set<FormulaKey>* name_cycle_cells = nullptr;
    const std::set<FormulaKey>* name_depth_cells = nullptr;
    /// The parsed names, in the order of the snapshot's names.
    const std::vector<std::optional<ParsedFormula>>* names = nullptr;
    /// Per sheet position, the cells whose formula text may differ from the
    /// one the state parsed (row, column), ascending.
    ChangedCells changed;
    /// The same with the formula cells whose kind may differ too: a walk
    /// asks whether its formula is a plain one, so only the others keep
    /// their targets.
    ChangedCells retargeted;
    /// The state's targets, and per formula of them whether its place
    /// decides them (IncrementalState::place_decided_targets).
    const DependencyTargetMap* targets = nullptr;
    const std::vector<bool>* place_decided = nullptr;
    /// Per formula of them, whether its walk gave them in their order
    /// (IncrementalState::walk_ordered_targets).
    const std::vector<bool>* walk_ordered = nullptr;
    /// The walks given in another order (IncrementalState::walk_orders).
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>* walk_orders = nullptr;

    [[nodiscard]] bool is_changed(const FormulaKey& key) const { return among(changed, key); }
};

/// What the state holds for the cells met in key order: a parse, a syntax
/// error, or nothing (a changed cell, or one the state never parsed).
class ReusedParseCursor {
public:
    explicit ReusedParseCursor(const ReusedParses& reused) : m_reused(reused), m_error(reused.errors->begin()) {}

    struct Taken {
        const ParsedFormula* parsed = nullptr;
        const FormulaSyntaxError* error = nullptr;
    };

    [[nodiscard]] Taken take(const FormulaKey& key)
    {
        const auto& entries = *m_reused.parses;
        while (m_next < entries.size() && entries.begin()[static_cast<std::ptrdiff_t>(m_next)].first < key)
            ++m_next;
        while (m_error != m_reused.errors->end() && m_error->first < key)
            ++m_error;
        if (m_reused.is_changed(key))
            return {};
        if (m_next < entries.size() && entries.begin()[static_cast<std::ptrdiff_t>(m_next)].first == key)
            return {&entries.begin()[static_cast<std::ptrdiff_t>(m_next)].second, nullptr};
        if (m_error != m_reused.errors->end() && m_error->first == key)
            return {nullptr, &m_error->second};
        return {};
    }

private:
    const ReusedParses& m_reused;
    std::size_t m_next = 0;
    std::map<FormulaKey, FormulaSyntaxError>::const_iterator m_error;
};

} // namespace brindlex::calculation::detail
