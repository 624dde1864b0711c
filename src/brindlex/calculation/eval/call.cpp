// Call paths: callable values, LET, LAMBDA, the array-aware evaluators and the
// scalar family dispatch of built-in functions.
#include "brindlex/calculation/eval/detail/recursion.h"

#include "brindlex/calculation/catalog/argument_forms.h"
#include "brindlex/calculation/catalog/registry.h"
#include "brindlex/calculation/catalog/uncatalogued_functions.h"
#include "brindlex/calculation/eval/let_walk.h"
#include "brindlex/calculation/formula/binding_name.h"
#include "brindlex/calculation/formula/call_shape.h"
#include "brindlex/calculation/runtime/broadcast.h"

#include <algorithm>

namespace brindlex::calculation {

namespace {

// Turns a default into a syntax node, so the function body reads it like an argument that was
// written. A tag with no substitute becomes an empty argument.
Expression default_node(const DefaultValue& value, const std::vector<Expression>& current)
{
    switch (default_substitute(value.tag)) {
    case DefaultSubstitute::None: break;
    case DefaultSubstitute::Number: return number_node(value.number, exact_decimal_of_float(value.number));
    case DefaultSubstitute::Boolean: return boolean_node(value.flag);
    case DefaultSubstitute::NotAvailable: return error_node(FormulaError::NA);
    case DefaultSubstitute::CalcError: return error_node(FormulaError::Calc);
    // Copies the first argument as it stands at this moment. bind_arguments passes the list it is
    // filling, so a default already put in the first place is what gets copied.
    case DefaultSubstitute::FirstArgument: return current.empty() ? empty_argument_node() : current.front();
    }
    return empty_argument_node();
}

} // namespace

// Leaves the caller's arguments uncopied until a first default is needed; a call with none keeps a
// view of the original nodes. Otherwise the view refers to the owned copy, so the result has to
// stay alive while the view is read.
BoundArguments bind_arguments(const FunctionDescriptor& descriptor, ArgumentList arguments)
{
    BoundArguments bound;
    bound.view = arguments;
    bool copied = false;
    auto ensure_copy = [&] {
        if (!copied) {
            bound.owned.assign(arguments.begin(), arguments.end());
            copied = true;
        }
    };
    // The first callback tells how each written argument looks and reads the original list, so
    // earlier substitutions do not affect it. The second replaces a written argument in place, the
    // third appends one past the end; it ignores the position it is given and relies on being
    // called in ascending order.
    walk_argument_defaults(
        descriptor, arguments.size(), [&](std::uint64_t position) { return form_of_node(arguments[position]); },
        [&](std::uint64_t position, const DefaultValue& value) {
            ensure_copy();
            bound.owned[position] = default_node(value, bound.owned);
        },
        [&](std::uint64_t, const DefaultValue& value) {
            ensure_copy();
            bound.owned.push_back(default_node(value, bound.owned));
        });
    // Set once all defaults are in, because appending can move the vector's storage and leave an
    // earlier view pointing at the old one.
    if (copied)
        bound.view = bound.owned;
    return bound;
}

namespace {

BoundArguments resolve_function(const FunctionDescriptor& descriptor, ArgumentList arguments)
{
    return bind_arguments(descriptor, arguments);
}

EvaluatedValue error_value(FormulaError error) { return EvaluatedValue::error(error); }

bool is_let_call(const Expression& node)
{
    const Expression& inner = strip_parentheses(node);
    const FunctionDescriptor* function = function_of(inner);
    return function != nullptr && function->is_let();
}

// A sheet-span argument (Sheet1:Sheet3!A1) where the function reads one sheet.
FormulaError sheet_span_error(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor& descriptor, ArgumentList arguments)
{
    // Readers with ISREF or ISFORMULA behaviour are exempt whatever their policy says, so this
    // test comes before the policy.
    const ReferenceBehaviour behaviour = descriptor.reference_behaviour;
    if (behaviour.reads(MetadataReader::Isref) || behaviour.reads(MetadataReader::Isformula))
        return FormulaError::NoError;
    if (descriptor.sheet_span_policy == SheetSpanPolicy::ReadEverySheet)
        return FormulaError::NoError;
    for (std::size_t position = 0; position < arguments.size(); ++position) {
        // Arguments of other kinds are passed over. When the descriptor names no kind for a
        // position, the argument is still examined.
        auto kind = descriptor.argument_kind(position, arguments.size());
        if (kind && *kind != ArgumentKind::Value && *kind != ArgumentKind::Array)
            continue;
        const Expression& argument = arguments[position];
        // A LET is passed over unasked, so a span that it would yield does not count in this
        // check.
        if (is_let_call(argument))
            continue;
        const Expression& inner = strip_parentheses(argument);
        // A reference written with at most one sheet (A1, Sheet2!A1:B9) spans none.
        if (const auto* written = inner.get_if<Expression::Reference>(); written != nullptr
            && (!written->prefix
                || (!written->prefix->last_sheet && written->prefix->sheet.find('[') == std::string::npos)))
            continue;
        ExpressionKind node = node_kind(inner);
        // Only nodes that can yield a reference are asked.
        if (!is_reference_kind(node) && node != ExpressionKind::Name && node != ExpressionKind::QualifiedName
            && node != ExpressionKind::FunctionCall && node != ExpressionKind::FunctionReference)
            continue;
        // The probe works on its own frame and leaves the caller's as it was. The copy still
        // points to the same counters, so work counted through them is shared with the caller.
        EvaluationFrame copy = frame;
        auto areas = evaluate_as_reference(context, copy, argument);
        // A failed evaluation and an argument that gives no reference are treated alike: no span
        // is known, and the error is not reported from here.
        if (!areas || !*areas)
            continue;
        for (const ReferenceArea& area : **areas) {
            if (area.is_single_sheet())
                continue;
            // The first area over several sheets decides the error for the whole call.
            // ReadEverySheet has already returned above and is listed to complete the switch.
            switch (descriptor.sheet_span_policy) {
            case SheetSpanPolicy::RefError: return FormulaError::Ref;
            case SheetSpanPolicy::ValueError: return FormulaError::Value;
            case SheetSpanPolicy::RejectSpans:
            case SheetSpanPolicy::NoPolicy: return FormulaError::Unsupported;
            case SheetSpanPolicy::ReadEverySheet: break;
            }
        }
    }
    return FormulaError::NoError;
}

// The scalar body of a bound call, with its exact decimal where the family
// keeps one.
EvaluatedScalar call_family_body(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor& descriptor, const FamilyEntryPoints& entries, ArgumentList arguments)
{
    // The exact entry wins when a family has both. A family with neither gives Unsupported, not an
    // unknown-name error.
    if (entries.exact_scalar != nullptr)
        return entries.exact_scalar(context, frame, descriptor.index, arguments);
    if (entries.scalar != nullptr)
        return EvaluatedScalar::of(entries.scalar(context, frame, descriptor.index, arguments));
    return EvaluatedScalar::error(FormulaError::Unsupported);
}

// Rows whose family evaluates their calls array-aware; the others (ABS's
// element-wise row among them) take the lift or the scalar path.
bool has_array_aware_evaluator(const FunctionDescriptor& descriptor)
{
    // A tag that is not listed reaches the final return and is treated as having no array-aware
    // evaluator, which sends its calls to the lift or the scalar path.
    switch (descriptor.special_evaluator) {
    case SpecialEvaluatorTag::None:
    case SpecialEvaluatorTag::ElementWise: return false;
    case SpecialEvaluatorTag::Core:
    case SpecialEvaluatorTag::Information:
    case SpecialEvaluatorTag::LambdaHelper:
    case SpecialEvaluatorTag::Map:
    case SpecialEvaluatorTag::DynamicArray:
    case SpecialEvaluatorTag::RegexArray:
    case SpecialEvaluatorTag::Grouping:
    case SpecialEvaluatorTag::Lookup: return true;
    }
    return false;
}

// Functions whose calls lift over array arguments in array evaluation: those
// without an array-aware evaluator of their own (ABS's element-wise row is
// this same lift). A function that gives a reference (OFFSET, INDIRECT) or
// reads the clock keeps its one call.
bool lifts_over_arrays(const FunctionDescriptor& descriptor)
{
    if (has_array_aware_evaluator(descriptor))
        return false;
    switch (descriptor.result_kind) {
    case ResultKind::Value:
    case ResultKind::MayBeArray: break;
    case ResultKind::Reference:
    case ResultKind::ReferenceOrArray:
    case ResultKind::LambdaValue:
    case ResultKind::FinalExpression: return false;
    }
    // The result kind alone does not settle it: a row declared as Value or MayBeArray is still
    // refused when it produces a reference or depends on the clock.
    return descriptor.reference_behaviour.tag != ReferenceBehaviourTag::ProducesReference
        && descriptor.clock == ClockDependency::None;
}

// The positions that lift: every Value argument, and the value argument of
// IFERROR and IFNA, which trap element by element while their fallback stays
// lazy.
bool lifts_position(const FunctionDescriptor& descriptor, std::size_t position, std::size_t count)
{
    // Most rows give every argument one kind: answered without the general rule.
    const ArgumentSignature& signature = descriptor.signature;
    const std::optional<ArgumentKind> kind =
        signature.tag == SignatureTag::Uniform ? signature.kinds[0] : descriptor.argument_kind(position, count);
    if (kind == ArgumentKind::Value)
        return true;
    // In IFERROR(A1:A3, 0) position 0 is evaluated to a 3 by 1 array and the body runs three
    // times; the fallback is handed to each run as its unevaluated node.
    return position == 0 && (descriptor.is(CoreFunction::Iferror) || descriptor.is(LogicalFunction::Ifna));
}

// Arguments that give one value in any context: literals, one cell, the @
// operator, a name bound to one value, and operators and lifting calls over
// such arguments. A lift evaluates only the others, so a call over these
// alone stays on the scalar path at its old cost.
struct ScalarArgumentQuestion : SyntaxNodeQuestion<ScalarArgumentQuestion, bool> {
    ScalarArgumentQuestion(const EvaluationContext& evaluated, const EvaluationFrame& evaluating)
        : context(evaluated)
        , frame(evaluating)
    {
    }

    // Both members are references, so the question must not outlive the context and frame it was
    // built from. is_scalar_argument builds and uses it within one expression.
    const EvaluationContext& context;
    const EvaluationFrame& frame;

    bool on_number(const Expression&) { return true; }
    bool on_text(const Expression&) { return true; }
    bool on_boolean(const Expression&) { return true; }
    bool on_error(const Expression&) { return true; }
    bool on_missing_argument(const Expression&) { return true; }
    bool on_implicit_intersection(const Expression&) { return true; }
    bool on_reference(const Expression& node)
    {
        const auto* reference = node.get_if<Expression::Reference>();
        // The sheet prefix is not looked at, so Sheet1:Sheet3!A1 counts as one cell too. Both
        // routes of lift_over_arrays run sheet_span_error before the body, and that is where a
        // span is dealt with.
        return reference != nullptr && std::holds_alternative<SingleCell>(reference->reference);
    }
    // A LET or LAMBDA name bound to one value, as inside MAP's LAMBDA.
    bool on_name(const Expression& node)
    {
        // A name that is not a LET or LAMBDA binding gives false. A defined name is thus taken as
        // a possible array and evaluated, even when it turns out to hold one value.
        auto bound = find_binding(frame.bindings, text_of(node));
        return bound
            && (bound->kind() == EvaluatedValueKind::Scalar || bound->kind() == EvaluatedValueKind::Omitted);
    }
    bool on_unary(const Expression& node) { return dispatch(*node.get_if<Expression::Unary>()->operand); }
    bool on_parenthesized(const Expression& node)
    {
        return dispatch(*node.get_if<Expression::Parenthesized>()->operand);
    }
    bool on_binary(const Expression& node)
    {
        const auto* binary = node.get_if<Expression::Binary>();
        return dispatch(*binary->left) && dispatch(*binary->right);
    }
    bool on_call(const Expression& node)
    {
        const FunctionDescriptor* descriptor = function_of(node);
        // A call that does not lift may give an array or a reference of its own, so its result
        // cannot be assumed to be one value.
        if (descriptor == nullptr || !lifts_over_arrays(*descriptor))
            return false;
        // A LET or LAMBDA name, or a defined name, hides the catalog function.
        if (find_binding(frame.bindings, text_of(node)) || find_defined_name_formula(context, frame, text_of(node)))
            return false;
        ArgumentList arguments = arguments_of(node);
        // ROW(A1:A3) gives three numbers.
        if (gives_position_numbers(*descriptor))
            return arguments.empty() || dispatch(arguments[0]);
        // Arguments in positions that do not lift are not asked about: the body takes them whole,
        // and a range there does not multiply the result.
        for (std::size_t position = 0; position < arguments.size(); ++position)
            if (lifts_position(*descriptor, position, arguments.size()) && !dispatch(arguments[position]))
                return false;
        return true;
    }
};

bool is_scalar_argument(const EvaluationContext& context, const EvaluationFrame& frame, const Expression& node)
{
    return ScalarArgumentQuestion(context, frame).dispatch(node);
}

// The literal argument that stands for one element of a lifted argument; a
// blank element is an empty argument.
Expression element_literal(const EvaluatedScalar& element)
{
    const RuntimeValue& value = element.value;
    switch (value.kind()) {
    case ValueKind::Number:
        // The element's exact decimal is kept when it has one, so passing through a literal node
        // loses no digits; otherwise the decimal is derived from the double.
        return number_node(value.as_number(), element.exact ? element.exact : exact_decimal_of_float(value.as_number()));
    case ValueKind::Text: return text_node(value.as_text());
    case ValueKind::Boolean: return boolean_node(value.as_boolean());
    case ValueKind::Error: return error_node(value.as_error());
    case ValueKind::Blank: break;
    }
    return empty_argument_node();
}

// One argument of a lifted call, evaluated whole.
struct LiftedArgument {
    std::size_t position = 0;
    EvaluatedArray array;
};

// The scalar path of a call whose shape was checked: defaults, the sheet-span
// check, the body.
EvaluatedScalar call_checked_function(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor& descriptor, ArgumentList arguments)
{
    // The binding has to live until the body returns, since the body reads its arguments through
    // bound.view. The span check sees the same list, defaults included.
    BoundArguments bound = resolve_function(descriptor, arguments);
    FormulaError span_error = sheet_span_error(context, frame, descriptor, bound.view);
    if (span_error != FormulaError::NoError)
        return EvaluatedScalar::error(span_error);
    return call_family_body(context, frame, descriptor, family_entry_points(descriptor.family), bound.view);
}

// A call in array evaluation whose lifting arguments hold an array or a
// multi-cell range runs once per element, the arguments broadcast as the
// operators broadcast theirs (a dimension of 1 repeats, a position outside a
// larger argument reads #N/A). When every lifting argument is a scalar one
// the call takes the scalar path, its shape already checked.
BuiltinCallResult lift_over_arrays(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor& descriptor, const FamilyEntryPoints& entries, ArgumentList arguments)
{
    // The number of written arguments, without defaults. Every lifts_position question here uses
    // this count, so a position gets the same answer in both loops.
    const std::size_t count = arguments.size();
    auto evaluates = [&](std::size_t position, const Expression& node) {
        return lifts_position(descriptor, position, count) && !is_scalar_argument(context, frame, node);
    };
    // This pass judges the nodes without evaluating the lifting arguments, so a call that needs no
    // lift does not evaluate them twice.
    bool any = false;
    for (std::size_t position = 0; position < count && !any; ++position)
        any = evaluates(position, arguments[position]);
    if (!any)
        return ArrayResult(EvaluatedArray::from_scalar(call_checked_function(context, frame, descriptor, arguments)));
    BoundArguments bound = resolve_function(descriptor, arguments);
    FormulaError span_error = sheet_span_error(context, frame, descriptor, bound.view);
    if (span_error != FormulaError::NoError)
        return EvaluatedArray::from_scalar(EvaluatedScalar::error(span_error));
    // A working copy whose lifted positions are overwritten for each element. The other nodes stay
    // as written, and the body evaluates them itself.
    std::vector<Expression> nodes(bound.view.begin(), bound.view.end());
    std::vector<LiftedArgument> lifted;
    std::uint32_t rows = 0, columns = 0;
    bool sized = false;
    // Rows and columns grow independently: a 3 by 1 argument and a 1 by 4 argument give a 3 by 4
    // result.
    auto grow = [&](std::uint32_t more_rows, std::uint32_t more_columns) {
        rows = sized ? std::max(rows, more_rows) : more_rows;
        columns = sized ? std::max(columns, more_columns) : more_columns;
        sized = true;
    };
    // Defaults appended past the written arguments are literals.
    for (std::size_t position = 0; position < count; ++position) {
        if (!lifts_position(descriptor, position, count))
            continue;
        if (is_scalar_argument(context, frame, nodes[position])) {
            // A scalar argument counts as 1 by 1, and its node is left for the body to evaluate.
            grow(1, 1);
            continue;
        }
        // Evaluated once, before the element loop, however many elements the result has.
        ArrayResult array = evaluate_expression(context, frame, nodes[position]);
        if (!array) {
            // The scalar path would hand the body this error as a value.
            if (is_fatal_error(array.error()))
                return std::unexpected(array.error());
            // An ordinary error becomes a 1 by 1 array that holds it, so it travels on as a value;
            // this is what lets IFERROR trap it. A fatal error has already ended the call.
            array = EvaluatedArray::from_scalar(EvaluatedScalar::error(array.error()));
        }
        grow(array->array.rows, array->array.columns);
        if (array->array.rows == 1 && array->array.columns == 1 && array->array.values.size() == 1) {
            // One value serves every element. A blank one keeps its node, so
            // the body reads a blank cell rather than an omitted argument.
            if (!array->array.values.front().is_blank())
                nodes[position] = element_literal(array->element(0));
            continue;
        }
        lifted.push_back({position, std::move(*array)});
    }
    // Reached when every argument that might have been an array turned out to hold one value. The
    // body then runs once, with no charge for iterations.
    if (lifted.empty())
        return EvaluatedArray::from_scalar(call_family_body(context, frame, descriptor, entries, nodes));
    const CalculationLimits& limits = context.limits();
    // Widened before multiplying: 100000 rows by 100000 columns are 10000000000 cells, which do
    // not fit in 32 bits.
    const std::uint64_t cells = std::uint64_t{rows} * columns;
    if (!limits.within(LimitKind::ArrayCells, cells))
        return std::unexpected(resource_limit_error(LimitKind::ArrayCells));
    // The charge is cells times arguments: a 3 by 4 result with two arguments costs 24. It is made
    // before the loop, so a call beyond the budget fails without running any element.
    std::uint64_t work = 0;
    if (__builtin_mul_overflow(cells, std::max<std::uint64_t>(count, 1), &work))
        return std::unexpected(FormulaError::Num);
    FormulaError error = charge_function_iterations(limits, *frame.counters, work);
    if (error != FormulaError::NoError)
        return std::unexpected(error);
    EvaluatedArray result = EvaluatedArray::with_room(rows, columns);
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            // Polled for every element, since each one may evaluate whole subexpressions. A cancel
            // leaves as a resource-limit error, and the elements computed so far are dropped.
            if (frame.is_cancelled())
                return std::unexpected(resource_limit_error(LimitKind::FunctionIterations));
            // Each lifted position gets a fresh literal for this element. With a 3 by 1 and a 1 by
            // 4 argument, element (2, 3) takes row 2 of the first and column 3 of the second,
            // counting from 0. Results are appended row by row, so the loop order fixes their
            // places.
            for (const LiftedArgument& argument : lifted)
                nodes[argument.position] = element_literal(broadcast_element(argument.array, r, c));
            EvaluatedScalar element = call_family_body(context, frame, descriptor, entries, nodes);
            result.push_element(element.exact, std::move(element.value), static_cast<std::size_t>(cells));
        }
    }
    return result;
}

} // namespace

// These functions answer with the position of their argument, not its contents, so a range
// argument gives several numbers although the call looks like a scalar one. ScalarArgumentQuestion
// therefore asks about their argument separately.
bool gives_position_numbers(const FunctionDescriptor& descriptor)
{
    return descriptor.is(LookupFunction::Row) || descriptor.is(LookupFunction::Column);
}

// The keys are compared as they are, so they must have been normalised when they were stored.
// Searching from the end meets the innermost binding first; it does not change the yes or no
// answer.
bool name_in_list(std::string_view name, std::span<const std::string> keys)
{
    std::string key = normalize_binding_name(name);
    return std::find(keys.rbegin(), keys.rend(), key) != keys.rend();
}

std::expected<std::vector<double>, FormulaError> numbers_from_values(std::span<const RuntimeValue> values)
{
    std::vector<double> numbers;
    numbers.reserve(values.size());
    for (const RuntimeValue& value : values) {
        if (value.is_number()) {
            numbers.push_back(value.as_number());
            continue;
        }
        // The first value that is not a number ends the conversion. An error value passes on its
        // own error, anything else gives #VALUE!, and text or blanks are not converted: (1, #N/A,
        // text) gives #N/A, while (text, #N/A) gives #VALUE!.
        return std::unexpected(value.is_error() ? value.as_error() : FormulaError::Value);
    }
    return numbers;
}

// Calls a value that has already been evaluated. The argument count is checked first, then the
// arguments are evaluated from left to right, then invoke_lambda runs the callable; a wrong count
// therefore evaluates no argument.
EvaluatedValue evaluate_call(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& callee, ArgumentList arguments)
{
    switch (callee.kind()) {
    case EvaluatedValueKind::Omitted:
    case EvaluatedValueKind::Reference: return error_value(FormulaError::Value);
    // Calling a value that is itself an error gives that error rather than #VALUE!, so the
    // original cause stays visible.
    case EvaluatedValueKind::Scalar:
        if (callee.as_scalar().value.is_error())
            return error_value(callee.as_scalar().value.as_error());
        return error_value(FormulaError::Value);
    // An array cannot be called, but a fatal error among its elements outranks the #VALUE! that
    // would hide it.
    case EvaluatedValueKind::Array: {
        FormulaError fatal = find_fatal_error(callee);
        return error_value(fatal != FormulaError::NoError ? fatal : FormulaError::Value);
    }
    case EvaluatedValueKind::Callable: break;
    }
    const CallableValue& callable = callee.as_callable();
    if (callable.is_lambda()) {
        if (arguments.size() != callable.lambda().parameters.size())
            return error_value(FormulaError::Value);
    } else if (!arity_accepts(callable.builtin().id, arguments.size())) {
        return error_value(FormulaError::Value);
    }
    std::vector<EvaluatedValue> values;
    values.reserve(arguments.size());
    for (const Expression& argument : arguments) {
        if (frame.is_cancelled())
            return error_value(resource_limit_error(LimitKind::LambdaInvocations));
        // An argument is first offered to evaluate_argument_value; when that gives no answer, the
        // general evaluation runs.
        std::optional<EvaluatedValue> value = evaluate_argument_value(context, frame, argument);
        if (!value)
            value = evaluate_expression_value(context, frame, argument);
        // A fatal error stops before the later arguments are evaluated. An ordinary error is kept
        // as a value, because a built-in callable receives it as an argument.
        FormulaError fatal = find_fatal_error(*value);
        if (fatal != FormulaError::NoError)
            return error_value(fatal);
        values.push_back(std::move(*value));
    }
    return invoke_lambda(context, frame, callable, std::move(values));
}

// An empty result means that the call is neither LET nor LAMBDA and the caller has to go on
// looking. Once it is one of them the answer is final, even when it is an error.
std::optional<EvaluatedValue> evaluate_let_lambda_call(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor* function, ArgumentList arguments)
{
    if (function == nullptr)
        return std::nullopt;
    if (!function->is_let() && !function->is_lambda())
        return std::nullopt;
    if (!validate_call_arguments(*function, arguments))
        return error_value(FormulaError::Value);
    // Without an origin the new callable captures the bindings of this frame.
    if (function->is_lambda())
        return evaluate_lambda_definition(frame, arguments, std::nullopt);
    return evaluate_let(context, frame, arguments);
}

// An empty result sends the call on to the scalar path; anything else, an error included, is the
// answer. The function is either run by its family's array entry or lifted over its array
// arguments.
BuiltinCallResult dispatch_builtin_call(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor* function, ArgumentList arguments)
{
    if (function == nullptr)
        return std::nullopt;
    // A row without a special evaluator leaves the refusal to the scalar path, where
    // dispatch_catalog_call repeats the check and gives #VALUE!. Rows with one give #VALUE! here.
    if (!validate_call_arguments(*function, arguments)) {
        if (function->special_evaluator == SpecialEvaluatorTag::None)
            return std::nullopt;
        return ArrayResult(std::unexpected(FormulaError::Value));
    }
    const FamilyEntryPoints& entries = family_entry_points(function->family);
    if (!has_array_aware_evaluator(*function)) {
        if ((entries.scalar == nullptr && entries.exact_scalar == nullptr) || !lifts_over_arrays(*function))
            return std::nullopt;
        return lift_over_arrays(context, frame, *function, entries, arguments);
    }
    // A family without its array-aware entry yet sends the call on to the
    // scalar path.
    if (entries.array == nullptr)
        return std::nullopt;
    BoundArguments bound = resolve_function(*function, arguments);
    // Lookup rows may have their array entry decline a call, in which case they are lifted below.
    // For the other rows an empty answer goes back to the caller as it is.
    const bool lifts_unanswered = function->special_evaluator == SpecialEvaluatorTag::Lookup;
    if (lifts_unanswered) {
        // As on the scalar path: a sheet-span value argument is refused before the body.
        FormulaError span_error = sheet_span_error(context, frame, *function, bound.view);
        if (span_error != FormulaError::NoError)
            return ArrayResult(EvaluatedArray::from_scalar(EvaluatedScalar::error(span_error)));
    }
    BuiltinCallResult answered = entries.array(context, frame, function->index, bound.view);
    // The lookup rows answer only the calls whose result spills; the others
    // lift over their array arguments as before.
    if (answered || !lifts_unanswered)
        return answered;
    // Passes the written arguments, not the bound ones: lift_over_arrays binds the defaults itself
    // and needs the written count to tell which positions lift.
    return lift_over_arrays(context, frame, *function, entries, arguments);
}

EvaluatedScalar dispatch_function_family(const EvaluationContext& context, const EvaluationFrame& frame,
    std::string_view name, const FunctionDescriptor* function, ArgumentList arguments)
{
    // A name that stands for a callable value takes precedence even when a catalog function was
    // found for the same spelling. The result is reduced to one scalar here.
    if (auto callee = lookup_callable_name(context, frame, name))
        return value_to_scalar(context, frame, evaluate_call(context, frame, *callee, arguments));
    return dispatch_catalog_call(context, frame, name, function, arguments);
}

// Tells a function that may exist elsewhere from a plain misspelling: the former makes
// unknown_function_error give Unsupported, the latter gives the name error. With the
// MacroFunctions option every unknown name counts as the former.
bool unknown_call_has_unknown_value(const CalculationOptions& options, std::string_view name)
{
    return options.unknown_function_calls == UnknownFunctionCalls::MacroFunctions ||
           is_uncatalogued_application_function(name);
}

FormulaError unknown_function_error(const EvaluationContext& context, std::string_view name)
{
    return unknown_call_has_unknown_value(context.options, name) ? FormulaError::Unsupported : FormulaError::Name;
}

EvaluatedScalar dispatch_catalog_call(const EvaluationContext& context, const EvaluationFrame& frame,
    std::string_view name, const FunctionDescriptor* function, ArgumentList arguments)
{
    if (function == nullptr)
        return EvaluatedScalar::error(unknown_function_error(context, name));
    // The shape is checked before defaults are filled in, so it is the written arguments that are
    // judged. The steps after it match call_checked_function, whose callers have made this check
    // already.
    if (!validate_call_arguments(*function, arguments))
        return EvaluatedScalar::error(FormulaError::Value);
    BoundArguments bound = resolve_function(*function, arguments);
    FormulaError span_error = sheet_span_error(context, frame, *function, bound.view);
    if (span_error != FormulaError::NoError)
        return EvaluatedScalar::error(span_error);
    return call_family_body(context, frame, *function, family_entry_points(function->family), bound.view);
}

std::optional<EvaluatedValue> dispatch_value_call(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor& function, ArgumentList arguments)
{
    const FamilyEntryPoints& entries = family_entry_points(function.family);
    // An empty result means that the family has no value entry, which differs from an entry that
    // ran and returned an error.
    if (entries.value == nullptr)
        return std::nullopt;
    BoundArguments bound = resolve_function(function, arguments);
    return entries.value(context, frame, function.index, bound.view);
}

EvaluatedValue evaluate_let(const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    // Owns the bindings that the child frame refers to, so it has to stay alive until the body has
    // been evaluated.
    BindingScope scope;
    // Bindings are added to a copy of the frame, so names of this LET are not visible to the
    // caller afterwards.
    EvaluationFrame child = frame;
    FormulaError error = bind_let_values(context, frame, arguments, scope, child,
        [](const Expression&, const EvaluationFrame&) {});
    if (error != FormulaError::NoError)
        return error_value(error);
    // The last argument is the body, evaluated once all the values are bound. The list must not be
    // empty, as size() - 1 would wrap around; evaluate_let_lambda_call checks the shape before it
    // comes here.
    return evaluate_expression_value(context, child, arguments[arguments.size() - 1]);
}

std::expected<std::optional<std::vector<ReferenceArea>>, FormulaError> evaluate_let_as_reference(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments)
{
    // The LET is evaluated in full and its result examined: LET(r, A1:B2, r) gives the area A1:B2,
    // while LET(x, 1, x) gives #VALUE! because 1 is no reference. A scalar error keeps its own
    // code.
    EvaluatedValue value = evaluate_let(context, frame, arguments);
    if (value.kind() == EvaluatedValueKind::Reference)
        return value.as_reference().areas;
    if (value.kind() == EvaluatedValueKind::Scalar && value.as_scalar().value.is_error())
        return std::unexpected(value.as_scalar().value.as_error());
    return std::unexpected(FormulaError::Value);
}

EvaluatedValue evaluate_lambda_definition(const EvaluationFrame& frame, ArgumentList arguments,
    std::optional<LambdaOrigin> origin)
{
    auto signature = lambda_signature(arguments);
    if (!signature)
        return error_value(FormulaError::Value);
    auto closure = std::make_shared<LambdaClosure>();
    // The closure holds its own share of the body, so the callable can outlive the argument list
    // it was made from.
    closure->body = share_copy(*signature->body);
    closure->parameters = std::move(signature->parameters);
    // With an origin the closure captures nothing and resolves names in the given scope, so the
    // bindings of the formula that happens to use it cannot leak into it.
    if (origin) {
        closure->name_scope_explicit = true;
        closure->name_scope_sheet = origin->scope;
    } else {
        // The bindings and the name scope are copied at the moment of definition; later changes to
        // the frame do not reach the closure.
        closure->captured.assign(frame.bindings.begin(), frame.bindings.end());
        closure->name_scope_explicit = frame.name_scope_explicit;
        closure->name_scope_sheet = frame.name_scope_sheet;
    }
    return EvaluatedValue::callable(CallableValue{std::shared_ptr<const LambdaClosure>(std::move(closure))});
}

EvaluatedValue invoke_lambda(const EvaluationContext& context, const EvaluationFrame& frame,
    const CallableValue& callable, std::vector<EvaluatedValue> arguments)
{
    if (callable.is_lambda()) {
        // Parameters and arguments are paired by index further down, so their counts have to agree
        // before anything else is done.
        if (arguments.size() != callable.lambda().parameters.size())
            return error_value(FormulaError::Value);
    } else if (!arity_accepts(callable.builtin().id, arguments.size())) {
        return error_value(FormulaError::Value);
    }
    if (frame.is_cancelled())
        return error_value(resource_limit_error(LimitKind::LambdaInvocations));
    // Fatal errors are filtered for lambdas and built-ins alike, before either sees its arguments.
    for (const EvaluatedValue& argument : arguments) {
        FormulaError fatal = find_fatal_error(argument);
        if (fatal != FormulaError::NoError)
            return error_value(fatal);
    }
    // A built-in gets its arguments with ordinary errors still in them and does not touch the
    // lambda counters below.
    if (!callable.is_lambda()) {
        const FunctionDescriptor& descriptor = descriptor_for_id(callable.builtin().id);
        const FamilyEntryPoints& entries = family_entry_points(descriptor.family);
        if (entries.callable == nullptr)
            return error_value(FormulaError::Unsupported);
        return EvaluatedValue::scalar_value(entries.callable(context, frame, descriptor.index, arguments));
    }
    // The first argument that is a scalar error becomes the result and the body is not run. An
    // array that merely contains errors is passed in as it is.
    for (const EvaluatedValue& argument : arguments)
        if (argument.kind() == EvaluatedValueKind::Scalar && argument.as_scalar().value.is_error())
            return argument;
    EvaluationCounters& counters = *frame.counters;
    const CalculationLimits& limits = context.limits();
    // Both limits are tested before either counter is raised, so a refused call leaves the
    // counters unchanged.
    if (limits.remaining(LimitKind::LambdaDepth, counters.nested_lambda_calls) == 0)
        return error_value(resource_limit_error(LimitKind::LambdaDepth));
    if (limits.remaining(LimitKind::LambdaInvocations, counters.lambda_invocations) == 0)
        return error_value(resource_limit_error(LimitKind::LambdaInvocations));
    // The nesting counter is lowered again at the end, while the invocation counter keeps growing:
    // three calls one after another leave them at 0 and 3. A return added between this line and
    // the decrement would leave the depth raised for the rest of the calculation.
    ++counters.nested_lambda_calls;
    ++counters.lambda_invocations;
    const LambdaClosure& closure = callable.lambda();
    BindingScope scope;
    scope.reserve(closure.captured.size() + arguments.size());
    // Captured bindings come first and parameters after them, which keeps the innermost names
    // last.
    scope.assign(closure.captured.begin(), closure.captured.end());
    for (std::size_t i = 0; i < arguments.size(); ++i)
        scope.push_back(new_binding_record(closure.parameters[i], std::move(arguments[i])));
    // This value stands when the calculation is cancelled before the body starts; otherwise the
    // body's result replaces it.
    EvaluatedValue result = error_value(resource_limit_error(LimitKind::LambdaInvocations));
    if (!frame.is_cancelled()) {
        EvaluationFrame child = frame;
        // The body sees the names of the place where the lambda was written, not those of its
        // caller. In LET(k, 2, f, LAMBDA(x, x*k), LET(k, 10, f(3))) the closure captured k as 2,
        // so the scope holds k = 2 and x = 3 and the result is 6.
        child.name_scope_explicit = closure.name_scope_explicit;
        child.name_scope_sheet = closure.name_scope_sheet;
        child.bindings = BindingView(scope);
        result = evaluate_expression_value(context, child, *closure.body);
    }
    --counters.nested_lambda_calls;
    return result;
}

} // namespace brindlex::calculation
