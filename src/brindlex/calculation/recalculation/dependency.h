// The precedents of every formula, found from the syntax before evaluation:
// references resolved against the snapshot, defined names expanded once per
// walk, LET and LAMBDA names scoped, INDIRECT, OFFSET and the implied SUMIF
// range evaluated from the values known at collection time, and an INDEX its
// position decides read as the cells it picks. A plain formula reads a range
// where it takes one value as the cell its implicit intersection gives, and
// an IF or CHOOSE whose position decides the branch reads only that branch.
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"
#include "brindlex/calculation/recalculation/detail/reached_positions.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace brindlex::calculation {

/// A reference covering more than one cell, or cells on more than one sheet.
struct AreaDependency {
    ReferenceArea area;
    friend bool operator==(const AreaDependency&, const AreaDependency&) = default;
};
/// A reference covering one cell of one sheet.
struct CellDependency {
    FormulaKey cell;
    friend auto operator<=>(const CellDependency&, const CellDependency&) = default;
};
/// The anchor a spill reference (#) names.
struct SpillAnchorDependency {
    FormulaKey cell;
    friend auto operator<=>(const SpillAnchorDependency&, const SpillAnchorDependency&) = default;
};
/// The table a structured reference reads, with its topology digest.
struct TableTopologyDependency {
    workbook::TableId table = 0;
    TableTopologyDigest digest{};
    friend bool operator==(const TableTopologyDependency&, const TableTopologyDependency&) = default;
};
/// A cell whose formula text, not its value, is read (ISFORMULA, FORMULATEXT).
struct FormulaTextDependency {
    FormulaKey cell;
    friend auto operator<=>(const FormulaTextDependency&, const FormulaTextDependency&) = default;
};

using DependencyTarget = std::variant<AreaDependency, CellDependency, SpillAnchorDependency, TableTopologyDependency,
    FormulaTextDependency>;

/// The defined names a walk expanded, by their position in the defined-name
/// list (recorded text and scope).
using NameVisits = std::unordered_set<std::size_t>;

/// Appends what the node reads, as the formula at the frame's cell takes its
/// result (one value for a plain formula: a range there reads the cell its
/// implicit intersection gives). Polls the frame's token at every node and
/// returns early when cancelled; the caller checks the token afterwards.
void walk_formula_dependencies(const FormulaAnalysis& analysis, const EvaluationFrame& frame, const Expression& node,
    NameVisits& visited, std::vector<std::string>& bound, std::vector<DependencyTarget>& targets);

/// The same for a position where a reference is named but not read (the
/// arguments of ISREF, ISFORMULA, ..., the operands of unions): only what can
/// hide a read is walked. In metadata mode the first argument of INDEX and
/// OFFSET stays a named position.
enum class MetadataMode : bool { No = false, Yes = true };
void walk_formula_dependencies_in_call(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    MetadataMode mode, const Expression& node, NameVisits& visited, std::vector<std::string>& bound,
    std::vector<DependencyTarget>& targets);

/// True when the arguments of a call of a catalog function are walked: a name
/// outside the catalog always, a catalog function when its call shape is valid.
[[nodiscard]] bool dependency_of_function_call(std::uint64_t max_let_bindings, std::string_view name,
    ArgumentList arguments);

/// Whether the callee of a call of an expression result is walked: all but a
/// function-name value that names a circular defined name.
[[nodiscard]] bool callee_needs_walk(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    const Expression& callee, std::span<const std::string> bound);

/// A defined name with a parsed formula, found by the frame's scope rules.
struct ResolvedName {
    std::size_t position = 0;
    std::uint32_t scope = 0;
    const Expression* formula = nullptr;
};
/// None for a name not defined in the frame's scope or whose formula did not parse.
[[nodiscard]] std::optional<ResolvedName> resolve_defined_name(const FormulaAnalysis& analysis,
    const EvaluationFrame& frame, std::string_view name);

enum class CalleeScope : std::uint8_t { NotBound = 0, LocalBinding = 1, BoundName = 2, DefinedName = 3, Circular = 4 };
struct CalleeLookup {
    CalleeScope scope = CalleeScope::NotBound;
    bool walk_arguments = false;
};
/// Classifies the callee of a call by name: a frame binding, a name bound by
/// the walked syntax, a defined name with a parsed formula (Circular when its
/// classification meets itself), or nothing of these.
[[nodiscard]] CalleeLookup dependency_scope_lookup(const FormulaAnalysis& analysis, const EvaluationFrame& frame,
    std::string_view name, std::uint64_t argument_count, std::span<const std::string> bound);

struct DependencyCollection {
    DependencyMap dependencies;
    bool edge_limit_exceeded = false;
};

/// Every parsed formula's precedent formula cells (array and spill anchors
/// for cells inside their ranges), ascending without duplicates; formulas
/// with a name issue get an empty list. Past max_dependency_edges the map
/// ends with the formula that passed it. None when cancelled (polled in
/// every loop).
template <CancellationToken Token>
[[nodiscard]] std::optional<DependencyCollection> collect_formula_dependencies(const FormulaAnalysis& analysis,
    const Token& token);

/// The keys with every precedent their lists give them; a key without a list
/// stays alone. None when cancelled (polled per key).
template <CancellationToken Token>
[[nodiscard]] std::optional<std::set<FormulaKey>> with_precedents(const std::set<FormulaKey>& keys,
    const DependencyMap& dependencies, const Token& token)
{
    std::set<FormulaKey> widened = keys;
    for (const FormulaKey& key : keys) {
        if (token.is_cancelled())
            return std::nullopt;
        dependencies.for_each_precedent(dependencies.at(key),
            [&](const FormulaKey& precedent) { widened.insert(precedent); });
    }
    return widened;
}

/// Every precedent of the formula at `key`, as
/// DependencyLists::for_each_precedent gives it from its list: read from the
/// pass's places where they cover the analysis's lists, else from the lists.
template <typename Visit>
void for_each_listed_precedent(const FormulaAnalysis& analysis, const FormulaKey& key, Visit&& visit)
{
    const PassPlaces& places = analysis.pass_places;
    if (!places.made_over(analysis.dependencies)) {
        analysis.dependencies.for_each_precedent(analysis.dependencies.at(key), visit);
        return;
    }
    if (const std::size_t place = places.place_of(key); place != PassPlaces::no_place)
        places.for_each_precedent_key(place, visit);
}

/// with_precedent_keys over the places of a pass: the keys with every
/// precedent of theirs, the unlisted ones too; a key without a place stays
/// alone. A shared area is walked once however many places name it. None
/// when cancelled (polled per key).
template <typename Keys, CancellationToken Token>
[[nodiscard]] std::optional<FormulaKeySet> with_precedent_places(const Keys& keys, const PassPlaces& places,
    const Token& token)
{
    const std::span<const FormulaKey> listed = places.formula_keys();
    const std::size_t formulas = listed.size();
    detail::ReachedPositions<std::uint32_t> reached(formulas);
    std::vector<FormulaKey> unlisted;
    std::unordered_set<std::uint32_t> node_walked;
    // The keys ascend: each is searched for from where the one before was.
    auto from = listed.begin();
    for (const FormulaKey& key : keys) {
        if (token.is_cancelled())
            return std::nullopt;
        from = std::lower_bound(from, listed.end(), key);
        if (from == listed.end() || *from != key) {
            unlisted.push_back(key);
            continue;
        }
        const auto place = static_cast<std::uint32_t>(from - listed.begin());
        reached.reach(place);
        for (const PassPlaces::Unlisted& precedent : places.unlisted_of(place))
            unlisted.push_back(precedent.key);
        for (const std::uint32_t precedent : places.precedents_of(place)) {
            if (precedent < formulas) {
                reached.reach(precedent);
                continue;
            }
            if (!node_walked.insert(precedent).second)
                continue;
            for (const std::uint32_t member : places.precedents_of(precedent))
                reached.reach(member);
            for (const PassPlaces::Unlisted& member : places.unlisted_of(precedent))
                unlisted.push_back(member.key);
        }
    }
    return widened_key_set(listed, std::move(reached), std::move(unlisted));
}

/// with_precedent_keys over the analysis's lists, read from the pass's
/// places where they cover them.
template <typename Keys, CancellationToken Token>
[[nodiscard]] std::optional<FormulaKeySet> with_listed_precedents(const Keys& keys, const FormulaAnalysis& analysis,
    const Token& token)
{
    if (analysis.pass_places.made_over(analysis.dependencies))
        return with_precedent_places(keys, analysis.pass_places, token);
    return with_precedent_keys(keys, analysis.dependencies, token);
}

/// Drops the analysis's precedent lists to their keys where the last pass's
/// places were made over them (and so hold every edge of them): from the
/// pass to the kept state, the runner reads the places alone.
void drop_lists_the_places_hold(FormulaAnalysis& analysis);

/// Makes again the lists drop_lists_the_places_hold dropped, from the
/// places: equal to the lists dropped, sharing their keys. Lists still held
/// stay as they are.
void restore_dropped_lists(FormulaAnalysis& analysis);

/// What the capture of a kept state needs of the dropped lists: where the
/// places hold every precedent, only the shared areas' members (the state
/// keeps the formulas' precedents as those places), else every list.
void restore_dropped_lists_for_capture(FormulaAnalysis& analysis);

/// The non-cancellable analysis and collection behind the function-usage
/// query: only `dependency_edges_exceeded` is kept, `dependencies` stays empty.
[[nodiscard]] FormulaAnalysis analyze_formula_dependencies(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options);

} // namespace brindlex::calculation
