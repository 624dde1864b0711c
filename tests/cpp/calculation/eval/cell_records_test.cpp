#include "brindlex/calculation/eval/cell_records.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace brindlex::calculation {
namespace {

template <typename Records>
std::map<CellKey, int> contents_of(const Records& records)
{
    std::map<CellKey, int> contents;
    for (const auto& [key, value] : records)
        EXPECT_TRUE(contents.emplace(key, value).second) << "a key met twice";
    return contents;
}

/// Random writes to cells with and without ids, through every write path,
/// against a plain map; ids are given midway so held entries must move. Rows
/// `row_step` apart: close rows take the ids by row, spread ones the table.
template <CellRecordLayout Layout>
void check_against_a_map(std::uint32_t row_step)
{
    std::vector<CellKey> formulas;
    for (std::uint32_t row = 1; row <= 3000; ++row)
        for (std::uint32_t column : {2u, 5u, 9u})
            formulas.push_back({row % 2, row * row_step, column});
    std::sort(formulas.begin(), formulas.end());
    const auto ids = std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned);
    for (std::uint32_t id = 0; id < formulas.size(); ++id)
        ASSERT_EQ(ids->find(formulas[id]), id);

    std::mt19937 random(7);
    auto any_cell = [&] {
        // Mostly formulas, sometimes a member next to one, sometimes off the sheets.
        const CellKey formula = formulas[random() % formulas.size()];
        switch (random() % 5) {
        case 0: return CellKey{formula.sheet, formula.row, formula.column + 1};
        case 1: return CellKey{formula.sheet + 2, formula.row, formula.column};
        case 2: return CellKey{formula.sheet, formula.row + 1 + static_cast<std::uint32_t>(random() % 2), formula.column};
        default: return formula;
        }
    };
    CellRecords<int, Layout> records;
    std::map<CellKey, int> reference;
    for (int step = 0; step < 40000; ++step) {
        if (step == 15000) {
            records.use_ids(ids);
            ASSERT_EQ(contents_of(records), reference);
        }
        const CellKey cell = any_cell();
        switch (random() % 3) {
        case 0: records.insert_or_assign(cell, step); break;
        case 1: records[cell] = step; break;
        case 2: {
            const std::uint32_t id = ids->find(cell);
            if (records.ids() == nullptr || id == FormulaIds::none)
                continue;
            records.assign_at_id(id, step);
            EXPECT_EQ(*records.at_id(id), step);
            break;
        }
        }
        reference[cell] = step;
        const CellKey probe = any_cell();
        const auto found = reference.find(probe);
        const int* looked_up = records.lookup(probe);
        ASSERT_EQ(looked_up != nullptr, found != reference.end());
        ASSERT_EQ(records.contains(probe), found != reference.end());
        if (looked_up != nullptr) {
            EXPECT_EQ(*looked_up, found->second);
            EXPECT_EQ(records.find(probe)->second, found->second);
        } else {
            EXPECT_EQ(records.find(probe), records.end());
        }
    }
    EXPECT_EQ(records.size(), reference.size());
    EXPECT_EQ(contents_of(records), reference);

    // Equality is by content, whichever side holds an entry.
    CellRecords<int, Layout> without_ids;
    for (const auto& [key, value] : reference)
        without_ids.insert_or_assign(key, value);
    EXPECT_EQ(records, without_ids);
    without_ids.insert_or_assign(reference.begin()->first, -1);
    EXPECT_FALSE(records == without_ids);

    records.clear();
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(records.ids(), nullptr);
    EXPECT_EQ(records.begin(), records.end());
    EXPECT_EQ(records.lookup(formulas.front()), nullptr);
}

TEST(CellRecordsTest, DenseRecordsAnswerAsAMap)
{
    for (std::uint32_t row_step : {1u, 997u}) {
        SCOPED_TRACE(row_step);
        check_against_a_map<CellRecordLayout::Dense>(row_step);
    }
}

TEST(CellRecordsTest, SparseRecordsAnswerAsAMap)
{
    for (std::uint32_t row_step : {1u, 997u}) {
        SCOPED_TRACE(row_step);
        check_against_a_map<CellRecordLayout::Sparse>(row_step);
    }
}

TEST(CellRecordsTest, DecimalsReadBackAsWrittenOnBothSidesOfThePackedRange)
{
    const Int128 limit = Int128{1} << 54;
    const Int128 huge = (Int128{1} << 100) + 7;
    const std::vector<Decimal> decimals = {{0, 0}, {1, 0}, {-1, 0}, {3, -1}, {-7, 127}, {7, -128}, {5, 128},
        {5, -129}, {limit - 1, 0}, {-limit, 3}, {limit, 0}, {-limit - 1, -2}, {huge, -30}, {-huge, 0},
        {1, std::numeric_limits<std::int32_t>::max()}, {-3, std::numeric_limits<std::int32_t>::min()}};
    std::vector<CellKey> formulas;
    for (std::uint32_t row = 1; row <= decimals.size(); ++row)
        formulas.push_back({0, row, 1});
    DecimalRecords records;
    records.use_ids(std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned));
    DecimalRecords by_key;
    for (std::uint32_t at = 0; at < decimals.size(); ++at) {
        records.assign_at_id(at, decimals[at]);
        // Cells without ids sit beside them.
        by_key.insert_or_assign(CellKey{1, at + 1, 2}, decimals[at]);
    }
    for (std::uint32_t at = 0; at < decimals.size(); ++at) {
        SCOPED_TRACE(at);
        EXPECT_EQ(records.at_id(at), decimals[at]);
        EXPECT_EQ(records.lookup(formulas[at]), decimals[at]);
        EXPECT_EQ(by_key.lookup(CellKey{1, at + 1, 2}), decimals[at]);
    }
    EXPECT_EQ(records.lookup(CellKey{0, 99, 1}), std::nullopt);
    std::vector<std::pair<CellKey, Decimal>> listed(records.begin(), records.end());
    ASSERT_EQ(listed.size(), decimals.size());
    for (std::size_t at = 0; at < listed.size(); ++at)
        EXPECT_EQ(listed[at], (std::pair{formulas[at], decimals[at]}));

    // Equality is by the decimals, not by where a large one was kept.
    DecimalRecords reversed;
    for (std::size_t at = decimals.size(); at-- > 0;)
        reversed.insert_or_assign(formulas[at], decimals[at]);
    EXPECT_EQ(records, reversed);
    reversed.insert_or_assign(formulas.back(), Decimal{huge, 1});
    EXPECT_FALSE(records == reversed);
    // A rewrite replaces a large decimal by a small one and back.
    records.assign_at_id(12, Decimal{2, 0});
    EXPECT_EQ(records.at_id(12), (Decimal{2, 0}));
    records.assign_at_id(0, Decimal{huge, 5});
    EXPECT_EQ(records.at_id(0), (Decimal{huge, 5}));
    records.clear();
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(records.ids(), nullptr);
}

TEST(CellRecordsTest, IdsOfEveryKeyAndNoneElsewhere)
{
    // Rows before, between and after a sheet's formulas; sheets without any.
    const std::vector<CellKey> keys{{0, 3, 1}, {0, 3, 4}, {0, 6, 2}, {2, 1, 1}, {2, 1, 7}, {2, 1, 9}};
    const std::vector<CellKey> unsorted{{2, 1, 1}, {0, 3, 1}};
    for (KeyStorage storage : {KeyStorage::Owned, KeyStorage::Borrowed}) {
        const FormulaIds ids(keys, storage);
        for (std::uint32_t id = 0; id < keys.size(); ++id)
            EXPECT_EQ(ids.find(keys[id]), id);
        for (const CellKey& absent : {CellKey{0, 2, 1}, CellKey{0, 3, 2}, CellKey{0, 4, 1}, CellKey{0, 7, 2},
                 CellKey{0, 0, 0}, CellKey{1, 3, 1}, CellKey{2, 1, 8}, CellKey{3, 1, 1}, CellKey{9, 6, 2}})
            EXPECT_EQ(ids.find(absent), FormulaIds::none);
        const FormulaIds out_of_order(unsorted, storage);
        EXPECT_EQ(out_of_order.find(unsorted[0]), 0u);
        EXPECT_EQ(out_of_order.find(unsorted[1]), 1u);
        EXPECT_EQ(out_of_order.find(CellKey{0, 3, 4}), FormulaIds::none);
    }
    EXPECT_EQ(FormulaIds({}, KeyStorage::Owned).find(CellKey{0, 1, 1}), FormulaIds::none);
}

} // namespace
} // namespace brindlex::calculation
