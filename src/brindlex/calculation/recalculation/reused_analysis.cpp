// The parts of an analysis a run over every formula takes from the state an
// earlier run kept.
#include "brindlex/calculation/recalculation/reused_analysis.h"

#include "brindlex/common/cancellation_countdown.h"

#include <memory>
#include <string>
#include <utility>

namespace brindlex::calculation {

namespace {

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

#define BX_REUSED_ANALYSIS_INSTANCES(Token)                                                                            \
    template std::optional<detail::ReusedParses> reusable_parses(const WorkbookSnapshot&, const CalculationOptions&,   \
        const IncrementalState&, const WorkbookSnapshot&, const Token&);                                               \
    template std::optional<FormulaAnalysis> parse_formula_parts_from(FormulaAnalysis, const IncrementalState*,         \
        const WorkbookSnapshot*, const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_REUSED_ANALYSIS_INSTANCES)
#undef BX_REUSED_ANALYSIS_INSTANCES

} // namespace brindlex::calculation
