#include "brindlex/calculation/recalculation/cell_results.h"
#include "brindlex/calculation/recalculation/calculated_cells.h"
#include "brindlex/calculation/recalculation/detail/adopted_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace brindlex;
using namespace brindlex::calculation;
using workbook::CellValue;

namespace {

using Reference = std::map<ResultKey, CellCalculationResult>;

CellCalculationResult result_of_kind(std::uint32_t kind, std::uint32_t seed)
{
    switch (kind % 9) {
    case 0: return CellValue::number(seed * 0.25);
    case 1: return CellValue::number(-0.0);
    case 2: return CellValue::number(std::numeric_limits<double>::infinity());
    case 3: return CellValue::text("t" + std::to_string(seed));
    case 4: return CellValue::logical(seed % 2 == 0);
    case 5: return CellValue::error(workbook::ErrorValue::Div0);
    case 6: return CellValue::blank();
    case 7: return CalculationIssue{CalculationIssueKind::UnsupportedExpression, "x" + std::to_string(seed)};
    default: return CalculationIssue{CalculationIssueKind::MissingFormulaText, std::nullopt};
    }
}

bool same_bits(const CellCalculationResult& left, const CellCalculationResult& right)
{
    if (!(left == right))
        return false;
    const auto* first = std::get_if<CellValue>(&left);
    const auto* second = std::get_if<CellValue>(&right);
    return first == nullptr || first->kind() != workbook::CellValueKind::Number
        || std::signbit(first->as_number()) == std::signbit(second->as_number());
}

void expect_same(const CellResults& results, const Reference& reference, const std::vector<ResultKey>& probes)
{
    ASSERT_EQ(results.size(), reference.size());
    auto expected = reference.begin();
    for (const auto& [key, result] : results) {
        ASSERT_NE(expected, reference.end());
        ASSERT_EQ(key, expected->first);
        ASSERT_TRUE(same_bits(result, expected->second));
        ++expected;
    }
    ASSERT_EQ(expected, reference.end());
    for (const ResultKey& probe : probes) {
        auto found = results.find(probe);
        auto held = reference.find(probe);
        ASSERT_EQ(found != results.end(), held != reference.end());
        ASSERT_EQ(results.contains(probe), held != reference.end());
        if (held != reference.end()) {
            ASSERT_TRUE(same_bits(found->second, held->second));
            ASSERT_TRUE(same_bits(results.at(probe), held->second));
        }
        // The lower bound, and the walk on from it, meet the reference's.
        auto from = results.lower_bound(probe);
        auto bound = reference.lower_bound(probe);
        for (int step = 0; step < 3 && bound != reference.end(); ++step, ++from, ++bound) {
            ASSERT_NE(from, results.end());
            ASSERT_EQ(from->first, bound->first);
        }
        if (bound == reference.end()) {
            ASSERT_EQ(from, results.end());
        }
    }
}

} // namespace

// Dense rows, rows spread thinly, wide columns, sheets out of order, cells
// written out of order, writes of every kind of result over every other,
// erases and copies: the map reads as an ordered map written the same way.
TEST(CellResults, ReadsAsTheOrderedMapWrittenTheSameWay)
{
    std::mt19937 random(84);
    CellResults results;
    Reference reference;
    std::vector<ResultKey> keys;
    // Sheet 7 dense over a few columns, sheet 3 thin over a million rows,
    // sheet 9 past 2-byte columns, all appended in key order per sheet.
    for (std::uint32_t row = 1; row <= 3000; ++row)
        for (std::uint32_t column : {2u, 3u, 5u})
            keys.push_back(ResultKey{7, row, column});
    for (std::uint32_t row = 1; row <= 1'000'000; row += 997)
        keys.push_back(ResultKey{3, row, 1});
    keys.push_back(ResultKey{9, 1, 1});
    keys.push_back(ResultKey{9, 1, 70'000});
    keys.push_back(ResultKey{9, 2, 4});
    for (std::size_t at = 0; at < keys.size(); ++at) {
        CellCalculationResult value = result_of_kind(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at));
        results.insert_or_assign(keys[at], value);
        reference.insert_or_assign(keys[at], value);
    }
    // Out of order: before a sheet's last cell, and on a sheet of its own.
    for (const ResultKey& late : {ResultKey{7, 1, 4}, ResultKey{3, 2, 1}, ResultKey{1, 5, 5}, ResultKey{7, 1, 1}}) {
        results.insert_or_assign(late, CellValue::number(late.row));
        reference.insert_or_assign(late, CellValue::number(late.row));
        keys.push_back(late);
    }
    std::vector<ResultKey> probes = keys;
    for (const ResultKey& absent : {ResultKey{7, 0, 0}, ResultKey{7, 1, 6}, ResultKey{7, 5000, 1}, ResultKey{3, 3, 1},
             ResultKey{2, 1, 1}, ResultKey{9, 1, 69'999}, ResultKey{9, 1, 80'000}, ResultKey{10, 1, 1}})
        probes.push_back(absent);
    expect_same(results, reference, probes);

    const CellResults kept = results;
    const Reference kept_reference = reference;
    for (int step = 0; step < 20'000; ++step) {
        const ResultKey& key = keys[random() % keys.size()];
        const std::uint32_t action = random() % 10;
        if (action == 0) {
            ASSERT_EQ(results.erase(key), reference.erase(key));
        } else if (action == 1) {
            CellCalculationResult value = result_of_kind(random(), step);
            ASSERT_EQ(results.emplace(key, value), reference.emplace(key, value).second);
        } else {
            CellCalculationResult value = result_of_kind(random(), step);
            results.insert_or_assign(key, value);
            reference.insert_or_assign(key, value);
        }
    }
    expect_same(results, reference, probes);
    // The copy taken before kept every result, and equality reads contents.
    expect_same(kept, kept_reference, probes);
    EXPECT_FALSE(kept == results);
    CellResults rebuilt;
    for (const auto& [key, result] : reference)
        rebuilt.insert_or_assign(key, result);
    EXPECT_TRUE(rebuilt == results);
}

// One slot written with a text and a number in turn, many times, keeps its
// last result, and its copies keep theirs.
TEST(CellResults, RewritingOneSlotKeepsItsLastResultAndItsCopiesTheirs)
{
    CellResults results;
    for (std::uint32_t row = 1; row <= 2000; ++row)
        results.insert_or_assign(ResultKey{1, row, 1}, CellValue::text("first " + std::to_string(row)));
    std::vector<CellResults> copies;
    for (int round = 0; round < 500; ++round) {
        const std::uint32_t row = 1 + static_cast<std::uint32_t>(round % 3);
        if (round % 2 == 0)
            results.insert_or_assign(ResultKey{1, row, 1}, CellValue::text("round " + std::to_string(round)));
        else
            results.insert_or_assign(ResultKey{1, row, 1}, CellValue::number(round));
        if (round % 100 == 0)
            copies.push_back(results);
    }
    EXPECT_EQ(results.at(ResultKey{1, 1, 1}), CellCalculationResult(CellValue::text("round 498")));
    EXPECT_EQ(results.at(ResultKey{1, 3, 1}), CellCalculationResult(CellValue::number(497)));
    EXPECT_EQ(results.at(ResultKey{1, 2, 1}), CellCalculationResult(CellValue::number(499)));
    EXPECT_EQ(results.at(ResultKey{1, 2000, 1}), CellCalculationResult(CellValue::text("first 2000")));
    EXPECT_EQ(copies[0].at(ResultKey{1, 1, 1}), CellCalculationResult(CellValue::text("round 0")));
    EXPECT_EQ(copies[0].at(ResultKey{1, 2, 1}), CellCalculationResult(CellValue::text("first 2")));
    EXPECT_EQ(copies[4].at(ResultKey{1, 2, 1}), CellCalculationResult(CellValue::text("round 400")));
    EXPECT_EQ(results.size(), 2000u);
}

// Two results compared where they lie (a slot's word, a text or an issue
// beside its slab, an entry of the side map) are equal exactly when the
// results are: -0 equals 0, NaN equals nothing, texts and issues by content.
// A walk that asks only for keys builds no result, and the cursor compares
// two maps' cells as their views do.
TEST(CellResults, ResultsComparedInTheirSlotsAsTheResultsCompare)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<CellCalculationResult> results = {CellValue::number(1), CellValue::number(0),
        CellValue::number(-0.0), CellValue::number(nan), CellValue::logical(true), CellValue::logical(false),
        CellValue::error(workbook::ErrorValue::Div0), CellValue::error(workbook::ErrorValue::NA), CellValue::blank(),
        CellValue::text("a"), CellValue::text("b"), CellValue::text(""),
        CalculationIssue{CalculationIssueKind::UnsupportedExpression, "x"},
        CalculationIssue{CalculationIssueKind::UnsupportedExpression, std::nullopt},
        CalculationIssue{CalculationIssueKind::ParseError, "x"}};
    // Row 2 of each map is in a slot; row 1, written after it, on the side.
    auto map_of = [](const CellCalculationResult& result) {
        CellResults map;
        map.insert_or_assign(ResultKey{1, 2, 1}, result);
        map.insert_or_assign(ResultKey{1, 1, 1}, result);
        return map;
    };
    for (std::size_t left = 0; left < results.size(); ++left) {
        const CellResults first = map_of(results[left]);
        for (std::size_t right = 0; right < results.size(); ++right) {
            SCOPED_TRACE(::testing::Message() << left << " against " << right);
            const CellResults second = map_of(results[right]);
            const bool equal = results[left] == results[right];
            auto side = first.begin();
            auto slot = std::next(first.begin());
            ASSERT_EQ(side.key(), (ResultKey{1, 1, 1}));
            ASSERT_EQ(slot.key(), (ResultKey{1, 2, 1}));
            for (auto mine : {side, slot})
                for (auto theirs : {second.begin(), std::next(second.begin())})
                    EXPECT_EQ(mine.result_ref() == theirs.result_ref(), equal);
            EXPECT_EQ(slot.result_ref().result() == results[left], results[left] == results[left]);
            const CalculatedCells none;
            CalculatedCellCursor mine(first, none);
            CalculatedCellCursor theirs(second, none);
            EXPECT_EQ(mine.same_cell_as(theirs), mine.cell().same_as(theirs.cell()));
            EXPECT_EQ(mine.holds_issue(), std::holds_alternative<CalculationIssue>(results[left]));
        }
    }
}

namespace {

// A run's value slabs taken over as kept results give each slot the result
// its value stands for, as the conversion of the value gives it; a text's
// reference goes to the result, and a slot without a value stays absent.
TEST(CellResults, AdoptedValueSlabsHoldTheResultsOfTheirValues)
{
    const std::vector<RuntimeValue> values{RuntimeValue::number(2.5), RuntimeValue::number(-0.0),
        RuntimeValue::number(std::numeric_limits<double>::infinity()),
        RuntimeValue::number(std::numeric_limits<double>::quiet_NaN()), RuntimeValue::text("kept"),
        RuntimeValue::text(""), RuntimeValue::boolean(true), RuntimeValue::boolean(false),
        RuntimeValue::error(FormulaError::Div0), RuntimeValue::error(FormulaError::NA),
        RuntimeValue::error(FormulaError::Spill), RuntimeValue::error(FormulaError::Calc), RuntimeValue::blank()};
    const std::uint32_t capacity = FormulaIds::slab_capacity;
    const auto count = static_cast<std::uint32_t>(values.size());
    // One sheet across two slabs, a gap left unwritten, another sheet after.
    std::vector<CellKey> formulas;
    for (std::uint32_t row = 1; row <= capacity + values.size(); ++row)
        formulas.push_back({0, row, 2});
    formulas.push_back({1, 1, 1});
    const auto ids = std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned);
    const workbook::SharedText text("shared characters");
    ValueRecords records;
    records.use_ids(ids);
    for (std::uint32_t at = 0; at < values.size(); ++at) {
        records.assign_at_id(at, values[at]);
        records.assign_at_id(capacity + at, values[at]);
    }
    records.assign_at_id(capacity - 1, RuntimeValue::text(text));
    records.assign_at_id(ids->size() - 1, RuntimeValue::number(9));
    CellResults results;
    for (std::uint32_t row = 1; row <= capacity + values.size(); ++row)
        ASSERT_EQ(results.append_key(ResultKey{4, row, 2}), row - 1);
    EXPECT_EQ(results.append_key(ResultKey{4, 1, 2}), detail::SheetResultKeys::none);
    results.adopt_slabs(4, detail::adopted_result_slabs(records.take_slabs(*ids->sole_run(0))));
    EXPECT_EQ(text.use_count(), 2u);
    EXPECT_EQ(results.size(), 2 * values.size() + 1);
    EXPECT_EQ(records.size(), 1u);
    for (std::uint32_t at = 0; at < values.size(); ++at) {
        SCOPED_TRACE(at);
        const CellCalculationResult expected = calculation::cell_value_from_runtime_value(values[at]);
        for (std::uint32_t row : {at + 1, capacity + at + 1}) {
            auto found = results.find(ResultKey{4, row, 2});
            ASSERT_NE(found, results.end());
            EXPECT_EQ(found->second, expected);
            // -0 is kept as 0, to the bit.
            if (const auto* value = std::get_if<CellValue>(&found->second);
                value && value->kind() == workbook::CellValueKind::Number) {
                EXPECT_FALSE(std::signbit(value->as_number()));
            }
        }
    }
    EXPECT_FALSE(results.contains(ResultKey{4, count + 1, 2}));
    EXPECT_EQ(results.at(ResultKey{4, capacity, 2}), CellCalculationResult(CellValue::text(text)));
    // A result written over an adopted slot, and a slot written for the first time.
    results.insert_or_assign(ResultKey{4, 1, 2}, CalculationIssue{CalculationIssueKind::BlockedByUpstream, std::nullopt});
    results.insert_or_assign(ResultKey{4, count + 1, 2}, CellValue::number(3));
    EXPECT_EQ(results.size(), 2 * values.size() + 2);
    EXPECT_TRUE(std::holds_alternative<CalculationIssue>(results.at(ResultKey{4, 1, 2})));
    results.clear();
    EXPECT_EQ(text.use_count(), 1u);
}

} // namespace
