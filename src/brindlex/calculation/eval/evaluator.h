// The evaluator as the floors above it see it: evaluation of syntax nodes as
// values, arrays and references, calls and the family entry points, and the
// entry for one formula cell. Cell reads and callable classes have their own
// headers (cell_values.h, result_kind.h); the evaluator's inner recursion is
// declared in detail/recursion.h.
#pragma once

#include "brindlex/calculation/catalog/descriptor.h"
#include "brindlex/calculation/eval/context.h"
#include "brindlex/calculation/eval/literal_column.h"
#include "brindlex/calculation/formula/binding_name.h"
#include "brindlex/calculation/formula/call_shape.h"
#include "brindlex/calculation/reference_resolution/reference_area.h"
#include "brindlex/common/common.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlex::calculation {

// Expressions: array, scalar and value evaluation of one syntax node.

using ArrayResult = std::expected<EvaluatedArray, FormulaError>;

/// Runs the whole-column pre-scan, then evaluates under a fresh budget.
[[nodiscard]] ArrayResult evaluate_expression(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node);

/// evaluate_expression without the exact decimals.
[[nodiscard]] std::expected<RuntimeArray, FormulaError> evaluate_array_expression(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node);

/// Never fails: errors are Error values.
[[nodiscard]] EvaluatedScalar evaluate_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node);

/// A number with its exact decimal (only a Number keeps one); Blank 0, text as
/// value_to_number, booleans 1 and 0; an error is the failure.
[[nodiscard]] std::expected<EvaluatedScalar, FormulaError> evaluate_number_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node);

/// The scalar converted to text; an error value is the failure.
[[nodiscard]] std::expected<SharedText, FormulaError> evaluate_text_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node);

[[nodiscard]] EvaluatedValue evaluate_expression_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node);

/// How many more nested evaluation steps the calling thread may take before
/// the nesting-depth resource error.
[[nodiscard]] int evaluation_depth_left();


/// A defined name found with a parsed formula.
struct FoundDefinedName {
    std::string_view name;
    std::uint32_t scope = 0;
    const Expression* formula = nullptr;
};

/// Sheet scope first (the frame's sheet, or the explicit scope when set and not
/// 0), then the workbook; the first scope that has the name decides, even when
/// its formula did not parse.
[[nodiscard]] std::optional<std::size_t> find_name_in_scope(const EvaluationContext& context, std::uint64_t sheet,
    bool explicit_scope, std::uint32_t scope, std::string_view name);

/// The frame in which a sheet-qualified name (Sheet1!Name) is looked up and
/// evaluated: that sheet's scope, then the workbook's, with no bindings.
/// #REF! when the sheet does not exist, #UNSUPPORTED! for a span of sheets.
[[nodiscard]] std::expected<EvaluationFrame, FormulaError> qualified_name_frame(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node);

/// Whether a call of a name the catalog lacks has a value this engine cannot
/// give (no value, "calculation.unsupported_function"): a function of the
/// application outside the catalog, or any unknown name in a macro-enabled
/// workbook. Any other unknown name is #NAME?.
[[nodiscard]] bool unknown_call_has_unknown_value(const CalculationOptions& options, std::string_view name);

/// None when the name is not found or its formula did not parse.
[[nodiscard]] std::optional<FoundDefinedName> find_defined_name_formula(const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view name);

/// The innermost binding of the name's key.
[[nodiscard]] std::shared_ptr<const EvaluatedValue> find_binding(BindingView bindings, std::string_view name);

// Shapes: area reads and conversions between values and arrays.

/// A single-sheet area as an array. Whole-column areas are cut to the budget's
/// row extent, and refused with #UNSUPPORTED! without an accumulating budget.
[[nodiscard]] ArrayResult read_area_as_array(const EvaluationContext& context, const EvaluationFrame& frame,
    const ReferenceArea& area, ArrayCellBudget& budget);

/// Never fails: Omitted is Blank, an array its top-left element, a reference its
/// implicit intersection, a callable #VALUE!.
[[nodiscard]] EvaluatedScalar value_to_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& value);

/// The top-left element of an array result: the result's error when it
/// failed, #VALUE! for an empty array.
[[nodiscard]] EvaluatedScalar top_left_of(const ArrayResult& result);

[[nodiscard]] ArrayResult value_to_array_result(const EvaluationContext& context, const EvaluationFrame& frame,
    const EvaluatedValue& value, ArrayCellBudget& budget);

// Arguments at reference positions that also take an array value.

/// One area, or an array value.
using AreaOrArray = std::variant<ReferenceArea, EvaluatedArray>;

/// An argument at a reference position that also takes an array value (the
/// array of INDEX, ROWS and COLUMNS, the tables of VLOOKUP and HLOOKUP, the
/// arrays of XLOOKUP): its area when it is a reference, as evaluate_reference
/// gives it; else its array as evaluate_array_argument gives it. A literal
/// number, text, logical or error, and a reference form that is no one area,
/// give the error evaluate_reference gives them.
[[nodiscard]] std::expected<AreaOrArray, FormulaError> evaluate_area_or_array(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node);

/// The array of such an argument that is no reference: an array constant, and
/// the array of a name or a call (FILTER, SEQUENCE), wherever it stands; an
/// operator's (A1:A5*10) in array evaluation, and elsewhere its implicitly
/// intersected value. A value that is one error is that error.
[[nodiscard]] ArrayResult evaluate_array_argument(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node);

/// Whether a node that is no reference can hold an array value: every node but
/// a literal, an empty argument and the reference forms.
[[nodiscard]] bool may_hold_array_value(const Expression& node);

// References.

/// An error, or an area list that may be missing (a reference that lost its areas).
using ReferenceResult = std::expected<std::optional<AreaList>, FormulaError>;

/// Any number of areas, at most max_reference_areas (else
/// ResourceLimit(ReferenceAreas)); two or more must share one sheet (else #VALUE!).
[[nodiscard]] ReferenceResult evaluate_as_reference(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& node);

/// Exactly one single-sheet area.
[[nodiscard]] std::expected<ReferenceArea, FormulaError> evaluate_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, const Expression& node);

/// The cell of an area that implicit intersection picks for the formula cell
/// (row, column): the single cell, the cell in that row of one column, or in
/// that column of one row; #VALUE! otherwise.
[[nodiscard]] std::expected<CellKey, FormulaError> implicit_intersection_cell(const ReferenceArea& area,
    std::uint32_t row, std::uint32_t column);

// Calls, LET and LAMBDA, and the family entry points.

/// LET and LAMBDA of the catalog (a bad call shape is #VALUE!); none for every
/// other call. `function` is the call node's catalog row (null: unknown name).
[[nodiscard]] std::optional<EvaluatedValue> evaluate_let_lambda_call(const EvaluationContext& context,
    const EvaluationFrame& frame, const FunctionDescriptor* function, ArgumentList arguments);

/// The array-aware path: an array, an error, or none when the call goes on to
/// the scalar family path.
using BuiltinCallResult = std::optional<ArrayResult>;

[[nodiscard]] EvaluatedValue evaluate_let(const EvaluationContext& context, const EvaluationFrame& frame,
    ArgumentList arguments);

/// A LAMBDA value; nothing is evaluated. With an origin (a defined name's
/// formula) the closure captures nothing and resolves names in the name's scope.
struct LambdaOrigin {
    std::uint32_t scope = 0;
};
[[nodiscard]] EvaluatedValue evaluate_lambda_definition(const EvaluationFrame& frame, ArgumentList arguments,
    std::optional<LambdaOrigin> origin);

/// Calls a LAMBDA closure or a built-in callable with argument values.
[[nodiscard]] EvaluatedValue invoke_lambda(const EvaluationContext& context, const EvaluationFrame& frame,
    const CallableValue& callable, std::vector<EvaluatedValue> arguments);

/// Every value a Number; the first other value decides: Blank, Text, Boolean
/// #VALUE!, an Error its own error.
[[nodiscard]] std::expected<std::vector<double>, FormulaError> numbers_from_values(
    std::span<const RuntimeValue> values);

/// The arguments a body receives: the caller's list when no default applies,
/// else an owned copy with the defaults written in. Moving keeps `view` valid;
/// a copy does not.
struct BoundArguments {
    std::vector<Expression> owned;
    ArgumentList view;

    BoundArguments() = default;
    BoundArguments(BoundArguments&&) = default;
    BoundArguments& operator=(BoundArguments&&) = default;
    BoundArguments(const BoundArguments&) = delete;
    BoundArguments& operator=(const BoundArguments&) = delete;
};

/// Writes the number, boolean and error defaults of omitted and empty
/// arguments in; the arguments must already fit the descriptor.
[[nodiscard]] BoundArguments bind_arguments(const FunctionDescriptor& descriptor, ArgumentList arguments);

/// Whether the name's key is one of the keys (searched from the last).
[[nodiscard]] bool name_in_list(std::string_view name, std::span<const std::string> keys);

// The entry points of a family's bodies, each given (context, frame, the row's
// index in its family, bound arguments). The table that maps a family to them
// is kept with the bodies (functions/family_bodies.cpp).

/// The scalar entry: the call's value, with no exact decimal.
using FamilyDispatcher = RuntimeValue (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex, ArgumentList);

/// The array-aware entry, reached only by rows whose special evaluator is
/// neither None nor ElementWise: an array, an error, or none to go on to the
/// scalar path.
using FamilyArrayDispatcher = BuiltinCallResult (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex,
    ArgumentList);

/// A scalar entry whose answer keeps its exact decimal; used instead of the
/// plain scalar entry where a family has one.
using FamilyExactDispatcher = EvaluatedScalar (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex,
    ArgumentList);

/// The value entry: the call as a whole value, or none for the usual path.
using FamilyValueDispatcher = std::optional<EvaluatedValue> (*)(const EvaluationContext&, const EvaluationFrame&,
    FunctionIndex, ArgumentList);

/// The built-in callable entry: a row used as a callable value (SUM passed to
/// a LAMBDA helper) applied to argument values computed earlier.
using FamilyCallableDispatcher = RuntimeValue (*)(const EvaluationContext&, const EvaluationFrame&, FunctionIndex,
    std::span<const EvaluatedValue>);

/// A family's entry points; all null while its bodies are not built (its calls
/// then give #UNSUPPORTED!).
struct FamilyEntryPoints {
    FamilyDispatcher scalar = nullptr;
    FamilyArrayDispatcher array = nullptr;
    FamilyExactDispatcher exact_scalar = nullptr;
    FamilyValueDispatcher value = nullptr;
    FamilyCallableDispatcher callable = nullptr;
};

[[nodiscard]] const FamilyEntryPoints& family_entry_points(FunctionFamily family);

// INDEX, INDIRECT and OFFSET as references.

/// INDEX(reference, row_num, [column_num], [area_num]): a cell, a row or a
/// column of one area. Negative indexes and area numbers below 1 are #VALUE!,
/// indexes past the area or area numbers past the list #REF!; index 0 keeps
/// every row (or column).
[[nodiscard]] std::expected<ReferenceArea, FormulaError> evaluate_reference_function(const EvaluationContext& context,
    const EvaluationFrame& frame, ArgumentList arguments);

enum class DynamicReference : std::uint8_t { Indirect = 0, Offset = 1 };

/// INDIRECT(ref_text, [a1]) parses its text as a formula and evaluates it as a
/// reference in the caller's frame; every failure but a resource limit and the
/// R1C1 request (#UNSUPPORTED!) reads #REF!. OFFSET(reference, rows, cols,
/// [height], [width]) moves and resizes one area; leaving the sheet is #REF!.
[[nodiscard]] std::expected<ReferenceArea, FormulaError> evaluate_dynamic_reference(const EvaluationContext& context,
    const EvaluationFrame& frame, DynamicReference which, ArgumentList arguments);

// One formula cell.

/// The result array, or the first FormulaError that stopped array evaluation.
/// A formula whose value is a LAMBDA or a built-in function gives 1 x 1 #CALC!.
[[nodiscard]] ArrayResult evaluate_formula_cell(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& root);

/// One value; never fails. A callable result gives #CALC!.
[[nodiscard]] EvaluatedScalar evaluate_formula_result(const EvaluationContext& context, const EvaluationFrame& frame,
    const Expression& root);

} // namespace brindlex::calculation
