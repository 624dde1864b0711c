// The incremental driver, the seeding of earlier results and the change
// impact of an edit.
#include "brindlex/calculation/pipeline/incremental_runner.h"

#include "brindlex/calculation/eval/orchestration.h"
#include "brindlex/calculation/runtime/cell_conversion.h"

#include <algorithm>
#include <limits>

namespace brindlex::calculation {

namespace {

// Turns a sheet's lasting id into its index in this snapshot. An index at or past the end of the
// sheets counts as not found, so callers may subscript with the result unchecked.
std::optional<std::size_t> sheet_position(const WorkbookSnapshot& snapshot, workbook::SheetId id)
{
    auto found = snapshot.sheet_ids.find(id);
    if (found == snapshot.sheet_ids.end() || found->second >= snapshot.sheets.size())
        return std::nullopt;
    return found->second;
}

/// How a clean cell's stored outcome reads to the dirty formulas: its value,
/// or the error its issue stands for.
RuntimeValue stored_outcome_value(const CellCalculationResult& result)
{
    // Exactly two alternatives matter here: a plain value converts directly, and anything else
    // must be an issue, since the std::get below throws otherwise.
    if (const auto* value = std::get_if<workbook::CellValue>(&result))
        return runtime_value_from_cell_value(*value);
    const CalculationIssue& issue = std::get<CalculationIssue>(result);
    switch (issue.kind) {
    case CalculationIssueKind::ResourceLimitExceeded: {
        // An issue without a detail gives LimitKind::None, as does a detail that maps to it; both
        // then read as Unsupported instead of a limit error.
        const LimitKind limit = issue.detail ? limit_key_to_kind(*issue.detail) : LimitKind::None;
        return RuntimeValue::error(limit == LimitKind::None ? FormulaError::Unsupported : resource_limit_error(limit));
    }
    case CalculationIssueKind::CircularReference: return RuntimeValue::error(FormulaError::Ref);
    // These kinds are listed one by one, without a default, so a compiler that warns about
    // unhandled enumerators points here when a kind is added. They share the Unsupported error
    // after the switch.
    case CalculationIssueKind::MissingFormulaText:
    case CalculationIssueKind::ParseError:
    case CalculationIssueKind::UnsupportedFunction:
    case CalculationIssueKind::UnsupportedName:
    case CalculationIssueKind::UnsupportedSheetRange:
    case CalculationIssueKind::UnsupportedStructuredReference:
    case CalculationIssueKind::UnsupportedExpression:
    case CalculationIssueKind::VolatileInputMissing:
    case CalculationIssueKind::BlockedByUpstream: break;
    }
    return RuntimeValue::error(FormulaError::Unsupported);
}

// The source iterates in ascending key order, so the end hint is right each time and an insertion
// takes amortised constant time instead of a search. The token is polled before each entry; a
// cancelled copy is dropped whole.
template <typename Map, CancellationToken Token>
std::optional<Map> copy_in_key_order(const Map& source, const Token& token)
{
    Map copy;
    for (const auto& entry : source) {
        if (token.is_cancelled())
            return std::nullopt;
        copy.insert(copy.end(), entry);
    }
    return copy;
}

// Looks up each wanted key and skips those the source lacks: keys {1, 2, 3} against a source
// holding 1 and 3 copy two entries. Ascending keys keep the end hint right here too.
template <typename Map, CancellationToken Token>
std::optional<Map> copy_entries_of(const Map& source, const std::set<FormulaKey>& keys, const Token& token)
{
    Map copy;
    for (const FormulaKey& key : keys) {
        if (token.is_cancelled())
            return std::nullopt;
        if (auto found = source.find(key); found != source.end())
            copy.insert(copy.end(), *found);
    }
    return copy;
}

/// The parsed formulas of the dirty cells and of their precedents.
template <CancellationToken Token>
std::optional<std::map<FormulaKey, ParsedFormula>> copy_read_formulas(const IncrementalState& state,
    const std::set<FormulaKey>& dirty, const Token& token)
{
    // Goes one step up from the dirty cells and no further: if C reads B, B reads A and only C is
    // dirty, the set is {C, B}. Precedents without a parsed formula drop out in copy_entries_of.
    std::set<FormulaKey> read = dirty;
    for (const FormulaKey& key : dirty) {
        if (token.is_cancelled())
            return std::nullopt;
        if (auto found = state.dependencies.find(key); found != state.dependencies.end())
            read.insert(found->second.begin(), found->second.end());
    }
    return copy_entries_of(state.parsed_formulas, read, token);
}

} // namespace

// Carries earlier results, keyed by sheet id, over to this snapshot's sheet positions, leaving out
// what is dirty. A null dirty set restores everything. On Cancelled the analysis is left partly
// filled, so the caller has to discard it.
template <CancellationToken Token>
SeedOutcome restore_stored_results(FormulaAnalysis& analysis, const EarlierResults& earlier,
    const std::set<FormulaKey>* dirty, const Token& token)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    auto is_dirty = [&](const FormulaKey& key) { return dirty != nullptr && dirty->contains(key); };
    for (const auto& [key, outcome] : earlier.formula_results) {
        if (token.is_cancelled())
            return SeedOutcome::Cancelled;
        // A result whose sheet is no longer in the snapshot has no position to go to and is
        // dropped.
        auto position = sheet_position(snapshot, key.sheet_id);
        if (!position)
            continue;
        const FormulaKey own{*position, key.row, key.column};
        if (is_dirty(own))
            continue;
        if (const auto* value = std::get_if<workbook::CellValue>(&outcome))
            analysis.formula_outcomes.insert_or_assign(own, *value);
        else
            analysis.formula_outcomes.insert_or_assign(own, std::get<CalculationIssue>(outcome));
    }
    for (const auto& [key, cell] : earlier.calculated_cells) {
        if (token.is_cancelled())
            return SeedOutcome::Cancelled;
        auto position = sheet_position(snapshot, key.sheet_id);
        if (!position)
            continue;
        const FormulaKey own{*position, key.row, key.column};
        // Members answer to their anchor: a dirty anchor must not find its
        // own old members in the way of its new spill.
        FormulaKey test = own;
        // Any origin but DirectFormula is tested by its anchor's key. With a spill from row 1 to
        // row 3 and only the anchor in row 1 dirty, the cells in rows 2 and 3 are left out as
        // well.
        if (cell.origin != CellOrigin::DirectFormula) {
            auto anchor_position = sheet_position(snapshot, cell.anchor.sheet_id);
            if (!anchor_position)
                continue;
            test = FormulaKey{*anchor_position, cell.anchor.row, cell.anchor.column};
        }
        if (is_dirty(test))
            continue;
        // Stored as a runtime value, so a dirty formula reading a clean cell that ended in an
        // issue gets an error.
        analysis.formula_values().insert_or_assign(own, stored_outcome_value(cell.result));
        if (auto decimal = earlier.decimals.find(key); decimal != earlier.decimals.end())
            analysis.formula_decimals().insert_or_assign(own, decimal->second);
        // True for the anchor cell alone, so each restored spill registers its range once, however
        // many member cells it has.
        if (cell.origin == CellOrigin::DynamicSpill && cell.anchor == key) {
            const SheetArea area = SheetArea::single_sheet(*position, cell.range.start.row, cell.range.start.column,
                cell.range.end.row, cell.range.end.column);
            // The range goes into both the analysis and its context; the two maps have to stay in
            // step.
            analysis.spill_ranges.insert_or_assign(own, area);
            analysis.context.spill_ranges.insert_or_assign(own, area);
            // As the pass does for the spills it places: whole-column reads see the rows.
            auto& extents = analysis.context.column_extents[static_cast<std::size_t>(own.sheet)];
            // Both column bounds are inclusive. An extent only grows: a column ending at row 10
            // stays at 10 under a spill ending at row 4, and moves to 15 under one ending at row
            // 15.
            for (std::uint32_t column = area.first_column; column <= area.last_column; ++column) {
                auto& last = extents[column];
                last = std::max(last, area.last_row);
            }
        }
    }
    return SeedOutcome::Completed;
}

// Rebuilds an analysis from the shared state without changing it, seeds the earlier results, then
// runs the formula pass over the dirty subset. A null dirty set means every formula, while an
// empty one means none. Nothing is returned once a step is cancelled.
template <CancellationToken Token>
std::optional<FormulaAnalysis> evaluate_incremental(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    const IncrementalState& state, const std::optional<EarlierResults>& earlier, const std::set<ResultKey>* dirty,
    const Token& token)
{
    auto owned = collect_snapshot_array_ranges(snapshot, token);
    if (!owned)
        return std::nullopt;
    auto digests = name_graph_table_digests(snapshot, token);
    if (!digests)
        return std::nullopt;
    std::optional<std::set<FormulaKey>> dirty_keys;
    // The optional stays unset for a null dirty set, which keeps "evaluate all" apart from
    // "evaluate nothing". Dirty cells on sheets the snapshot lacks are dropped.
    if (dirty != nullptr) {
        dirty_keys.emplace();
        for (const ResultKey& cell : *dirty) {
            if (token.is_cancelled())
                return std::nullopt;
            if (auto position = sheet_position(snapshot, cell.sheet_id))
                dirty_keys->insert(FormulaKey{*position, cell.row, cell.column});
        }
    }
    // Seeded, every clean formula keeps its earlier result: only the dirty
    // ones are evaluated and chosen for, and screened with the formulas they
    // read. Those are all the parsed formulas and precedent lists the run
    // looks at, so only they are copied.
    const bool seeded_subset = dirty_keys && earlier;
    auto formulas = seeded_subset ? copy_read_formulas(state, *dirty_keys, token)
                                  : copy_in_key_order(state.parsed_formulas, token);
    if (!formulas)
        return std::nullopt;
    FormulaAnalysis analysis;
    analysis.context.options = options;
    // Kept as a pointer, so the snapshot has to outlive the returned analysis.
    analysis.context.snapshot = &snapshot;
    // Copied before the move on the next line empties the source. The two then diverge: seeding
    // spills raises the context's extents, while this copy keeps those collected from the
    // snapshot.
    analysis.stored_column_extents = owned->column_extents;
    analysis.context.column_extents = std::move(owned->column_extents);
    analysis.array_ranges = std::move(owned->array_ranges);
    analysis.table_topology = std::move(*digests);
    analysis.parsed_formulas = std::move(*formulas);
    analysis.parsed_names.reserve(state.parsed_names.size());
    analysis.context.defined_name_formulas.reserve(state.parsed_names.size());
    for (const ParsedName& name : state.parsed_names) {
        if (token.is_cancelled())
            return std::nullopt;
        analysis.parsed_names.push_back(name);
        // An unparsed name still takes a null slot, so an index into parsed_names fits
        // defined_name_formulas too.
        if (!name) {
            analysis.context.defined_name_formulas.emplace_back(nullptr);
            continue;
        }
        // The evaluator's tree shares the parsed formula's storage.
        auto holder = std::make_shared<const ParsedFormula>(*name);
        analysis.context.defined_name_formulas.emplace_back(holder, &holder->expression());
    }
    // Needs the dirty cells' own lists only, whereas the parsed formulas above also cover their
    // precedents.
    auto dependencies = seeded_subset ? copy_entries_of(state.dependencies, *dirty_keys, token)
                                      : copy_in_key_order(state.dependencies, token);
    // Each copy runs only if the one before it succeeded, so a single test of the last result
    // catches a cancellation in either. The four set copies below chain the same way.
    auto errors = dependencies ? copy_formula_error_map(state.parse_errors, token) : std::nullopt;
    if (!errors)
        return std::nullopt;
    analysis.dependencies = std::move(*dependencies);
    analysis.parse_errors = std::move(*errors);
    auto name_cycles = copy_formula_key_set(state.name_cycle_cells, token);
    auto name_depths = name_cycles ? copy_formula_key_set(state.name_depth_cells, token) : std::nullopt;
    auto circular = name_depths ? copy_formula_key_set(state.circular_cells, token) : std::nullopt;
    auto blocked = circular ? copy_formula_key_set(state.blocked_cells, token) : std::nullopt;
    if (!blocked)
        return std::nullopt;
    analysis.name_cycle_cells = std::move(*name_cycles);
    analysis.name_depth_cells = std::move(*name_depths);
    // The context's sets are filled from the local copies before those are moved into the
    // analysis; the other way round they would be built from moved-from sets.
    analysis.context.circular_cells = {circular->begin(), circular->end()};
    analysis.context.blocked_cells = {blocked->begin(), blocked->end()};
    analysis.circular_cells = std::move(*circular);
    analysis.blocked_cells = std::move(*blocked);
    analysis.context.dependency_edges_exceeded = state.dependency_edges_exceeded;

    const std::set<FormulaKey>* subset = dirty_keys ? &*dirty_keys : nullptr;
    // Seeding has to follow the setup of the context's column extents, which it raises, and
    // precede the pass, whose dirty formulas read the clean values it puts in place.
    if (earlier && restore_stored_results(analysis, *earlier, subset, token) == SeedOutcome::Cancelled)
        return std::nullopt;
    // An incomplete dependency map orders nothing; the runner reports the limit.
    if (analysis.dependency_edges_exceeded())
        return analysis;
    // Takes the state's full dependency map, because the analysis may hold just the dirty cells'
    // lists.
    if (run_formula_pass_subset(analysis, state.dependencies, subset, token) == PassOutcome::Cancelled)
        return std::nullopt;
    return analysis;
}

template <CancellationToken Token>
std::optional<RunnerResults> run_incremental_calculation(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const IncrementalState& state, const std::optional<EarlierResults>& earlier,
    const std::set<ResultKey>* dirty, const Token& token)
{
    std::optional<FormulaAnalysis> analysis = evaluate_incremental(snapshot, options, state, earlier, dirty, token);
    if (!analysis)
        return std::nullopt;
    std::optional<RunnerResults> results = collect_runner_results(snapshot, *analysis, token);
    // The last poll drops results that were finished after a cancellation came in.
    if (!results || token.is_cancelled())
        return std::nullopt;
    return results;
}

// Collects the formulas an edit reaches, directly or through other formulas. A changed cell is not
// added for its own sake; it appears only if something below reaches it. A null earlier skips the
// spill lookup.
std::set<ResultKey> analyze_change_impact(const workbook::WorkbookModel& workbook, const IncrementalState& state,
    const CalculatedCells* earlier, const std::vector<ResultKey>& changed)
{
    std::set<ResultKey> result;
    if (changed.empty())
        return result;
    const ReverseDependencyIndex& reverse = state.reverse;
    std::set<FormulaKey> dirty;
    std::vector<FormulaKey> stack;
    // Only a key's first insertion pushes it, so each formula is expanded once and formulas that
    // read each other cannot keep the loop below running.
    auto reach = [&](const FormulaKey& key) {
        if (dirty.insert(key).second)
            stack.push_back(key);
    };
    for (const ResultKey& cell : changed) {
        // A changed cell inside an earlier spill makes the spill's anchor dirty, as its formula
        // has to place the range again.
        if (earlier != nullptr) {
            auto found = earlier->find(cell);
            if (found != earlier->end() && found->second.origin == CellOrigin::DynamicSpill)
                if (auto position = sheet_position(workbook, found->second.anchor.sheet_id))
                    reach(FormulaKey{*position, found->second.anchor.row, found->second.anchor.column});
        }
        auto position = sheet_position(workbook, cell.sheet_id);
        if (!position)
            continue;
        const FormulaKey key{*position, cell.row, cell.column};
        // Readers of the cell, its spill anchor or its formula text.
        auto readers = std::lower_bound(reverse.cell_readers.begin(), reverse.cell_readers.end(),
            std::pair{key, FormulaKey{}});
        // The index must be sorted by cell, then reader, so one cell's readers stand together.
        // With pairs (A1, B1), (A1, C1), (A2, D1), a change to A1 reaches B1 and C1 and stops at
        // A2.
        for (; readers != reverse.cell_readers.end() && readers->first == key; ++readers)
            reach(readers->second);
        // Readers of an area holding it, and a recorded spill range holding it.
        reverse.for_each_area_reader(key.sheet, key.row, key.column, reach);
    }
    // Every dependent of those, through the stored precedents.
    while (!stack.empty()) {
        // Copied, not referenced: the pop removes the element, and reach may push and reallocate
        // the stack.
        const FormulaKey key = stack.back();
        stack.pop_back();
        auto dependents = std::lower_bound(reverse.dependents.begin(), reverse.dependents.end(),
            std::pair{key, FormulaKey{}});
        for (; dependents != reverse.dependents.end() && dependents->first == key; ++dependents)
            reach(dependents->second);
    }
    // Goes back from positions to sheet ids, the form evaluate_incremental takes. The sheet check
    // guards the subscript below; rows and columns count from 1, and keys outside the sheet bounds
    // are left out.
    for (const FormulaKey& key : dirty) {
        if (key.sheet >= workbook.sheets.size() || key.row < 1 || key.row > max_sheet_rows || key.column < 1
            || key.column > max_sheet_columns)
            continue;
        result.insert(ResultKey{workbook.sheets[static_cast<std::size_t>(key.sheet)].id, key.row, key.column});
    }
    return result;
}

#define BX_INCREMENTAL_INSTANCES(Token)                                                                                \
    template SeedOutcome restore_stored_results(FormulaAnalysis&, const EarlierResults&, const std::set<FormulaKey>*,  \
        const Token&);                                                                                                 \
    template std::optional<FormulaAnalysis> evaluate_incremental(const WorkbookSnapshot&, const CalculationOptions&,   \
        const IncrementalState&, const std::optional<EarlierResults>&, const std::set<ResultKey>*, const Token&);       \
    template std::optional<RunnerResults> run_incremental_calculation(const WorkbookSnapshot&,                         \
        const CalculationOptions&, const IncrementalState&, const std::optional<EarlierResults>&,                      \
        const std::set<ResultKey>*, const Token&);
// The templates are defined in this source file, so other files can link only against the token
// types instantiated here; a new one needs its own line.
BX_INCREMENTAL_INSTANCES(NeverCancelled)
BX_INCREMENTAL_INSTANCES(SharedCancellationFlag)
BX_INCREMENTAL_INSTANCES(CountdownCancellation)
#undef BX_INCREMENTAL_INSTANCES

} // namespace brindlex::calculation
