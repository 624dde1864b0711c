// The two-pass test: which formulas make evaluation move what they read.
#include "brindlex/calculation/recalculation/unsettled_topology.h"

#include "calculation/recalculation/calc_fixture.h"

namespace brindlex::calculation::testing {
namespace {

class UnsettledTopologyTest : public CalcTest {};

TEST_F(UnsettledTopologyTest, TheTwoPassTestFindsUnsettledReferencesWhateverTheirCase)
{
    // Without defined names only formulas naming INDIRECT, OFFSET or LET are walked.
    formula("Y1", "1");
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"1+A1", false},
        {"indirect(\"A\"&Y1)", true},
        {"SUM(Offset(A1,Y1,1))", true},
        {"LET(x,1,x+A1)", false},
    };
    for (const auto& [text, two] : cases) {
        formula("Z100", text);
        FormulaAnalysis analysis = analyse();
        EXPECT_EQ(needs_second_pass(analysis, NeverCancelled{}), std::optional<bool>(two)) << text;
    }
}

} // namespace
} // namespace brindlex::calculation::testing
