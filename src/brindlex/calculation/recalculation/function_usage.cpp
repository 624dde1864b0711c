// The walk that counts each function's calls: LET and LAMBDA names shadow the
// defined names and the catalog, and a defined name is parsed once and its
// counts kept for later references unless its walk met a cycle.
#include "brindlex/calculation/recalculation/function_usage.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/eval/let_walk.h"
#include "brindlex/calculation/formula/parser.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>

namespace brindlex::calculation {

namespace {

/// The names one walk records, with how often each was recorded.
using NameCounts = std::map<std::string, std::uint64_t, std::less<>>;

/// Whether a walk stopped at a defined name already on its path (a cycle).
enum class CycleCut : bool { No = false, Yes = true };

CycleCut operator|(CycleCut left, CycleCut right)
{
    return static_cast<CycleCut>(static_cast<bool>(left) || static_cast<bool>(right));
}

void add_counts(NameCounts& into, const NameCounts& from)
{
    for (const auto& [name, count] : from)
        into[name] += count;
}

/// Names followed when a name's callable shape is looked for; the defined
/// names' own chain limit.
constexpr std::size_t max_shape_chain = 256;

/// A LET name bound to its value expression, or a LAMBDA parameter (no value).
struct BindingFrame {
    std::string key;
    const Expression* value = nullptr;
};

const BindingFrame* find_frame(const std::vector<BindingFrame>& bindings, std::string_view name)
{
    std::string key = normalize_binding_name(name);
    for (auto frame = bindings.rbegin(); frame != bindings.rend(); ++frame) {
        if (frame->key == key)
            return &*frame;
    }
    return nullptr;
}

/// Walks every formula of one workbook; each defined name is parsed at most
/// once, and what a name records is kept for its later references.
class UsageWalker : public SyntaxWalker<UsageWalker, CycleCut> {
public:
    UsageWalker(const workbook::WorkbookModel& workbook, const CalculationLimits& limits)
        : m_workbook(workbook)
        , m_limits(limits)
        , m_name_parses(workbook.defined_names.size())
        , m_name_counts(workbook.defined_names.size())
    {
    }

    void walk_formula(const Expression& expression, workbook::SheetId sheet_id, NameCounts& counts)
    {
        std::vector<BindingFrame> bindings;
        (void)walk(expression, sheet_id, bindings, counts);
    }

private:
    /// The parsed formula of the name at that position, or null when it does not parse.
    const ParsedFormula* name_formula(std::size_t position)
    {
        auto& slot = m_name_parses[position];
        if (!slot) {
            auto parsed = parse_formula(m_workbook.defined_names[position].formula.view(), m_limits);
            slot.emplace(parsed ? std::optional<ParsedFormula>(std::move(*parsed)) : std::nullopt);
        }
        return *slot ? &**slot : nullptr;
    }

    /// The scope's sheet first (when it is a sheet), then the workbook; a name
    /// whose formula does not parse counts as not found.
    std::optional<std::size_t> resolve_name(std::string_view name, workbook::DefinedNameScope scope)
    {
        std::optional<std::size_t> position;
        if (scope != workbook::workbook_scope) {
            if (auto found = workbook::find_defined_name(m_workbook, scope, name))
                position = found->first;
        }
        if (!position) {
            if (auto found = workbook::find_defined_name(m_workbook, workbook::workbook_scope, name))
                position = found->first;
        }
        if (!position || !name_formula(*position))
            return std::nullopt;
        return position;
    }

    /// Whether a callable given by the expression takes `count` arguments
    /// (null: a LAMBDA parameter, whose shape is not recorded).
    bool expression_fits(const Expression* value, std::uint64_t count, workbook::DefinedNameScope scope)
    {
        if (!value)
            return true;
        const Expression& node = strip_parentheses(*value);
        if (const auto* function = node.get_if<Expression::FunctionReference>())
            return arity_accepts(function->name, count);
        if (const auto* call = node.get_if<Expression::FunctionCall>()) {
            const FunctionDescriptor* descriptor = lookup_function(call->name);
            if (descriptor && descriptor->is_lambda()) {
                auto signature = lambda_signature(call->arguments);
                return signature && signature->parameters.size() == count;
            }
            return true; // a call whose result may be callable
        }
        if (const auto* name = node.get_if<Expression::Name>()) {
            auto position = resolve_name(name->name, scope);
            if (!position)
                return arity_accepts(name->name, count);
            // Names that name each other in a ring have no shape to find.
            if (m_shape_depth >= max_shape_chain)
                return true;
            ++m_shape_depth;
            bool fits = expression_fits(&name_formula(*position)->expression(), count, scope);
            --m_shape_depth;
            return fits;
        }
        return false;
    }

    /// The arity rule for a named callee: the local bindings, then the defined
    /// names, then the catalog.
    bool named_callee_fits(std::string_view name, std::uint64_t count, workbook::DefinedNameScope scope,
                           const std::vector<BindingFrame>& bindings)
    {
        if (const BindingFrame* frame = find_frame(bindings, name))
            return expression_fits(frame->value, count, scope);
        if (auto position = resolve_name(name, scope))
            return expression_fits(&name_formula(*position)->expression(), count, scope);
        return arity_accepts(name, count);
    }

    /// Walks the name's formula, or reuses what an earlier walk of it
    /// recorded. Yes when the walk met a name already on its path.
    CycleCut walk_name(std::size_t position, NameCounts& out)
    {
        if (const auto& known = m_name_counts[position]) {
            add_counts(out, *known);
            return CycleCut::No;
        }
        const workbook::DefinedName& name = m_workbook.defined_names[position];
        if (std::find(m_path.begin(), m_path.end(), &name.key) != m_path.end())
            return CycleCut::Yes;
        m_path.push_back(&name.key);
        NameCounts counts;
        std::vector<BindingFrame> bindings;
        CycleCut cut = walk(name_formula(position)->expression(), name.scope, bindings, counts);
        m_path.pop_back();
        add_counts(out, counts);
        // A walk that met no cycle reaches no name on any path that leads to
        // this one, so it records the same whatever path reaches the name.
        if (cut == CycleCut::No)
            m_name_counts[position] = std::move(counts);
        return cut;
    }

    CycleCut walk_call(const Expression::FunctionCall& call, workbook::DefinedNameScope scope,
                          std::vector<BindingFrame>& bindings, NameCounts& out)
    {
        std::span<const Expression> arguments(call.arguments);
        const std::uint64_t count = arguments.size();
        if (const BindingFrame* frame = find_frame(bindings, call.name)) {
            if (!expression_fits(frame->value, count, scope))
                return CycleCut::No;
            return walk_each(arguments, scope, bindings, out);
        }
        if (auto position = resolve_name(call.name, scope)) {
            CycleCut cut = walk_name(*position, out);
            if (!expression_fits(&name_formula(*position)->expression(), count, scope))
                return cut;
            return cut | walk_each(arguments, scope, bindings, out);
        }
        const FunctionDescriptor* descriptor = call.function;
        out[canonical_function_name(call.name)] += 1;
        if (!descriptor)
            return walk_each(arguments, scope, bindings, out);
        if (!validate_call_shape(*descriptor, arguments, m_limits.max_let_bindings))
            return CycleCut::No;
        if (descriptor->is_let())
            return walk_let_scope(arguments, scope, bindings, out);
        if (descriptor->is_lambda()) {
            auto signature = lambda_signature(arguments);
            if (!signature)
                return CycleCut::No;
            return walk_lambda_scope(signature->parameters, *signature->body, scope, bindings, out);
        }
        return walk_each(arguments, scope, bindings, out);
    }

    friend class SyntaxWalker<UsageWalker, CycleCut>;

    CycleCut on_name(const Expression& expression, workbook::DefinedNameScope scope,
                     std::vector<BindingFrame>& bindings, NameCounts& out)
    {
        const std::string& name = expression.get_if<Expression::Name>()->name;
        if (find_frame(bindings, name))
            return CycleCut::No;
        if (auto position = resolve_name(name, scope))
            return walk_name(*position, out);
        return CycleCut::No;
    }

    CycleCut on_function_reference(const Expression& expression, workbook::DefinedNameScope scope,
                                   std::vector<BindingFrame>& bindings, NameCounts& out)
    {
        std::string_view name = expression.get_if<Expression::FunctionReference>()->name;
        if (find_frame(bindings, name))
            return CycleCut::No;
        if (auto position = resolve_name(name, scope))
            return walk_name(*position, out);
        out[std::string(name)] += 1;
        return CycleCut::No;
    }

    CycleCut on_call(const Expression& expression, workbook::DefinedNameScope scope,
                     std::vector<BindingFrame>& bindings, NameCounts& out)
    {
        return walk_call(*expression.get_if<Expression::FunctionCall>(), scope, bindings, out);
    }

    CycleCut on_apply(const Expression& expression, workbook::DefinedNameScope scope,
                      std::vector<BindingFrame>& bindings, NameCounts& out)
    {
        const auto& node = *expression.get_if<Expression::Apply>();
        std::optional<std::string_view> callee_name =
            name_of_parenthesized(*node.callee, ParenthesizedName::NameOrFunctionReference);
        CycleCut cut = CycleCut::No;
        if (!callee_name || !find_frame(bindings, *callee_name))
            cut = walk(*node.callee, scope, bindings, out);
        const std::uint64_t count = node.arguments.size();
        bool fits = callee_name ? named_callee_fits(*callee_name, count, scope, bindings) : true;
        if (!fits)
            return cut;
        return cut | walk_each(node.arguments, scope, bindings, out);
    }

    std::size_t scope_mark(workbook::DefinedNameScope, std::vector<BindingFrame>& bindings, NameCounts&) const
    {
        return bindings.size();
    }
    void scope_restore(std::size_t mark, workbook::DefinedNameScope, std::vector<BindingFrame>& bindings,
                       NameCounts&) const
    {
        bindings.resize(mark);
    }
    void on_let_binding(std::string_view name, const Expression& value, workbook::DefinedNameScope,
                        std::vector<BindingFrame>& bindings, NameCounts&) const
    {
        bindings.push_back({normalize_binding_name(name), &value});
    }
    void on_lambda_parameter(const std::string& parameter, workbook::DefinedNameScope,
                             std::vector<BindingFrame>& bindings, NameCounts&) const
    {
        bindings.push_back({parameter, nullptr});
    }

    const workbook::WorkbookModel& m_workbook;
    const CalculationLimits& m_limits;
    std::vector<std::optional<std::optional<ParsedFormula>>> m_name_parses;
    std::vector<std::optional<NameCounts>> m_name_counts;
    std::vector<const workbook::NameKey*> m_path;
    std::size_t m_shape_depth = 0; // the defined names being walked, outermost first
};

} // namespace

WorkbookFormulaAnalysis analyze_workbook_formulas(const workbook::WorkbookModel& workbook,
                                                  const CalculationLimits& limits)
{
    WorkbookFormulaAnalysis analysis;
    std::map<std::string, FunctionUsageRecord, std::less<>> table;
    UsageWalker walker(workbook, limits);
    NameCounts counts;
    std::string written;
    for (const workbook::Sheet& sheet : workbook.sheets) {
        sheet.cells.for_each([&](const workbook::CellView& cell) {
            if (!cell.is_formula())
                return;
            ++analysis.formula_count;
            auto text = cell.formula_text(written);
            if (!text)
                return;
            auto parsed = parse_formula(*text, limits);
            if (!parsed)
                return;
            counts.clear();
            walker.walk_formula(parsed->expression(), sheet.id, counts);
            for (const auto& [name, count] : counts) {
                auto found = table.find(name);
                if (found == table.end()) {
                    found = table.emplace(name, FunctionUsageRecord{}).first;
                    found->second.name = name;
                    found->second.unsupported = lookup_function(name) == nullptr;
                }
                FunctionUsageRecord& record = found->second;
                record.call_count += count;
                record.formula_count += 1;
                if (record.sample_cells.size() < max_usage_sample_cells)
                    record.sample_cells.push_back({sheet.id, cell.row(), cell.column()});
            }
            ++analysis.parsed_formula_count;
        });
    }
    analysis.entries.reserve(table.size());
    for (auto& [name, record] : table)
        analysis.entries.push_back(std::move(record));
    return analysis;
}

WorkbookFormulaAnalysis default_analysis_limits(const workbook::WorkbookModel& workbook)
{
    return analyze_workbook_formulas(workbook, CalculationLimits{});
}

} // namespace brindlex::calculation
