// The typed blocks and indexes of a column are kept from one calculation to
// the next: whatever an edit does to the column, the session calculates what
// a workbook built afresh from the same steps calculates.
#include "service/calculation_differential_support.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calculation_differential {
namespace {

// Sheet S: B1:B300 holds numbers, with a text in every third row, long
// enough for the lookups and criteria to index it and for the sums to type
// it. The readers come twice, so the column is indexed in the first run; those
// of F read a column of formulas, indexed over their values of each run.
std::vector<Step> indexed_column_setup()
{
    std::vector<Step> steps = sheet_s({});
    for (std::uint32_t row = 1; row <= 300; ++row) {
        if (row % 3 == 0)
            steps.push_back(SetText{"S", a1(row, 2), "k" + std::to_string(row)});
        else
            steps.push_back(SetNumber{"S", a1(row, 2), static_cast<double>(row * 10)});
        steps.push_back(SetFormula{"S", a1(row, 6), "=B" + std::to_string(row) + "*2", std::nullopt});
    }
    const std::vector<std::string> readers = {"MATCH(100,B1:B400,0)", "MATCH(\"k12\",B1:B400,0)",
        "VLOOKUP(1001,B1:B400,1,FALSE)", "MATCH(2995,B1:B400,1)", "COUNTIF(B1:B400,\">1000\")",
        "COUNTIF(B1:B400,\"k12\")", "SUMIF(B1:B400,\"<=500\")", "COUNTIFS(B1:B400,\">=100\",B1:B400,\"<2000\")",
        "SUM(B1:B400)", "COUNTA(B1:B400)", "XMATCH(\"k12\",B1:B400)", "MATCH(400,F1:F400,0)",
        "COUNTIF(F1:F400,\">1000\")", "ROWS(B1:B400)+COUNTBLANK(B1:B400)", "VLOOKUP(1100,F1:G400,1,FALSE)",
        "XLOOKUP(40,F1:F400,B1:B400,\"none\")", "MATCH(1000,F1:F400,1)", "SUMIFS(B1:B400,F1:F400,\">=400\")"};
    std::uint32_t row = 1;
    for (int copy = 0; copy < 2; ++copy)
        for (const std::string& reader : readers)
            steps.push_back(SetFormula{"S", a1(row++, 8), "=" + reader, std::nullopt});
    return steps;
}

// One calculation after each batch of steps.
std::optional<std::string> kept_against_fresh(const std::vector<std::vector<Step>>& batches)
{
    const std::vector<Step> setup = indexed_column_setup();
    auto started = starting_session(setup);
    if (!started)
        return started.error();
    WorkbookSession session = std::move(*started);
    std::vector<Step> every_step = setup;
    // Twice, so that the second run reads what the first one kept.
    for (int run = 0; run < 2; ++run)
        if (!service_test::calculate_once(session))
            return "the setup's calculation failed";
    for (std::size_t at = 0; at < batches.size(); ++at) {
        EditBatchDto batch;
        for (const Step& step : batches[at]) {
            batch.changes.push_back(change_of(step));
            every_step.push_back(step);
        }
        (void)edit_apply_changes(session, session.semantic_revision(), std::move(batch));
        if (!service_test::calculate_once(session))
            return "the calculation after batch " + std::to_string(at + 1) + " failed";
        // Built from the steps, the fresh workbook shares nothing with the session.
        auto fresh = starting_session(every_step);
        if (!fresh)
            return fresh.error();
        if (!service_test::calculate_once(*fresh))
            return "the fresh calculation failed";
        if (auto difference = first_difference(*session.calculation.installed, *fresh->calculation.installed))
            return "after batch " + std::to_string(at + 1) + ": " + *difference;
    }
    return std::nullopt;
}

TEST(KeptColumnIndexes, EveryChangeOfAnIndexedColumnReachesItsReaders)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Step>> batches;
    };
    const std::vector<Case> cases = {
        {"a value edited to a looked-up key", {{SetNumber{"S", "B7", 100}}, {SetNumber{"S", "B7", 70}}}},
        {"a number turned text", {{SetText{"S", "B10", "k12"}}, {SetText{"S", "B10", "1001"}}}},
        {"a text turned number", {{SetNumber{"S", "B12", 100}}}},
        {"a key cleared", {{Clear{"S", "B10"}}, {Clear{"S", "B100"}}}},
        {"a key overwritten with a blank", {{SetBlank{"S", "B10"}}}},
        {"rows added below the column's last", {{SetNumber{"S", "B350", 100}, SetText{"S", "B351", "k12"}}}},
        {"the sheet's last row moved by another column", {{SetNumber{"S", "D390", 1}}, {Clear{"S", "D390"}}}},
        {"several cells in one batch",
            {{SetNumber{"S", "B1", 1001}, SetText{"S", "B2", "k12"}, Clear{"S", "B3"}, SetNumber{"S", "B4", 100}}}},
        {"the sheet renamed", {{RenameSheet{"S", "T"}}, {SetNumber{"T", "B7", 100}}}},
        {"a sheet added before the edits", {{AddSheet{"R"}}, {SetNumber{"S", "B7", 100}}}},
        {"a formula put in the column", {{SetFormula{"S", "B8", "=50*2", std::nullopt}}, {Clear{"S", "B8"}}}},
        {"a spill placed over the column",
            {{SetFormula{"S", "A340", "=SEQUENCE(3,2,99)", std::nullopt}}, {Clear{"S", "A340"}}}},
        {"a spill blocked by a value of the column",
            {{SetNumber{"S", "B341", 5}, SetFormula{"S", "A340", "=SEQUENCE(3,2,99)", std::nullopt}},
                {Clear{"S", "B341"}}}},
        {"a formula result changed by its precedent", {{SetNumber{"S", "B20", 200}}, {SetNumber{"S", "B20", 550}}}},
        {"a formula of the column made circular",
            {{SetFormula{"S", "F30", "=F30+1", std::nullopt}}, {SetFormula{"S", "F30", "=B30*2", std::nullopt}}}},
        {"a lookup of the column's rows above put in the column",
            {{SetFormula{"S", "F301", "=MATCH(40,F1:F300,0)*20", std::nullopt}}, {SetNumber{"S", "B2", 2}},
                {Clear{"S", "F301"}}}},
        // Edits of literals after a formula came: the readers read the formula's kept result.
        {"a formula put in the column, then a key edited",
            {{SetFormula{"S", "B8", "=50*2", std::nullopt}}, {SetNumber{"S", "B7", 100}}, {SetNumber{"S", "B7", 70}}}},
        // A recorded range keeps the topology static, so later edits merge their results.
        {"a spill from beside the column, then a key edited",
            {{SetFormula{"S", "A360", "=SEQUENCE(2,2,7)", "A360:B361"}}, {SetNumber{"S", "B7", 100}},
                {SetNumber{"S", "B9", 5}}}},
        {"a formula of the column turned literal, then a key edited",
            {{SetFormula{"S", "B8", "=50*2", std::nullopt}}, {SetNumber{"S", "B7", 100}}, {SetNumber{"S", "B8", 7}},
                {SetNumber{"S", "B7", 70}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(kept_against_fresh(test.batches), std::nullopt);
    }
}

} // namespace
} // namespace calculation_differential
