// The record of one calculation: every formula cell and defined name parsed
// once, the syntax errors, the array ranges formula cells own, the table
// digests and the formulas whose chain of defined names is circular or too
// deep. The dependency collection and the formula passes extend it.
#pragma once

#include "brindlex/calculation/recalculation/array_ranges.h"
#include "brindlex/calculation/recalculation/calculation_issue.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/identity/table_topology.h"
#include "brindlex/calculation/recalculation/formula_table.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"
#include "brindlex/calculation/syntax/expression.h"
#include "brindlex/calculation/syntax/syntax_error.h"
#include "brindlex/common/common.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/document.h"
#include "brindlex/workbook/edit_limits.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace brindlex::calculation {

namespace detail {
struct ReusedParses;
}

// A formula's entry of the parsed table: its key, the storage pointer and the offset.
static_assert(sizeof(FormulaTable<ParsedFormula>::value_type) == 32);

/// A defined name's parsed formula, or none when its text did not parse.
using ParsedName = std::optional<ParsedFormula>;

/// A precedent list per formula: ascending, without duplicates.
using DependencyMap = DependencyLists;

/// Where each formula came in the order the last pass over every formula
/// evaluated it, by its place among that pass's lists, with the keys of
/// those lists: a later pass over a part of the same lists evaluates it in
/// this order instead of ordering it again. A formula on a cycle or behind
/// one has no rank.
struct PassOrderRanks {
    static constexpr std::uint32_t unranked = std::numeric_limits<std::uint32_t>::max();
    std::shared_ptr<const std::vector<FormulaKey>> keys;
    /// Per place, its rank; empty while `in_key_order`.
    std::vector<std::uint32_t> ranks;
    /// Every formula ranked at its own place: a book filled down and right
    /// of what it reads, as most are, keeps no ranks.
    bool in_key_order = false;

    /// Whether the ranks were made over these very lists (a copy of them
    /// shares their keys; lists collected again have keys of their own).
    [[nodiscard]] bool cover(const DependencyMap& lists) const
    {
        return keys != nullptr && keys == lists.shared_keys().share()
            && (in_key_order || ranks.size() == lists.size());
    }
    [[nodiscard]] std::uint32_t rank_of(std::size_t position) const
    {
        return in_key_order ? static_cast<std::uint32_t>(position) : ranks[position];
    }
};

/// How a pass numbers the shared areas after the formulas' places.
enum class NodePlaces : bool {
    /// Only those the lists name, in the order first named: a pass over a
    /// few lists that share the nodes of many.
    Named = false,
    /// Every node of the map by its number, as the kept places number them:
    /// a pass over every formula, whose precedents the kept state takes over.
    ByNumber = true,
};

/// The graph a pass orders by, in places: the formulas' places in key order
/// (`keys`), then one place per shared area node (numbered as `nodes` says;
/// a node's precedents are its members). The precedents of place p among
/// the keys are precedent_positions[precedent_starts[p]] up to the next
/// start, in list order; a precedent that is no formula of the keys (a cell
/// whose formula did not parse) has no place and stands in
/// `unlisted_precedents` instead. Together they hold every edge of the
/// lists they were made from.
struct PassPlaces {
    /// A precedent of a place's list that is none of the keys: the place,
    /// its index in the whole list, and its key. Ascending by place, then index.
    struct Unlisted {
        std::uint32_t place = 0;
        std::uint32_t at = 0;
        FormulaKey key;
        friend bool operator==(const Unlisted&, const Unlisted&) = default;
    };

    std::shared_ptr<const std::vector<FormulaKey>> keys;
    std::vector<std::uint32_t> precedent_starts;
    std::vector<std::uint32_t> precedent_positions;
    std::vector<Unlisted> unlisted_precedents;
    NodePlaces nodes = NodePlaces::ByNumber;

    static constexpr std::size_t no_place = std::numeric_limits<std::size_t>::max();

    [[nodiscard]] std::span<const FormulaKey> formula_keys() const
    {
        return keys ? std::span<const FormulaKey>(*keys) : std::span<const FormulaKey>();
    }
    [[nodiscard]] std::size_t formula_count() const { return keys ? keys->size() : 0; }
    /// The formulas' places and the nodes' together.
    [[nodiscard]] std::size_t place_count() const
    {
        return precedent_starts.empty() ? 0 : precedent_starts.size() - 1;
    }
    /// The precedents among the keys.
    [[nodiscard]] std::span<const std::uint32_t> precedents_of(std::size_t place) const
    {
        return std::span<const std::uint32_t>(precedent_positions)
            .subspan(precedent_starts[place], precedent_starts[place + 1] - precedent_starts[place]);
    }
    /// The precedents of the place that are none of the keys.
    [[nodiscard]] std::span<const Unlisted> unlisted_of(std::size_t place) const
    {
        if (unlisted_precedents.empty())
            return {};
        const auto first = std::ranges::lower_bound(unlisted_precedents, place, {},
            [](const Unlisted& unlisted) { return std::size_t{unlisted.place}; });
        const auto last = std::ranges::upper_bound(first, unlisted_precedents.end(), place, {},
            [](const Unlisted& unlisted) { return std::size_t{unlisted.place}; });
        return {first, last};
    }
    /// The place of a formula among the keys, or no_place.
    [[nodiscard]] std::size_t place_of(const FormulaKey& key) const
    {
        const std::span<const FormulaKey> formulas = formula_keys();
        const auto found = std::lower_bound(formulas.begin(), formulas.end(), key);
        return found != formulas.end() && *found == key ? static_cast<std::size_t>(found - formulas.begin())
                                                        : no_place;
    }
    /// The place of every precedent formula among the keys, in list order,
    /// a node's members where the node stands (a place may come more than
    /// once). The unlisted precedents are not visited: only the ordering
    /// and what reads it take this.
    template <typename Visit>
    void for_each_precedent(std::size_t place, Visit&& visit) const
    {
        const std::size_t formulas = formula_count();
        for (const std::uint32_t precedent : precedents_of(place)) {
            if (precedent < formulas) {
                visit(precedent);
                continue;
            }
            for (const std::uint32_t member : precedents_of(precedent))
                visit(member);
        }
    }
    /// Every precedent of the place by key, the unlisted ones included, in
    /// list order, a node's members where the node stands: what
    /// DependencyLists::for_each_precedent visits of the place's list.
    template <typename Visit>
    void for_each_precedent_key(std::size_t place, Visit&& visit) const
    {
        const std::span<const FormulaKey> formulas = formula_keys();
        auto visit_list = [&](std::size_t listed, auto&& inner) {
            const std::span<const std::uint32_t> positions = precedents_of(listed);
            const std::span<const Unlisted> unlisted = unlisted_of(listed);
            auto next = unlisted.begin();
            std::size_t at = 0;
            for (const std::uint32_t position : positions) {
                for (; next != unlisted.end() && next->at == at; ++next, ++at)
                    visit(next->key);
                inner(position);
                ++at;
            }
            for (; next != unlisted.end(); ++next)
                visit(next->key);
        };
        visit_list(place, [&](std::uint32_t precedent) {
            if (precedent < formulas.size()) {
                visit(formulas[precedent]);
                return;
            }
            visit_list(precedent, [&](std::uint32_t member) { visit(formulas[member]); });
        });
    }

    /// Whether the places were made over these very lists (a copy of them
    /// shares their keys; lists collected again have keys of their own) with
    /// the nodes by their number: they then hold every edge of them.
    [[nodiscard]] bool made_over(const DependencyMap& lists) const
    {
        return nodes == NodePlaces::ByNumber && keys != nullptr && keys.get() == &lists.shared_keys().read()
            && precedent_starts.size() == lists.size() + lists.nodes().size() + 1;
    }
    /// The same where every precedent is among the keys, none unlisted.
    [[nodiscard]] bool cover(const DependencyMap& lists) const
    {
        return unlisted_precedents.empty() && made_over(lists);
    }
};

/// A result carried over from an earlier calculation (the incremental road
/// seeds it; the passes only clear it): a value or an issue.
using FormulaOutcome = std::variant<workbook::CellValue, CalculationIssue>;

/// The formula cells the parse, the name check and the pass set apart: an
/// analysis finds them and the state it is kept as holds them on.
struct FormulaCellSets {
    std::map<FormulaKey, FormulaSyntaxError> parse_errors;
    std::set<FormulaKey> name_cycle_cells;
    std::set<FormulaKey> name_depth_cells;
    std::set<FormulaKey> circular_cells;
    std::set<FormulaKey> blocked_cells;
    /// The formulas on a cycle of the dependency map or behind one, whether
    /// their evaluation finished or not: a run that reaches one evaluates
    /// them all again.
    std::set<FormulaKey> on_demand_cells;
};

/// Tables, ordered maps and sets keyed by FormulaKey, so every visit runs by sheet
/// position, then row, then column. The evaluator reads `context`, which
/// holds the options, the snapshot, the defined names' trees and the values
/// calculated so far (hashed: looked up by key only).
struct FormulaAnalysis : FormulaCellSets {
    EvaluationContext context;
    TableDigestMap table_topology;
    FormulaTable<ParsedFormula> parsed_formulas;
    std::vector<ParsedName> parsed_names;
    DependencyMap dependencies;
    /// The order of the last pass over every formula of `dependencies`.
    PassOrderRanks pass_ranks;
    /// The graph that pass ordered by, held from the pass on: the runner
    /// reads precedents from it where it covers `dependencies`, and the kept
    /// state takes it over.
    PassPlaces pass_places;
    std::map<FormulaKey, FormulaOutcome> formula_outcomes;
    std::vector<ArrayRange> array_ranges;
    /// Dynamic-array anchors whose recorded range a pass found standing in
    /// the way of a spill that fits once every anchor has its result: a
    /// recorded range caches the last placement and claims no cells then,
    /// so the next pass places without it. `spill_unsettled` says a pass
    /// added to them, and another pass is due.
    std::set<FormulaKey> unclaimed_spill_ranges;
    bool spill_unsettled = false;
    /// Dynamic-array anchors whose spill would take their sheet, or the
    /// workbook, past the cells a saved package may hold: refused, their
    /// issue names the limit.
    std::map<FormulaKey, workbook::EditLimit> cell_limit_spills;
    /// The anchors the cell limits refuse in anchor order, as the last whole
    /// pass found them: a pass refuses these first, so which spill is
    /// refused does not hang on the order it places them in.
    std::map<FormulaKey, workbook::EditLimit> cell_limit_refusals;
    /// Whether the conservative name-graph walk answers true over the
    /// formulas, where the two-pass test found it on its way; none when it
    /// did not (or made none).
    std::optional<bool> conservative_reach;
    /// Whether a dynamic-array formula of the snapshot records no spill
    /// range: found by the walk for the array ranges, so the two-pass test
    /// does not walk every cell again.
    bool unrecorded_spill = false;
    std::uint64_t evaluated_formula_count = 0;
    /// Of those, the ones the pass's worker pool evaluated.
    std::uint64_t pooled_formula_count = 0;
    /// Each column's last stored row; a full pass starts the context's
    /// extents from it and raises them by the spills it places.
    ColumnExtents stored_column_extents;
    /// Literal cells an edit wrote (sheet id, row, column): unlike the
    /// literals stored inside a recorded spill range, they stand in the
    /// spill's way. Null for none.
    std::shared_ptr<const ResultKeySet> written_literals;
    /// The workbook as the opened package held it (null for a created one):
    /// a literal is a spill's cached member only where the package recorded
    /// that anchor's spill over it.
    std::shared_ptr<const workbook::WorkbookModel> source_workbook;
    /// What the parse took from an earlier run's state (null for nothing):
    /// the state's walk takes the targets of the unchanged formulas it
    /// names from there too. It points into that state, which the run holds.
    std::shared_ptr<const detail::ReusedParses> reused_parses;

    [[nodiscard]] const CalculationOptions& options() const { return context.options; }
    [[nodiscard]] const WorkbookSnapshot& snapshot() const { return *context.snapshot; }
    [[nodiscard]] bool dependency_edges_exceeded() const { return context.dependency_edges_exceeded; }
    /// formula_values and formula_decimals live in the context, where the evaluator reads them.
    [[nodiscard]] auto& formula_values() { return context.calculated_values; }
    [[nodiscard]] const auto& formula_values() const { return context.calculated_values; }
    [[nodiscard]] auto& formula_decimals() { return context.exact_values; }
    [[nodiscard]] const auto& formula_decimals() const { return context.exact_values; }
    /// The spills placed so far, anchor -> area: the context's record, which
    /// only place_spill writes. Hashed; a walk in anchor order sorts them.
    [[nodiscard]] const SpillRangeMap& spill_ranges() const { return context.spill_ranges; }
};

/// The build polls `token` before each sheet and cell, each defined name,
/// each formula cell and each frame of the name check; none when cancelled
/// (nothing partial is returned). The snapshot must outlive the analysis.
template <CancellationToken Token>
[[nodiscard]] std::optional<FormulaAnalysis> build_formula_analysis(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const Token& token);

/// An analysis over the snapshot with its array ranges, column extents and
/// table digests, before anything of the formulas is in it.
[[nodiscard]] FormulaAnalysis start_formula_analysis(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, SnapshotArrayRanges ranges, TableDigestMap digests);

/// The parts of the build that come from the formulas: the defined names and
/// formula cells parsed (syntax errors kept apart) and the name check's
/// sets, into an analysis that holds its snapshot, options, array ranges and
/// table digests. Polls as build_formula_analysis does after the digests.
template <CancellationToken Token>
[[nodiscard]] std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis analysis, const Token& token);

/// The same taking from `reused` (null: nothing) the parse or syntax error of
/// every cell it holds unchanged, and its name check's outcome: the cells
/// that changed are parsed and checked as above. The analysis equals the
/// one parse_formula_parts builds.
template <CancellationToken Token>
[[nodiscard]] std::optional<FormulaAnalysis> parse_formula_parts(FormulaAnalysis analysis,
    const detail::ReusedParses* reused, const Token& token);

/// The position of a sheet among the workbook's sheets, absent for an id gone.
[[nodiscard]] inline std::optional<std::size_t> sheet_position(const workbook::WorkbookModel& workbook,
    workbook::SheetId id)
{
    auto found = workbook.sheet_ids.find(id);
    if (found == workbook.sheet_ids.end() || found->second >= workbook.sheets.size())
        return std::nullopt;
    return found->second;
}

/// Fills the context's subtotal cells from the parsed formulas.
void note_subtotal_cells(FormulaAnalysis& analysis);

/// Fills the context's cached members: the literals of each recorded spill
/// range other than its anchor that no edit wrote (`written_literals`) and
/// that the opened package recorded as that anchor's (`cached_member_range`).
void note_cached_members(FormulaAnalysis& analysis);

/// Whether a formula or defined name text may name cells a value picks:
/// INDIRECT and OFFSET, and CHOOSE and INDEX, whose pick may decide a
/// range's corner or a criteria range.
[[nodiscard]] bool names_value_chosen_extent(std::string_view text);

/// Whether the analysis-built array ranges hold a legacy array's, or a
/// dynamic-array anchor's recorded range past itself, while a formula or
/// defined name names INDIRECT, OFFSET, CHOOSE or INDEX: before the array is
/// evaluated its members read as what the file cached there (or nothing of
/// this run), so a reference they choose settles only once the pass has
/// placed it.
[[nodiscard]] bool reads_array_member_by_value(const FormulaAnalysis& analysis);

/// The part of the range recorded at a dynamic-array anchor whose unwritten
/// literals are the anchor's cached members: all of it for a created
/// workbook; for an opened one, what the package recorded at that anchor
/// too (none where it recorded no spill there: a literal the package held
/// is then the user's value, whatever range an edit records over it).
[[nodiscard]] std::optional<workbook::CellRange> cached_member_range(const FormulaAnalysis& analysis,
    FormulaKey anchor, const workbook::CellRange& recorded);

/// The non-cancellable form, behind the function-usage analysis.
[[nodiscard]] FormulaAnalysis build_formula_analysis(const WorkbookSnapshot& snapshot, const CalculationOptions& options);

enum class NameCheckOutcome : std::uint8_t { Passed = 0, NameCycle = 1, TooDeep = 2, Cancelled = 3 };

/// The check of one formula's chain of defined names: a cycle of ordinary
/// names, or a chain deeper than max_formula_nesting_depth, whichever the
/// depth-first expansion (last name collected first) meets first. A
/// LAMBDA-valued name met again is recursion, not a cycle.
template <CancellationToken Token>
[[nodiscard]] NameCheckOutcome check_name_references(const FormulaAnalysis& analysis, FormulaKey key,
    const Expression& expression, const Token& token);

/// Mode of the name collection: from the formula's sheet, or from the scope
/// of the defined name whose formula is expanded.
enum class NameResolution : std::uint8_t { FormulaSheet = 0, DefinedNameScope = 1 };

/// The defined names one expression refers to, as written, in depth-first
/// left-to-right order with repeats: every name not bound by an enclosing
/// LET, LAMBDA or MAP (the caller resolves it), function-name values and
/// callees of calls that name a visible defined name. A call reaches its
/// arguments only when well formed and, through a bound or defined name,
/// when that binding takes their number. None when cancelled.
template <CancellationToken Token>
[[nodiscard]] std::optional<std::vector<std::string>> collect_name_graph_nodes(const FormulaAnalysis& analysis,
    std::uint64_t sheet, NameResolution mode, std::uint32_t scope, const Expression& expression, const Token& token);

/// The poll the evaluator's frames make of a run's token.
[[nodiscard]] inline CancellationPoll poll_of(const NeverCancelled&) { return CancellationPoll(); }
[[nodiscard]] inline CancellationPoll poll_of(const SharedCancellationFlag& token) { return CancellationPoll(token); }
[[nodiscard]] inline CancellationPoll poll_of(const CountdownCancellation& token)
{
    return CancellationPoll(token.shared());
}

/// A fresh top-level frame at the formula's cell, as every pass builds one.
[[nodiscard]] EvaluationFrame formula_frame(EvaluationCounters& counters, CancellationPoll cancellation, FormulaKey key);
/// The same for evaluating or walking `parsed` at the key: the frame carries
/// the parse's reference offset (a follower sharing its anchor's parse).
[[nodiscard]] EvaluationFrame formula_frame(EvaluationCounters& counters, CancellationPoll cancellation, FormulaKey key,
    const ParsedFormula& parsed);

/// The formula cell at the key, or none for a key outside the snapshot or a literal.
[[nodiscard]] std::optional<workbook::FormulaCell> formula_cell_at(const WorkbookSnapshot& snapshot, FormulaKey key);

} // namespace brindlex::calculation
