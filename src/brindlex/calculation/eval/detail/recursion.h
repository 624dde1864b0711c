// The evaluator's inner recursion: expressions, shapes, references and calls
// evaluate each other through these, and only the evaluator's own files see
// them.
#pragma once

#include "brindlex/calculation/eval/evaluator.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {

// Expressions: array, scalar and value evaluation of one syntax node.

/// The array evaluator proper; recursive calls share the budget.
[[nodiscard]] ArrayResult evaluate_node(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node, ArrayCellBudget& budget);

/// Whether the node refers to a whole-column area, and the last used row to
/// which such areas are cut (at least 1 when found).
[[nodiscard]] WholeColumnExtent whole_column_prescan(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node);

/// A binding's value, else the defined name's value; none when neither exists.
[[nodiscard]] std::optional<EvaluatedValue> evaluate_name_value(const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view name);

/// The value a call of this name applies: a binding, else a defined name.
[[nodiscard]] std::optional<EvaluatedValue> lookup_callable_name(const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view name);

/// The value of an argument handed to a callable.
[[nodiscard]] std::optional<EvaluatedValue> evaluate_argument_value(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node);

// Shapes: area reads and conversions between values and arrays.

/// Counts the read (cancellation, max_array_cells), then the value with its
/// exact decimal.
[[nodiscard]] std::expected<EvaluatedScalar, FormulaError> read_cell_scalar(const EvaluationContext& context,
    const EvaluationFrame& frame, CellKey cell);

/// read_area_as_array under the node's own whole-column pre-scan, without exact decimals.
[[nodiscard]] std::expected<RuntimeArray, FormulaError> read_area_array(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node, const ReferenceArea& area);

/// A 1 x 1 array gives a Scalar, any other array an Array.
[[nodiscard]] EvaluatedValue array_to_value(EvaluatedArray array);

[[nodiscard]] EvaluatedScalar reference_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node);

[[nodiscard]] EvaluatedScalar implicit_intersection_scalar(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node);

/// The top-left element of the node's array; an error or an empty array gives an Error value.
[[nodiscard]] EvaluatedScalar first_element_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node);

/// Whether a call of the function gives a reference (always or where its
/// arguments do); false for no function.
[[nodiscard]] inline bool returns_reference(const FunctionDescriptor* descriptor)
{
    return descriptor != nullptr
        && (descriptor->result_kind == ResultKind::Reference || descriptor->result_kind == ResultKind::ReferenceOrArray);
}

/// Whether the call is INDEX whose first argument may hold an array value:
/// when its reference form fails with #VALUE!, it is read as an array.
[[nodiscard]] bool indexes_array_value(const FunctionDescriptor& descriptor, ArgumentList arguments);

// References.

/// A defined name's parsed definition evaluated as a reference in its own scope.
[[nodiscard]] ReferenceResult evaluate_defined_name_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, const FoundDefinedName& found);

/// Exactly one single-sheet area of a list; #REF! for a missing list, #VALUE! otherwise.
[[nodiscard]] std::expected<ReferenceArea, FormulaError> single_area_or_error(const std::optional<AreaList>& areas);

// Calls, LET and LAMBDA, and the family entry points.

/// ROW and COLUMN, whose call over a multi-cell reference in array evaluation
/// gives the area's row or column numbers.
[[nodiscard]] bool gives_position_numbers(const FunctionDescriptor& descriptor);

/// Applies a callee value to argument nodes; its own errors are Scalar errors.
[[nodiscard]] EvaluatedValue evaluate_call(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& callee, ArgumentList arguments);

[[nodiscard]] BuiltinCallResult dispatch_builtin_call(const EvaluationContext& context, const EvaluationFrame& frame,
    const FunctionDescriptor* function, ArgumentList arguments);

/// The scalar path, which answers every call: the name as a binding or a
/// defined name first, then the catalog row; a function of the application
/// outside the catalog is #UNSUPPORTED!, any other unknown name #NAME?, a bad
/// call shape #VALUE!.
[[nodiscard]] EvaluatedScalar dispatch_function_family(const EvaluationContext& context, const EvaluationFrame& frame,
    std::string_view name, const FunctionDescriptor* function, ArgumentList arguments);

/// The scalar path of a call whose name is known to be neither bound nor a
/// defined name: dispatch_function_family without its first step. `name` is
/// the call's name as written, `function` its catalog row or null.
[[nodiscard]] EvaluatedScalar dispatch_catalog_call(const EvaluationContext& context, const EvaluationFrame& frame,
    std::string_view name, const FunctionDescriptor* function, ArgumentList arguments);

/// What a call of a name the catalog lacks evaluates to: #UNSUPPORTED! when
/// its value is unknown here (unknown_call_has_unknown_value), else #NAME?.
[[nodiscard]] FormulaError unknown_function_error(const EvaluationContext& context, std::string_view name);

/// The value form of a catalog call whose shape was checked: LET, LAMBDA and
/// REDUCE keep their result's variant (a reference, a callable). None when the
/// family gives the function no value form.
[[nodiscard]] std::optional<EvaluatedValue> dispatch_value_call(const EvaluationContext& context,
    const EvaluationFrame& frame, const FunctionDescriptor& function, ArgumentList arguments);

/// A LET call that must give a reference: its areas, the error it holds, or #VALUE!.
[[nodiscard]] std::expected<std::optional<std::vector<ReferenceArea>>, FormulaError> evaluate_let_as_reference(
    const EvaluationContext& context, const EvaluationFrame& frame, ArgumentList arguments);

} // namespace brindlex::calculation
