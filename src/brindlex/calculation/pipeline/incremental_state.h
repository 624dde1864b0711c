// What a full calculation keeps so that later ones evaluate only what changed:
// the parsed formulas and names, each formula's precedents and the targets it
// reads, the table digests they relied on, the formula sets of the name check
// and of the pass, the limits, and whether the topology was static.
#pragma once

#include "brindlex/calculation/eval/dependency.h"
#include "brindlex/calculation/identity/table_topology.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace brindlex::calculation {

/// What each formula reads, sorted (cells, areas, tables, spill anchors,
/// formula texts) without repeated items.
using DependencyTargetMap = std::map<FormulaKey, std::vector<DependencyTarget>>;

/// Built once by a full run and never patched: edits only mark the session's
/// pending set and flags, and planning decides whether this still fits. The
/// session and every plan share one immutable instance.
struct IncrementalState {
    std::vector<ParsedName> parsed_names;
    std::map<FormulaKey, ParsedFormula> parsed_formulas;
    DependencyMap dependencies;
    DependencyTargetMap dependency_targets;
    TableDigestMap table_digests;
    std::map<FormulaKey, FormulaSyntaxError> parse_errors;
    std::set<FormulaKey> name_cycle_cells;
    std::set<FormulaKey> name_depth_cells;
    std::set<FormulaKey> circular_cells;
    std::set<FormulaKey> blocked_cells;
    CalculationLimits limits;
    bool dependency_edges_exceeded = false;
    /// No dynamic-array formula without a recorded spill range, and no formula
    /// reaching INDIRECT or OFFSET, when the state was built.
    bool static_topology = true;

    /// Parsed plus unparsed formulas: what planning compares the dirty count with.
    [[nodiscard]] std::uint64_t formula_count() const { return parsed_formulas.size() + parse_errors.size(); }
};

/// The rank of a target in the stored order: cells, areas, tables, spill
/// anchors, formula texts; then field by field.
[[nodiscard]] bool dependency_target_less(const DependencyTarget& left, const DependencyTarget& right);

/// A copy in key order, polling before each element; none when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<std::set<FormulaKey>> copy_formula_key_set(const std::set<FormulaKey>& set,
    const Token& token);

template <CancellationToken Token>
[[nodiscard]] std::optional<std::map<FormulaKey, FormulaSyntaxError>> copy_formula_error_map(
    const std::map<FormulaKey, FormulaSyntaxError>& errors, const Token& token);

/// Condenses a finished full evaluation into the state. The analysis is
/// consumed: its parsed formulas, names, dependencies and sets move into the
/// state instead of being copied. Walks every formula once for its targets
/// and, while the topology still looks static, once for INDIRECT or OFFSET.
/// None when cancelled (polled per formula, per target and per cell).
template <CancellationToken Token>
[[nodiscard]] std::optional<IncrementalState> capture_incremental_state(FormulaAnalysis&& analysis,
    const Token& token);

enum class StoredFingerprints : std::uint8_t { Changed = 0, Equal = 1, Cancelled = 2 };

/// Whether every table the state relied on still has its stored digest; a
/// table gone counts as changed. Polls once per stored table.
template <CancellationToken Token>
[[nodiscard]] StoredFingerprints compare_stored_fingerprints(const IncrementalState& state,
    const workbook::WorkbookModel& workbook, const Token& token);

} // namespace brindlex::calculation
