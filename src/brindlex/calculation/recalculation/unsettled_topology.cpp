// The unsettled-topology test: the spills no range records, then a walk of
// the name graph per formula that may reach INDIRECT, OFFSET or LET.
#include "brindlex/calculation/recalculation/unsettled_topology.h"

#include "brindlex/calculation/recalculation/dependency.h"
#include "brindlex/calculation/recalculation/name_graph.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

namespace {

char unsettled_word_upper(char letter)
{
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

/// Whether the text holds INDIRECT, OFFSET or LET in any case: one pass over
/// it that compares further only where one of the words can start (every
/// formula's text is looked at, most name none of them).
bool text_names_unsettled(std::string_view text)
{
    auto starts_at = [text](std::size_t position, std::string_view word) {
        if (text.size() - position < word.size())
            return false;
        for (std::size_t offset = 1; offset < word.size(); ++offset)
            if (unsettled_word_upper(text[position + offset]) != word[offset])
                return false;
        return true;
    };
    for (std::size_t position = 0; position < text.size(); ++position) {
        const char letter = unsettled_word_upper(text[position]);
        if ((letter == 'I' && starts_at(position, "INDIRECT")) || (letter == 'O' && starts_at(position, "OFFSET"))
            || (letter == 'L' && starts_at(position, "LET")))
            return true;
    }
    return false;
}

} // namespace

template <CancellationToken Token>
std::optional<bool> has_unsettled_topology(const FormulaAnalysis& analysis, NameGraphWalk walk, const Token& token)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    for (const workbook::Sheet& sheet : snapshot.sheets) {
        bool cancelled = false;
        bool hit = false;
        sheet.cells.for_each([&](const workbook::CellView& cell) {
            if (cancelled || hit || (cancelled = token.is_cancelled()) || !cell.is_formula())
                return;
            if (!cell.formula_kind_is<workbook::DynamicArrayFormula>())
                return;
            hit = !std::get<workbook::DynamicArrayFormula>(cell.formula().kind).range;
        });
        if (cancelled)
            return std::nullopt;
        if (hit)
            return true;
    }
    return formulas_reach_unsettled(analysis, walk, token);
}

template <CancellationToken Token>
std::optional<bool> formulas_reach_unsettled(const FormulaAnalysis& analysis, NameGraphWalk walk, const Token& token)
{
    const WorkbookSnapshot& snapshot = analysis.snapshot();
    // Only a formula or defined name naming INDIRECT or OFFSET can reach a
    // call of one, and a LET is answered by its bindings: the others answer
    // false without a walk of either kind.
    const bool names_reach = std::any_of(snapshot.defined_names.begin(), snapshot.defined_names.end(),
        [&](const workbook::DefinedName& name) { return text_names_unsettled(name.formula.view()); });
    for (const auto& [key, parsed] : analysis.parsed_formulas) {
        if (token.is_cancelled())
            return std::nullopt;
        if (!names_reach && !text_names_unsettled(parsed.source()))
            continue;
        EvaluationCounters counters;
        NameVisits visited;
        std::vector<std::string> bound;
        const EvaluationFrame frame = formula_frame(counters, poll_of(token), key, parsed);
        const bool answer = walk == NameGraphWalk::Precise
            ? walk_name_graph(analysis, frame, parsed.expression(), visited, bound)
            : walk_name_graph_refresh(analysis, frame, parsed.expression(), visited, bound);
        if (token.is_cancelled())
            return std::nullopt;
        if (answer)
            return true;
    }
    return false;
}

#define BX_INSTANTIATE_TOPOLOGY(Token)                                                                                 \
    template std::optional<bool> has_unsettled_topology(const FormulaAnalysis&, NameGraphWalk, const Token&);        \
    template std::optional<bool> formulas_reach_unsettled(const FormulaAnalysis&, NameGraphWalk, const Token&);
BX_INSTANTIATE_TOPOLOGY(NeverCancelled)
BX_INSTANTIATE_TOPOLOGY(SharedCancellationFlag)
BX_INSTANTIATE_TOPOLOGY(CountdownCancellation)
#undef BX_INSTANTIATE_TOPOLOGY

} // namespace brindlex::calculation
