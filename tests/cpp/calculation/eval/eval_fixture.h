// A small hand-built snapshot and formulas parsed by the front end, for the
// evaluator tests.
#pragma once

#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/eval/evaluator.h"
#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/runtime/cell_conversion.h"
#include "brindlex/workbook/snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brindlex::calculation {
// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of RuntimeValue.
inline void PrintTo(const RuntimeValue& value, std::ostream* out)
{
    switch (value.kind()) {
    case ValueKind::Blank: *out << "Blank"; break;
    case ValueKind::Number: *out << "Number(" << value.as_number() << ")"; break;
    case ValueKind::Text: *out << "Text(" << value.as_text() << ")"; break;
    case ValueKind::Boolean: *out << (value.as_boolean() ? "TRUE" : "FALSE"); break;
    case ValueKind::Error: *out << formula_error_debug_name(value.as_error()); break;
    }
}
} // namespace brindlex::calculation

namespace brindlex::calculation::testing {

/// The formula's tree; a formula that does not parse fails the test.
inline std::shared_ptr<const Expression> parse(std::string_view text)
{
    // Parses under default limits, not those in the fixture's context, so a test that lowers the
    // context's limits can still parse its formulas.
    auto parsed = parse_formula(text, CalculationLimits{});
    if (!parsed) {
        ADD_FAILURE() << "does not parse: " << text << " " << format_syntax_error(parsed.error());
        // ADD_FAILURE records the failure without stopping, so a default tree is returned and
        // callers can dereference the result without a null check.
        return std::make_shared<const Expression>();
    }
    return std::make_shared<const Expression>(parsed->expression());
}

// Builders of syntax nodes, for trees the text form cannot express directly.
inline Expression num(double value) { return number_node(value, exact_decimal_of_float(value)); }
inline Expression txt(std::string_view text) { return text_node(text); }
inline Expression err(FormulaError error) { return error_node(error); }
inline Expression empty() { return empty_argument_node(); }
inline Expression name(std::string_view text) { return Expression{Expression::Variant(Expression::Name{std::string(text)})}; }
inline Expression call(std::string_view function, std::vector<Expression> arguments)
{
    return Expression{Expression::Variant(Expression::FunctionCall{std::string(function), std::move(arguments)})};
}
// The operands are boxed because an Expression cannot contain another Expression by value.
inline Expression binary(BinaryOperator op, Expression left, Expression right)
{
    return Expression{Expression::Variant(
        Expression::Binary{op, Box<Expression>(std::move(left)), Box<Expression>(std::move(right))})};
}
inline Expression add(Expression l, Expression r) { return binary(BinaryOperator::Add, std::move(l), std::move(r)); }
inline Expression mul(Expression l, Expression r) { return binary(BinaryOperator::Multiply, std::move(l), std::move(r)); }
inline Expression array_constant(std::vector<std::vector<Expression>> rows)
{
    return Expression{Expression::Variant(Expression::Array{std::move(rows)})};
}
/// A reference written as text ("A1:B2", "Sheet2!A1").
inline Expression ref(std::string_view text) { return *parse(text); }

// Holds one workbook and the context that evaluates over it. GoogleTest builds a new fixture for
// each test, so cells, names and limits set in one test do not reach another. Tests fill cells and
// names first, then evaluate; the evaluation helpers parse if needed, take a new frame and run it
// against the shared context.
class EvalTest : public ::testing::Test {
protected:
    EvalTest()
    {
        workbook::WorkbookParts parts;
        // Sheet ids run from 1 to 3, but the sheet arguments of the helpers are positions from 0,
        // so "Sheet2" is sheet 1.
        for (std::uint32_t id = 1; id <= 3; ++id)
            parts.sheets.push_back(workbook::new_sheet(id, workbook::new_sheet_name("Sheet" + std::to_string(id)).value()));
        snapshot = workbook::build_snapshot(std::move(parts)).value();
        // The context points at the member, so cells stored later are seen without setting it
        // again.
        context.snapshot = &snapshot;
        // One entry per sheet made above; store indexes this by sheet, so the two counts must
        // match.
        context.column_extents.resize(3);
    }

    void store(std::uint64_t sheet, std::uint32_t row, std::uint32_t column, workbook::CellContent content)
    {
        workbook::Sheet& target = snapshot.sheets[sheet];
        workbook::set_cell(target, row, column, std::move(content), workbook::NumberFormat{});
        workbook::used_range(target);
        // The recorded last row only grows: writing row 60 and then row 10 leaves 60.
        auto& last = context.column_extents[sheet][column];
        last = std::max(last, row);
    }

    /// Drops the typed blocks and indexes kept with the sheets' columns, so
    /// that fresh caches build them again (or read cell by cell).
    void forget_kept_columns()
    {
        // A sheet with nothing kept gives a null pointer and is passed over. The context's own
        // column_caches are not touched, so a caller wanting a fresh build replaces those too.
        for (const workbook::Sheet& sheet : snapshot.sheets)
            if (workbook::KeptColumns* kept = sheet.cells.kept_columns())
                kept->clear();
    }

    void set(std::uint64_t sheet, std::uint32_t row, std::uint32_t column, RuntimeValue value)
    {
        store(sheet, row, column, cell_value_from_runtime_value(value));
    }

    /// A formula cell the run has not valued; an array anchor when asked.
    void set_formula(std::uint64_t sheet, std::uint32_t row, std::uint32_t column, bool array_anchor)
    {
        // The text "1" only fills the field; a test that needs a result puts it into the context's
        // calculated_values itself.
        workbook::FormulaCell formula{workbook::SavedResultMissing{}, workbook::new_formula_text("1").value(),
            workbook::NormalFormula{}};
        if (array_anchor)
            formula.kind = workbook::DynamicArrayFormula{};
        store(sheet, row, column, formula);
    }

    /// A defined name; an empty formula text stands for one that failed to parse.
    void define(std::string_view text, std::uint32_t scope, std::string_view formula)
    {
        // A lone parenthesis stores as text but is no valid formula; the matching entry in
        // defined_name_formulas is then null.
        auto stored = workbook::new_formula_text(formula.empty() ? "(" : formula).value();
        snapshot.defined_names.push_back(workbook::new_defined_name(text, scope, stored, false).value());
        // The index is the name's position in defined_names and must also fit
        // defined_name_formulas, so both lists grow together: the first name gets 0 in each.
        // Defining the same name again in one scope points the index at the newer entry.
        snapshot.defined_name_index[scope][workbook::name_key(text)] = snapshot.defined_names.size() - 1;
        context.defined_name_formulas.push_back(formula.empty() ? nullptr : parse(formula));
    }

    // Resets the shared counters, which the new frame then counts into. A test that wants a
    // starting count must set it after this call, and counts must be read before the next frame is
    // made.
    EvaluationFrame frame_at(std::uint64_t sheet, std::uint32_t row, std::uint32_t column)
    {
        counters = EvaluationCounters{};
        return EvaluationFrame::root(counters, CancellationPoll(&cancel), sheet, row, column);
    }

    // Unless told otherwise the formula stands in row 1, column 10 of the first sheet, which
    // matters for formulas that depend on their own position.
    RuntimeValue result(std::string_view formula, std::uint64_t sheet = 0, std::uint32_t row = 1,
        std::uint32_t column = 10)
    {
        auto root = parse(formula);
        return evaluate_formula_result(context, frame_at(sheet, row, column), *root).value;
    }

    // Goes through evaluate_formula_cell and returns the whole array result, where result keeps a
    // single value.
    ArrayResult array(std::string_view formula, std::uint64_t sheet = 0, std::uint32_t row = 1,
        std::uint32_t column = 10)
    {
        auto root = parse(formula);
        return evaluate_formula_cell(context, frame_at(sheet, row, column), *root);
    }

    RuntimeValue result(const Expression& root, std::uint64_t sheet = 0, std::uint32_t row = 1, std::uint32_t column = 10)
    {
        return evaluate_formula_result(context, frame_at(sheet, row, column), root).value;
    }

    ArrayResult array(const Expression& root, std::uint64_t sheet = 0, std::uint32_t row = 1, std::uint32_t column = 10)
    {
        return evaluate_formula_cell(context, frame_at(sheet, row, column), root);
    }

    // Evaluates from row 1, column 1, not from the column 10 the other helpers default to.
    ReferenceResult as_reference(std::string_view formula)
    {
        auto root = parse(formula);
        return evaluate_as_reference(context, frame_at(0, 1, 1), *root);
    }

    // Declared before the context that points to it, so it is destroyed after it.
    WorkbookSnapshot snapshot;
    EvaluationContext context;
    EvaluationCounters counters;
    // Each frame polls this flag through its address; it stays false unless a test sets it.
    std::atomic<bool> cancel{false};
};

// Short forms for writing cell contents and expected results, one for each kind of value except
// blank.
inline RuntimeValue n(double value) { return RuntimeValue::number(value); }
inline RuntimeValue e(FormulaError error) { return RuntimeValue::error(error); }
inline RuntimeValue t(std::string_view text) { return RuntimeValue::text(text); }
inline RuntimeValue b(bool value) { return RuntimeValue::boolean(value); }
inline RuntimeValue resource(LimitKind kind) { return RuntimeValue::error(resource_limit_error(kind)); }

} // namespace brindlex::calculation::testing
