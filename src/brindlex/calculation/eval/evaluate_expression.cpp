// The expression evaluator: array, scalar and value evaluation of every node
// kind, the whole-column pre-scan, and name resolution.
#include "brindlex/calculation/eval/detail/recursion.h"

#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/eval/detail/name_memo.h"
#include "brindlex/calculation/eval/result_kind.h"
#include "brindlex/calculation/limits.h"
#include "brindlex/calculation/reference_resolution/structured_resolution.h"
#include "brindlex/calculation/runtime/broadcast.h"
#include "brindlex/calculation/syntax/syntax_walker.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <cassert>

namespace brindlex::calculation {

namespace {

// A name met again while it is computed reads as #REF! (name_memo.h);
// max_defined_name_chain also caps a chain of distinct names.
thread_local int active_defined_names = 0;

// Scope guard for one step into a defined name's formula. The counter goes up in the constructor
// and down in the destructor, so early returns and nested evaluations keep it balanced. A caller
// must ask allowed() before it evaluates the formula and keep the guard alive until that
// evaluation is over.
class DefinedNameEntry {
public:
    // The test runs before the increment. With a limit of N, the entries made at counts 0 to N-1
    // are allowed, and the next one is refused and leaves the counter at N.
    DefinedNameEntry() : m_allowed(active_defined_names < max_defined_name_chain)
    {
        if (m_allowed)
            ++active_defined_names;
    }
    ~DefinedNameEntry()
    {
        // A refused entry never raised the counter, so lowering it here would let a later chain
        // run past the limit.
        if (m_allowed)
            --active_defined_names;
    }
    // A copy would lower the counter a second time for a single increment.
    DefinedNameEntry(const DefinedNameEntry&) = delete;
    DefinedNameEntry& operator=(const DefinedNameEntry&) = delete;
    [[nodiscard]] bool allowed() const { return m_allowed; }

private:
    bool m_allowed;
};

// Recursion through names, LAMBDA calls and nested nodes multiplies: a chain
// of 256 names each nesting 256 levels would overflow the thread's stack. Past
// this many nested evaluation steps a formula ends with the nesting-depth
// resource error instead.
constexpr int max_evaluation_depth = 4096;
// evaluate_node, evaluate_scalar and evaluate_expression_value all count here, because they call
// one another and share one stack. It is thread_local since each thread has its own stack to use
// up.
thread_local int evaluation_depth = 0;

// Scope guard for one evaluation step. Unlike DefinedNameEntry it counts even when refused, so its
// destructor lowers the counter unconditionally; a refused caller returns at once, and the extra
// count lasts only that long.
class DepthEntry {
public:
    DepthEntry() : m_allowed(evaluation_depth < max_evaluation_depth) { ++evaluation_depth; }
    ~DepthEntry() { --evaluation_depth; }
    DepthEntry(const DepthEntry&) = delete;
    DepthEntry& operator=(const DepthEntry&) = delete;
    [[nodiscard]] bool allowed() const { return m_allowed; }

private:
    bool m_allowed;
};

// The same error serves the array, scalar and value evaluators, so a formula that nests too deeply
// reports one kind of failure whichever of them reaches the limit.
constexpr FormulaError too_deep = resource_limit_error(LimitKind::FormulaNestingDepth);

} // namespace

// The number of further DepthEntry guards that would still be allowed on this thread: 4096 with
// nothing running, 4086 inside ten nested steps, and 0 when the next step would be refused.
int evaluation_depth_left() { return max_evaluation_depth - evaluation_depth; }

namespace {

// The bytes of the texts the "&" of two arrays joins, element by element at
// the larger size: what the joined array holds, known before it is made.
// Numbers and the other kinds join as short texts and are not counted.
std::uint64_t joined_text_bytes(const EvaluatedArray& left, const EvaluatedArray& right)
{
    // The joined array takes the larger count in each direction: a 3x1 column joined with a 1x4
    // row gives 3x4, twelve elements. A text that broadcasting repeats is counted once for each
    // place it fills, as each joined element holds its own bytes.
    const std::uint32_t rows = std::max(left.array.rows, right.array.rows);
    const std::uint32_t columns = std::max(left.array.columns, right.array.columns);
    auto text_bytes = [](const RuntimeValue& value) -> std::uint64_t {
        return value.is_text() ? value.as_text().size() : 0;
    };
    // The sum is kept in 64 bits because many repeated long texts can pass the 32-bit range even
    // where the cell count does not.
    std::uint64_t bytes = 0;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c)
            bytes += text_bytes(broadcast_value(left.array, r, c)) + text_bytes(broadcast_value(right.array, r, c));
    return bytes;
}

// Builds the array of a constant such as {1,2;3,4}. The shape is checked and charged before an
// element is evaluated, and the values are then appended row by row. An element that evaluates to
// an error is stored as that element and does not fail the whole array.
ArrayResult array_constant(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node,
    ArrayCellBudget& budget)
{
    std::size_t rows = row_count_of(node);
    if (rows == 0)
        return std::unexpected(FormulaError::Value);
    std::size_t columns = row_of(node, 0).size();
    if (columns == 0)
        return std::unexpected(FormulaError::Value);
    // The values lie in one flat row-major list, so each row must be as long as the first. {1,2;3}
    // therefore ends as #VALUE!.
    for (std::size_t r = 1; r < rows; ++r)
        if (row_of(node, r).size() != columns)
            return std::unexpected(FormulaError::Value);
    // The sizes are narrowed to 32 bits below; without this test a larger count would be cut
    // silently and the array would have the wrong shape.
    if (rows > UINT32_MAX || columns > UINT32_MAX)
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    // Charged ahead of with_room, so an array over the limit is refused before room is made for
    // it.
    FormulaError error = charge_array_result(context.limits(), budget, rows, columns);
    if (error != FormulaError::NoError)
        return std::unexpected(error);
    EvaluatedArray result = EvaluatedArray::with_room(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(columns));
    for (std::size_t r = 0; r < rows; ++r) {
        for (const Expression& element : row_of(node, r)) {
            EvaluatedScalar scalar = evaluate_scalar(context, frame, element);
            if (scalar.exact) {
                // The list of exact values is made at full size when the first one turns up, and
                // stays empty when no element has one. Readers can take an empty list to mean that
                // there are none.
                if (result.exact.empty())
                    result.exact.resize(rows * columns);
                // The number of values stored so far is the index of the element about to be
                // pushed, so this must run before push_back. In a 2x3 constant, the last element
                // finds five values stored and writes slot 5.
                result.exact[result.array.values.size()] = scalar.exact;
            }
            result.array.values.push_back(std::move(scalar.value));
        }
    }
    return result;
}

// Evaluates a call whose callee is itself an expression, such as LAMBDA(x,x+1)(2). The callee
// becomes a value first, and evaluate_call then receives the arguments as unevaluated nodes.
EvaluatedValue evaluate_call_result_node(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    const Expression& callee = strip_parentheses(callee_of(node));
    EvaluatedValue callee_value;
    if (node_kind(callee) == ExpressionKind::FunctionReference) {
        // Bindings and defined names are tried before the catalog, so a user's callable hides a
        // catalog function of the same name. A name found in neither gives #VALUE! here, whereas
        // evaluate_expression_value answers #NAME? for a lone function reference.
        if (auto found = lookup_callable_name(context, frame, text_of(callee))) {
            callee_value = std::move(*found);
        } else {
            const FunctionDescriptor* descriptor = lookup_function(text_of(callee));
            if (descriptor == nullptr)
                return EvaluatedValue::error(FormulaError::Value);
            callee_value = EvaluatedValue::callable(
                CallableValue{BuiltinCallable{descriptor->callable_id.value_or(descriptor->id)}});
        }
    } else {
        callee_value = evaluate_expression_value(context, frame, callee);
    }
    return evaluate_call(context, frame, callee_value, arguments_of(node));
}

// ROW and COLUMN of a multi-cell reference: a column of the area's row
// numbers, or a row of its column numbers. A whole column is cut to the rows
// its reads are cut to. None for every other call, and for one cell or a
// failed reference, which the scalar body answers.
std::optional<ArrayResult> position_numbers(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor* function, ArgumentList arguments, ArrayCellBudget& budget)
{
    // An empty optional means that this function does not handle the call and the caller goes on
    // to its next way of evaluating it. A filled one holding an error means the call was handled
    // and failed, so the caller must not try further.
    if (function == nullptr || arguments.size() != 1 || !gives_position_numbers(*function))
        return std::nullopt;
    auto area = evaluate_reference(context, frame, arguments[0]);
    if (!area || area->is_single_cell())
        return std::nullopt;
    const bool down = function->is(LookupFunction::Row);
    const std::uint32_t first = down ? area->first_row : area->first_column;
    std::uint32_t last = down ? area->last_row : area->last_column;
    // An open column has no useful last row of its own, so it needs the extent found by the
    // prescan; a budget without one gives Unsupported. With an extent of 50, ROW(A:A) gives the
    // numbers 1 to 50.
    if (down && area->whole_column) {
        if (!budget.accumulate)
            return ArrayResult(std::unexpected(FormulaError::Unsupported));
        // Taking at least the first row keeps last from falling below first. Otherwise the
        // unsigned subtraction below would wrap to a huge count.
        last = std::min(last, std::max(budget.row_extent, first));
    }
    // Both ends are included: ROW(A3:A5) has first 3 and last 5, so the count is 3 and the values
    // are 3, 4 and 5 in a column. COLUMN lays its numbers out as a single row.
    const std::uint32_t count = last - first + 1;
    FormulaError error = charge_array_result(context.limits(), budget, down ? count : 1, down ? 1 : count);
    if (error != FormulaError::NoError)
        return ArrayResult(std::unexpected(error));
    EvaluatedArray result = EvaluatedArray::with_room(down ? count : 1, down ? 1 : count);
    for (std::uint32_t number = first; number <= last; ++number)
        result.array.values.push_back(RuntimeValue::number(number));
    return ArrayResult(std::move(result));
}

// Tries the ways to evaluate a call from the most specific to the most general: callable names,
// LET and LAMBDA forms, position numbers, multi-cell references, array functions, and at last a
// scalar catalog call. The order matters, since a later step would also accept calls meant for an
// earlier one.
ArrayResult array_of_call(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node,
    ArrayCellBudget& budget)
{
    const FunctionDescriptor* function = function_of(node);
    ArgumentList arguments = arguments_of(node);
    // Names come first so that a LET binding or a callable defined name hides the catalog function
    // spelled the same way.
    if (auto callee = lookup_callable_name(context, frame, text_of(node)))
        return value_to_array_result(context, frame, evaluate_call(context, frame, *callee, arguments), budget);
    if (auto value = evaluate_let_lambda_call(context, frame, function, arguments))
        return value_to_array_result(context, frame, *value, budget);
    if (auto numbers = position_numbers(context, frame, function, arguments, budget))
        return std::move(*numbers);
    // OFFSET and INDIRECT reaching more than one cell give those cells whole,
    // as a chosen range does; anything else takes the one call below.
    if (function != nullptr && function->reference_behaviour.tag == ReferenceBehaviourTag::ProducesReference
        && validate_call_arguments(*function, arguments)) {
        auto area = evaluate_reference(context, frame, node);
        // A failed or single-cell reference is not answered here. It falls through to the ordinary
        // call below, which produces the value or the error.
        if (area && !area->is_single_cell())
            return read_area_as_array(context, frame, *area, budget);
    }
    BuiltinCallResult builtin = dispatch_builtin_call(context, frame, function, arguments);
    // An empty result says that the function has no array form here, so its scalar result is
    // wrapped as an array. An error held inside a filled result is a real failure and is returned
    // as it is.
    if (!builtin)
        return EvaluatedArray::from_scalar(dispatch_catalog_call(context, frame, text_of(node), function, arguments));
    if (!*builtin)
        return std::unexpected(builtin->error());
    if (budget.accumulate) {
        FormulaError error = charge_array_result(context.limits(), budget, (*builtin)->array.rows,
            (*builtin)->array.columns);
        if (error != FormulaError::NoError)
            return std::unexpected(error);
    }
    return std::move(**builtin);
}

// One defined name on the path now being prescanned. The scope belongs to the identity, because
// two sheets may each define the same name with different formulas.
struct NameVisit {
    std::string name;
    std::uint32_t scope;
};

// Declared ahead because the recursion is mutual: prescan_name scans a formula through prescan,
// which walks nodes and comes back to prescan_name for the names it meets.
WholeColumnExtent prescan(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node,
    std::vector<NameVisit>& visited);

WholeColumnExtent prescan_areas(const EvaluationContext& context, const std::optional<std::vector<ReferenceArea>>& areas)
{
    // No areas means a reference that resolved but covers no cells, such as a table column without
    // data rows. It adds no extent.
    if (!areas)
        return {};
    return whole_column_extent(context.column_extents, context.spill_regions, *areas);
}

WholeColumnExtent prescan_name(const EvaluationContext& context, const EvaluationFrame& frame, std::string_view name,
    std::vector<NameVisit>& visited)
{
    if (auto bound = find_binding(frame.bindings, name)) {
        // A bound value has already been computed, so only a binding that is still a reference has
        // areas left to read. An array or scalar binding adds no extent.
        if (bound->kind() == EvaluatedValueKind::Reference)
            return prescan_areas(context, bound->as_reference().areas);
        return {};
    }
    auto found = find_defined_name_formula(context, frame, name);
    if (!found)
        return {};
    // Remembered like a value: a name used many times is scanned once.
    DefinedNameMemo& memo = defined_name_memo(context, frame);
    DefinedNameMemo::Key memo_key{found->formula, found->scope, NameShape::Extent, false, 0};
    if (auto known = memo.values.find(memo_key); known != memo.values.end())
        return std::get<WholeColumnExtent>(known->second);
    // A name already on the path refers back to itself, directly or through others, and adds
    // nothing. This ends the recursion for A defined as B+1 and B defined as A+1.
    std::string key = to_lowercase_string(found->name);
    for (const NameVisit& visit : visited)
        if (visit.scope == found->scope && visit.name == key)
            return {};
    // The entry is removed after the scan, so the list holds the current path and not every name
    // seen. Two separate uses of one name in a formula are therefore not taken for a cycle.
    visited.push_back({std::move(key), found->scope});
    WholeColumnExtent result = prescan(context, frame.for_defined_name(found->scope), *found->formula, visited);
    visited.pop_back();
    defined_name_memo(context, frame).values.emplace(memo_key, result);
    return result;
}

/// The whole-column extent a node reads: references and calls that return
/// one read their areas; names are followed; operators look at operands.
struct WholeColumnPrescan : SyntaxNodeQuestion<WholeColumnPrescan, WholeColumnExtent> {
    explicit WholeColumnPrescan(const EvaluationContext& evaluated)
        : context(evaluated)
    {
    }

    const EvaluationContext& context;

    // Reference kinds are resolved to areas here, and the other kinds go to the on_ handlers. A
    // reference that fails counts as having no extent, because evaluation resolves it again and
    // reports the error there.
    WholeColumnExtent walk(const Expression& node, const EvaluationFrame& frame, std::vector<NameVisit>& visited)
    {
        if (is_reference_kind(node_kind(node))) {
            auto areas = evaluate_as_reference(context, frame, node);
            return areas ? prescan_areas(context, *areas) : WholeColumnExtent{};
        }
        return dispatch(node, frame, visited);
    }

    WholeColumnExtent on_unary(const Expression& node, const EvaluationFrame& frame, std::vector<NameVisit>& visited)
    {
        return walk(operand_of(node), frame, visited);
    }
    WholeColumnExtent on_parenthesized(const Expression& node, const EvaluationFrame& frame,
        std::vector<NameVisit>& visited)
    {
        return walk(operand_of(node), frame, visited);
    }
    WholeColumnExtent on_binary(const Expression& node, const EvaluationFrame& frame, std::vector<NameVisit>& visited)
    {
        WholeColumnExtent left = walk(left_of(node), frame, visited);
        WholeColumnExtent right = walk(right_of(node), frame, visited);
        // One extent serves the whole expression, so both operands are cut to the same number of
        // rows. If A:A reaches row 40 and B:B row 75, A:A+B:B uses 75. The lower bound of 1 keeps
        // at least one row when both columns are empty.
        if (left.found && right.found)
            return {true, std::max<std::uint32_t>(std::max(left.row_extent, right.row_extent), 1)};
        return left.found ? left : right;
    }
    WholeColumnExtent on_name(const Expression& node, const EvaluationFrame& frame, std::vector<NameVisit>& visited)
    {
        return prescan_name(context, frame, text_of(node), visited);
    }
    WholeColumnExtent on_function_reference(const Expression& node, const EvaluationFrame& frame,
        std::vector<NameVisit>& visited)
    {
        return prescan_name(context, frame, text_of(node), visited);
    }
    WholeColumnExtent on_qualified_name(const Expression& node, const EvaluationFrame& frame,
        std::vector<NameVisit>& visited)
    {
        auto scoped = qualified_name_frame(context, frame, node);
        return scoped ? prescan_name(context, *scoped, text_of(node), visited) : WholeColumnExtent{};
    }
    WholeColumnExtent on_call(const Expression& node, const EvaluationFrame& frame, std::vector<NameVisit>& visited)
    {
        // Calls through a binding or a defined name are not followed. Ordinary functions are not
        // followed into their arguments either, so a whole column inside SUM(A:A) does not set the
        // extent of the outer expression.
        if (find_binding(frame.bindings, text_of(node)) || find_defined_name_formula(context, frame, text_of(node)))
            return {};
        const FunctionDescriptor* descriptor = function_of(node);
        // ROW(A:A) gives as many numbers as A:A gives cells.
        if (descriptor != nullptr && gives_position_numbers(*descriptor) && arguments_of(node).size() == 1)
            return walk(arguments_of(node)[0], frame, visited);
        if (!returns_reference(descriptor))
            return {};
        auto areas = evaluate_as_reference(context, frame, node);
        return areas ? prescan_areas(context, *areas) : WholeColumnExtent{};
    }
};

WholeColumnExtent prescan(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node,
    std::vector<NameVisit>& visited)
{
    return WholeColumnPrescan(context).walk(node, frame, visited);
}

// [Amount] read for its values, not as a reference: the formula's own row of
// the column's data rows, as [@Amount] reads it, so [Amount]*2 in a data row
// keeps its value while SUBTOTAL(109,[Amount]) totals the column. Outside the
// data rows #VALUE!.
std::expected<ReferenceArea, FormulaError> own_row_of_table_column(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    // An error in resolving the reference is returned from here at once. An empty optional is a
    // different case: the reference is valid but has no rows.
    auto areas = BX_TRY(evaluate_as_reference(context, frame, node));
    if (!areas)
        return std::unexpected(FormulaError::Value); // a table without data rows
    ReferenceArea area = BX_TRY(single_area_or_error(areas));
    if (frame.row < area.first_row || frame.row > area.last_row)
        return std::unexpected(FormulaError::Value);
    // The area shrinks to the formula's row and keeps its columns. For data rows 2 to 10 and a
    // formula in row 5, the result covers row 5 only.
    area.first_row = frame.row;
    area.last_row = frame.row;
    return area;
}

// The array value of a name: a LET or LAMBDA binding, else a defined name's
// formula evaluated in the name's own scope.
ArrayResult array_of_name(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node,
    ArrayCellBudget& budget)
{
    // A binding is already a value, so it needs neither the chain guard nor the memo. It is looked
    // up first, so a LET name hides a defined name spelled the same way.
    if (auto bound = find_binding(frame.bindings, text_of(node)))
        return value_to_array_result(context, frame, *bound, budget);
    auto found = find_defined_name_formula(context, frame, text_of(node));
    if (!found)
        return std::unexpected(FormulaError::Name);
    // A named local, so that it lives through the evaluation below; a temporary would release its
    // place in the chain before the formula ran.
    DefinedNameEntry entry;
    if (!entry.allowed())
        return std::unexpected(FormulaError::Ref);
    // The key includes the budget's accumulate flag and row extent because a whole column in the
    // name's formula is cut to them. An array computed for 40 rows must not answer a use that
    // needs 75.
    DefinedNameMemo::Key key{nullptr, 0, NameShape::Array, budget.accumulate, budget.row_extent};
    // The first callable turns an error into the result type, the second evaluates the formula in
    // the name's own scope, and the third runs when a remembered array is reused.
    return remembered_name_value<ArrayResult>(
        context, frame, *found, key, [](FormulaError error) -> ArrayResult { return std::unexpected(error); },
        [&] { return evaluate_node(context, frame.for_defined_name(found->scope), *found->formula, budget); },
        [&](const ArrayResult& known) -> ArrayResult {
            // Read again like a bound value: the budget counts its cells once more.
            if (known) {
                FormulaError error = charge_array_result(context.limits(), budget, known->array.rows,
                    known->array.columns);
                if (error != FormulaError::NoError)
                    return std::unexpected(error);
            }
            return known;
        });
}

EvaluatedScalar scalar_of_name(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    if (auto bound = find_binding(frame.bindings, text_of(node)))
        return value_to_scalar(context, frame, *bound);
    auto found = find_defined_name_formula(context, frame, text_of(node));
    if (!found)
        return EvaluatedScalar::error(FormulaError::Name);
    DefinedNameEntry entry;
    if (!entry.allowed())
        return EvaluatedScalar::error(FormulaError::Ref);
    // No row extent goes into this key, since the scalar path takes no array budget. The Scalar
    // shape keeps the entry apart from the array and value results of the same name.
    return remembered_name_value<EvaluatedScalar>(context, frame, *found, {nullptr, 0, NameShape::Scalar, false, 0},
        [](FormulaError error) { return EvaluatedScalar::error(error); },
        [&] { return evaluate_scalar(context, frame.for_defined_name(found->scope), *found->formula); });
}

// Out of line: the scoped frame it builds would otherwise widen the stack
// frame of every evaluate_scalar call, the recursion of every formula.
[[gnu::noinline]] EvaluatedScalar scalar_of_qualified_name(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    auto scoped = qualified_name_frame(context, frame, node);
    return scoped ? scalar_of_name(context, *scoped, node) : EvaluatedScalar::error(scoped.error());
}

} // namespace

// Entry point for evaluating an expression as an array. The prescan must come first, because its
// extent fixes how far whole columns are read by every node below. Each call starts a new budget,
// which the nested evaluate_node calls then share by reference.
ArrayResult evaluate_expression(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    WholeColumnExtent extent = whole_column_prescan(context, frame, node);
    ArrayCellBudget budget{extent.found, extent.row_extent, 0};
    if (frame.in_array_evaluation)
        return evaluate_node(context, frame, node, budget);
    EvaluationFrame lifting = frame;
    // The frame is copied so that the nested evaluation sees the array flag while the caller's
    // frame stays as it was.
    lifting.in_array_evaluation = true;
    return evaluate_node(context, lifting, node, budget);
}

std::expected<RuntimeArray, FormulaError> evaluate_array_expression(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    auto array = BX_TRY(evaluate_expression(context, frame, node));
    // Only the plain values are handed on. The exact values kept beside them are dropped, so a
    // caller that needs them should use evaluate_expression.
    return std::move(array.array);
}

// Array evaluation of one node. A failure of a whole array travels in the expected and stops the
// nodes above it, while an error belonging to one cell stays inside the array as an element.
ArrayResult evaluate_node(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node,
    ArrayCellBudget& budget)
{
    DepthEntry depth;
    if (!depth.allowed())
        return std::unexpected(too_deep);
    switch (node_kind(node)) {
    case ExpressionKind::Number:
    case ExpressionKind::Text:
    case ExpressionKind::Boolean:
    case ExpressionKind::Error:
    case ExpressionKind::MissingArgument:
    case ExpressionKind::ExternalReference:
    // These kinds have a single value, so the scalar evaluator answers them. It takes a depth step
    // of its own, which makes a literal reached from here cost two steps.
    case ExpressionKind::FunctionReference: return EvaluatedArray::from_scalar(evaluate_scalar(context, frame, node));
    case ExpressionKind::StructuredReference:
        if (reads_own_table_column(structured_of(node))) {
            auto area = BX_TRY(own_row_of_table_column(context, frame, node));
            return read_area_as_array(context, frame, area, budget);
        }
        [[fallthrough]];
    case ExpressionKind::Reference:
    case ExpressionKind::Union:
    case ExpressionKind::Intersection:
    case ExpressionKind::Spill:
    case ExpressionKind::Range: {
        auto areas = BX_TRY(evaluate_as_reference(context, frame, node));
        // An array has one rectangular shape, so the reference must come down to one area;
        // otherwise the error from this step is returned.
        auto area = BX_TRY(single_area_or_error(areas));
        return read_area_as_array(context, frame, area, budget);
    }
    case ExpressionKind::Name: return array_of_name(context, frame, node, budget);
    case ExpressionKind::QualifiedName: {
        EvaluationFrame scoped = BX_TRY(qualified_name_frame(context, frame, node));
        return array_of_name(context, scoped, node, budget);
    }
    case ExpressionKind::FunctionCall: return array_of_call(context, frame, node, budget);
    case ExpressionKind::Apply:
        return value_to_array_result(context, frame, evaluate_call_result_node(context, frame, node), budget);
    case ExpressionKind::ImplicitIntersection:
        return EvaluatedArray::from_scalar(implicit_intersection_scalar(context, frame, operand_of(node)));
    case ExpressionKind::Unary: {
        auto operand = BX_TRY(evaluate_node(context, frame, operand_of(node), budget));
        // The result has the operand's shape and is a new array, so it is charged in addition to
        // whatever evaluating the operand charged.
        FormulaError error = charge_array_result(context.limits(), budget, operand.array.rows, operand.array.columns);
        if (error != FormulaError::NoError)
            return std::unexpected(error);
        return elementwise_unary(unary_of(node), operand);
    }
    case ExpressionKind::Binary: {
        // When the left side fails as a whole, the right side is not evaluated. Elements that hold
        // errors do not stop it, as they are part of the left array.
        auto left = BX_TRY(evaluate_node(context, frame, left_of(node), budget));
        auto right = BX_TRY(evaluate_node(context, frame, right_of(node), budget));
        std::uint32_t rows = std::max(left.array.rows, right.array.rows);
        std::uint32_t columns = std::max(left.array.columns, right.array.columns);
        FormulaError error = charge_array_result(context.limits(), budget, rows, columns);
        // The text of a joined array is charged before the array is made. The cell charge must
        // have passed first, since counting the bytes visits every element. A single joined text
        // is left to the max_text_bytes limit given below. The product is taken in 64 bits because
        // 65536 rows by 65536 columns would wrap to 0 in 32.
        if (error == FormulaError::NoError && binary_of(node) == BinaryOperator::Concat
            && std::uint64_t{rows} * columns > 1)
            error = charge_array_text_bytes(context.limits(), *frame.counters, joined_text_bytes(left, right));
        if (error != FormulaError::NoError)
            return std::unexpected(error);
        return elementwise_binary(binary_of(node), left, right, context.limits().max_text_bytes,
            context.options.arithmetic_semantics);
    }
    case ExpressionKind::Parenthesized: return evaluate_node(context, frame, operand_of(node), budget);
    case ExpressionKind::Array: return array_constant(context, frame, node, budget);
    }
    return std::unexpected(FormulaError::Value);
}

// Scalar evaluation of one node. Errors are ordinary results here and not a separate channel, so
// operators receive them as operands. Parentheses are stripped in a loop-free step of the same
// call and take no depth of their own.
EvaluatedScalar evaluate_scalar(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    DepthEntry depth;
    if (!depth.allowed())
        return EvaluatedScalar::error(too_deep);
    const Expression& inner = strip_parentheses(node);
    switch (node_kind(inner)) {
    // The exact form of the literal travels beside the plain number, so arithmetic above can still
    // use it.
    case ExpressionKind::Number: return {exact_of(inner), RuntimeValue::number(number_of(inner))};
    case ExpressionKind::Text: return EvaluatedScalar::of(RuntimeValue::text(text_of(inner)));
    case ExpressionKind::Boolean: return EvaluatedScalar::of(RuntimeValue::boolean(boolean_of(inner)));
    case ExpressionKind::Error: return EvaluatedScalar::error(error_of(inner));
    case ExpressionKind::MissingArgument: return EvaluatedScalar::of(RuntimeValue::blank());
    case ExpressionKind::ExternalReference:
    // A constant with several elements has no scalar reading on this path. evaluate_node builds
    // such a node through array_constant instead.
    case ExpressionKind::Array: return EvaluatedScalar::error(FormulaError::Unsupported);
    case ExpressionKind::StructuredReference:
        if (reads_own_table_column(structured_of(inner))) {
            auto area = own_row_of_table_column(context, frame, inner);
            if (!area)
                return EvaluatedScalar::error(area.error());
            // The area is already cut to the formula's row, so this step settles the column and
            // yields the one cell to read.
            auto cell = implicit_intersection_cell(*area, frame.row, frame.column);
            if (!cell)
                return EvaluatedScalar::error(cell.error());
            auto read = read_cell_scalar(context, frame, *cell);
            return read ? std::move(*read) : EvaluatedScalar::error(read.error());
        }
        return reference_scalar(context, frame, inner);
    case ExpressionKind::Reference:
    case ExpressionKind::Union:
    case ExpressionKind::Intersection:
    case ExpressionKind::Spill:
    case ExpressionKind::Range: return reference_scalar(context, frame, inner);
    case ExpressionKind::Name: return scalar_of_name(context, frame, inner);
    case ExpressionKind::QualifiedName: return scalar_of_qualified_name(context, frame, inner);
    case ExpressionKind::FunctionReference: return value_to_scalar(context, frame, evaluate_expression_value(context, frame, inner));
    case ExpressionKind::FunctionCall: {
        const std::string_view name = text_of(inner);
        if (auto callee = lookup_callable_name(context, frame, name))
            return value_to_scalar(context, frame, evaluate_call(context, frame, *callee, arguments_of(inner)));
        // Functions that return a reference must go through reference resolution, so that the cell
        // they point at is read. The rest are plain catalog calls.
        if (returns_reference(function_of(inner)))
            return reference_scalar(context, frame, inner);
        return dispatch_catalog_call(context, frame, name, function_of(inner), arguments_of(inner));
    }
    case ExpressionKind::Apply:
        return value_to_scalar(context, frame, evaluate_call_result_node(context, frame, inner));
    case ExpressionKind::ImplicitIntersection: return implicit_intersection_scalar(context, frame, operand_of(inner));
    case ExpressionKind::Unary:
        return evaluate_unary_scalar(unary_of(inner), evaluate_scalar(context, frame, operand_of(inner)));
    case ExpressionKind::Binary: {
        // Both sides are evaluated even when the left one is an error, unlike in evaluate_node.
        // The operator itself decides which result comes out.
        EvaluatedScalar left = evaluate_scalar(context, frame, left_of(inner));
        EvaluatedScalar right = evaluate_scalar(context, frame, right_of(inner));
        return evaluate_binary_scalar(binary_of(inner), left, right, context.limits().max_text_bytes,
            context.options.arithmetic_semantics);
    }
    case ExpressionKind::Parenthesized: break; // stripped above
    }
    return EvaluatedScalar::error(FormulaError::Value);
}

std::expected<EvaluatedScalar, FormulaError> evaluate_number_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    EvaluatedScalar scalar = evaluate_scalar(context, frame, node);
    // A number is returned whole, so its exact part survives. Other kinds are converted from the
    // plain value, and a failed conversion becomes the error.
    if (scalar.value.is_number())
        return scalar;
    auto number = value_to_number(scalar.value);
    if (!number)
        return std::unexpected(number.error());
    return EvaluatedScalar::of(RuntimeValue::number(*number));
}

std::expected<SharedText, FormulaError> evaluate_text_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    return value_to_text(evaluate_scalar(context, frame, node).value);
}

// Evaluates a node while keeping what an array or scalar would lose: references stay references,
// and functions stay callable. LET bindings and LAMBDA arguments can depend on that difference.
EvaluatedValue evaluate_expression_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    DepthEntry depth;
    if (!depth.allowed())
        return EvaluatedValue::error(too_deep);
    const Expression& inner = strip_parentheses(node);
    ExpressionKind kind = node_kind(inner);
    if (is_reference_kind(kind)) {
        auto areas = evaluate_as_reference(context, frame, inner);
        if (!areas)
            return EvaluatedValue::error(areas.error());
        return EvaluatedValue::reference(RuntimeReference{std::move(*areas)});
    }
    switch (kind) {
    case ExpressionKind::Number:
    case ExpressionKind::Text:
    case ExpressionKind::Boolean:
    case ExpressionKind::Error: return EvaluatedValue::scalar(evaluate_scalar(context, frame, inner));
    // An omitted argument stays distinct from a blank value here, while evaluate_scalar reads the
    // same node as blank.
    case ExpressionKind::MissingArgument: return EvaluatedValue::omitted();
    case ExpressionKind::Name: {
        auto value = evaluate_name_value(context, frame, text_of(inner));
        return value ? std::move(*value) : EvaluatedValue::error(FormulaError::Name);
    }
    case ExpressionKind::QualifiedName: {
        auto scoped = qualified_name_frame(context, frame, inner);
        if (!scoped)
            return EvaluatedValue::error(scoped.error());
        auto value = evaluate_name_value(context, *scoped, text_of(inner));
        return value ? std::move(*value) : EvaluatedValue::error(FormulaError::Name);
    }
    case ExpressionKind::FunctionReference: {
        if (auto value = evaluate_name_value(context, frame, text_of(inner)))
            return std::move(*value);
        const FunctionDescriptor* descriptor = lookup_function(text_of(inner));
        if (descriptor == nullptr)
            return EvaluatedValue::error(FormulaError::Name);
        return EvaluatedValue::callable(CallableValue{BuiltinCallable{descriptor->callable_id.value_or(descriptor->id)}});
    }
    case ExpressionKind::FunctionCall: {
        if (auto callee = lookup_callable_name(context, frame, text_of(inner)))
            return evaluate_call(context, frame, *callee, arguments_of(inner));
        const FunctionDescriptor* descriptor = function_of(inner);
        if (descriptor != nullptr) {
            // The arguments are validated before any of the dispatch steps below, so those steps
            // see only calls that the descriptor accepts.
            if (!validate_call_arguments(*descriptor, arguments_of(inner)))
                return EvaluatedValue::error(FormulaError::Value);
            if (auto value = dispatch_value_call(context, frame, *descriptor, arguments_of(inner)))
                return std::move(*value);
            if (returns_reference(descriptor)) {
                auto areas = evaluate_as_reference(context, frame, inner);
                if (areas)
                    return EvaluatedValue::reference(RuntimeReference{std::move(*areas)});
                // INDEX over an array value gives its array, read below.
                if (areas.error() != FormulaError::Value || !indexes_array_value(*descriptor, arguments_of(inner)))
                    return EvaluatedValue::error(areas.error());
            } else if (descriptor->is(LookupFunction::Choose)) {
                // A chosen reference stays one, bound to a LET name as the range itself would be.
                if (auto areas = evaluate_as_reference(context, frame, inner))
                    return EvaluatedValue::reference(RuntimeReference{std::move(*areas)});
            }
        }
        // This starts a prescan and a budget of its own, separate from those of an enclosing array
        // evaluation.
        auto array = evaluate_expression(context, frame, inner);
        if (!array)
            return EvaluatedValue::error(array.error());
        return array_to_value(std::move(*array));
    }
    case ExpressionKind::Apply: return evaluate_call_result_node(context, frame, inner);
    case ExpressionKind::Array: {
        auto array = evaluate_expression(context, frame, inner);
        if (!array)
            return EvaluatedValue::error(array.error());
        return EvaluatedValue::array(std::move(*array));
    }
    // These kinds are listed without a default label, so that a compiler can warn when a new node
    // kind has no case. Those not already answered as references are evaluated as arrays below.
    case ExpressionKind::Reference:
    case ExpressionKind::StructuredReference:
    case ExpressionKind::Union:
    case ExpressionKind::Intersection:
    case ExpressionKind::Spill:
    case ExpressionKind::Range:
    case ExpressionKind::ExternalReference:
    case ExpressionKind::ImplicitIntersection:
    case ExpressionKind::Unary:
    case ExpressionKind::Binary:
    case ExpressionKind::Parenthesized: break;
    }
    auto array = evaluate_expression(context, frame, inner);
    if (!array)
        return EvaluatedValue::error(array.error());
    return array_to_value(std::move(*array));
}

WholeColumnExtent whole_column_prescan(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    // The prescan resolves references that evaluation will resolve again. Turning the charge off
    // in a copy of the frame keeps that work from being counted twice.
    EvaluationFrame quiet = frame;
    quiet.charge_iterations = false;
    std::vector<NameVisit> visited;
    return prescan(context, quiet, node, visited);
}

// Names.

std::optional<std::size_t> find_name_in_scope(const EvaluationContext& context, std::uint64_t sheet,
    bool explicit_scope, std::uint32_t scope, std::string_view name)
{
    // Without a workbook, or without any defined names in it, there is nothing to find, and the
    // lookups below can rely on the snapshot.
    if (context.snapshot == nullptr || context.snapshot->defined_names.empty())
        return std::nullopt;
    const WorkbookSnapshot& snapshot = *context.snapshot;
    // Without an explicit scope, the formula's sheet is searched first; sheet is a position and
    // must be turned into an id. An explicit scope is already an id, and the formula's sheet is
    // then ignored. An explicit scope of 0 goes straight to the workbook names.
    if (!explicit_scope) {
        if (sheet < sheet_count(snapshot)) {
            if (auto found = lookup_defined_name(snapshot, sheet_id_at(snapshot, sheet), name))
                return found;
        }
    } else if (scope != 0) {
        if (auto found = lookup_defined_name(snapshot, scope, name))
            return found;
    }
    // Scope 0 holds the workbook's own names. They are tried last, so a sheet's name hides a
    // workbook name with the same spelling.
    return lookup_defined_name(snapshot, 0, name);
}

std::expected<EvaluationFrame, FormulaError> qualified_name_frame(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node)
{
    const auto* qualified = node.get_if<Expression::QualifiedName>();
    // The node kind is the caller's duty: the assert disappears when NDEBUG is defined, and the
    // pointer is used right after it.
    assert(qualified != nullptr && "qualified_name_frame needs a QualifiedName node");
    if (!qualified->prefix)
        return frame.for_defined_name(0);
    // A prefix that spans several sheets names no single scope, so it is refused as Unsupported. A
    // sheet that does not exist gives #REF! below.
    if (qualified->prefix->last_sheet)
        return std::unexpected(FormulaError::Unsupported);
    if (context.snapshot == nullptr)
        return std::unexpected(FormulaError::Ref);
    auto sheet = sheet_position_by_name(*context.snapshot, qualified->prefix->sheet);
    if (!sheet)
        return std::unexpected(FormulaError::Ref);
    return frame.for_defined_name(sheet_id_at(*context.snapshot, *sheet));
}

std::optional<FoundDefinedName> find_defined_name_formula(const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view name)
{
    auto position = find_name_in_scope(context, frame.sheet, frame.name_scope_explicit, frame.name_scope_sheet, name);
    // Positions index the snapshot's names and the context's formulas alike, so the two lists must
    // keep the same order. A name without a formula counts as not found, which its callers report
    // as #NAME?.
    if (!position || *position >= context.defined_name_formulas.size() || !context.defined_name_formulas[*position])
        return std::nullopt;
    const workbook::DefinedName& record = context.snapshot->defined_names[*position];
    // The formula is a plain pointer into the context's list. The result must not outlive the
    // context that owns it.
    return FoundDefinedName{record.name, record.scope, context.defined_name_formulas[*position].get()};
}

std::shared_ptr<const EvaluatedValue> find_binding(BindingView bindings, std::string_view name)
{
    // With no bindings the answer is known before the name is normalized, which spares that work
    // for formulas outside LET and LAMBDA.
    if (bindings.empty())
        return nullptr;
    const BindingRecord* record = find_binding_by_key(bindings, normalize_binding_name(name));
    return record ? record->value : nullptr;
}

// An empty optional means that the name is unknown, and the caller chooses what follows. A name
// that exists but fails gives a filled optional holding an error value.
std::optional<EvaluatedValue> evaluate_name_value(const EvaluationContext& context, const EvaluationFrame& frame,
    std::string_view name)
{
    if (auto bound = find_binding(frame.bindings, name))
        return *bound;
    auto found = find_defined_name_formula(context, frame, name);
    if (!found)
        return std::nullopt;
    const Expression& formula = *found->formula;
    // A name defined as a LAMBDA becomes a callable without running its body, so it needs neither
    // the chain guard nor the memo. A LAMBDA that calls itself by name is thus not taken for a
    // name met again while it is computed. The caller's frame is passed, so LambdaOrigin carries
    // the name's own scope.
    if (node_kind(formula) == ExpressionKind::FunctionCall) {
        const FunctionDescriptor* descriptor = function_of(formula);
        if (descriptor != nullptr && descriptor->is_lambda() && lambda_signature(arguments_of(formula)))
            return evaluate_lambda_definition(frame, arguments_of(formula), LambdaOrigin{found->scope});
    }
    DefinedNameEntry entry;
    if (!entry.allowed())
        return EvaluatedValue::error(FormulaError::Ref);
    return remembered_name_value<EvaluatedValue>(context, frame, *found, {nullptr, 0, NameShape::Value, false, 0},
        [](FormulaError error) { return EvaluatedValue::error(error); },
        [&] { return evaluate_expression_value(context, frame.for_defined_name(found->scope), formula); });
}

std::optional<EvaluatedValue> lookup_callable_name(const EvaluationContext& context, const EvaluationFrame& frame,
    std::string_view name)
{
    // A binding is returned whatever its kind. A LET name holding a number therefore still hides
    // the catalog function, and the call is made on that number.
    if (auto bound = find_binding(frame.bindings, name))
        return *bound;
    if (!find_defined_name_formula(context, frame, name))
        return std::nullopt;
    // A defined name whose formula gives no callable does not hide the
    // catalog function of the same name.
    if (lookup_function(name) != nullptr
        && binding_presence_lookup(context, frame.sheet, frame.name_scope_explicit, frame.name_scope_sheet, name).kind
            == CallableShapeKind::NotCallable)
        return std::nullopt;
    return evaluate_name_value(context, frame, name);
}

// Like evaluate_expression_value, but a reference that cannot be resolved gives an empty optional
// in place of an error value, so a caller can tell that case apart. Errors from other kinds of
// node come back as values.
std::optional<EvaluatedValue> evaluate_argument_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node)
{
    const Expression& inner = strip_parentheses(node);
    ExpressionKind kind = node_kind(inner);
    auto as_reference = [&]() -> std::optional<EvaluatedValue> {
        auto areas = evaluate_as_reference(context, frame, inner);
        if (!areas)
            return std::nullopt;
        return EvaluatedValue::reference(RuntimeReference{std::move(*areas)});
    };
    if (is_reference_kind(kind))
        return as_reference();
    if (kind == ExpressionKind::FunctionCall) {
        std::string_view name = text_of(inner);
        // The catalog function is assumed only when no binding or defined name has this spelling.
        // Otherwise the general evaluation below settles which of them the call means.
        if (!find_binding(frame.bindings, name) && !find_defined_name_formula(context, frame, name)
            && returns_reference(function_of(inner)))
            return as_reference();
    }
    return evaluate_expression_value(context, frame, inner);
}

} // namespace brindlex::calculation
