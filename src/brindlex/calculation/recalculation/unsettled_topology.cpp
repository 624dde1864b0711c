// The unsettled-topology test: the spills no range records, then a walk of
// the name graph per formula that may reach INDIRECT, OFFSET or LET.
#include "brindlex/calculation/recalculation/unsettled_topology.h"

#include "brindlex/calculation/catalog/function_table.h"
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/recalculation/dependency.h"
#include "brindlex/calculation/recalculation/name_graph.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

namespace {

/// Whether the text holds INDIRECT, OFFSET, CHOOSE, INDEX or LET in any case.
/// LET is no reference producer, but the precise walk answers a LET by
/// evaluating its bindings, and true when it cannot: a LET must be walked even
/// when it names no producer. CHOOSE and INDEX produce one where a value picks
/// the extent a range or a criteria range reads.
bool text_names_unsettled(std::string_view text)
{
    static const std::vector<std::string_view> names = [] {
        const std::span<const std::string_view> producers = reference_producer_names();
        std::vector<std::string_view> words(producers.begin(), producers.end());
        words.push_back(name_of(LambdaFunction::Let));
        words.push_back(name_of(LookupFunction::Choose));
        words.push_back(name_of(CoreFunction::Index));
        return words;
    }();
    return text_mentions_any_name(text, names);
}

/// One formula's walk of the given kind. None when cancelled.
template <CancellationToken Token>
std::optional<bool> formula_reaches_unsettled(const FormulaAnalysis& analysis, NameGraphWalk walk,
    const FormulaKey& key, const ParsedFormula& parsed, const Token& token)
{
    EvaluationCounters counters;
    NameVisits visited;
    std::vector<std::string> bound;
    const EvaluationFrame frame = formula_frame(counters, poll_of(token), key, parsed);
    const bool answer = walk == NameGraphWalk::Precise
        ? walk_name_graph(analysis, frame, parsed.expression(), visited, bound)
        : walk_name_graph_refresh(analysis, frame, parsed.expression(), visited, bound);
    if (token.is_cancelled())
        return std::nullopt;
    return answer;
}

/// Only a formula or defined name naming INDIRECT or OFFSET can reach a call
/// of one, and a LET is answered by its bindings: the others answer false
/// without a walk of either kind.
bool names_reach_unsettled(const WorkbookSnapshot& snapshot)
{
    return std::any_of(snapshot.defined_names.begin(), snapshot.defined_names.end(),
        [&](const workbook::DefinedName& name) { return text_names_unsettled(name.formula.view()); });
}

/// The texts the scan found naming none of those words, by where their
/// characters lie: formulas copied down or sharing a template share one
/// parse, and so one source, which is then scanned once. A slot holds the
/// last such source hashed to it.
class CleanSources {
public:
    [[nodiscard]] bool names_unsettled(std::string_view text)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(text.data());
        Slot& slot = m_slots[(address >> 3) % m_slots.size()];
        if (slot.data == text.data() && slot.size == text.size())
            return false;
        if (text_names_unsettled(text))
            return true;
        slot = Slot{text.data(), text.size()};
        return false;
    }

private:
    struct Slot {
        const char* data = nullptr;
        std::size_t size = 0;
    };
    std::array<Slot, 64> m_slots{};
};

/// Whether a visit goes on to the next formula or ends the walk.
enum class FormulaVisit : bool { Stop = false, Next = true };

/// Visits, in key order, the formulas a walk may answer true for: every one
/// when a defined name names INDIRECT, OFFSET or LET (any formula may reach
/// the name), else those whose text does. False when cancelled (polled per
/// formula).
template <CancellationToken Token, typename Visit>
bool visit_unsettled_candidates(const FormulaAnalysis& analysis, const Token& token, Visit&& visit)
{
    const bool names_reach = names_reach_unsettled(analysis.snapshot());
    CleanSources clean;
    for (const auto& [key, parsed] : analysis.parsed_formulas) {
        if (token.is_cancelled())
            return false;
        if (!names_reach && !clean.names_unsettled(parsed.source()))
            continue;
        if (visit(key, parsed) == FormulaVisit::Stop)
            return true;
    }
    return true;
}

} // namespace

template <CancellationToken Token>
std::optional<bool> formulas_reach_unsettled(const FormulaAnalysis& analysis, NameGraphWalk walk, const Token& token)
{
    std::optional<bool> answer = false;
    auto ask = [&](const FormulaKey& key, const ParsedFormula& parsed) {
        answer = formula_reaches_unsettled(analysis, walk, key, parsed, token);
        return !answer || *answer ? FormulaVisit::Stop : FormulaVisit::Next;
    };
    if (!visit_unsettled_candidates(analysis, token, ask))
        return std::nullopt;
    return answer;
}

template <CancellationToken Token>
std::optional<UnsettledTopology> decide_unsettled_topology(const FormulaAnalysis& analysis, const Token& token)
{
    if (analysis.unrecorded_spill)
        return UnsettledTopology{true, std::nullopt};
    // The text scan is the one both walks would make; the conservative walk
    // of a formula is cheap beside the precise one's evaluation, so it comes
    // along while no formula has answered it true.
    bool conservative = false;
    bool cancelled = false;
    std::optional<UnsettledTopology> decided;
    auto ask = [&](const FormulaKey& key, const ParsedFormula& parsed) {
        auto precise = formula_reaches_unsettled(analysis, NameGraphWalk::Precise, key, parsed, token);
        if (!precise) {
            cancelled = true;
            return FormulaVisit::Stop;
        }
        if (!conservative) {
            auto refresh = formula_reaches_unsettled(analysis, NameGraphWalk::Conservative, key, parsed, token);
            if (!refresh) {
                cancelled = true;
                return FormulaVisit::Stop;
            }
            conservative = *refresh;
        }
        // A LET the precise walk fails on may walk clean conservatively: the
        // formulas after it are then not known.
        if (*precise) {
            decided = UnsettledTopology{true, conservative ? std::optional<bool>(true) : std::nullopt};
            return FormulaVisit::Stop;
        }
        return FormulaVisit::Next;
    };
    if (!visit_unsettled_candidates(analysis, token, ask) || cancelled)
        return std::nullopt;
    if (decided)
        return decided;
    return UnsettledTopology{false, conservative};
}

#define BX_INSTANTIATE_TOPOLOGY(Token)                                                                                 \
    template std::optional<bool> formulas_reach_unsettled(const FormulaAnalysis&, NameGraphWalk, const Token&);     \
    template std::optional<UnsettledTopology> decide_unsettled_topology(const FormulaAnalysis&, const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_INSTANTIATE_TOPOLOGY)
#undef BX_INSTANTIATE_TOPOLOGY

} // namespace brindlex::calculation
