#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, LogicalConstantsNotAndChoices)
{
    set(0, 1, 1, n(1));
    const NumericCase rows[] = {
        {"TRUE()", b(true)},
        {"FALSE()", b(false)},
        {"TRUE(1)", value_error},
        {"NOT(0)", b(true)},
        {"NOT(2)", b(false)},
        {"NOT(\"false\")", b(true)},
        {"NOT(\"yes\")", value_error},
        {"NOT(B9)", b(true)}, // an empty cell
        {"NOT(1/0)", div0_error},
        {"IFNA(#N/A,5)", n(5)},
        {"IFNA(#DIV/0!,5)", div0_error},
        {"IFNA(3,1/0)", n(3)},
        {"IFS(FALSE,1,TRUE,2)", n(2)},
        {"IFS(FALSE,1)", na_error},
        {"IFS(TRUE)", value_error},
        {"IFS(TRUE,1,FALSE)", value_error},
        {"IFS(\"x\",1)", value_error},
        {"IFS(1/0,1,TRUE,2)", div0_error},
        {"IFS(0,1,A1,\"a\")", t("a")},
        {"SWITCH(2,1,\"a\",2,\"b\")", t("b")},
        {"SWITCH(3,1,\"a\",\"z\")", t("z")},
        {"SWITCH(3,1,\"a\")", na_error},
        {"SWITCH(\"A\",\"a\",1)", n(1)},
        {"SWITCH(1,#DIV/0!,2,1,3)", div0_error},
        {"SWITCH(#N/A,1,2)", na_error},
        {"SWITCH(B9,0,\"zero\",\"other\")", t("zero")}, // a blank equals 0
        {"SWITCH(1,1,2)", n(2)},
    };
    check(rows);
}

TEST_F(NumericFunctionTest, UnchosenBranchesAreNotEvaluated)
{
    set(0, 1, 1, n(7));
    // Reading A1 counts one cell: a branch not taken leaves the count at 0.
    struct Row {
        std::string_view formula;
        RuntimeValue expected;
        std::uint64_t cells_read;
    };
    const Row rows[] = {
        {"SWITCH(1,1,\"a\",A1,\"b\")", t("a"), 0},
        {"SWITCH(2,1,\"a\",A1,\"b\")", na_error, 1},
        {"SWITCH(2,1,A1,\"d\")", t("d"), 0},
        {"IFS(TRUE,1,A1,2)", n(1), 0},
        {"IFS(FALSE,A1,TRUE,2)", n(2), 0},
        {"IFNA(1,A1)", n(1), 0},
        {"IFNA(#N/A,A1)", n(7), 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(result(row.formula), row.expected) << row.formula;
        EXPECT_EQ(counters.array_cells, row.cells_read) << row.formula;
    }
}

} // namespace
} // namespace brindlex::calculation::testing
