/*
 * Checks the tally of function calls across a workbook's formulas, including calls reached through
 * defined names, and the order and aliases of the function catalog. Each usage test builds a
 * session, queries it and passes the result to one shared comparison. That comparison goes by
 * position, so expected entries have to be written in the order the query returns them, which is
 * by name in these cases.
 */
#include "brindlex/service/function_usage_query.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace brindlex;
using namespace brindlex::service;
using service_test::make_session;
using service_test::NameInput;
using service_test::SheetInput;

struct EntryExpectation {
    std::string name;
    bool supported;
    // Counts every call, nested ones and repeats included, so =SUM(A1,SUM(B1:B2)) adds 2.
    std::uint64_t call_count;
    // Counts formulas that reach the function at least once, so the same formula adds only 1.
    std::uint64_t formula_count;
    std::vector<std::string> samples; // "Sheet!A1"
};

void expect_usage(const FunctionUsage& usage, std::uint64_t formulas, std::uint64_t parsed,
                  const std::vector<EntryExpectation>& entries)
{
    EXPECT_EQ(usage.formula_count, formulas);
    EXPECT_EQ(usage.parsed_formula_count, parsed);
    EXPECT_EQ(usage.unparsed_formula_count, formulas - parsed);
    // Stops this helper before the loop indexes past the shorter list. It returns only from the
    // helper; the calling test carries on.
    ASSERT_EQ(usage.entries.size(), entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const FunctionUsageEntry& entry = usage.entries[index];
        const EntryExpectation& expected = entries[index];
        EXPECT_EQ(entry.name, expected.name);
        EXPECT_EQ(entry.supported, expected.supported) << expected.name;
        EXPECT_EQ(entry.call_count, expected.call_count) << expected.name;
        EXPECT_EQ(entry.formula_count, expected.formula_count) << expected.name;
        std::vector<std::string> samples;
        for (const CellReference& cell : entry.sample_cells)
            samples.push_back(cell.sheet_name + "!" + cell.address);
        EXPECT_EQ(samples, expected.samples) << expected.name;
    }
}

TEST(FunctionUsage, CountsCallsPerCanonicalName)
{
    struct Case {
        const char* formula;
        std::vector<EntryExpectation> entries;
    };
    // Case and the _xlfn. prefix do not split an entry: sum and _xlfn.SUM together give SUM with
    // two calls. STDEV is counted under STDEV.S, and an unknown function is still listed, in upper
    // case and marked unsupported. In the LET formula, f(2) calls a local name and gets no entry
    // of its own.
    const Case cases[] = {
        {"=SUM(A1,SUM(B1:B2))+IF(C1,1,2)", {{"IF", true, 1, 1, {"S!A1"}}, {"SUM", true, 2, 1, {"S!A1"}}}},
        {"=sum(1)+_xlfn.SUM(2)", {{"SUM", true, 2, 1, {"S!A1"}}}},
        {"=STDEV(A1:A3)", {{"STDEV.S", true, 1, 1, {"S!A1"}}}},
        {"=foo(1)", {{"FOO", false, 1, 1, {"S!A1"}}}},
        {"=_xlfn.XLOOKUP(1,A1:A2,B1:B2)", {{"XLOOKUP", true, 1, 1, {"S!A1"}}}},
        {"=LET(f, LAMBDA(x, x+1), f(2))", {{"LAMBDA", true, 1, 1, {"S!A1"}}, {"LET", true, 1, 1, {"S!A1"}}}},
        {"=1+2", {}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.formula);
        expect_usage(query_function_usage(make_session({{"S", {{"A1", std::string(entry.formula)}}}})), 1, 1,
                     entry.entries);
    }
}

TEST(FunctionUsage, UnparsedFormulasAndEmptyWorkbooks)
{
    expect_usage(query_function_usage(create_session()), 0, 0, {});
    // The broken formula counts as a formula but not as a parsed one, leaving 1 unparsed and no
    // entries. The number in A2 is not counted at all.
    expect_usage(query_function_usage(make_session({{"S", {{"A1", std::string("=SUM(")}, {"A2", 1.0}}}})), 1, 0, {});
}

TEST(FunctionUsage, KeepsTheFirstEightSamplesInVisitingOrder)
{
    SheetInput first{"First", {}};
    for (int row = 1; row <= 6; ++row)
        first.cells.push_back({"B" + std::to_string(row), std::string("=ABS(-1)")});
    // A2 is given before A1, yet the samples list A1 first, so they follow cell position and not
    // input order.
    SheetInput second{"Second", {{"A2", std::string("=ABS(1)")}, {"A1", std::string("=ABS(1)+ABS(2)")},
                                 {"C9", std::string("=ABS(3)")}, {"D9", std::string("=ABS(4)")}}};
    WorkbookSession session = make_session({first, second});
    // Six samples from First and two from Second fill the eight places, so C9 and D9 are left out
    // though their calls still count. Ten formulas give 11 calls because Second!A1 calls ABS
    // twice, and it is sampled once.
    expect_usage(query_function_usage(session), 10, 10,
                 {{"ABS", true, 11, 10,
                   {"First!B1", "First!B2", "First!B3", "First!B4", "First!B5", "First!B6", "Second!A1",
                    "Second!A2"}}});
}

TEST(FunctionUsage, DefinedNamesCountForEveryFormulaUsingThem)
{
    WorkbookSession session = make_session({{"S", {{"A1", std::string("=N+1")}, {"A2", std::string("=N*N")}}}},
                                           {{"N", 0, "SQRT(4)"}});
    // =N+1 reaches SQRT once and =N*N twice, so there are 3 calls in 2 formulas.
    expect_usage(query_function_usage(session), 2, 2, {{"SQRT", true, 3, 2, {"S!A1", "S!A2"}}});

    // Names that name each other: each walk stops where its path meets itself.
    WorkbookSession ring = make_session({{"S", {{"A1", std::string("=A")}, {"A2", std::string("=B")}}}},
                                        {{"A", 0, "B+SUM(1)"}, {"B", 0, "A+ABS(1)"}});
    // From =A the walk records SUM, enters B, records ABS and stops on meeting A again. Starting
    // from =B gives the same pair, so each function has 2 calls in 2 formulas.
    expect_usage(query_function_usage(ring), 2, 2,
                 {{"ABS", true, 2, 2, {"S!A1", "S!A2"}}, {"SUM", true, 2, 2, {"S!A1", "S!A2"}}});
}

TEST(FunctionUsage, ChainOfNamesEachUsedTwiceAnswersAtOnceWithExactCounts)
{
    // Step_1 uses Step_2 twice, ..., the last uses ABS once: walked at every
    // reference, ABS is recorded 2^(length-1) times by =Step_1.
    auto chain = [](int length) {
        std::vector<NameInput> names;
        for (int index = 1; index < length; ++index)
            names.push_back({"Step_" + std::to_string(index), 0,
                             "Step_" + std::to_string(index + 1) + "+Step_" + std::to_string(index + 1)});
        names.push_back({"Step_" + std::to_string(length), 0, "ABS(-1)+LEN(\"x\")"});
        return make_session({{"S", {{"A1", std::string("=Step_1")}, {"B1", std::string("=Step_3")}}}}, names);
    };
    // With four steps, =Step_1 reaches the last one 2^3 = 8 times and =Step_3 reaches it 2 times,
    // hence 8 + 2.
    expect_usage(query_function_usage(chain(4)), 2, 2,
                 {{"ABS", true, 8 + 2, 2, {"S!A1", "S!B1"}}, {"LEN", true, 8 + 2, 2, {"S!A1", "S!B1"}}});

    auto started = std::chrono::steady_clock::now();
    FunctionUsage usage = query_function_usage(chain(40));
    // Following every reference would take more than 2^39 visits, so this bound holds only if the
    // counts of a name are worked out once and reused.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // For 40 steps, Step_1 contributes 2^39 and Step_3 contributes 2^37; both need 64-bit
    // arithmetic.
    const std::uint64_t expected = (std::uint64_t{1} << 39) + (std::uint64_t{1} << 37);
    expect_usage(usage, 2, 2,
                 {{"ABS", true, expected, 2, {"S!A1", "S!B1"}}, {"LEN", true, expected, 2, {"S!A1", "S!B1"}}});
}

TEST(FunctionCatalog, ListsNamesAndAliasesSorted)
{
    FunctionCatalogResult catalog = catalog_entries();
    EXPECT_EQ(catalog.schema_version, 1u);
    ASSERT_FALSE(catalog.entries.empty());
    bool saw_alias = false;
    // Starts at 1 to compare each name with the one before it. The strict comparison also rules
    // out duplicate names.
    for (std::size_t index = 1; index < catalog.entries.size(); ++index)
        EXPECT_LT(catalog.entries[index - 1].name, catalog.entries[index].name);
    for (const auto& entry : catalog.entries) {
        if (entry.alias) {
            saw_alias = true;
            EXPECT_NE(entry.name, entry.canonical_name);
        } else {
            EXPECT_EQ(entry.name, entry.canonical_name);
        }
    }
    // Without this, a catalog that lists no aliases would pass the loop with the alias branch
    // never run.
    EXPECT_TRUE(saw_alias);
}

} // namespace
