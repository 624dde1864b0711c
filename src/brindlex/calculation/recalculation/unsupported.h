// The features a formula uses that this engine does not calculate: calls of
// functions outside the catalog, names found nowhere, references into other
// workbooks, external names, and sheet ranges where the governing function
// refuses them. Followed into defined names and LET and LAMBDA scopes.
#pragma once

#include "brindlex/calculation/recalculation/calculation_issue.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/result_kind.h"
#include "brindlex/calculation/recalculation/analysis.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace brindlex::calculation {

/// One binding of the walk's own scope: the bound expression (none for a
/// LAMBDA parameter), its key, its shape, and the scope length where it was
/// bound (what its expression can see).
struct ShadowBinding {
    const Expression* expression = nullptr;
    std::string key;
    CallableShape shape;
    std::size_t bound_at = 0;
};
using ShadowScope = std::vector<ShadowBinding>;

/// The scope names resolve in: the formula's sheet (not explicit), or a
/// defined name's scope (explicit; 0 = workbook).
struct NameScope {
    std::uint64_t sheet = 0;
    bool explicit_scope = false;
    std::uint32_t scope = 0;
};

/// What a walk has followed once already: defined names by (position,
/// tolerate, policy), and LET bindings by (binding, tolerate, policy), so a
/// chain of bindings that each use the one before is walked in linear time.
struct UnsupportedVisits {
    std::set<std::tuple<std::size_t, bool, std::uint8_t>> names;
    std::set<std::tuple<const Expression*, bool, std::uint8_t>> bindings;
};

/// Appends, in walk order and with repeats, issues of kinds unsupported
/// function (detail: the name in ASCII upper case), unsupported name (the
/// name), unsupported sheet range ("first:last") and unsupported expression
/// (the external part). Never fails.
void walk_unsupported_features(const FormulaAnalysis& analysis, NameScope scope, const Expression& node,
    bool tolerate, SheetSpanPolicy policy, UnsupportedVisits& visits, ShadowScope& shadow,
    std::vector<CalculationIssue>& issues);

/// The walk of one formula from its own sheet: tolerate clear, policy
/// ValueError, fresh visits and scope.
[[nodiscard]] std::vector<CalculationIssue> collect_unsupported_features(const FormulaAnalysis& analysis,
    FormulaKey key, const Expression& expression);

} // namespace brindlex::calculation
