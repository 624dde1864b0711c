// Evaluation of one syntax node in three shapes: array evaluation (stops at the
// first FormulaError), scalar evaluation (errors are values) and value
// evaluation (keeps references, callables and omitted arguments).
#pragma once

#include "brindlex/calculation/eval/context.h"
#include "brindlex/calculation/runtime/binding_name.h"
#include "brindlex/common/common.h"

#include <expected>
#include <optional>
#include <string_view>

namespace brindlex::calculation {

using ArrayResult = std::expected<EvaluatedArray, FormulaError>;

/// Runs the whole-column pre-scan, then evaluates under a fresh budget.
[[nodiscard]] ArrayResult evaluate_expression(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& node);

/// The array evaluator proper; recursive calls share the budget.
[[nodiscard]] ArrayResult evaluate_node(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& node, ArrayCellBudget& budget);

/// evaluate_expression without the exact decimals.
[[nodiscard]] std::expected<RuntimeArray, FormulaError> evaluate_array_expression(const EvaluationContext& context,
    const EvaluationFrame& frame, const SyntaxNode& node);

/// Never fails: errors are Error values.
[[nodiscard]] EvaluatedScalar evaluate_scalar(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& node);

/// A number with its exact decimal (only a Number keeps one); Blank 0, text as
/// value_to_number, booleans 1 and 0; an error is the failure.
[[nodiscard]] std::expected<EvaluatedScalar, FormulaError> evaluate_number_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const SyntaxNode& node);

/// The scalar converted to text; an error value is the failure.
[[nodiscard]] std::expected<SharedText, FormulaError> evaluate_text_argument(const EvaluationContext& context,
    const EvaluationFrame& frame, const SyntaxNode& node);

[[nodiscard]] EvaluatedValue evaluate_expression_value(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& node);

/// How many more nested evaluation steps the calling thread may take before
/// the nesting-depth resource error.
[[nodiscard]] int evaluation_depth_left();

/// Whether the node refers to a whole-column area, and the last used row to
/// which such areas are cut (at least 1 when found).
[[nodiscard]] WholeColumnExtent whole_column_prescan(const EvaluationContext& context, const EvaluationFrame& frame,
    const SyntaxNode& node);

// Names.

/// A defined name found with a parsed formula.
struct FoundDefinedName {
    std::string_view name;
    std::uint32_t scope = 0;
    const SyntaxNode* formula = nullptr;
};

/// Sheet scope first (the frame's sheet, or the explicit scope when set and not
/// 0), then the workbook; the first scope that has the name decides, even when
/// its formula did not parse.
[[nodiscard]] std::optional<std::size_t> find_name_in_scope(const EvaluationContext& context, std::uint64_t sheet,
    bool explicit_scope, std::uint32_t scope, std::string_view name);

/// None when the name is not found or its formula did not parse.
[[nodiscard]] std::optional<FoundDefinedName> find_defined_name_formula(const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view name);

/// The innermost binding of the name's key.
[[nodiscard]] std::shared_ptr<const EvaluatedValue> find_binding(BindingView bindings, std::string_view name);

/// A binding's value, else the defined name's value; none when neither exists.
[[nodiscard]] std::optional<EvaluatedValue> evaluate_name_value(const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view name);

/// The value a call of this name applies: a binding, else a defined name.
[[nodiscard]] std::optional<EvaluatedValue> lookup_callable_name(const EvaluationContext& context,
    const EvaluationFrame& frame, std::string_view name);

/// The value of an argument handed to a callable.
[[nodiscard]] std::optional<EvaluatedValue> evaluate_argument_value(const EvaluationContext& context,
    const EvaluationFrame& frame, const SyntaxNode& node);

} // namespace brindlex::calculation
