// Hand-built trees and a small snapshot for the evaluator tests.
#pragma once

#include "brindlex/calculation/eval/cell_values.h"
#include "brindlex/calculation/eval/formula_cell.h"
#include "brindlex/calculation/eval/reference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace brindlex::calculation::testing {

inline SyntaxNode num(double value) { return number_node(value, exact_decimal_of_float(value)); }
inline SyntaxNode num_text(const char* text) { return number_node(std::strtod(text, nullptr), parse_decimal_literal(text)); }
inline SyntaxNode txt(std::string_view text) { return text_node(text); }
inline SyntaxNode boolean(bool value) { return boolean_node(value); }
inline SyntaxNode err(FormulaError error) { return error_node(error); }
inline SyntaxNode empty() { return empty_argument_node(); }

inline SyntaxNode node_with(NodeKind kind, std::vector<SyntaxNode> children)
{
    SyntaxNode node;
    node.kind = kind;
    node.children = std::move(children);
    return node;
}

inline SyntaxNode name(std::string_view text)
{
    SyntaxNode node;
    node.kind = NodeKind::Name;
    node.text = std::string(text);
    return node;
}

inline SyntaxNode function_name(std::string_view text)
{
    SyntaxNode node = name(text);
    node.kind = NodeKind::FunctionName;
    return node;
}

inline SyntaxNode call(std::string_view function, std::vector<SyntaxNode> arguments)
{
    SyntaxNode node;
    node.kind = NodeKind::Call;
    node.text = std::string(function);
    node.arguments = std::move(arguments);
    return node;
}

inline SyntaxNode apply(SyntaxNode callee, std::vector<SyntaxNode> arguments)
{
    SyntaxNode node = node_with(NodeKind::CallResult, {std::move(callee)});
    node.arguments = std::move(arguments);
    return node;
}

inline SyntaxNode binary(BinaryOperator op, SyntaxNode left, SyntaxNode right)
{
    SyntaxNode node = node_with(NodeKind::Binary, {std::move(left), std::move(right)});
    node.binary = op;
    return node;
}
inline SyntaxNode add(SyntaxNode l, SyntaxNode r) { return binary(BinaryOperator::Add, std::move(l), std::move(r)); }
inline SyntaxNode sub(SyntaxNode l, SyntaxNode r) { return binary(BinaryOperator::Subtract, std::move(l), std::move(r)); }
inline SyntaxNode mul(SyntaxNode l, SyntaxNode r) { return binary(BinaryOperator::Multiply, std::move(l), std::move(r)); }

inline SyntaxNode unary(UnaryOperator op, SyntaxNode operand)
{
    SyntaxNode node = node_with(NodeKind::Unary, {std::move(operand)});
    node.unary = op;
    return node;
}

inline SyntaxNode paren(SyntaxNode inner) { return node_with(NodeKind::Parenthesized, {std::move(inner)}); }
inline SyntaxNode union_of(SyntaxNode l, SyntaxNode r) { return node_with(NodeKind::Union, {std::move(l), std::move(r)}); }
inline SyntaxNode intersection(SyntaxNode l, SyntaxNode r)
{
    return node_with(NodeKind::Intersection, {std::move(l), std::move(r)});
}
inline SyntaxNode at(SyntaxNode operand) { return node_with(NodeKind::ImplicitIntersection, {std::move(operand)}); }
inline SyntaxNode spill(SyntaxNode operand) { return node_with(NodeKind::SpillReference, {std::move(operand)}); }

inline SyntaxNode array_constant(std::vector<std::vector<SyntaxNode>> rows)
{
    SyntaxNode node;
    node.kind = NodeKind::ArrayConstant;
    node.rows = std::move(rows);
    return node;
}

/// "A1", "B2:C3", "A:A", "Sheet2!A1", "Sheet1:Sheet3!A1".
inline SyntaxNode ref(std::string_view text)
{
    SyntaxNode node;
    node.kind = NodeKind::Reference;
    ReferenceSyntax& reference = node.reference;
    if (auto bang = text.find('!'); bang != std::string_view::npos) {
        std::string_view sheets = text.substr(0, bang);
        if (auto colon = sheets.find(':'); colon != std::string_view::npos) {
            reference.first_sheet = std::string(sheets.substr(0, colon));
            reference.last_sheet = std::string(sheets.substr(colon + 1));
        } else {
            reference.first_sheet = std::string(sheets);
        }
        text = text.substr(bang + 1);
    }
    auto parse_cell = [](std::string_view cell, std::uint32_t& row, std::uint32_t& column) {
        std::size_t i = 0;
        column = 0;
        while (i < cell.size() && std::isalpha(static_cast<unsigned char>(cell[i])))
            column = column * 26 + static_cast<std::uint32_t>(std::toupper(cell[i++]) - 'A' + 1);
        row = i < cell.size() ? static_cast<std::uint32_t>(std::stoul(std::string(cell.substr(i)))) : 0;
    };
    std::string_view first = text, last = text;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        first = text.substr(0, colon);
        last = text.substr(colon + 1);
    }
    parse_cell(first, reference.first_row, reference.first_column);
    parse_cell(last, reference.last_row, reference.last_column);
    if (reference.first_row == 0) {
        reference.whole_columns = true;
        reference.first_row = reference.last_row = 1;
    } else if (reference.first_column == 0) {
        reference.whole_rows = true;
        reference.first_column = reference.last_column = 1;
    }
    return node;
}

class EvalTest : public ::testing::Test {
protected:
    EvalTest()
    {
        snapshot.sheets = {{1, "Sheet1", {}}, {2, "Sheet2", {}}, {3, "Sheet3", {}}};
        context.snapshot = &snapshot;
    }

    void set(std::uint64_t sheet, std::uint32_t row, std::uint32_t column, RuntimeValue value)
    {
        snapshot.sheets[sheet].cells[{row, column}] = StoredCell{false, false, std::move(value)};
        auto& extent = context.column_extents;
        if (extent.size() <= sheet)
            extent.resize(sheet + 1);
        auto& last = extent[sheet][column];
        last = std::max(last, row);
    }

    void define(std::string_view text, std::uint32_t scope, std::optional<SyntaxNode> formula)
    {
        snapshot.defined_names.push_back({std::string(text), scope, "..."});
        context.defined_name_formulas.push_back(formula ? std::make_shared<const SyntaxNode>(*formula) : nullptr);
    }

    EvaluationFrame frame_at(std::uint64_t sheet, std::uint32_t row, std::uint32_t column)
    {
        counters = EvaluationCounters{};
        return EvaluationFrame::root(counters, CancellationPoll(&cancel), sheet, row, column);
    }

    RuntimeValue result(const SyntaxNode& root, std::uint64_t sheet = 0, std::uint32_t row = 1, std::uint32_t column = 10)
    {
        return evaluate_formula_result(context, frame_at(sheet, row, column), root).value;
    }

    ArrayResult array(const SyntaxNode& root, std::uint64_t sheet = 0, std::uint32_t row = 1, std::uint32_t column = 10)
    {
        return evaluate_formula_cell(context, frame_at(sheet, row, column), root);
    }

    WorkbookSnapshot snapshot;
    EvaluationContext context;
    EvaluationCounters counters;
    std::atomic<bool> cancel{false};
};

} // namespace brindlex::calculation::testing

namespace brindlex::calculation {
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

inline RuntimeValue n(double value) { return RuntimeValue::number(value); }
inline RuntimeValue e(FormulaError error) { return RuntimeValue::error(error); }
inline RuntimeValue t(std::string_view text) { return RuntimeValue::text(text); }
inline RuntimeValue b(bool value) { return RuntimeValue::boolean(value); }
inline RuntimeValue resource(LimitKind kind) { return RuntimeValue::error(resource_limit_error(kind)); }

} // namespace brindlex::calculation::testing
