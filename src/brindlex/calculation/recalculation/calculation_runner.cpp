// The runners' screening, result choice and member expansion.
#include "brindlex/calculation/recalculation/calculation_runner.h"

#include "brindlex/calculation/recalculation/detail/adopted_results.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/let_walk.h"
#include "brindlex/calculation/formula/syntax_error_text.h"
#include "brindlex/calculation/recalculation/formula_cell_walk.h"
#include "brindlex/calculation/recalculation/formula_pass.h"
#include "brindlex/calculation/recalculation/sorted_key_set.h"
#include "brindlex/calculation/recalculation/unsupported.h"
#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/common/detail_text.h"
#include "brindlex/workbook/edit_limits.h"
#include "brindlex/workbook/address.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <set>
#include <span>

namespace brindlex::calculation {

CalculationIssue resource_limit_issue(LimitKind kind)
{
    return CalculationIssue{CalculationIssueKind::ResourceLimitExceeded, std::string(limit_key(kind))};
}

RuntimeValue issue_read_value(const CalculationIssue& issue)
{
    switch (issue.kind) {
    case CalculationIssueKind::ResourceLimitExceeded: {
        const LimitKind limit = issue.detail ? limit_key_to_kind(*issue.detail) : LimitKind::None;
        return RuntimeValue::error(limit == LimitKind::None ? FormulaError::Unsupported : resource_limit_error(limit));
    }
    case CalculationIssueKind::CircularReference: return RuntimeValue::error(FormulaError::Ref);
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

namespace {

CalculationIssue plain_issue(CalculationIssueKind kind) { return CalculationIssue{kind, std::nullopt}; }

/// The clock read without its input, and the option that gives it: the
/// options hold for one call, so a recalculation after an edit needs them
/// again. One shared text per clock, not one per formula.
CalculationIssue volatile_input_issue(ClockDependency missing)
{
    static const IssueDetail today(
        "TODAY() reads no clock: pass today_serial, which every calculate() and recalculate() takes for that "
        "call alone");
    static const IssueDetail now(
        "NOW() reads no clock: pass now_serial, which every calculate() and recalculate() takes for that call "
        "alone");
    return CalculationIssue{CalculationIssueKind::VolatileInputMissing,
                            missing == ClockDependency::Today ? today : now};
}

/// A parse error's detail: the error's own text, then the cell, the formula
/// as written and what is wrong with it, in the words of whoever typed it.
CalculationIssue parse_error_issue(const FormulaSyntaxError& error, std::uint32_t row, std::uint32_t column,
    std::optional<std::string_view> text)
{
    std::string detail = format_syntax_error(error);
    if (text) {
        detail += "; ";
        detail += workbook::a1_text(row, column);
        detail += ": ";
        // Built in place: the operator+ of a literal and a string draws a
        // false overlap warning from GCC 12 once inlined here.
        std::string written(1, '=');
        written += *text;
        append_detail_quote(detail, written);
        detail += ": ";
        detail += explain_syntax_error(*text, error);
    }
    return CalculationIssue{CalculationIssueKind::ParseError, std::move(detail)};
}

/// Whether the form is calculated here: a legacy array only at its range's
/// first cell, a dynamic array unrecorded or recorded from this cell, never a data table.
bool form_accepted(const workbook::FormulaKind& kind, std::uint32_t row, std::uint32_t column)
{
    const workbook::CellAddress here{row, column};
    if (const auto* array = std::get_if<workbook::ArrayFormula>(&kind))
        return array->range.start == here;
    if (const auto* dynamic = std::get_if<workbook::DynamicArrayFormula>(&kind))
        return !dynamic->range || dynamic->range->start == here;
    return !std::holds_alternative<workbook::DataTableFormula>(kind);
}

void sort_issues(std::vector<CalculationIssue>& issues)
{
    if (issues.size() < 2)
        return;
    // optional<string> orders absent before present and texts bytewise, as wanted.
    std::sort(issues.begin(), issues.end());
    issues.erase(std::unique(issues.begin(), issues.end()), issues.end());
}

/// The static walk for one clock function: a mirror of the name-graph walk
/// that looks at catalog rows instead of references.
struct ClockWalker : SyntaxWalker<ClockWalker, bool> {
    const FormulaAnalysis& analysis;
    ClockDependency wanted;
    NameVisits visited;

    bool walk_defined(const EvaluationFrame& frame, std::string_view name)
    {
        auto resolved = resolve_defined_name(analysis, frame, name);
        if (!resolved || !visited.insert(resolved->position).second)
            return false;
        std::vector<std::string> fresh;
        return walk(*resolved->formula, frame.for_defined_name(resolved->scope), fresh);
    }

    bool on_name(const Expression& node, const EvaluationFrame& frame, std::vector<std::string>& bound)
    {
        if (name_in_list(text_of(node), bound))
            return false;
        return walk_defined(frame, text_of(node));
    }

    bool on_function_reference(const Expression& node, const EvaluationFrame& frame, std::vector<std::string>& bound)
    {
        return on_name(node, frame, bound);
    }
    bool on_qualified_name(const Expression& node, const EvaluationFrame& frame, std::vector<std::string>&)
    {
        auto scoped = qualified_name_frame(analysis.context, frame, node);
        return scoped && walk_defined(*scoped, text_of(node));
    }

    bool on_call(const Expression& node, const EvaluationFrame& frame, std::vector<std::string>& bound)
    {
        std::string_view name = text_of(node);
        ArgumentList arguments = arguments_of(node);
        const FunctionDescriptor* descriptor = function_of(node);
        if (descriptor != nullptr && descriptor->clock == wanted)
            return true;
        if (descriptor == nullptr) {
            if (!name_in_list(name, bound) && walk_defined(frame, name))
                return true;
            return walk_each(arguments, frame, bound);
        }
        if (auto answer = walk_binding_call<bool>(*this, node, analysis.options().limits.max_let_bindings, frame,
                bound))
            return *answer;
        return walk_each(arguments, frame, bound);
    }

    std::size_t scope_mark(const EvaluationFrame&, std::vector<std::string>& bound) const { return bound.size(); }
    void scope_restore(std::size_t mark, const EvaluationFrame&, std::vector<std::string>& bound) const
    {
        bound.resize(mark);
    }
    void on_let_binding(std::string_view name, const Expression&, const EvaluationFrame&,
        std::vector<std::string>& bound) const
    {
        bound.push_back(normalize_binding_name(name));
    }
    void on_lambda_parameter(const std::string& parameter, const EvaluationFrame&,
        std::vector<std::string>& bound) const
    {
        bound.push_back(parameter);
    }
};

bool formula_reaches_clock_function(const FormulaAnalysis& analysis, std::uint64_t sheet, const Expression& expression,
    ClockDependency wanted)
{
    EvaluationCounters counters;
    EvaluationFrame frame = EvaluationFrame::root(counters, CancellationPoll(), sheet, 1, 1);
    ClockWalker walker{{}, analysis, wanted, {}};
    std::vector<std::string> bound;
    return walker.walk(expression, frame, bound);
}

/// Whether a direct precedent could not be calculated: it failed screening,
/// is circular or blocked, or holds a value that stands for a missing result
/// (#UNSUPPORTED!, a resource limit), such as TODAY() without a clock.
bool depends_on_failed_cell(const FormulaAnalysis& analysis, FormulaKey key, const std::set<FormulaKey>& failed)
{
    bool found = false;
    for_each_listed_precedent(analysis, key, [&](const FormulaKey& precedent) {
        if (found)
            return;
        if (failed.contains(precedent) || analysis.circular_cells.contains(precedent)
            || analysis.blocked_cells.contains(precedent)) {
            found = true;
            return;
        }
        RuntimeValue value = cell_runtime_value(analysis.context, precedent);
        found = value.is_error()
            && (value.as_error() == FormulaError::Unsupported || is_resource_limit(value.as_error()));
    });
    return found;
}

CellCalculationResult result_of_value(const RuntimeValue& value)
{
    return cell_value_from_runtime_value(value);
}

/// The result chosen for the cell, or none where only the blocked test of
/// its direct precedents decides (a value standing for a missing result
/// that no clock input explains): that test needs every formula screened.
/// `from_value`, when given, is set where the result is the cell's value as
/// read (its value slot's, in a run that marks nothing).
std::optional<CellCalculationResult> choose_settled_result(const FormulaAnalysis& analysis, FormulaKey key,
    ResultKey result_key, const std::map<ResultKey, CalculationIssue>& first_issues, bool* from_value = nullptr)
{
    if (auto outcome = analysis.formula_outcomes.find(key); outcome != analysis.formula_outcomes.end()) {
        if (const auto* value = std::get_if<workbook::CellValue>(&outcome->second))
            return *value;
        return std::get<CalculationIssue>(outcome->second);
    }
    if (auto issue = first_issues.find(result_key); issue != first_issues.end())
        return issue->second;
    if (analysis.circular_cells.contains(key))
        return plain_issue(CalculationIssueKind::CircularReference);
    if (analysis.blocked_cells.contains(key))
        return plain_issue(CalculationIssueKind::BlockedByUpstream);
    if (auto limit = analysis.cell_limit_spills.find(key); limit != analysis.cell_limit_spills.end())
        return CalculationIssue{CalculationIssueKind::ResourceLimitExceeded,
            std::string(workbook::edit_limit_name(limit->second))};
    RuntimeValue value = cell_runtime_value(analysis.context, key);
    if (!value.is_error()) {
        if (from_value != nullptr)
            *from_value = true;
        return result_of_value(value);
    }
    FormulaError error = value.as_error();
    if (error == FormulaError::Unsupported) {
        auto parsed = analysis.parsed_formulas.find(key);
        if (parsed != analysis.parsed_formulas.end()) {
            if (auto missing = missing_clock_input(analysis.options(), analysis, key.sheet, parsed->second))
                return volatile_input_issue(*missing);
        }
        return std::nullopt;
    }
    if (is_resource_limit(error))
        return resource_limit_issue(error_limit_kind(error));
    if (from_value != nullptr)
        *from_value = true;
    return result_of_value(value);
}

/// What an unsupported value that no clock explains stands for.
CalculationIssue unsettled_issue(const FormulaAnalysis& analysis, FormulaKey key, const std::set<FormulaKey>& failed)
{
    return plain_issue(depends_on_failed_cell(analysis, key, failed) ? CalculationIssueKind::BlockedByUpstream
                                                                      : CalculationIssueKind::UnsupportedExpression);
}

/// The member's result: the anchor's own, its issue, or the member's value.
CellCalculationResult member_result(const FormulaAnalysis& analysis, const CellCalculationResult& anchor_result,
    bool at_anchor, FormulaKey member)
{
    if (at_anchor || std::holds_alternative<CalculationIssue>(anchor_result))
        return anchor_result;
    return result_of_value(cell_runtime_value(analysis.context, member));
}

} // namespace

std::optional<RuntimeValue> issue_read_of(const FormulaAnalysis& analysis, FormulaKey key,
    const CalculationIssue& issue)
{
    std::optional<RuntimeValue> found = analysis.formula_values().lookup(key);
    // Most issue cells read as the error their issue stands for: nothing to keep.
    if (found && *found == issue_read_value(issue))
        return std::nullopt;
    return found;
}

namespace {

/// What the screening of formulas in ascending key order carries from one to
/// the next: its place in the parsed table, and the unsupported features of
/// the trees formulas share (copies down, the followers of a shared formula).
/// Those walks read only the tree and the sheet its names resolve from, so a
/// tree met again on its sheet has the answer it had; one slot per tree and
/// sheet, and a slot another tree took only costs a walk.
class ScreeningMemo {
public:
    explicit ScreeningMemo(const FormulaAnalysis& analysis)
        : m_analysis(analysis), m_next(analysis.parsed_formulas.begin()), m_slots(slot_count)
    {
    }

    /// The formula's parse, or null when it has none.
    [[nodiscard]] const ParsedFormula* parsed(FormulaKey key)
    {
        const auto end = m_analysis.parsed_formulas.end();
        if (m_next != end && m_next->first < key && (m_next + 1 == end || !(key < (m_next + 1)->first)))
            ++m_next;
        if (m_next == end || !(m_next->first == key)) {
            auto found = m_analysis.parsed_formulas.lower_bound(key);
            m_next = found;
            if (found == end || !(found->first == key))
                return nullptr;
        }
        return &m_next->second;
    }

    [[nodiscard]] const std::vector<CalculationIssue>& features(FormulaKey key, const Expression& tree)
    {
        std::uint64_t mixed = (reinterpret_cast<std::uintptr_t>(&tree) >> 4) ^ (key.sheet * 0x9E3779B97F4A7C15ull);
        mixed *= 0xBF58476D1CE4E5B9ull;
        Slot& slot = m_slots[static_cast<std::size_t>(mixed >> (64 - slot_bits))];
        if (slot.tree != &tree || slot.sheet != key.sheet) {
            slot.tree = &tree;
            slot.sheet = key.sheet;
            slot.issues = collect_unsupported_features(m_analysis, key, tree);
        }
        return slot.issues;
    }

private:
    struct Slot {
        const Expression* tree = nullptr;
        std::uint64_t sheet = 0;
        std::vector<CalculationIssue> issues;
    };
    static constexpr unsigned slot_bits = 6;
    static constexpr std::size_t slot_count = std::size_t{1} << slot_bits;
    const FormulaAnalysis& m_analysis;
    FormulaTable<ParsedFormula>::const_iterator m_next;
    std::vector<Slot> m_slots;
};

/// Whether a formula's form (array range, spill) is one calculated here.
enum class FormSupport : bool { Unsupported = false, Supported = true };
/// The screening of a formula whose form is (or is not) calculated here and
/// that has (or lacks) a text.
std::vector<CalculationIssue> screen_formula_form(const FormulaAnalysis& analysis, std::uint64_t sheet,
    std::uint32_t row, std::uint32_t column, FormSupport form, std::optional<std::string_view> text,
    ScreeningMemo* memo = nullptr)
{
    std::vector<CalculationIssue> issues;
    const FormulaKey key{sheet, row, column};
    if (analysis.dependency_edges_exceeded())
        issues.push_back(resource_limit_issue(LimitKind::DependencyEdges));
    const bool in_cycle = analysis.name_cycle_cells.contains(key);
    const bool too_deep = analysis.name_depth_cells.contains(key);
    if (in_cycle)
        issues.push_back(plain_issue(CalculationIssueKind::UnsupportedName));
    if (too_deep)
        issues.push_back(resource_limit_issue(LimitKind::FormulaNestingDepth));
    if (form == FormSupport::Unsupported)
        issues.push_back(plain_issue(CalculationIssueKind::UnsupportedExpression));
    if (!text) {
        issues.push_back(plain_issue(CalculationIssueKind::MissingFormulaText));
    } else if (auto error = analysis.parse_errors.find(key); error != analysis.parse_errors.end()) {
        if (error->second.limit != LimitKind::None)
            issues.push_back(resource_limit_issue(error->second.limit));
        else
            issues.push_back(parse_error_issue(error->second, row, column, text));
    } else if (!in_cycle && !too_deep) {
        const ParsedFormula* parsed = nullptr;
        if (memo != nullptr) {
            parsed = memo->parsed(key);
        } else if (auto found = analysis.parsed_formulas.find(key); found != analysis.parsed_formulas.end()) {
            parsed = &found->second;
        }
        if (parsed != nullptr && memo != nullptr) {
            const std::vector<CalculationIssue>& found = memo->features(key, parsed->expression());
            issues.insert(issues.end(), found.begin(), found.end());
        } else if (parsed != nullptr) {
            std::vector<CalculationIssue> found = collect_unsupported_features(analysis, key, parsed->expression());
            issues.insert(issues.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        } else {
            issues.push_back(plain_issue(CalculationIssueKind::ParseError));
        }
    }
    sort_issues(issues);
    return issues;
}

/// screen_formula for a stored formula cell: the record is built only for the
/// forms whose ranges decide whether they are calculated here.
std::vector<CalculationIssue> screen_formula_cell(const FormulaAnalysis& analysis, std::uint64_t sheet,
    std::uint32_t row, std::uint32_t column, const workbook::CellView& view, ScreeningMemo& memo)
{
    if (view.formula_kind_is<workbook::NormalFormula>() || view.formula_kind_is<workbook::SharedFormula>()) {
        // The text is read only to quote a syntax error: a template's cell
        // has one, and has it written only then.
        std::string written;
        std::optional<std::string_view> text;
        if (view.formula_template() && !analysis.parse_errors.contains(FormulaKey{sheet, row, column}))
            text.emplace();
        else
            text = view.formula_text(written);
        return screen_formula_form(analysis, sheet, row, column, FormSupport::Supported, text, &memo);
    }
    const workbook::FormulaCell formula = view.formula();
    std::optional<std::string_view> text;
    if (formula.text)
        text = formula.text->view();
    return screen_formula_form(analysis, sheet, row, column, FormSupport{form_accepted(formula.kind, row, column)},
        text, &memo);
}

} // namespace

std::vector<CalculationIssue> screen_formula(const FormulaAnalysis& analysis, std::uint64_t sheet, std::uint32_t row,
    std::uint32_t column, const workbook::FormulaCell& formula)
{
    std::optional<std::string_view> text;
    if (formula.text)
        text = formula.text->view();
    return screen_formula_form(analysis, sheet, row, column, FormSupport{form_accepted(formula.kind, row, column)},
        text);
}

std::optional<ClockDependency> missing_clock_input(const CalculationOptions& options, const FormulaAnalysis& analysis,
    std::uint64_t sheet, const ParsedFormula& formula)
{
    if (!options.today_serial
        && formula_reaches_clock_function(analysis, sheet, formula.expression(), ClockDependency::Today))
        return ClockDependency::Today;
    if (!options.now_serial
        && formula_reaches_clock_function(analysis, sheet, formula.expression(), ClockDependency::Now))
        return ClockDependency::Now;
    return std::nullopt;
}

namespace {

/// The cells the array and spill formulas at `anchors` (ascending) place,
/// as resolve_calculated_cells gives them. None when cancelled (polled per
/// anchor and per element).
template <CancellationToken Token>
std::optional<CalculatedCells> place_array_cells(const WorkbookSnapshot& snapshot, const FormulaAnalysis& analysis,
    const CellResults& cell_results, std::span<const FormulaKey> anchors, const Token& token)
{
    CalculatedCells calculated;
    const std::uint64_t max_array_cells = analysis.options().limits.max_array_cells;
    for (const FormulaKey& key : anchors) {
        if (token.is_cancelled())
            return std::nullopt;
        const workbook::Sheet& sheet = snapshot.sheets[static_cast<std::size_t>(key.sheet)];
        const std::uint32_t row = key.row;
        const std::uint32_t column = key.column;
        const ResultKey anchor{sheet.id, row, column};
        auto own = cell_results.find(anchor);
        if (own == cell_results.end())
            continue;
        auto view = sheet.cells.find(row, column);
        const workbook::FormulaKind kind = view->formula().kind;
        workbook::CellRange range;
        CellOrigin origin = CellOrigin::DirectFormula;
        if (const auto* array = std::get_if<workbook::ArrayFormula>(&kind)) {
            if (array->range.start != workbook::CellAddress{row, column})
                continue;
            range = array->range;
            origin = CellOrigin::LegacyArray;
            if (std::uint64_t{range.height()} * range.width() > max_array_cells) {
                calculated.insert_or_assign(anchor, CalculatedCell{own->second, origin, range, anchor});
                continue;
            }
        } else if (std::holds_alternative<workbook::DynamicArrayFormula>(kind)) {
            auto spill = analysis.spill_ranges().find(key);
            if (spill == analysis.spill_ranges().end())
                continue;
            const SheetArea& area = spill->second;
            // The pass places only areas inside the grid, start before end.
            assert(area.first_row >= 1 && area.last_row <= max_sheet_rows && area.first_row <= area.last_row);
            assert(area.first_column >= 1 && area.last_column <= max_sheet_columns
                && area.first_column <= area.last_column);
            range = workbook::CellRange{{area.first_row, area.first_column}, {area.last_row, area.last_column}};
            origin = CellOrigin::DynamicSpill;
        } else {
            continue;
        }
        for (std::uint32_t r = range.start.row; r <= range.end.row; ++r) {
            for (std::uint32_t c = range.start.column; c <= range.end.column; ++c) {
                if (token.is_cancelled())
                    return std::nullopt;
                const bool at_anchor = r == row && c == column;
                calculated.insert_or_assign(ResultKey{sheet.id, r, c},
                    CalculatedCell{member_result(analysis, own->second, at_anchor, FormulaKey{key.sheet, r, c}),
                        origin, range, anchor});
            }
        }
    }
    return calculated;
}

/// Whether the stored formula is an array or spill formula: the only ones that place cells.
bool places_cells(const workbook::CellView& view)
{
    return view.formula_kind_is<workbook::ArrayFormula>() || view.formula_kind_is<workbook::DynamicArrayFormula>();
}

/// The position of a sheet id, remembered for the run of keys on one sheet
/// that a walk in key order meets.
class SheetPositionLookup {
public:
    explicit SheetPositionLookup(const WorkbookSnapshot& snapshot) : m_snapshot(snapshot) {}

    [[nodiscard]] std::optional<std::size_t> find(workbook::SheetId id)
    {
        if (!m_known || m_id != id) {
            auto found = m_snapshot.sheet_ids.find(id);
            m_position = found == m_snapshot.sheet_ids.end() ? std::nullopt : std::optional(found->second);
            m_id = id;
            m_known = true;
        }
        return m_position;
    }

private:
    const WorkbookSnapshot& m_snapshot;
    bool m_known = false;
    workbook::SheetId m_id{};
    std::optional<std::size_t> m_position;
};

} // namespace

template <CancellationToken Token>
std::optional<CalculatedCells> resolve_calculated_cells(const WorkbookSnapshot& snapshot,
    const FormulaAnalysis& analysis, const CellResults& cell_results, const Token& token)
{
    std::vector<FormulaKey> anchors;
    const bool listed = for_each_formula_view(snapshot, token,
        [&](std::size_t position, const workbook::Sheet&, const workbook::CellView& view) {
            if (places_cells(view))
                anchors.push_back(FormulaKey{position, view.row(), view.column()});
        });
    if (!listed)
        return std::nullopt;
    return place_array_cells(snapshot, analysis, cell_results, anchors, token);
}

namespace {

/// The results of a sheet whose cells were given ids alone, written from the
/// pass's values, as the walk would have written them; the chosen ones are
/// written after.
void write_from_values(const FormulaAnalysis& analysis, const detail::SheetAdoption::Sheet& held, CellResults& results)
{
    for (const auto& [id, keys] : results.sheet_keys()) {
        if (id != held.id)
            continue;
        for (std::uint32_t at = 0, row = keys->empty() ? 0 : keys->row_of(0); at < keys->size(); ++at) {
            row = keys->row_from(at, row);
            const std::uint32_t column = keys->column_of(at);
            results.insert_or_assign(ResultKey{id, row, column},
                result_of_value(cell_runtime_value(analysis.context, FormulaKey{held.position, row, column})));
        }
    }
}

/// The body of both collections; `dropping`, the same analysis when the run
/// drops it after, loses the pass's values once nothing reads them.
template <CancellationToken Token>
std::optional<RunnerResults> collect_results_of(const WorkbookSnapshot& snapshot, const FormulaAnalysis& analysis,
    FormulaAnalysis* dropping, const Token& token)
{
    std::map<ResultKey, CalculationIssue> first_issues;
    std::set<FormulaKey> failed;
    // A formula whose earlier result was carried over keeps it whatever its
    // issues; they matter only to the blocked test of a formula evaluated in
    // this run that reads it directly. So on the incremental road only those
    // and the formulas without a carried result are screened: same results,
    // work in proportion to what changed.
    const bool carried = !analysis.formula_outcomes.empty();
    std::set<FormulaKey> read_by_evaluated;
    if (carried) {
        const PassPlaces& places = analysis.pass_places;
        if (places.made_over(analysis.dependencies)) {
            const std::span<const FormulaKey> keys = places.formula_keys();
            for (std::size_t place = 0; place < keys.size(); ++place) {
                if (token.is_cancelled())
                    return std::nullopt;
                if (!analysis.formula_outcomes.contains(keys[place]))
                    places.for_each_precedent_key(place,
                        [&](const FormulaKey& precedent) { read_by_evaluated.insert(precedent); });
            }
        } else {
            for (const auto& [key, precedents] : analysis.dependencies) {
                if (token.is_cancelled())
                    return std::nullopt;
                if (!analysis.formula_outcomes.contains(key))
                    analysis.dependencies.for_each_precedent(precedents,
                        [&](const FormulaKey& precedent) { read_by_evaluated.insert(precedent); });
            }
        }
    }
    RunnerResults results;
    results.evaluated_formula_count = analysis.evaluated_formula_count;
    ScreeningMemo memo(analysis);
    // Where the run's values go after, a sheet's kept results may be the
    // pass's own slabs, so that the values are not held twice.
    detail::SheetAdoption adoption(analysis, dropping != nullptr && !carried);
    // The cells whose choice waits for the blocked test, which reads the
    // screening of every formula (with the adopted sheet they lie on, or
    // none); and the formulas that place cells.
    struct Waiting {
        FormulaKey key;
        ResultKey result_key;
        std::size_t adopted = detail::SheetAdoption::none;
    };
    std::vector<Waiting> waiting;
    std::vector<FormulaKey> anchors;
    // A spill or array member holds an issue only where its anchor does.
    bool any_issue = false;
    // Screening, first issues, the failed set and the choice in one visit, in
    // sheet, row, column order: first_issues keeps the order of the list,
    // and a cell's choice reads only its own first issue.
    const bool chosen = for_each_formula_view(snapshot, token,
        [&](std::size_t position, const workbook::Sheet& sheet, const workbook::CellView& view) {
            const std::uint32_t row = view.row();
            const std::uint32_t column = view.column();
            const FormulaKey key{position, row, column};
            const ResultKey result_key{sheet.id, row, column};
            if (!(carried && analysis.formula_outcomes.contains(key) && !read_by_evaluated.contains(key))) {
                std::vector<CalculationIssue> issues = screen_formula_cell(analysis, position, row, column, view, memo);
                if (!issues.empty()) {
                    first_issues.insert_or_assign(result_key, std::move(issues.front()));
                    failed.insert(key);
                }
            }
            if (places_cells(view))
                anchors.push_back(key);
            const std::size_t pending = adoption.sheet_at(position, sheet.id);
            std::uint32_t id = detail::SheetResultKeys::none;
            if (pending != detail::SheetAdoption::none) {
                detail::SheetAdoption::Sheet& held = adoption.sheet(pending);
                id = results.cell_results.append_key(result_key);
                if (id != detail::SheetResultKeys::none) {
                    ++held.met;
                    held.whole = held.whole && !places_cells(view) && adoption.in_place(held, id, key);
                } else {
                    held.whole = false;
                }
            }
            bool from_value = false;
            std::optional<CellCalculationResult> settled
                = choose_settled_result(analysis, key, result_key, first_issues, &from_value);
            const bool waits = !settled;
            if (waits) {
                waiting.push_back(
                    Waiting{key, result_key, id == detail::SheetResultKeys::none ? detail::SheetAdoption::none : pending});
                settled = plain_issue(CalculationIssueKind::UnsupportedExpression);
            }
            any_issue = any_issue || std::holds_alternative<CalculationIssue>(*settled);
            if (id == detail::SheetResultKeys::none) {
                results.cell_results.insert_or_assign(result_key, std::move(*settled));
                return;
            }
            detail::SheetAdoption::Sheet& held = adoption.sheet(pending);
            const bool kept = held.whole && from_value
                && analysis.formula_values().has_id(detail::SheetAdoption::pass_id(held, id));
            // A waiting cell's result is chosen after the walk.
            if (!kept && !waits)
                held.chosen.emplace_back(result_key, std::move(*settled));
        });
    if (!chosen)
        return std::nullopt;
    for (const Waiting& cell : waiting) {
        if (token.is_cancelled())
            return std::nullopt;
        if (cell.adopted != detail::SheetAdoption::none)
            adoption.sheet(cell.adopted).chosen.emplace_back(cell.result_key, unsettled_issue(analysis, cell.key, failed));
        else
            results.cell_results.insert_or_assign(cell.result_key, unsettled_issue(analysis, cell.key, failed));
    }
    // The pass's values stand for the results of an adopted sheet's other
    // cells; what an issue cell's readers read of it is kept before the
    // slabs are taken over. A sheet not taken over is written cell by cell.
    std::map<ResultKey, RuntimeValue> adopted_reads;
    // Not polled: a run polls as many times whichever sheets are taken over.
    for (detail::SheetAdoption::Sheet& held : adoption.sheets()) {
        if (detail::SheetAdoption::adoptable(held)) {
            for (const auto& [key, result] : held.chosen)
                if (const auto* issue = std::get_if<CalculationIssue>(&result))
                    if (auto read = issue_read_of(analysis, FormulaKey{held.position, key.row, key.column}, *issue))
                        adopted_reads.emplace(key, std::move(*read));
            results.cell_results.adopt_slabs(
                held.id, detail::adopted_result_slabs(dropping->formula_values().take_slabs(*held.run)));
            adoption.note_adopted(held.id);
        } else {
            write_from_values(analysis, held, results.cell_results);
        }
        for (const auto& [key, result] : held.chosen)
            results.cell_results.insert_or_assign(key, result);
        held.chosen = {};
    }
    results.cell_results.shrink_to_fit();
    results.calculated_decimals.adopt_ids(results.cell_results);
    for (const detail::SheetAdoption::Sheet& held : adoption.sheets())
        if (adoption.adopted(held.id))
            results.calculated_decimals.adopt_slabs(held.id, dropping->formula_decimals().take_slabs(*held.run));
    auto calculated = place_array_cells(snapshot, analysis, results.cell_results, anchors, token);
    if (!calculated)
        return std::nullopt;
    results.calculated_cells = std::move(*calculated);
    // What an issue cell hands its readers, and every number's decimal, in
    // one walk of the cells; when the values are dropped, the issue reads
    // first (only issue cells have one, each polled above) and the decimals
    // after, so the values do not stand beside the decimals kept.
    const auto& decimals = analysis.formula_decimals();
    SheetPositionLookup positions(snapshot);
    const bool reads_apart = dropping != nullptr;
    auto keep_issue_read = [&](const ResultKey& key, FormulaKey formula, const CalculationIssue& issue) {
        if (auto read = issue_read_of(analysis, formula, issue))
            results.issue_reads.emplace_hint(results.issue_reads.end(), key, std::move(*read));
    };
    if (reads_apart && any_issue) {
        for (CalculatedCellCursor cursor(results.cell_results, results.calculated_cells); !cursor.at_end();
             cursor.advance()) {
            if (!cursor.holds_issue())
                continue;
            const CalculatedCellView cell = cursor.cell();
            const auto* issue = std::get_if<CalculationIssue>(&cell.result);
            const ResultKey& key = cursor.key();
            if (adoption.adopted(key.sheet_id)) {
                if (auto read = adopted_reads.find(key); read != adopted_reads.end())
                    results.issue_reads.emplace_hint(results.issue_reads.end(), key, std::move(read->second));
            } else if (const std::optional<std::size_t> position = positions.find(key.sheet_id)) {
                keep_issue_read(key, FormulaKey{*position, key.row, key.column}, *issue);
            }
        }
    }
    if (reads_apart)
        dropping->formula_values() = {};
    for (CalculatedCellCursor cursor(results.cell_results, results.calculated_cells); !cursor.at_end();
         cursor.advance()) {
        if (token.is_cancelled())
            return std::nullopt;
        const std::optional<CalculatedCellView> cell = reads_apart ? std::nullopt : std::optional(cursor.cell());
        const auto* issue = cell ? std::get_if<CalculationIssue>(&cell->result) : nullptr;
        if (issue == nullptr && decimals.empty())
            continue;
        const ResultKey& key = cursor.key();
        const std::optional<std::size_t> position = positions.find(key.sheet_id);
        if (!position)
            continue;
        const FormulaKey formula{*position, key.row, key.column};
        if (issue != nullptr)
            keep_issue_read(key, formula, *issue);
        if (!decimals.empty())
            if (auto found = decimals.lookup(formula))
                results.calculated_decimals.append(key, *found);
    }
    if (reads_apart)
        dropping->formula_decimals() = {};
    return results;
}

} // namespace

template <CancellationToken Token>
std::optional<RunnerResults> collect_runner_results(const WorkbookSnapshot& snapshot, const FormulaAnalysis& analysis,
    const Token& token)
{
    return collect_results_of(snapshot, analysis, nullptr, token);
}

template <CancellationToken Token>
std::optional<RunnerResults> collect_runner_results_dropping_values(const WorkbookSnapshot& snapshot,
    FormulaAnalysis& analysis, const Token& token)
{
    return collect_results_of(snapshot, analysis, &analysis, token);
}

namespace {

/// Screens a formula cell into the failed set and the first issues; gives
/// its cell, or none for a key that holds no formula cell.
std::optional<ResultKey> screen_chosen(const WorkbookSnapshot& snapshot, const FormulaAnalysis& analysis,
    const FormulaKey& key, ScreeningMemo& memo, std::map<ResultKey, CalculationIssue>& first_issues,
    std::set<FormulaKey>& failed)
{
    if (key.sheet >= snapshot.sheets.size())
        return std::nullopt;
    const workbook::Sheet& sheet = snapshot.sheets[static_cast<std::size_t>(key.sheet)];
    auto view = sheet.cells.find(key.row, key.column);
    if (!view || !view->is_formula())
        return std::nullopt;
    const ResultKey result_key{sheet.id, key.row, key.column};
    std::vector<CalculationIssue> issues = screen_formula_cell(analysis, key.sheet, key.row, key.column, *view, memo);
    if (!issues.empty()) {
        first_issues.insert_or_assign(result_key, std::move(issues.front()));
        failed.insert(key);
    }
    return result_key;
}

} // namespace

template <CancellationToken Token>
bool collect_chosen_results(const WorkbookSnapshot& snapshot, const FormulaAnalysis& analysis,
    const FormulaKeySet& chosen, const ChosenResultSink& take, const Token& token)
{
    // A settled choice reads the formula's own screening alone; the
    // precedents' screening tells only whether a formula that came out
    // unsupported (no clock explaining it) is blocked behind one that failed.
    // So the chosen ones are screened and chosen for in one walk, and only
    // when such a formula waits are the formulas they read screened too: a
    // run costs what it evaluated rather than everything those formulas read.
    std::map<ResultKey, CalculationIssue> first_issues;
    std::set<FormulaKey> failed;
    ScreeningMemo memo(analysis);
    std::vector<std::pair<FormulaKey, ResultKey>> waiting;
    for (const FormulaKey& key : chosen) {
        if (token.is_cancelled())
            return false;
        const std::optional<ResultKey> result_key = screen_chosen(snapshot, analysis, key, memo, first_issues, failed);
        if (!result_key)
            continue;
        std::optional<CellCalculationResult> settled = choose_settled_result(analysis, key, *result_key, first_issues);
        if (!settled) {
            waiting.emplace_back(key, *result_key);
            continue;
        }
        take(key, *result_key, std::move(*settled));
    }
    if (waiting.empty())
        return true;
    const std::optional<FormulaKeySet> widened = with_listed_precedents(chosen, analysis, token);
    if (!widened)
        return false;
    for (const FormulaKey& key : *widened) {
        if (token.is_cancelled())
            return false;
        if (!chosen.contains(key))
            (void)screen_chosen(snapshot, analysis, key, memo, first_issues, failed);
    }
    for (const auto& [key, result_key] : waiting) {
        if (token.is_cancelled())
            return false;
        take(key, result_key, unsettled_issue(analysis, key, failed));
    }
    return true;
}

#define BX_RUNNER_INSTANCES(Token)                                                                                     \
    template std::optional<CalculatedCells> resolve_calculated_cells(const WorkbookSnapshot&, const FormulaAnalysis&,  \
        const CellResults&, const Token&);                                                                             \
    template std::optional<RunnerResults> collect_runner_results(const WorkbookSnapshot&, const FormulaAnalysis&,      \
        const Token&);                                                                                                 \
    template std::optional<RunnerResults> collect_runner_results_dropping_values(const WorkbookSnapshot&,              \
        FormulaAnalysis&, const Token&);                                                                               \
    template bool collect_chosen_results(const WorkbookSnapshot&, const FormulaAnalysis&, const FormulaKeySet&,       \
        const ChosenResultSink&, const Token&);
BX_FOR_EACH_PASS_TOKEN(BX_RUNNER_INSTANCES)
#undef BX_RUNNER_INSTANCES

} // namespace brindlex::calculation
