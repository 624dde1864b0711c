/*
 * Checks NOT, IFS, SWITCH and IFNA by their values, then uses the count of cells read to show that
 * the branches they pass over stay unevaluated.
 */
#include "numeric_cases.h"

namespace brindlex::calculation::testing {
namespace {

TEST_F(NumericFunctionTest, LogicalConstantsNotAndChoices)
{
    set(0, 1, 1, n(1));
    const NumericCase rows[] = {
        {"NOT(B9)", b(true)}, // an empty cell
        {"IFS(0,1,A1,\"a\")", t("a")},
        {"SWITCH(B9,0,\"zero\",\"other\")", t("zero")}, // a blank equals 0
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
    // In the second row 2 does not match 1, so A1 must be read as the next key; its 7 does not
    // match either, and without a default the result is na_error after one read.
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
