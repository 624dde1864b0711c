// Engineering cases that need an empty cell or a computed value; the plain
// cases are in tests/cases/functions/engineering/.
#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, EngineeringCellsAndComputedValues)
{
    const NumericCase rows[] = {
        {"BIN2DEC(B9)", num_error}, // an empty cell reads as the empty text
        {"ERF(1,2)", n(std::erf(2.0) - std::erf(1.0))},
    };
    check(rows);
}

} // namespace
} // namespace brindlex::calculation::testing
