// The formula pass: the dependency order with circular and blocked formulas
// set apart, the evaluation of every formula (or of a subset) in that order,
// and the placement of array results and spills.
#pragma once

#include "brindlex/calculation/recalculation/dependency.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace brindlex::calculation {

enum class PassOutcome : bool { Cancelled = false, Completed = true };

/// Evaluates every formula of `places` in the smallest topological order
/// (the smallest ready key first). Starts from empty values, decimals,
/// carried outcomes and spills, and drops the ranges earlier passes placed.
/// The ordinary formulas on a cycle of the places, or behind one, are then
/// evaluated as they are read: circular (or blocked behind a cycle) only
/// where the evaluation reads one still in progress or one without a value;
/// array formulas there get none. The places end as the analysis's
/// `pass_places` (the precedent half), with the ranks of the order taken.
/// Cancelled leaves the outputs partly written; the caller drops the
/// calculation.
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass(FormulaAnalysis& analysis, PassPlaces places, const Token& token);
/// The same over the places of `dependencies`, nodes by their number.
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const Token& token);

/// What the caller knows of the forms of a subset's formulas.
enum class SubsetForms : bool {
    /// Each formula's form is read from its cell when it is evaluated.
    Searched = false,
    /// Every formula of the places is an ordinary one (its caller checked
    /// each cell): none is searched for again.
    Ordinary = true,
};

/// The same body; with a subset the outputs already held stay and only the
/// subset's formulas are evaluated (ordering and cycles still cover all
/// keys). The places stay the caller's (any node numbering): the pass
/// copies their precedents to order by and leaves `pass_places` and
/// `pass_ranks` as they were. A null subset is a whole pass over a copy.
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const PassPlaces& places,
    const std::set<FormulaKey>* subset, const Token& token);
/// The same over places made for this pass alone: they move in and back
/// out, not copied.
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, PassPlaces& places,
    const FormulaKeySet* subset, SubsetForms forms, const Token& token);

/// The same over the places of `dependencies` (only the nodes its lists name).
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const std::set<FormulaKey>* subset, const Token& token);
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const FormulaKeySet* subset, const Token& token);
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass_subset(FormulaAnalysis& analysis, const DependencyMap& dependencies,
    const FormulaKeySet* subset, SubsetForms forms, const Token& token);

/// A pass over `keys` (ascending: ordinary formulas, none on a cycle or
/// behind one, each key's parsed formula in the analysis) in `order`, their
/// positions in a topological order of the lists they come from, which the
/// pass takes as it is. The outputs already held stay; the circular and
/// blocked sets are left empty, as an ordering of these keys alone leaves
/// them. Cancelled leaves the outputs partly written.
template <CancellationToken Token>
[[nodiscard]] PassOutcome run_formula_pass_in_order(FormulaAnalysis& analysis, std::span<const FormulaKey> keys,
    std::vector<std::uint32_t> order, const Token& token);

} // namespace brindlex::calculation
