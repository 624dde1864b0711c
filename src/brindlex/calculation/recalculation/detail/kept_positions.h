// What an edit reads of the kept state by a formula's place among the
// precedent lists: the dirty formulas found from the last one found, the
// formulas they read through the precedents kept by place, a formula's
// precedents by place, and which are plain formulas, with the checks of the
// driver that rest on those.
#pragma once

#include "brindlex/calculation/recalculation/detail/reached_positions.h"
#include "brindlex/calculation/recalculation/earlier_results.h"
#include "brindlex/calculation/recalculation/incremental_state.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace brindlex::calculation::detail {

/// The place of `key` among `keys` at or after `from`, galloping (keys.size()
/// when absent): ascending keys of one edit sit close together.
inline std::size_t find_from(std::span<const FormulaKey> keys, std::size_t from, const FormulaKey& key)
{
    const std::size_t place = gallop_lower_bound(keys, from, key);
    return place < keys.size() && keys[place] == key ? place : keys.size();
}

/// The places among the kept lists of the dirty formulas and their
/// precedents, ascending, read through the kept lists by place: no search
/// per precedent. A node's members are read once however many lists name it.
template <CancellationToken Token>
std::optional<std::vector<std::uint32_t>> read_positions(const IncrementalState& state, const FormulaKeySet& dirty,
    const Token& token)
{
    const std::span<const FormulaKey> keys = state.listed_keys();
    const ReverseDependencyIndex& reverse = state.places();
    const std::size_t formulas = keys.size();
    ReachedPositions<std::uint32_t> reached(formulas);
    std::vector<std::uint32_t> nodes_walked;
    std::size_t next = 0;
    for (const FormulaKey& key : dirty) {
        if (token.is_cancelled())
            return std::nullopt;
        const std::size_t position = find_from(keys, next, key);
        if (position == formulas)
            continue;
        next = position + 1;
        reached.reach(static_cast<std::uint32_t>(position));
        for (const std::uint32_t precedent : reverse.precedents_of(position)) {
            if (precedent == ReverseDependencyIndex::unlisted_precedent)
                continue;
            if (precedent < formulas) {
                reached.reach(precedent);
                continue;
            }
            if (std::find(nodes_walked.begin(), nodes_walked.end(), precedent) != nodes_walked.end())
                continue;
            nodes_walked.push_back(precedent);
            for (const std::uint32_t member : reverse.precedents_of(precedent))
                if (member != ReverseDependencyIndex::unlisted_precedent)
                    reached.reach(member);
        }
    }
    return std::move(reached).ascending();
}

/// Calls `visit(precedent)` for each precedent of the formula at `listed`
/// among the kept lists, read by place in list order, a shared area's
/// members where it stands; an area `nodes_walked` marks (one byte a node,
/// sized on first use) is passed over, and marked once walked. A key the
/// lists do not hold (past the edge limit) is read from the side list of
/// such keys.
template <typename Visit>
void for_each_kept_precedent(const IncrementalState& state, const ReverseDependencyIndex& reverse,
    std::size_t listed, std::vector<std::uint8_t>& nodes_walked, Visit&& visit)
{
    constexpr std::uint32_t unlisted = ReverseDependencyIndex::unlisted_precedent;
    const std::span<const FormulaKey> keys = state.listed_keys();
    const std::span<const std::uint32_t> places = reverse.precedents_of(listed);
    for (std::size_t at = 0; at < places.size(); ++at) {
        const std::uint32_t place = places[at];
        if (place == unlisted || place < keys.size()) {
            visit(place == unlisted ? reverse.unlisted_key(reverse.precedent_starts[listed] + at) : keys[place]);
            continue;
        }
        const auto node = static_cast<std::uint32_t>(place - keys.size());
        if (nodes_walked.empty())
            nodes_walked.assign(reverse.precedent_starts.size() - 1 - keys.size(), 0);
        if (std::exchange(nodes_walked[node], std::uint8_t{1}) != 0)
            continue;
        const std::span<const std::uint32_t> members = reverse.precedents_of(place);
        for (std::size_t member = 0; member < members.size(); ++member)
            visit(members[member] != unlisted ? keys[members[member]]
                                              : reverse.unlisted_key(reverse.precedent_starts[place] + member));
    }
}

/// Whether the results of the dirty formulas can simply replace their entries
/// in the earlier maps: each is a plain formula cell the earlier calculation
/// has a result for, no array or spill member stands on it, it places no
/// members itself, and every other formula carried its result (the dirty set
/// is a part of the formulas the earlier calculation covered).
/// Calls `visit(key, plain)` for each dirty formula in order: plain when the
/// state holds it as a plain formula, which it then still is (formulas do
/// not change while the state is in use), found from the last one found.
template <typename Visit>
bool for_each_dirty_form(const IncrementalState& state, const FormulaKeySet& dirty, Visit&& visit)
{
    const std::span<const FormulaKey> keys = state.listed_keys();
    const bool kept = state.plain_formulas.size() == keys.size();
    std::size_t next = 0;
    for (const FormulaKey& key : dirty) {
        const std::size_t listed = kept ? find_from(keys, next, key) : keys.size();
        if (listed != keys.size())
            next = listed + 1;
        if (!visit(key, listed != keys.size() && state.plain_formulas[listed]))
            return false;
    }
    return true;
}

inline bool closure_merges(const WorkbookSnapshot& snapshot, const IncrementalState& state,
    const EarlierResults& earlier, const FormulaKeySet& dirty, const ResultKeySet& dirty_cells)
{
    if (dirty.size() != dirty_cells.size())
        return false;
    return for_each_dirty_form(state, dirty, [&](const FormulaKey& key, bool plain) {
        const workbook::Sheet& sheet = snapshot.sheets[static_cast<std::size_t>(key.sheet)];
        if (!plain) {
            auto view = sheet.cells.find(key.row, key.column);
            if (!view || !view->is_formula() || !view->formula_kind_is<workbook::NormalFormula>())
                return false;
        }
        const ResultKey result_key{sheet.id, key.row, key.column};
        if (!earlier.formula_results.contains(result_key))
            return false;
        auto calculated = earlier.calculated_cells.find(result_key);
        return calculated == earlier.calculated_cells.end() || calculated->second.origin == CellOrigin::DirectFormula;
    });
}

/// Whether a dirty dynamic-array formula was circular in the earlier results:
/// a loop the state need not know, closed through cells its spill covered
/// past its recorded range, which no kept precedent names, so its other
/// formulas are not among the dirty ones and would read as circular.
inline bool reaches_earlier_circular_spill(const WorkbookSnapshot& snapshot, const IncrementalState& state,
    const EarlierResults& earlier, const FormulaKeySet& dirty)
{
    // A plain formula is no dynamic-array one: only the others are searched.
    return !for_each_dirty_form(state, dirty, [&](const FormulaKey& key, bool plain) {
        if (plain)
            return true;
        const workbook::Sheet& sheet = snapshot.sheets[static_cast<std::size_t>(key.sheet)];
        auto view = sheet.cells.find(key.row, key.column);
        if (!view || !view->is_formula() || !view->formula_kind_is<workbook::DynamicArrayFormula>())
            return true;
        auto found = earlier.formula_results.find(ResultKey{sheet.id, key.row, key.column});
        if (found == earlier.formula_results.end())
            return true;
        const auto* issue = std::get_if<CalculationIssue>(&found->second);
        return !(issue != nullptr && issue->kind == CalculationIssueKind::CircularReference);
    });
}

} // namespace brindlex::calculation::detail
