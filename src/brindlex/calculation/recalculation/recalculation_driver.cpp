// The one recalculation driver for full and incremental runs: the build of a
// run's analysis from its start, the passes, and the results collected.
#include "brindlex/calculation/recalculation/recalculation_driver.h"

#include "brindlex/calculation/recalculation/detail/closure_pass.h"
#include "brindlex/calculation/recalculation/detail/kept_lists.h"
#include "brindlex/calculation/recalculation/detail/kept_positions.h"

#include "brindlex/calculation/recalculation/formula_pass.h"
#include "brindlex/calculation/recalculation/formula_waves.h"
#include "brindlex/calculation/recalculation/placed_spills.h"
#include "brindlex/calculation/recalculation/reused_analysis.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"
#include "brindlex/calculation/recalculation/unsettled_topology.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace brindlex::calculation {

namespace {

/// Collects the precedents of the analysis again and runs a pass over them.
/// False when cancelled; past the edge limit the pass's outputs are dropped.
template <CancellationToken Token>
bool collect_and_pass(FormulaAnalysis& analysis, const Token& token)
{
    auto collected = collect_formula_dependencies(analysis, token);
    if (!collected)
        return false;
    analysis.context.dependency_edges_exceeded = collected->edge_limit_exceeded;
    if (collected->edge_limit_exceeded) {
        analysis.formula_values().clear();
        analysis.circular_cells.clear();
        analysis.blocked_cells.clear();
        analysis.on_demand_cells.clear();
        analysis.context.circular_cells.clear();
        analysis.context.blocked_cells.clear();
        analysis.dependencies = std::move(collected->dependencies);
        // No pass orders these lists: an earlier pass's ranks would keep its keys alive.
        analysis.pass_ranks = {};
        analysis.pass_places = {};
        return true;
    }
    if (run_formula_pass(analysis, collected->dependencies, token) == PassOutcome::Cancelled)
        return false;
    analysis.dependencies = std::move(collected->dependencies);
    return true;
}

/// Collect, the two-pass test and one or two passes over an analysis built
/// from the formulas (nothing seeded). None when cancelled.
template <CancellationToken Token>
std::optional<FormulaAnalysis> evaluate_collected_passes(FormulaAnalysis analysis, const Token& token)
{
    auto first = collect_formula_dependencies(analysis, token);
    if (!first)
        return std::nullopt;
    analysis.context.dependency_edges_exceeded = first->edge_limit_exceeded;
    if (first->edge_limit_exceeded) {
        analysis.dependencies = std::move(first->dependencies);
        return analysis;
    }
    auto topology = decide_unsettled_topology(analysis, token);
    if (!topology)
        return std::nullopt;
    // A kept state takes the conservative answer from here rather than walk the formulas again.
    analysis.conservative_reach = topology->conservative_reach;
    // Until evaluated, an array's members read as cached: what INDIRECT or CHOOSE picks by them settles later.
    const bool two_passes = topology->two_passes || reads_array_member_by_value(analysis);
    if (run_formula_pass(analysis, first->dependencies, token) == PassOutcome::Cancelled)
        return std::nullopt;
    // A spill that went past its recorded range is read where no precedent
    // list of the first collection says: collected again, it is.
    if (!two_passes && !has_pass_placed_range(analysis)) {
        analysis.dependencies = std::move(first->dependencies);
        return analysis;
    }
    first.reset();
    // The second collection reads the first pass's spills: one the second pass places elsewhere settles again.
    const std::vector<ArrayRange> first_placed = pass_placed_ranges(analysis);
    if (!collect_and_pass(analysis, token))
        return std::nullopt;
    if (!analysis.dependency_edges_exceeded())
        analysis.spill_unsettled = analysis.spill_unsettled || pass_placed_ranges(analysis) != first_placed;
    return analysis;
}

/// Passes a run settles its spills in beyond the first ones: each drops the
/// recorded ranges the one before found stale.
constexpr std::uint32_t max_spill_settle_passes = 4;

/// The part of a run over every formula that follows the build: the passes
/// above, then, while a pass found a recorded range keeping out a spill that
/// fits once every anchor has its result, another pass without that range's
/// claim (its precedents collected again, and once more when it placed a
/// spill past its recorded range), bounded: spill placement does not hang on
/// the order of the pass. None when cancelled.
template <CancellationToken Token>
std::optional<FormulaAnalysis> evaluate_collected(FormulaAnalysis analysis, const Token& token)
{
    auto settled = evaluate_collected_passes(std::move(analysis), token);
    for (std::uint32_t pass = 0; settled && settled->spill_unsettled && !settled->dependency_edges_exceeded()
         && pass < max_spill_settle_passes;
         ++pass) {
        settled->spill_unsettled = false;
        if (!collect_and_pass(*settled, token))
            return std::nullopt;
        if (!settled->dependency_edges_exceeded() && has_pass_placed_range(*settled)
            && !collect_and_pass(*settled, token))
            return std::nullopt;
    }
    // Past the bound the last pass stands.
    if (settled)
        settled->spill_unsettled = false;
    return settled;
}

/// What the seeding puts back: every earlier result, or (merged road) only the
/// values the dirty formulas read and the spills every formula sees.
enum class Seeding : std::uint8_t { Everything = 0, ReadByDirty = 1 };

/// The analysis as the build leaves it for the collection: the kept
/// precedents and the pass's circular and blocked sets dropped, so that what
/// is collected from them reads as in a run from no state.
FormulaAnalysis without_pass_sets(FormulaAnalysis analysis)
{
    analysis.dependencies = {};
    analysis.circular_cells.clear();
    analysis.blocked_cells.clear();
    analysis.on_demand_cells.clear();
    analysis.context.circular_cells.clear();
    analysis.context.blocked_cells.clear();
    analysis.context.dependency_edges_exceeded = false;
    return analysis;
}

/// With many dirty formulas most clean values are read too: the seeded values
/// and the pass's own then take a slot per formula of the state, shared by the
/// values and the decimals and read by one id probe, as in a whole pass. Below
/// a share of the state's formulas a run stays at the cost of what it touches.
void seed_by_id_when_many_dirty(FormulaAnalysis& analysis, const IncrementalState& state, const FormulaKeySet* dirty)
{
    constexpr std::size_t dirty_share = 32;
    const std::size_t formulas = state.listed_keys().size();
    if (dirty == nullptr || formulas == 0 || dirty->size() * dirty_share < formulas)
        return;
    const SharedFormulaKeys& keys = state.list_keys;
    auto ids = std::make_shared<const FormulaIds>(keys.share(), keys.read());
    analysis.formula_values().use_ids(ids);
    analysis.formula_decimals().use_ids(std::move(ids));
}

/// Whether a run over every formula from a state orders it by the state's
/// precedents or by ones collected from the snapshot, as a run from no state.
enum class Precedents : bool { Kept = false, Collected = true };

/// The one build of a run, for both starts. The snapshot's parts (array
/// ranges and column extents, derived from the kept ones when the earlier
/// results carry them; table digests) come from the snapshot. The formulas'
/// parts come from the state when the run has one: it was captured from
/// these very formulas and names (changing one is a topology change, after
/// which a run starts from no state), so all it holds is still valid.
/// Without a state they are parsed (an earlier state's parses and name
/// checks kept where the texts are unchanged), collected and settled by the
/// pass over every formula, run twice when the topology needs it. With one, the
/// earlier results are seeded and the pass runs over the dirty formulas
/// (none given: over every formula). A run over every formula collects the
/// precedents again when the state's topology is not static, or when asked
/// to. None when cancelled.
template <CancellationToken Token>
std::optional<FormulaAnalysis> build_run_analysis(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    const RunStart& start, const FormulaKeySet* dirty, Seeding seeding,
    std::shared_ptr<const SnapshotArrayRanges>* collected, const Token& token, Precedents precedents = Precedents::Kept)
{
    const std::optional<EarlierResults>& earlier = start.earlier;
    // From the kept ranges of the earlier snapshot when there are some: the
    // same ranges a walk of every cell finds, at the cost of what differs.
    const KeptArrayRanges* kept = earlier && earlier->array_ranges != nullptr ? earlier->array_ranges : start.kept_ranges;
    auto derived = kept != nullptr ? derive_snapshot_array_ranges(snapshot, *kept, token)
                                   : collect_snapshot_array_ranges(snapshot, token);
    if (!derived)
        return std::nullopt;
    auto owned = std::make_shared<const SnapshotArrayRanges>(std::move(*derived));
    auto digests = name_graph_table_digests(snapshot, token);
    if (!digests)
        return std::nullopt;
    if (collected != nullptr)
        *collected = owned;
    FormulaAnalysis analysis = start_formula_analysis(snapshot, options, *owned, std::move(*digests));
    analysis.written_literals = start.written_literals;
    analysis.source_workbook = start.source_workbook;
    note_cached_members(analysis);
    if (start.state == nullptr) {
        auto parsed = parse_formula_parts_from(std::move(analysis), start.prior, start.prior_snapshot, token);
        if (!parsed || token.is_cancelled())
            return std::nullopt;
        auto evaluated = evaluate_collected(std::move(*parsed), token);
        // Until the state is kept, the pass's places are all that reads them.
        if (evaluated)
            drop_lists_the_places_hold(*evaluated);
        return evaluated;
    }
    const IncrementalState& state = *start.state;
    // Seeded, every clean formula keeps its earlier result: only the dirty
    // ones are evaluated and chosen for, and screened with the formulas they
    // read. Those are all the parsed formulas and precedent lists the run
    // looks at, so only they are taken.
    // INDIRECT, OFFSET and unrecorded spills read what the values make of
    // them: the kept precedents are those of the values the state was built
    // on, and a target moved since (onto a formula cell, into a cycle) would
    // be read before it is evaluated. Every formula is evaluated on this
    // road, so the precedents are collected again, as a full run does.
    const bool recollected = !earlier && (!state.static_topology || precedents == Precedents::Collected);
    if (!take_state_parts(analysis, state, earlier ? dirty : nullptr,
            recollected ? KeptLists::Collected : KeptLists::Taken, token))
        return std::nullopt;
    if (recollected)
        return evaluate_collected(without_pass_sets(std::move(analysis)), token);
    if (earlier) {
        seed_by_id_when_many_dirty(analysis, state, dirty);
        const SeedOutcome seeded = seeding == Seeding::ReadByDirty && dirty != nullptr
            ? restore_read_results(analysis, state, *earlier, *dirty, token)
            : restore_stored_results(analysis, *earlier, dirty, token);
        if (seeded == SeedOutcome::Cancelled)
            return std::nullopt;
    }
    // An incomplete dependency map orders nothing; the runner reports the limit.
    if (analysis.dependency_edges_exceeded())
        return analysis;
    if (seeding == Seeding::ReadByDirty && dirty != nullptr)
        return detail::run_closure_pass(std::move(analysis), state, *dirty, token);
    // The pass orders every kept formula, the dirty ones among them, by the
    // kept places: with seeded results the analysis holds only the lists
    // the dirty formulas read.
    if (earlier && dirty != nullptr) {
        std::optional<PassPlaces> places = detail::kept_pass_places(state, token);
        if (!places
            || run_formula_pass_subset(analysis, *places, dirty, SubsetForms::Searched, token)
                == PassOutcome::Cancelled)
            return std::nullopt;
        return analysis;
    }
    if (run_formula_pass_subset(analysis, analysis.dependencies, dirty, token) == PassOutcome::Cancelled)
        return std::nullopt;
    return analysis;
}

/// The dirty cells by sheet position, polled per cell; cells on sheets gone
/// are dropped. None when cancelled.
template <CancellationToken Token>
std::optional<FormulaKeySet> dirty_formula_keys(const WorkbookSnapshot& snapshot,
    const ResultKeySet& cells, const Token& token)
{
    std::vector<FormulaKey> keys;
    keys.reserve(cells.size());
    for (const ResultKey& cell : cells) {
        if (token.is_cancelled())
            return std::nullopt;
        if (auto position = sheet_position(snapshot, cell.sheet_id))
            keys.push_back(FormulaKey{*position, cell.row, cell.column});
    }
    // In cell order already unless sheet ids run against sheet positions.
    return FormulaKeySet(std::move(keys));
}

/// The merged road: the dirty formulas alone are chosen for, and their
/// entries replace the earlier ones in copies of the earlier maps (sharing
/// every chunk the replaced entries do not fall in). Equal to
/// collecting over every formula, since each clean one keeps its earlier
/// result, members and decimals. None when cancelled.
template <CancellationToken Token>
std::optional<RunnerResults> merge_dirty_results(const WorkbookSnapshot& snapshot, const FormulaAnalysis& analysis,
    const EarlierResults& earlier, const FormulaKeySet& dirty, const Token& token)
{
    RunnerResults results;
    results.evaluated_formula_count = analysis.evaluated_formula_count;
    results.cell_results = earlier.formula_results;
    results.calculated_cells = earlier.calculated_cells;
    results.calculated_decimals = earlier.decimals;
    if (earlier.issue_reads != nullptr)
        results.issue_reads = *earlier.issue_reads;
    std::vector<ResultKey> replaced;
    replaced.reserve(dirty.size());
    const auto& decimals = analysis.formula_decimals();
    // Each chosen result goes straight into the copies: no map between.
    auto take = [&](const FormulaKey& key, const ResultKey& result_key, CellCalculationResult&& result) {
        // A plain formula cell with no array or spill cell on it: its result is its calculated cell.
        if (auto exact = decimals.lookup(key))
            results.calculated_decimals.assign(result_key, *exact);
        else
            results.calculated_decimals.erase(result_key);
        results.issue_reads.erase(result_key);
        if (const auto* issue = std::get_if<CalculationIssue>(&result))
            if (auto read = issue_read_of(analysis, key, *issue))
                results.issue_reads.emplace(result_key, std::move(*read));
        results.cell_results.insert_or_assign(result_key, result);
        replaced.push_back(result_key);
    };
    if (!collect_chosen_results(snapshot, analysis, dirty, take, token))
        return std::nullopt;
    // In order already unless sheet ids run against sheet positions or a choice waited.
    if (!std::is_sorted(replaced.begin(), replaced.end()))
        std::sort(replaced.begin(), replaced.end());
    results.replaced = std::move(replaced);
    return results;
}

} // namespace

template <CancellationToken Token>
std::optional<FormulaAnalysis> evaluate_incremental(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    const IncrementalState& state, const std::optional<EarlierResults>& earlier, const ResultKeySet* dirty,
    const Token& token)
{
    std::optional<FormulaKeySet> keys;
    if (dirty != nullptr && !(keys = dirty_formula_keys(snapshot, *dirty, token)))
        return std::nullopt;
    return build_run_analysis(snapshot, options, RunStart{&state, earlier, dirty, nullptr, nullptr}, keys ? &*keys : nullptr,
        Seeding::Everything, nullptr, token);
}

namespace {

/// Whether the state holds a dynamic-array anchor circular and the run
/// reaches a circular or blocked formula (a dirty one, or any when none are
/// given): that cycle may have run through the cells the anchor's earlier
/// spill or recorded range covered, which the kept precedents still name,
/// and a spill that a literal now blocks covers none.
bool reaches_circular_spill(const WorkbookSnapshot& snapshot, const IncrementalState& state,
    const FormulaKeySet* dirty)
{
    const bool circular_spill = std::any_of(state.circular_cells.begin(), state.circular_cells.end(),
        [&](const FormulaKey& key) {
            if (key.sheet >= snapshot.sheets.size())
                return false;
            auto view = snapshot.sheets[static_cast<std::size_t>(key.sheet)].cells.find(key.row, key.column);
            return view && view->is_formula() && view->formula_kind_is<workbook::DynamicArrayFormula>();
        });
    if (!circular_spill || dirty == nullptr)
        return circular_spill;
    return std::any_of(dirty->begin(), dirty->end(), [&](const FormulaKey& key) {
        return state.circular_cells.contains(key) || state.blocked_cells.contains(key);
    });
}

/// Whether a dirty formula is one evaluated as it is read: which cells it
/// reads, and so whether it is circular, only the pass over the whole map
/// tells (it orders the cycle the closure cannot see).
bool reaches_on_demand_cells(const IncrementalState& state, const FormulaKeySet& dirty)
{
    if (state.on_demand_cells.empty())
        return false;
    return std::any_of(
        dirty.begin(), dirty.end(), [&](const FormulaKey& key) { return state.on_demand_cells.contains(key); });
}

/// A run's results with the analysis they came from.
struct BuiltRun {
    RunnerResults results;
    FormulaAnalysis analysis;
};

/// The driver body without the capture: the one build, then the results
/// collected. With `walked` (a run keeping a state) the state's walks come
/// first, so the pass's values go as the results are kept. None when cancelled.
template <CancellationToken Token>
std::optional<BuiltRun> build_and_collect(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    const RunStart& start, const Token& token, std::optional<IncrementalState>* walked = nullptr)
{
    std::optional<FormulaKeySet> dirty;
    if (start.state != nullptr && start.dirty != nullptr && !(dirty = dirty_formula_keys(snapshot, *start.dirty, token)))
        return std::nullopt;
    // The dirty formulas' results replace their entries in the earlier maps,
    // instead of being collected over every formula, when they can.
    bool merged = dirty && start.earlier && !start.state->dependency_edges_exceeded
        && detail::closure_merges(snapshot, *start.state, *start.earlier, *dirty, *start.dirty);
    std::shared_ptr<const SnapshotArrayRanges> ranges;
    // A circular spill reached is settled as in a run from no state: every
    // formula evaluated, the precedents collected again.
    const bool recollect = start.state != nullptr && !start.state->dependency_edges_exceeded
        && (start.dirty == nullptr || dirty)
        && (reaches_circular_spill(snapshot, *start.state, dirty ? &*dirty : nullptr)
            || (dirty && start.earlier
                && detail::reaches_earlier_circular_spill(snapshot, *start.state, *start.earlier, *dirty)));
    if (recollect || (merged && reaches_on_demand_cells(*start.state, *dirty)))
        merged = false;
    std::optional<FormulaAnalysis> analysis = recollect
        ? build_run_analysis(snapshot, options,
              RunStart{start.state, std::nullopt, nullptr, start.written_literals, start.source_workbook}, nullptr,
              Seeding::Everything, &ranges, token, Precedents::Collected)
        : build_run_analysis(snapshot, options, start, dirty ? &*dirty : nullptr,
              merged ? Seeding::ReadByDirty : Seeding::Everything, &ranges, token);
    if (!analysis)
        return std::nullopt;
    if (!recollect && start.state != nullptr && !analysis->dependency_edges_exceeded()) {
        std::optional<bool> left = analysis->spill_unsettled;
        if (!*left && dirty && start.earlier)
            left = spill_left_recorded_range(
                *analysis, start.state->cut_spill_anchors, start.earlier->calculated_cells, *dirty, token);
        if (!left)
            return std::nullopt;
        // Which clean formulas read the cells it spills into (or leaves) no
        // precedent list knows: every formula is evaluated instead.
        if (*left) {
            merged = false;
            analysis = build_run_analysis(snapshot, options,
                                          RunStart{start.state, std::nullopt, nullptr, start.written_literals, start.source_workbook}, nullptr,
                                          Seeding::Everything, &ranges, token, Precedents::Collected);
            if (!analysis)
                return std::nullopt;
        }
    }
    std::optional<RunnerResults> results;
    if (merged)
        results = merge_dirty_results(snapshot, *analysis, *start.earlier, *dirty, token);
    else if (walked == nullptr)
        results = collect_runner_results(snapshot, *analysis, token);
    else if ((*walked = walk_incremental_state(*analysis, token)))
        results = collect_runner_results_dropping_values(snapshot, *analysis, token);
    if (!results || token.is_cancelled())
        return std::nullopt;
    results->snapshot_ranges = std::move(ranges);
    return BuiltRun{std::move(*results), std::move(*analysis)};
}

} // namespace

template <CancellationToken Token>
std::optional<RecalculationRun> run_recalculation(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    const RunStart& start, const Token& token)
{
    std::optional<IncrementalState> walked;
    std::optional<BuiltRun> built
        = build_and_collect(snapshot, options, start, token, start.state == nullptr ? &walked : nullptr);
    if (!built)
        return std::nullopt;
    RecalculationRun run;
    run.results = std::move(built->results);
    if (start.state != nullptr)
        return run;
    restore_dropped_lists_for_capture(built->analysis);
    IncrementalState captured = finish_incremental_state(std::move(*walked), std::move(built->analysis));
    if (token.is_cancelled())
        return std::nullopt;
    run.parsed_formula_count = captured.formula_count();
    run.captured = std::make_shared<const IncrementalState>(std::move(captured));
    return run;
}

template <CancellationToken Token>
std::optional<FullRun> run_full_calculation(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    const Token& token)
{
    std::optional<BuiltRun> built = build_and_collect(snapshot, options, RunStart{}, token);
    if (!built)
        return std::nullopt;
    restore_dropped_lists(built->analysis);
    return FullRun{std::move(built->results), std::move(built->analysis)};
}

template <CancellationToken Token>
std::optional<RunnerResults> run_incremental_calculation(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const IncrementalState& state, const std::optional<EarlierResults>& earlier,
    const ResultKeySet* dirty, const Token& token)
{
    std::optional<BuiltRun> built = build_and_collect(snapshot, options, RunStart{&state, earlier, dirty, nullptr, nullptr}, token);
    if (!built)
        return std::nullopt;
    return std::move(built->results);
}

#define BX_INCREMENTAL_INSTANCES(Token)                                                                                \
    template std::optional<FormulaAnalysis> evaluate_incremental(const WorkbookSnapshot&, const CalculationOptions&,   \
        const IncrementalState&, const std::optional<EarlierResults>&, const ResultKeySet*, const Token&);             \
    template std::optional<RunnerResults> run_incremental_calculation(const WorkbookSnapshot&,                         \
        const CalculationOptions&, const IncrementalState&, const std::optional<EarlierResults>&,                      \
        const ResultKeySet*, const Token&);                                                                            \
    template std::optional<RecalculationRun> run_recalculation(const WorkbookSnapshot&, const CalculationOptions&,     \
        const RunStart&, const Token&);                                                                                \
    template std::optional<FullRun> run_full_calculation(const WorkbookSnapshot&, const CalculationOptions&,           \
        const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_INCREMENTAL_INSTANCES)
#undef BX_INCREMENTAL_INSTANCES

} // namespace brindlex::calculation
