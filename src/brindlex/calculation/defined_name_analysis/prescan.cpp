// The pre-scan: walks every node of a definition and of every definition it
// names, and reports the first unparsable, circular or unresolved definition,
// missing sheet, unresolvable reference or written #REF!.
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/defined_name_analysis/analyzer_state.h"
#include "brindlex/calculation/defined_name_analysis/scope.h"
#include "brindlex/calculation/formula/call_shape.h"
#include "brindlex/calculation/reference_resolution/reference_area.h"
#include "brindlex/calculation/reference_resolution/structured_resolution.h"
#include "brindlex/calculation/syntax/node_access.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/common/common.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

// A definition named as a value and one called with arguments are followed
// by different rules, so each has its own pair of tasks.
struct EnterValueDefinition : EnterDefinition {};
// The value and callable variants add no members. Being distinct types is what lets the variant
// hold them apart and std::visit choose the matching step() overload.
struct LeaveValueDefinition : LeaveDefinition {};
struct EnterCallableDefinition : EnterDefinition {};
struct LeaveCallableDefinition : LeaveDefinition {};
using PrescanTask =
    std::variant<ScanNode, EnterValueDefinition, LeaveValueDefinition, EnterCallableDefinition, LeaveCallableDefinition>;

using Invalid = Classification::Invalid;
/// Going on (none), or stopping with the first problem found.
using prescan_step = std::expected<std::optional<Invalid>, DefinedNameAnalysisError>;

// The detail carries the name, sheet or error text at fault. It stays empty where no text applies,
// as with a structured reference in a workbook without sheets.
Invalid prescan_invalid(InvalidReason reason, std::optional<std::string> detail = std::nullopt)
{
    return Invalid{reason, std::move(detail)};
}

// All three tests are needed: a call node, the built-in LAMBDA as its function, and arguments that
// form a signature. A LAMBDA whose arguments form none counts as an ordinary value here.
bool is_lambda_call(const Expression& node)
{
    const auto* call = node.get_if<Expression::FunctionCall>();
    if (call == nullptr)
        return false;
    return call->function != nullptr && call->function->is_lambda() && lambda_signature(call->arguments);
}

// Whether a call with `count` arguments of something of this shape is looked into.
bool shape_accepts(const CallableShape& shape, std::uint64_t count)
{
    // A shape that is not known to be callable gives no argument count to compare with, so its
    // arguments are looked into.
    if (shape.kind != CallableShapeKind::Callable)
        return true;
    if (shape.function)
        return arity_accepts(*shape.function, count);
    // Without a catalog function the count must match exactly: a shape with two parameters accepts
    // two arguments and refuses one or three.
    return shape.parameter_count == count;
}

// Takes the bindings by value, so the caller's list stays as it was and the parameters are visible
// in the LAMBDA body alone.
ShapeBindings with_parameters(ShapeBindings bindings, const LambdaSignature& signature)
{
    // What a parameter will hold is unknown before a call, hence Indeterminate. shape_accepts then
    // lets a call through such a parameter pass with any argument count.
    for (const std::string& parameter : signature.parameters)
        bindings.push_back(ShapeBinding{parameter, CallableShape::of(CallableShapeKind::Indeterminate)});
    return bindings;
}

// The walk keeps its pending work in m_tasks, a last-in first-out stack, instead of recursing per
// node. A step handles one task and pushes what follows from it, so whatever is pushed last is
// handled first. What is done or still open is recorded in the analyzer and outlasts this object.
class Prescan : public SyntaxWalker<Prescan, prescan_step> {
public:
    explicit Prescan(DefinedNameAnalyzer& analyzer)
        : m_analyzer(analyzer)
        , m_workbook(*analyzer.workbook)
    {
    }

    prescan_step run(std::optional<std::uint64_t> current_sheet, std::size_t definition, std::uint64_t level)
    {
        // The starting definition is entered as a value even when it is a LAMBDA; its body is then
        // reached through the LAMBDA branch of check_call.
        m_tasks.push_back(EnterValueDefinition{{current_sheet, definition, level}});
        while (!m_tasks.empty()) {
            // The task is moved out before the pop because its step pushes onto the same vector,
            // which may reallocate. A reference into the vector would dangle.
            PrescanTask task = std::move(m_tasks.back());
            m_tasks.pop_back();
            if (m_analyzer.cancellation.is_cancelled())
                return std::unexpected(analysis_cancelled());
            // BX_TRY passes on analysis errors such as an exceeded limit, while a problem found in
            // the workbook comes back as an ordinary value and ends the walk with the remaining
            // tasks undone.
            auto problem = BX_TRY(std::visit([this](auto& value) { return step(value); }, task));
            if (problem)
                return problem;
        }
        return std::nullopt;
    }

private:
    // Whether the definition is a LAMBDA value; a parse failure or Invalid passes on.
    std::expected<std::variant<bool, Invalid>, DefinedNameAnalysisError> definition_shape(std::size_t definition)
    {
        if (m_analyzer.cancellation.is_cancelled())
            return std::unexpected(analysis_cancelled());
        // The cache is keyed by definition alone, without a sheet, since the answer depends on
        // nothing but how the root of the formula is written.
        if (auto cached = m_analyzer.shape_cache.find(definition); cached != m_analyzer.shape_cache.end())
            return cached->second;
        auto parsed = BX_TRY(parse_definition(m_analyzer, definition));
        // A problem is returned before the cache is written, so the cache holds just the true or
        // false answers.
        if (auto* problem = std::get_if<Invalid>(&parsed))
            return std::move(*problem);
        const bool callable = is_lambda_call(std::get<ParsedFormula>(parsed).expression());
        m_analyzer.shape_cache.emplace(definition, callable);
        return callable;
    }

    // Queues the definition instead of walking it at once. The level grows by one per name
    // followed, so a name used in a definition at level 3 is entered at level 4, where the chain
    // depth limit is checked.
    prescan_step visit_named_definition(std::size_t definition, std::optional<std::uint64_t> current_sheet,
                                        std::uint64_t level)
    {
        auto shape = BX_TRY(definition_shape(definition));
        if (auto* problem = std::get_if<Invalid>(&shape))
            return std::move(*problem);
        if (std::get<bool>(shape))
            m_tasks.push_back(EnterCallableDefinition{{current_sheet, definition, level + 1}});
        else
            m_tasks.push_back(EnterValueDefinition{{current_sheet, definition, level + 1}});
        return std::nullopt;
    }

    prescan_step step(EnterValueDefinition& task)
    {
        // The sheet is part of the key because an unqualified reference resolves against the
        // current sheet: a definition that passed on one sheet may fail on another.
        const DefinitionKey key{task.definition, task.current_sheet};
        if (m_analyzer.values_done.contains(key))
            return std::nullopt;
        BX_TRY(check_analysis_limit(m_analyzer, AnalysisLimit::max_name_chain_depth, task.level));
        // A definition in values_following has been entered but not yet left. Meeting it again as
        // a value, on whatever sheet, means that it depends on itself: with A = B + 1 and B = A,
        // entering A the second time is reported with A as the detail.
        if (!m_analyzer.values_following.insert(task.definition).second)
            return prescan_invalid(InvalidReason::CircularReference, m_workbook.defined_names[task.definition].name);
        auto parsed = BX_TRY(parse_definition(m_analyzer, task.definition));
        if (auto* problem = std::get_if<Invalid>(&parsed))
            return std::move(*problem);
        // The leave task goes below the scan of the body, so it is handled once the body and
        // everything pushed on its behalf are finished. Swapping the two pushes would close the
        // definition before its names were followed, and cycles would be missed.
        m_tasks.push_back(LeaveValueDefinition{{key}});
        // Names in the body are looked up in the definition's own scope, not that of the formula
        // naming it, and no bindings of the user carry over. The task stores a plain pointer that
        // is read after this function has returned, so the tree must outlive `parsed`.
        m_tasks.push_back(ScanNode{task.current_sheet, &std::get<ParsedFormula>(parsed).expression(),
                                   m_workbook.defined_names[task.definition].scope, task.level, {}});
        return std::nullopt;
    }

    prescan_step step(LeaveValueDefinition& task)
    {
        // Leaving ends the span in which a second entry counts as circular. From here on the same
        // definition and sheet are skipped through values_done.
        m_analyzer.values_following.erase(task.key.first);
        m_analyzer.values_done.insert(task.key);
        return std::nullopt;
    }

    // Unlike a value, a callable that is met again while still open ends that branch without a
    // problem. This also makes the walk of a recursive LAMBDA finish, since its body is scanned
    // once per sheet.
    prescan_step step(EnterCallableDefinition& task)
    {
        const DefinitionKey key{task.definition, task.current_sheet};
        if (m_analyzer.callables_done.contains(key) || m_analyzer.callables_following.contains(key))
            return std::nullopt; // recursion through LAMBDA values is allowed
        m_analyzer.callables_following.insert(key);
        BX_TRY(check_analysis_limit(m_analyzer, AnalysisLimit::max_name_chain_depth, task.level));
        auto parsed = BX_TRY(parse_definition(m_analyzer, task.definition));
        if (auto* problem = std::get_if<Invalid>(&parsed))
            return std::move(*problem);
        const Expression& root = std::get<ParsedFormula>(parsed).expression();
        if (!is_lambda_call(root)) {
            // No leave task has been pushed yet on this path, so the key is removed by hand.
            m_analyzer.callables_following.erase(key);
            return std::nullopt;
        }
        auto signature = lambda_signature(root.get_if<Expression::FunctionCall>()->arguments);
        // The LAMBDA node and its parameters get no scan task of their own, so they are charged
        // here: two parameters cost 3. The body is charged when its own task is handled.
        BX_TRY(charge_scan_nodes(m_analyzer, signature->parameters.size() + 1));
        m_tasks.push_back(LeaveCallableDefinition{{key}});
        m_tasks.push_back(ScanNode{task.current_sheet, signature->body,
                                   m_workbook.defined_names[task.definition].scope, task.level,
                                   with_parameters({}, *signature)});
        return std::nullopt;
    }

    prescan_step step(LeaveCallableDefinition& task)
    {
        m_analyzer.callables_following.erase(task.key);
        m_analyzer.callables_done.insert(task.key);
        return std::nullopt;
    }

    void scan(const ScanNode& task, const Expression& node)
    {
        m_tasks.push_back(ScanNode{task.current_sheet, &node, task.scope, task.level, task.bindings});
    }

    // Pushes from the last node to the first, so that A, B, C go on the stack as C, B, A and are
    // handled as A, B, C.
    void scan_all(const ScanNode& task, std::span<const Expression> nodes)
    {
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            scan(task, *it);
    }

    prescan_step step(ScanNode& task)
    {
        if (m_analyzer.cancellation.is_cancelled())
            return std::unexpected(analysis_cancelled());
        // Each node handled costs one unit of the scan budget, taken before the node is looked at,
        // which bounds the total work as well as the depth.
        BX_TRY(charge_scan_nodes(m_analyzer, 1));
        return dispatch(*task.node, task);
    }

    friend class SyntaxWalker<Prescan, prescan_step>;

    // The children are pushed last first, so they are scanned in walk order.
    prescan_step on_composite(const Expression& node, ScanNode& task)
    {
        // Remembers where this node's children begin, so that the reversal leaves the older tasks
        // alone. With 4 tasks waiting, children a, b, c land at 4 to 6 and are turned into c, b,
        // a, putting a on top.
        const std::size_t first = m_tasks.size();
        for_each_child(node, [&](const Expression& child) {
            scan(task, child);
            return false;
        });
        std::reverse(m_tasks.begin() + static_cast<std::ptrdiff_t>(first), m_tasks.end());
        return std::nullopt;
    }
    prescan_step on_error(const Expression& node, ScanNode&)
    {
        // Other written error values, such as #N/A, are legitimate constants and let the scan go
        // on.
        if (node.get_if<Expression::Error>()->error == FormulaError::Ref)
            return prescan_invalid(InvalidReason::InvalidReference, "#REF!");
        return std::nullopt;
    }
    prescan_step on_reference(const Expression& node, ScanNode& task) { return check_reference(task, node); }
    prescan_step on_structured_reference(const Expression& node, ScanNode& task)
    {
        return check_structured_reference(task, node);
    }
    prescan_step on_qualified_name(const Expression& node, ScanNode& task)
    {
        return check_qualified_name(node, task.level);
    }
    prescan_step on_name(const Expression& node, ScanNode& task)
    {
        const std::string& name = node.get_if<Expression::Name>()->name;
        // A LET name or LAMBDA parameter hides a defined name of the same spelling, so the
        // bindings are asked first and nothing is followed for them.
        if (find_shape_binding(task.bindings, name) != nullptr)
            return std::nullopt;
        if (auto definition = find_name_in_sheet_scope(m_workbook, task.scope, name))
            return visit_named_definition(*definition, task.current_sheet, task.level);
        return prescan_invalid(InvalidReason::UnresolvedName, name);
    }
    prescan_step on_function_reference(const Expression& node, ScanNode& task)
    {
        const std::string_view name = node.get_if<Expression::FunctionReference>()->name;
        if (find_shape_binding(task.bindings, name) != nullptr)
            return std::nullopt;
        if (auto definition = find_name_in_sheet_scope(m_workbook, task.scope, name))
            return visit_named_definition(*definition, task.current_sheet, task.level);
        // Unlike a plain name, a function reference that matches neither a binding nor a
        // definition is not reported.
        return std::nullopt;
    }
    prescan_step on_call(const Expression& node, ScanNode& task)
    {
        return check_call(task, *node.get_if<Expression::FunctionCall>());
    }
    prescan_step on_apply(const Expression& node, ScanNode& task)
    {
        const auto& apply = *node.get_if<Expression::Apply>();
        // Parentheses are stripped for the shape test alone, so (f)(1) is judged like a call of f.
        // The callee pushed below keeps them.
        const Expression* callee = &strip_parentheses(*apply.callee);
        bool look_into_arguments = true;
        // A bound callee whose shape refuses the argument count keeps the arguments from being
        // scanned. If f takes two parameters, applying it to three arguments leaves all three
        // unread, and a #REF! among them is not reported.
        if (const auto* name = callee->get_if<Expression::Name>())
            if (const ShapeBinding* bound = find_shape_binding(task.bindings, name->name))
                look_into_arguments = shape_accepts(bound->shape, apply.arguments.size());
        if (look_into_arguments)
            scan_all(task, apply.arguments);
        // Pushed after the arguments, so the callee is scanned before them and its problem is the
        // one reported when both have one.
        scan(task, *apply.callee);
        return std::nullopt;
    }

    prescan_step check_reference(const ScanNode& task, const Expression& node)
    {
        const ReferenceSyntax reference = reference_of(node);
        auto sheet = reference_sheet(m_workbook, reference, task.current_sheet);
        if (!sheet && sheet.error() == ReferenceSheetMiss::NoCurrentSheet)
            return std::nullopt; // the classification reports it
        // Reading first_sheet here relies on every miss other than NoCurrentSheet coming from a
        // sheet that the reference names.
        if (!sheet)
            return prescan_invalid(InvalidReason::InvalidReference, *reference.first_sheet);
        if (!resolve_reference_area(m_analyzer.workbook, *sheet, reference))
            return prescan_invalid(InvalidReason::InvalidReference, reference.first_sheet);
        return std::nullopt;
    }

    prescan_step check_structured_reference(const ScanNode& task, const Expression& node)
    {
        const StructuredReference& reference = *node.get_if<Expression::StructuredReference>()->reference;
        if (!reference.table_name)
            return std::nullopt;
        // This check comes before the ThisRow exit below, so an error it finds is reported for
        // row-relative references too.
        if (auto error = structured_reference_error(m_workbook, reference))
            return prescan_invalid(InvalidReason::InvalidReference, std::string(formula_error_text(*error)));
        // A ThisRow item depends on the row of the formula using the name, which is not known
        // here, so the reference is not resolved.
        for (StructuredItem item : reference.items)
            if (item == StructuredItem::ThisRow)
                return std::nullopt;
        if (!task.current_sheet && m_workbook.sheets.empty())
            return prescan_invalid(InvalidReason::InvalidReference);
        // With no current sheet the first sheet, index 0, stands in, at row 1 and column 1. The
        // test above has ruled out a workbook in which index 0 would not exist.
        auto resolved = resolve_structured_reference(m_workbook, FormulaPosition{task.current_sheet.value_or(0), 1, 1},
                                                     reference);
        if (!resolved)
            return prescan_invalid(InvalidReason::InvalidReference, std::string(formula_error_text(resolved.error())));
        return std::nullopt;
    }

    prescan_step check_qualified_name(const Expression& node, std::uint64_t level)
    {
        const auto& qualified = *node.get_if<Expression::QualifiedName>();
        if (qualified.prefix->last_sheet)
            return std::nullopt; // the classification reports it
        auto sheet = workbook::sheet_index_by_name(m_workbook, qualified.prefix->sheet);
        if (!sheet)
            return prescan_invalid(InvalidReason::InvalidReference, qualified.prefix->sheet);
        auto definition = find_name_in_sheet_scope(m_workbook, scope_of_sheet(m_workbook, *sheet), qualified.name);
        if (!definition)
            return prescan_invalid(InvalidReason::UnresolvedName, qualified.name);
        // The definition is followed with the prefix sheet as its current sheet, so Sheet2!Rate
        // used on Sheet1 is keyed, and its unqualified references resolved, on Sheet2.
        return visit_named_definition(*definition, *sheet, level);
    }

    // The called name is tried as a binding, then as a defined name, then as a catalog function. A
    // defined name therefore hides a built-in function of the same name.
    prescan_step check_call(const ScanNode& task, const Expression::FunctionCall& call)
    {
        const std::uint64_t count = call.arguments.size();
        // A binding is not followed from here: a LET value gets its own scan task where it is
        // bound, and a parameter has no content yet.
        if (const ShapeBinding* bound = find_shape_binding(task.bindings, call.name)) {
            if (shape_accepts(bound->shape, count))
                scan_all(task, call.arguments);
            return std::nullopt;
        }
        if (auto definition = find_name_in_sheet_scope(m_workbook, task.scope, call.name)) {
            VisitedDefinitions visited;
            auto shape = BX_TRY(classify_name_reference(m_analyzer, task.current_sheet, task.scope, call.name,
                                                        visited));
            // The count decides about the arguments alone; on a mismatch the definition itself is
            // still visited. As it is pushed last, it is scanned before the arguments.
            if (shape_accepts(shape, count))
                scan_all(task, call.arguments);
            if (shape.kind == CallableShapeKind::SelfReferential)
                return std::nullopt;
            return visit_named_definition(*definition, task.current_sheet, task.level);
        }
        const FunctionDescriptor* descriptor = call.function;
        // An unknown function is no problem at this stage, but its arguments may still contain
        // one.
        if (descriptor == nullptr) {
            scan_all(task, call.arguments);
            return std::nullopt;
        }
        // A call with a malformed argument list is left without scanning any argument.
        if (!validate_call_shape(*descriptor, call.arguments, m_analyzer.limits().max_let_bindings))
            return std::nullopt;
        if (descriptor->is_lambda()) {
            if (auto signature = lambda_signature(call.arguments)) {
                // The LAMBDA node was already charged by its own scan task, so just the parameters
                // are added here, one unit fewer than for a callable definition.
                BX_TRY(charge_scan_nodes(m_analyzer, signature->parameters.size()));
                m_tasks.push_back(ScanNode{task.current_sheet, signature->body, task.scope, task.level,
                                           with_parameters(task.bindings, *signature)});
                return std::nullopt;
            }
            scan_all(task, call.arguments);
            return std::nullopt;
        }
        if (descriptor->is_let()) {
            std::vector<ScanNode> pending;
            BX_TRY(prescan_let_call(m_analyzer, pending, call.arguments, task.current_sheet, task.scope,
                                    task.bindings, task.level));
            // prescan_let_call returns its tasks last first already, so appending them unchanged
            // keeps the walk order.
            for (ScanNode& pushed : pending)
                m_tasks.push_back(std::move(pushed));
            return std::nullopt;
        }
        scan_all(task, call.arguments);
        return std::nullopt;
    }

    DefinedNameAnalyzer& m_analyzer;
    const workbook::WorkbookModel& m_workbook;
    std::vector<PrescanTask> m_tasks;
};

} // namespace

// Each call gets a fresh task stack but shares the analyzer, so a definition already completed for
// the same sheet returns at once.
std::expected<std::optional<Classification::Invalid>, DefinedNameAnalysisError>
prescan_definition(DefinedNameAnalyzer& analyzer, std::optional<std::uint64_t> current_sheet, std::size_t definition,
                   std::uint64_t level)
{
    Prescan prescan(analyzer);
    return prescan.run(current_sheet, definition, level);
}

} // namespace brindlex::calculation
