// The parts of an analysis a run takes from the state an earlier run kept:
// whole, or those its dirty formulas read, or the unchanged formulas' parses.
#include "brindlex/calculation/recalculation/reused_analysis.h"

#include "brindlex/calculation/recalculation/detail/kept_lists.h"
#include "brindlex/calculation/recalculation/detail/kept_positions.h"
#include "brindlex/common/cancellation_countdown.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace brindlex::calculation {

namespace {

/// The kept records for a run that reads all of them: shared, not copied.
/// Sharing is a counted reference, so one poll stands for it: a walk of
/// every entry only to poll would make an edit cost every formula.
template <typename Records, CancellationToken Token>
std::optional<Records> share_records(const Records& source, const Token& token)
{
    if (token.is_cancelled())
        return std::nullopt;
    return source;
}

template <typename Value, typename Keys, CancellationToken Token>
std::optional<FormulaTable<Value>> copy_entries_of(const FormulaTable<Value>& source, const Keys& keys,
    const Token& token)
{
    FormulaTable<Value> copy;
    copy.reserve(std::min<std::size_t>(keys.size(), source.size()));
    // The keys ascend, and those of a long dirty run sit side by side in the
    // table: the entry after the last one found is tried before a search.
    auto next = source.begin();
    for (const FormulaKey& key : keys) {
        if (token.is_cancelled())
            return std::nullopt;
        auto found = next != source.end() && next->first == key ? next : source.find(key);
        if (found == source.end())
            continue;
        copy.append(key, found->second);
        next = std::next(found);
    }
    return copy;
}

/// The parsed formulas of the dirty cells and of their precedents.
template <CancellationToken Token>
std::optional<FormulaTable<ParsedFormula>> copy_read_formulas(const IncrementalState& state,
    const FormulaKeySet& dirty, const Token& token)
{
    // Lists over every parsed formula give each formula the same place in
    // both: the read formulas are then taken by place.
    const std::span<const FormulaKey> keys = state.listed_keys();
    if (!state.dependency_edges_exceeded && !keys.empty() && keys.size() == state.parsed_formulas.size()
        && keys.front() == state.parsed_formulas.begin()->first
        && keys.back() == std::prev(state.parsed_formulas.end())->first) {
        auto positions = detail::read_positions(state, dirty, token);
        if (!positions)
            return std::nullopt;
        FormulaTable<ParsedFormula> copy;
        copy.reserve(positions->size());
        const auto parsed = state.parsed_formulas.begin();
        for (const std::uint32_t position : *positions) {
            if (token.is_cancelled())
                return std::nullopt;
            const auto& entry = parsed[static_cast<std::ptrdiff_t>(position)];
            copy.append(entry.first, entry.second);
        }
        return copy;
    }
    // Lists cut short by the edge limit: the read keys from the dirty lists.
    const std::optional<DependencyMap> lists = detail::kept_lists(state, &dirty, token);
    auto read = lists ? with_precedent_keys(dirty, *lists, token) : std::nullopt;
    if (!read)
        return std::nullopt;
    return copy_entries_of(state.parsed_formulas, *read, token);
}

/// Whether what a parse and a name check read beside the formula's own text
/// is as the state was built under.
bool same_formula_context(const WorkbookSnapshot& snapshot, const CalculationOptions& options,
    const IncrementalState& state, const WorkbookSnapshot& built_on)
{
    if (!(state.limits == options.limits) || state.parsed_names.size() != snapshot.defined_names.size()
        || !(built_on.defined_names == snapshot.defined_names) || built_on.sheets.size() != snapshot.sheets.size())
        return false;
    for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
        const workbook::Sheet& sheet = snapshot.sheets[position];
        const workbook::Sheet& before = built_on.sheets[position];
        if (sheet.id != before.id || !(sheet.name == before.name) || !(sheet.tables == before.tables))
            return false;
    }
    return true;
}

/// Whether a formula cell takes one value, as the dependency walk asks.
bool plain_formula(const workbook::CellView& cell)
{
    return cell.formula_kind_is<workbook::NormalFormula>() || cell.formula_kind_is<workbook::SharedFormula>();
}

} // namespace

template <CancellationToken Token>
std::optional<detail::ReusedParses> reusable_parses(const WorkbookSnapshot& snapshot,
    const CalculationOptions& options, const IncrementalState& state, const WorkbookSnapshot& built_on,
    const Token& token)
{
    if (token.is_cancelled())
        return std::nullopt;
    if (!same_formula_context(snapshot, options, state, built_on))
        return detail::ReusedParses{};
    detail::ReusedParses reused;
    reused.changed.resize(snapshot.sheets.size());
    reused.retargeted.resize(snapshot.sheets.size());
    std::string old_text;
    std::string new_text;
    for (std::size_t position = 0; position < snapshot.sheets.size(); ++position) {
        if (token.is_cancelled())
            return std::nullopt;
        auto& changed = reused.changed[position];
        auto& retargeted = reused.retargeted[position];
        const bool complete = snapshot.sheets[position].cells.for_each_difference(
            built_on.sheets[position].cells,
            [&](const std::optional<workbook::CellView>& old, const std::optional<workbook::CellView>& fresh) {
                const bool was = old && old->is_formula();
                const bool is = fresh && fresh->is_formula();
                if (!was && !is)
                    return;
                // A cell rewritten with the text it had keeps its parse.
                if (was && is) {
                    auto before = old->formula_text(old_text);
                    auto now = fresh->formula_text(new_text);
                    if (before.has_value() == now.has_value() && (!before || *before == *now)) {
                        // Its walk asks whether it is a plain formula.
                        if (plain_formula(*old) != plain_formula(*fresh))
                            retargeted.emplace_back(fresh->row(), fresh->column());
                        return;
                    }
                }
                const workbook::CellView& cell = is ? *fresh : *old;
                changed.emplace_back(cell.row(), cell.column());
                retargeted.emplace_back(cell.row(), cell.column());
            },
            [&] { return !token.is_cancelled(); });
        if (!complete)
            return std::nullopt;
    }
    reused.parses = &state.parsed_formulas;
    reused.errors = &state.parse_errors;
    reused.name_cycle_cells = &state.name_cycle_cells;
    reused.name_depth_cells = &state.name_depth_cells;
    reused.names = &state.parsed_names;
    reused.targets = &state.dependency_targets;
    reused.place_decided = &state.place_decided_targets;
    reused.walk_ordered = &state.walk_ordered_targets;
    reused.walk_orders = &state.walk_orders;
    return reused;
}

template <CancellationToken Token>
std::optional<FormulaAnalysis> parse_formula_parts_from(FormulaAnalysis analysis, const IncrementalState* prior,
    const WorkbookSnapshot* prior_snapshot, const Token& token)
{
    if (prior == nullptr || prior_snapshot == nullptr)
        return parse_formula_parts(std::move(analysis), token);
    auto reused = reusable_parses(analysis.snapshot(), analysis.options(), *prior, *prior_snapshot, token);
    if (!reused)
        return std::nullopt;
    if (reused->parses == nullptr)
        return parse_formula_parts(std::move(analysis), nullptr, token);
    auto kept = std::make_shared<const detail::ReusedParses>(std::move(*reused));
    auto parsed = parse_formula_parts(std::move(analysis), kept.get(), token);
    if (parsed)
        parsed->reused_parses = std::move(kept);
    return parsed;
}

template <CancellationToken Token>
bool take_state_parts(FormulaAnalysis& analysis, const IncrementalState& state,
    const FormulaKeySet* read_by_dirty, KeptLists taken, const Token& token)
{
    auto formulas = read_by_dirty != nullptr ? copy_read_formulas(state, *read_by_dirty, token)
                                             : share_records(state.parsed_formulas, token);
    if (!formulas)
        return false;
    analysis.parsed_formulas = std::move(*formulas);
    note_subtotal_cells(analysis);
    analysis.parsed_names.reserve(state.parsed_names.size());
    analysis.context.defined_name_formulas.reserve(state.parsed_names.size());
    for (const ParsedName& name : state.parsed_names) {
        if (token.is_cancelled())
            return false;
        analysis.parsed_names.push_back(name);
        if (!name) {
            analysis.context.defined_name_formulas.emplace_back(nullptr);
            continue;
        }
        // The evaluator's tree shares the parsed formula's storage.
        auto holder = std::make_shared<const ParsedFormula>(*name);
        analysis.context.defined_name_formulas.emplace_back(holder, &holder->expression());
    }
    // Seeded, the runner reads only the lists of the dirty formulas.
    auto dependencies = taken == KeptLists::Collected ? std::optional<DependencyMap>(std::in_place)
                                                       : detail::kept_lists(state, read_by_dirty, token);
    auto errors = dependencies ? copy_formula_error_map(state.parse_errors, token) : std::nullopt;
    if (!errors)
        return false;
    analysis.dependencies = std::move(*dependencies);
    analysis.parse_errors = std::move(*errors);
    auto name_cycles = copy_formula_key_set(state.name_cycle_cells, token);
    auto name_depths = name_cycles ? copy_formula_key_set(state.name_depth_cells, token) : std::nullopt;
    auto circular = name_depths ? copy_formula_key_set(state.circular_cells, token) : std::nullopt;
    auto blocked = circular ? copy_formula_key_set(state.blocked_cells, token) : std::nullopt;
    auto on_demand = blocked ? copy_formula_key_set(state.on_demand_cells, token) : std::nullopt;
    if (!on_demand)
        return false;
    analysis.on_demand_cells = std::move(*on_demand);
    analysis.name_cycle_cells = std::move(*name_cycles);
    analysis.name_depth_cells = std::move(*name_depths);
    analysis.context.circular_cells = {circular->begin(), circular->end()};
    analysis.context.blocked_cells = {blocked->begin(), blocked->end()};
    analysis.circular_cells = std::move(*circular);
    analysis.blocked_cells = std::move(*blocked);
    analysis.context.dependency_edges_exceeded = state.dependency_edges_exceeded;
    return true;
}


#define BX_REUSED_ANALYSIS_INSTANCES(Token)                                                                            \
    template std::optional<detail::ReusedParses> reusable_parses(const WorkbookSnapshot&, const CalculationOptions&,   \
        const IncrementalState&, const WorkbookSnapshot&, const Token&);                                               \
    template std::optional<FormulaAnalysis> parse_formula_parts_from(FormulaAnalysis, const IncrementalState*,         \
        const WorkbookSnapshot*, const Token&);                                                                       \
    template bool take_state_parts(FormulaAnalysis&, const IncrementalState&, const FormulaKeySet*, KeptLists,        \
        const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_REUSED_ANALYSIS_INSTANCES)
#undef BX_REUSED_ANALYSIS_INSTANCES

} // namespace brindlex::calculation
