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
        const std::optional<UnsettledTopology> decided = decide_unsettled_topology(analysis, NeverCancelled{});
        ASSERT_TRUE(decided) << text;
        EXPECT_EQ(decided->two_passes, two) << text;
    }
}

TEST_F(UnsettledTopologyTest, TheTwoPassTestHandsOnOnlyTheConservativeAnswerItsWalkWouldGive)
{
    // Applied in order on one workbook. The kept state takes the answer
    // handed on instead of walking: where there is one, it must be the walk's.
    struct Case {
        const char* define;
        const char* name_text;
        const char* text;
        bool two_passes;
        std::optional<bool> conservative;
    };
    const Case cases[] = {
        {nullptr, nullptr, "1+A1", false, false},
        {nullptr, nullptr, "LET(x,1,x+A1)", false, false},
        // A reference the precise walk can evaluate now still moves for the conservative one.
        {nullptr, nullptr, "INDIRECT(\"A1\")+1", false, true},
        {nullptr, nullptr, "SUM(OFFSET(A1,Y1,1))", true, true},
        {"Two", "2", "Two+A1", false, false},
        {"Pick", "INDIRECT(\"A1\")", "1+A1", false, false},
        {nullptr, nullptr, "Pick+1", false, true},
    };
    formula("Y1", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.define != nullptr)
            define(c.define, c.name_text);
        formula("Z100", c.text);
        FormulaAnalysis analysis = analyse();
        auto decided = decide_unsettled_topology(analysis, NeverCancelled{});
        ASSERT_TRUE(decided.has_value());
        EXPECT_EQ(decided->two_passes, c.two_passes);
        EXPECT_EQ(decided->conservative_reach, c.conservative);
        EXPECT_EQ(formulas_reach_unsettled(analysis, NameGraphWalk::Conservative, NeverCancelled{}),
            std::optional<bool>(c.conservative.value_or(true)));
    }
    // A spill no range records decides the test before any formula is walked.
    dynamic_formula("F1", "MAKEARRAY(2,1,LAMBDA(i,j,i))");
    FormulaAnalysis analysis = analyse();
    auto decided = decide_unsettled_topology(analysis, NeverCancelled{});
    ASSERT_TRUE(decided.has_value());
    EXPECT_TRUE(decided->two_passes);
    EXPECT_EQ(decided->conservative_reach, std::nullopt);
}

} // namespace
} // namespace brindlex::calculation::testing
