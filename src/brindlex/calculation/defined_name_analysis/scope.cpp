// Binding names and the shape of names before evaluation.
#include "brindlex/calculation/defined_name_analysis/scope.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/defined_name_analysis/analyzer_state.h"
#include "brindlex/common/common.h"

namespace brindlex::calculation {

// A name missing from the catalog yields false, not an error.
bool is_let_function_name(std::string_view name)
{
    const FunctionDescriptor* descriptor = lookup_function(name);
    return descriptor != nullptr && descriptor->is_let();
}

namespace {

// The shape analysis recurses into LET values and callees and, through the
// resolver, into the definitions of called names. Name chains are bounded by
// max_name_chain_depth; this bounds the native depth of everything together
// so that no formula can exhaust the stack.
constexpr std::uint64_t max_shape_recursion_depth = 1024;

// Refuses before counting, so a failed call must not be matched by a decrement. At depth 1023 one
// more frame is admitted and makes it 1024; the next is refused, with the same kind of error as an
// overlong name chain.
std::expected<void, DefinedNameAnalysisError> enter_shape_frame(DefinedNameAnalyzer& analyzer)
{
    if (analyzer.shape_depth >= max_shape_recursion_depth)
        return std::unexpected(analysis_limit_error(AnalysisLimitKind::NameChainDepth));
    ++analyzer.shape_depth;
    return {};
}

// A definition is read as written, before any evaluation would check its
// LET and LAMBDA calls.
class DefinitionResolver final : public CallableShapeResolver {
public:
    DefinitionResolver(DefinedNameAnalyzer& analyzer, std::optional<std::uint64_t> current_sheet,
                       workbook::DefinedNameScope scope, VisitedDefinitions& visited)
        : CallableShapeResolver(BindingCallCheck::AsWritten)
        , m_analyzer(analyzer)
        , m_current_sheet(current_sheet)
        , m_scope(scope)
        , m_visited(visited)
    {
    }

    // Closes the recursion: classifying an expression may ask for a name, whose definition is
    // classified through a new resolver. The visited set is passed along by reference, so the
    // whole chain shares it.
    ShapeResult resolve(std::string_view name) override
    {
        return classify_name_reference(m_analyzer, m_current_sheet, m_scope, name, m_visited);
    }
    std::expected<void, DefinedNameAnalysisError> charge_node() override
    {
        return charge_scan_nodes(m_analyzer, 1);
    }
    std::expected<void, DefinedNameAnalysisError> descend() override { return enter_shape_frame(m_analyzer); }
    // Must be paired with a descend that succeeded, since the counter is shared by the whole
    // analysis.
    void ascend() override { --m_analyzer.shape_depth; }

private:
    DefinedNameAnalyzer& m_analyzer;
    std::optional<std::uint64_t> m_current_sheet;
    workbook::DefinedNameScope m_scope;
    VisitedDefinitions& m_visited;
};

} // namespace

ShapeResult classify_name_reference(DefinedNameAnalyzer& analyzer, std::optional<std::uint64_t> current_sheet,
                                    workbook::DefinedNameScope scope, std::string_view name,
                                    VisitedDefinitions& visited)
{
    auto position = find_name_in_sheet_scope(*analyzer.workbook, scope, name);
    // A missing name is an ordinary answer, not an error; reporting it is left to the caller.
    if (!position)
        return CallableShape::of(CallableShapeKind::Undefined);
    // The name is already being examined further up the chain. Stopping here is what ends the
    // recursion for definitions that lead back to themselves.
    if (!visited.insert(*position).second)
        return CallableShape::of(CallableShapeKind::SelfReferential);
    // The chain of definitions examined is the visited set; without this bound
    // a long chain of called names would recurse once per name.
    BX_TRY(check_analysis_limit(analyzer, AnalysisLimit::max_name_chain_depth, visited.size()));
    auto parsed = BX_TRY(parse_definition(analyzer, *position));
    // Stays Indeterminate if the definition cannot be parsed. The pre-scan reports that problem
    // when it visits the definition.
    CallableShape shape = CallableShape::of(CallableShapeKind::Indeterminate);
    if (const auto* formula = std::get_if<ParsedFormula>(&parsed)) {
        const workbook::DefinedNameScope own_scope = analyzer.workbook->defined_names[*position].scope;
        // The body starts without bindings and in its own scope, because a definition cannot see
        // the LET names or parameters around its use. The current sheet does carry over.
        ShapeBindings none;
        shape = BX_TRY(result_kind_with_bindings(analyzer, formula->expression(), current_sheet, own_scope, none,
                                                 visited));
    }
    // The set holds the present chain, not everything seen, so using a name twice side by side is
    // not mistaken for self-reference. With A calling B and then C, B is gone before C is
    // examined.
    visited.erase(*position);
    return shape;
}

ShapeResult result_kind_with_bindings(DefinedNameAnalyzer& analyzer, const Expression& node,
                                      std::optional<std::uint64_t> current_sheet, workbook::DefinedNameScope scope,
                                      ShapeBindings& bindings, VisitedDefinitions& visited)
{
    BX_TRY(enter_shape_frame(analyzer));
    DefinitionResolver resolver(analyzer, current_sheet, scope, visited);
    // The result is kept whole instead of being unwrapped with BX_TRY, so that the depth counter
    // below is lowered on an error too.
    auto shape = classify_callable_shape(node, bindings, resolver);
    --analyzer.shape_depth;
    return shape;
}

std::expected<void, DefinedNameAnalysisError> prescan_let_call(DefinedNameAnalyzer& analyzer,
                                                               std::vector<ScanNode>& tasks,
                                                               std::span<const Expression> arguments,
                                                               std::optional<std::uint64_t> current_sheet,
                                                               workbook::DefinedNameScope scope, ShapeBindings bindings,
                                                               std::uint64_t level)
{
    // Besides having nothing to scan, an empty list would make size() - 1 wrap around and leave
    // back() without an element.
    if (arguments.empty())
        return {};
    std::vector<ScanNode> pending;
    // Walks the name and value pairs and stops before the last argument, the body. For x, 1, y, 2,
    // x+y the size is 5, so i = 0 and i = 1 pass (1 < 4, 3 < 4) and i = 2 ends the loop (5 < 4
    // fails).
    for (std::size_t i = 0; 2 * i + 1 < arguments.size() - 1; ++i) {
        // The value is queued with the bindings made so far, before its own name is added: in the
        // example, 2 can see x but not y.
        pending.push_back(ScanNode{current_sheet, &arguments[2 * i + 1], scope, level, bindings});
        const auto* name = arguments[2 * i].get_if<Expression::Name>();
        // Without a proper name there is nothing to bind, yet the value has been queued and is
        // still scanned.
        if (name == nullptr)
            continue;
        VisitedDefinitions visited;
        // The shape is worked out now because later values and the body need it to judge calls
        // through this name. An error leaves `tasks` untouched, as everything queued so far is in
        // `pending`.
        auto shape = BX_TRY(
            result_kind_with_bindings(analyzer, arguments[2 * i + 1], current_sheet, scope, bindings, visited));
        bindings.push_back(ShapeBinding{normalize_binding_name(name->name), std::move(shape)});
    }
    // The body sees all the names bound above; this is the last use of the list, so it can be
    // moved.
    pending.push_back(ScanNode{current_sheet, &arguments.back(), scope, level, std::move(bindings)});
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        tasks.push_back(std::move(*it));
    return {};
}

void push_scan_tasks(std::vector<ScanNode>& tasks, std::span<const Expression> nodes,
                     std::optional<std::uint64_t> current_sheet, workbook::DefinedNameScope scope,
                     const ShapeBindings& bindings, std::uint64_t level)
{
    // Pushed in reverse for a stack that is read from the back. Tasks store the address of each
    // node, so the nodes behind the span must outlive them.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        tasks.push_back(ScanNode{current_sheet, &*it, scope, level, bindings});
}

} // namespace brindlex::calculation
