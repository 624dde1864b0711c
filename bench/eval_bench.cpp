// Evaluates 1,000,000 pre-parsed formulas of each of three shapes against a
// snapshot and prints evaluations per second.
#include "brindlex/calculation/eval/formula_cell.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace brindlex::calculation;

namespace {

constexpr int evaluations = 1000000;

SyntaxNode reference(std::uint32_t first_row, std::uint32_t first_column, std::uint32_t last_row,
    std::uint32_t last_column)
{
    SyntaxNode node;
    node.kind = NodeKind::Reference;
    node.reference.first_row = first_row;
    node.reference.first_column = first_column;
    node.reference.last_row = last_row;
    node.reference.last_column = last_column;
    return node;
}

SyntaxNode binary(BinaryOperator op, SyntaxNode left, SyntaxNode right)
{
    SyntaxNode node;
    node.kind = NodeKind::Binary;
    node.binary = op;
    node.children = {std::move(left), std::move(right)};
    return node;
}

SyntaxNode call(std::string name, std::vector<SyntaxNode> arguments)
{
    SyntaxNode node;
    node.kind = NodeKind::Call;
    node.text = std::move(name);
    node.arguments = std::move(arguments);
    return node;
}

SyntaxNode negate(SyntaxNode operand)
{
    SyntaxNode node;
    node.kind = NodeKind::Unary;
    node.unary = UnaryOperator::Negate;
    node.children = {std::move(operand)};
    return node;
}

void run(const char* label, const EvaluationContext& context, const SyntaxNode& root)
{
    EvaluationCounters counters;
    double checksum = 0;
    std::size_t errors = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < evaluations; ++i) {
        counters = EvaluationCounters{};
        auto frame = EvaluationFrame::root(counters, CancellationPoll(), 0, static_cast<std::uint32_t>(i % 1000) + 1, 5);
        EvaluatedScalar result = evaluate_formula_result(context, frame, root);
        if (result.value.is_number())
            checksum += result.value.as_number();
        else
            ++errors;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%-20s %10.0f evaluations/s  (%.3f s, checksum %.0f, non-numeric results %zu)\n", label,
        evaluations / elapsed.count(), elapsed.count(), checksum, errors);
}

} // namespace

int main()
{
    WorkbookSnapshot snapshot;
    snapshot.sheets.push_back({1, "Sheet1", {}});
    for (std::uint32_t row = 1; row <= 100; ++row)
        snapshot.sheets[0].cells[{row, 1}] = StoredCell{false, false, RuntimeValue::number(row)};
    snapshot.sheets[0].cells[{1, 2}] = StoredCell{false, false, RuntimeValue::number(0.5)};

    EvaluationContext context;
    context.snapshot = &snapshot;

    SyntaxNode two;
    two.kind = NodeKind::NumberLiteral;
    two.number = 2;
    two.exact = Decimal{2, 0};
    SyntaxNode zero;
    zero.kind = NodeKind::NumberLiteral;

    SyntaxNode simple = binary(BinaryOperator::Add, binary(BinaryOperator::Multiply, reference(1, 1, 1, 1), two),
        reference(1, 2, 1, 2));
    SyntaxNode sum = call("SUM", {reference(1, 1, 100, 1)});
    SyntaxNode absolute = call("IF", {binary(BinaryOperator::Greater, reference(1, 1, 1, 1), zero),
        reference(1, 1, 1, 1), negate(reference(1, 1, 1, 1))});

    run("=A1*2+B1", context, simple);
    run("=SUM(A1:A100)", context, sum);
    run("=IF(A1>0,A1,-A1)", context, absolute);
    context.options.arithmetic_semantics = ArithmeticSemantics::Ieee754;
    run("=A1*2+B1 (ieee_754)", context, simple);
    return 0;
}
