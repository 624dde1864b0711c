// Evaluates a formula over columns that may be typed into literal blocks, with
// what it charged, so the block roads can be held against the cell-by-cell one.
#pragma once

#include "calculation/eval/eval_fixture.h"

namespace brindlex::calculation::testing {

struct Outcome {
    EvaluatedScalar result;
    std::uint64_t cells = 0;
    std::uint64_t iterations = 0;
};

class TypedColumnTest : public EvalTest {
protected:
    Outcome outcome(std::string_view formula)
    {
        auto root = parse(formula);
        Outcome out;
        out.result = evaluate_formula_result(context, frame_at(0, 1, 12), *root);
        out.cells = counters.array_cells;
        out.iterations = counters.function_iterations;
        return out;
    }

    /// Types the columns now, as enough reads of them would.
    void type_columns(std::uint32_t last_column)
    {
        for (std::uint32_t column = 1; column <= last_column; ++column)
            (void)literal_block(context, 0, column, std::uint64_t{1} << 20);
    }
};

} // namespace brindlex::calculation::testing
