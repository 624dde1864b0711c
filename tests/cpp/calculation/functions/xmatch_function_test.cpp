// XMATCH's binary modes over a literal column are searched in place; every
// outcome, charge and limit is the one of reading the column as an array,
// which a parenthesised range still takes.
#include "calculation/eval/eval_fixture.h"

#include <string>
#include <vector>

namespace brindlex::calculation::testing {
namespace {

struct Outcome {
    RuntimeValue value;
    std::uint64_t iterations = 0;
    std::uint64_t cells = 0;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

class XmatchInPlaceTest : public EvalTest {
protected:
    Outcome outcome(const std::string& formula)
    {
        RuntimeValue value = result(formula);
        return Outcome{value, counters.function_iterations, counters.array_cells};
    }

    // The same formula with the range read whole, then searched in place.
    void expect_as_array(const std::string& before, const std::string& range, const std::string& after)
    {
        const Outcome whole = outcome(before + "(" + range + ")" + after);
        for (int use = 0; use < 2; ++use) // the column is indexed at its second use
            EXPECT_EQ(outcome(before + range + after), whole) << before << range << after << " use " << use;
    }
};

TEST_F(XmatchInPlaceTest, BinaryModesGiveTheArrayReadsOutcomes)
{
    // A1:A200 ascending numbers with texts, a logical and blanks among them;
    // B1:B200 descending; C holds a fatal error at C150.
    for (std::uint32_t row = 1; row <= 200; ++row) {
        set(0, row, 1, row % 17 == 0 ? t("t" + std::to_string(row)) : row % 41 == 0 ? RuntimeValue() : n(row * 2));
        set(0, row, 2, n(1000.0 - row));
        set(0, row, 3, n(row));
    }
    set(0, 100, 1, RuntimeValue::boolean(true));
    store(0, 150, 3, workbook::CellValue::error(workbook::ErrorValue::GettingData));
    for (const char* lookup : {"1", "2", "101", "102", "400", "401", "-5", "\"t34\"", "TRUE"})
        for (const char* modes : {",0,2)", ",-1,2)", ",1,2)", ",2,2)", ",0,-2)", ",1,-2)", ",0,1)", ",3,2)", ",0,3)"}) {
            expect_as_array(std::string("XMATCH(") + lookup + ",", "A1:A200", modes);
            expect_as_array(std::string("XMATCH(") + lookup + ",", "B1:B200", modes);
            expect_as_array(std::string("XMATCH(") + lookup + ",", "A:A", modes);
        }
    expect_as_array("XMATCH(5,", "C1:C200", ",0,2)");
    expect_as_array("XMATCH(5,", "C1:C149", ",0,2)");
    // The limits the read of the column meets come first, as ever.
    context.options.limits.max_function_iterations = 205;
    expect_as_array("XMATCH(5,", "A1:A200", ",0,2)");
    context.options.limits.max_array_cells = 150;
    expect_as_array("XMATCH(5,", "A1:A200", ",0,2)");
}

} // namespace
} // namespace brindlex::calculation::testing
