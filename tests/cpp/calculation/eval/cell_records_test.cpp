/*
 * Compares cell-keyed records, and the numbering of formula cells behind them, with plain
 * containers and hand-worked positions. A FormulaIds gives a key its position in the key list as
 * its id. Records given those ids through use_ids can be written by key or by id, and cells
 * without an id are kept beside them; the tests therefore call use_ids before any assign_at_id.
 * The last tests go down to the slabs: how ids are laid out in them, then how one sheet's decimal
 * slabs are moved out of the records.
 */
#include "brindlex/calculation/eval/cell_records.h"
#include "calculation/eval/records_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

namespace brindlex::calculation {
namespace {

/// Random writes to cells with and without ids, through every write path,
/// against a plain map; ids are given midway so held entries must move. Rows
/// `row_step` apart: close rows take the ids by row, spread ones the table.
template <CellRecordLayout Layout>
void check_against_a_map(std::uint32_t row_step)
{
    std::vector<CellKey> formulas;
    // Gives 9000 keys: even rows go to sheet 0, odd rows to sheet 1, so neither sheet has two
    // neighbouring formula rows at step 1.
    for (std::uint32_t row = 1; row <= 3000; ++row)
        for (std::uint32_t column : {2u, 5u, 9u})
            formulas.push_back({row % 2, row * row_step, column});
    // The loop alternates between sheets, so the keys must be sorted to bring each sheet's ids
    // together.
    std::sort(formulas.begin(), formulas.end());
    const auto ids = std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned);
    for (std::uint32_t id = 0; id < formulas.size(); ++id)
        ASSERT_EQ(ids->find(formulas[id]), id);

    // The fixed seed repeats the same cells and writes on every run, so a failing step can be
    // reproduced.
    std::mt19937 random(7);
    auto any_cell = [&] {
        // Mostly formulas, sometimes a member next to one, sometimes off the sheets.
        const CellKey formula = formulas[random() % formulas.size()];
        // Column + 1 gives 3, 6 or 10 and sheet + 2 gives 2 or 3, so the first two cases never hit
        // a formula. In the third, at step 1, two rows down is the sheet's next formula, except
        // past the last row; at step 997 it never is one. Two draws in five return the formula
        // itself.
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
        // The first 15000 steps fill the records by key alone; handing over the ids then must
        // change no content.
        if (step == 15000) {
            records.use_ids(ids);
            ASSERT_EQ(testing::contents_of(records), reference);
        }
        const CellKey cell = any_cell();
        switch (random() % 3) {
        case 0: records.insert_or_assign(cell, step); break;
        case 1: records[cell] = step; break;
        case 2: {
            const std::uint32_t id = ids->find(cell);
            // A write by id needs ids in the records and an id for the cell. Skipping the whole
            // step also skips the write to the reference, which keeps both sides equal.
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
        // The three ways of asking, lookup, contains and find, must agree on presence, for
        // formulas and for cells without ids alike.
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
    EXPECT_EQ(testing::contents_of(records), reference);

    // Equality is by content, whichever side holds an entry.
    CellRecords<int, Layout> without_ids;
    for (const auto& [key, value] : reference)
        without_ids.insert_or_assign(key, value);
    EXPECT_EQ(records, without_ids);
    // Steps are written from 0 up, so -1 differs from whatever value the first cell held.
    without_ids.insert_or_assign(reference.begin()->first, -1);
    EXPECT_FALSE(records == without_ids);

    records.clear();
    EXPECT_TRUE(records.empty());
    // Clearing drops the ids along with the entries, so use_ids is needed again before the next
    // write by id.
    EXPECT_EQ(records.ids(), nullptr);
    EXPECT_EQ(records.begin(), records.end());
    EXPECT_EQ(records.lookup(formulas.front()), nullptr);
}

TEST(CellRecordsTest, DenseRecordsAnswerAsAMap)
{
    // At step 997 the last row is 3000 * 997 = 2991000, with wide gaps between formula rows.
    for (std::uint32_t row_step : {1u, 997u}) {
        SCOPED_TRACE(row_step);
        check_against_a_map<CellRecordLayout::Dense>(row_step);
    }
}

// The generator is seeded afresh in each call, so both layouts face the same sequence for a given
// step.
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
    // Values stand in pairs around each edge: coefficients 2^54 - 1 and -2^54 against 2^54 and
    // -2^54 - 1, exponents 127 and -128 against 128 and -129. The rest are plain small values,
    // coefficients past 64 bits and the extreme 32-bit exponents.
    const std::vector<Decimal> decimals = {{0, 0}, {1, 0}, {-1, 0}, {3, -1}, {-7, 127}, {7, -128}, {5, 128},
        {5, -129}, {limit - 1, 0}, {-limit, 3}, {limit, 0}, {-limit - 1, -2}, {huge, -30}, {-huge, 0},
        {1, std::numeric_limits<std::int32_t>::max()}, {-3, std::numeric_limits<std::int32_t>::min()}};
    // One key per row in ascending order makes a decimal's index, its formula's index and its id
    // the same number.
    std::vector<CellKey> formulas;
    for (std::uint32_t row = 1; row <= decimals.size(); ++row)
        formulas.push_back({0, row, 1});
    DecimalRecords records;
    records.use_ids(std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned));
    // Never given ids, so every decimal here takes the path by key.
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
    // Iteration must yield the entries in id order, which is also key order here.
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
    // Id 0 held zero, so this rewrite goes from small to large, the opposite way from id 12, which
    // held the 2^100 coefficient.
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
        // Covers a row before, between and after the formulas, a column between two of them, the
        // all-zero key, sheet 1 without formulas and sheets past the last.
        for (const CellKey& absent : {CellKey{0, 2, 1}, CellKey{0, 3, 2}, CellKey{0, 4, 1}, CellKey{0, 7, 2},
                 CellKey{0, 0, 0}, CellKey{1, 3, 1}, CellKey{2, 1, 8}, CellKey{3, 1, 1}, CellKey{9, 6, 2}})
            EXPECT_EQ(ids.find(absent), FormulaIds::none);
        // With unsorted keys the id is still the position in the list, not the rank: {2, 1, 1}
        // keeps id 0.
        const FormulaIds out_of_order(unsorted, storage);
        EXPECT_EQ(out_of_order.find(unsorted[0]), 0u);
        EXPECT_EQ(out_of_order.find(unsorted[1]), 1u);
        EXPECT_EQ(out_of_order.find(CellKey{0, 3, 4}), FormulaIds::none);
    }
    // An empty key list must still answer a search, with none.
    EXPECT_EQ(FormulaIds({}, KeyStorage::Owned).find(CellKey{0, 1, 1}), FormulaIds::none);
}

// Each run of one sheet's ids starts a slab of its own and fills slabs of
// slab_capacity ids from there, so a sheet's ids lie as the kept results lay
// them out: many small sheets in one block of ids, a sheet across blocks,
// and keys out of order (runs, but no sole run of a sheet).
TEST(CellRecordsTest, EachSheetsIdsFillSlabsOfTheirOwnFromTheSheetsFirstId)
{
    const std::uint32_t capacity = FormulaIds::slab_capacity;
    std::vector<CellKey> sorted;
    // The 38 small sheets give 114 keys, sheet 3 gives 2 * capacity + 5 and sheet 7 gives
    // capacity: 3 * capacity + 119 in all, within the reserve.
    sorted.reserve(3 * 40 + 3 * FormulaIds::slab_capacity);
    for (std::uint64_t sheet = 0; sheet < 40; ++sheet)
        for (std::uint32_t row = 1; row <= (sheet == 3 ? 2 * capacity + 5 : sheet == 7 ? capacity : 3); ++row)
            sorted.push_back({sheet, row, 1});
    // Three runs: two ids of sheet 2, one of sheet 0, then one of sheet 2 again, with expected
    // slots 0, 1, 0, 0.
    const std::vector<CellKey> unsorted{{2, 1, 1}, {2, 2, 1}, {0, 3, 1}, {2, 3, 1}};
    // as_const gives both pointers the same type; the braced list could not be deduced from a mix
    // of const and non-const pointers.
    for (const std::vector<CellKey>* keys : {&std::as_const(sorted), &unsorted}) {
        const FormulaIds ids(*keys, KeyStorage::Borrowed);
        std::vector<std::uint32_t> filled(ids.slab_count(), 0);
        std::uint32_t first_of_run = 0;
        for (std::uint32_t id = 0; id < keys->size(); ++id) {
            SCOPED_TRACE(id);
            if (id > 0 && (*keys)[id].sheet != (*keys)[id - 1].sheet)
                first_of_run = id;
            const FormulaIds::SlotPlace place = ids.place(id);
            // Has to stop the test on failure, since the slab number indexes filled below.
            ASSERT_LT(place.slab, ids.slab_count());
            EXPECT_EQ(place.at, (id - first_of_run) % capacity);
            EXPECT_LT(place.at, ids.slab_size(place.slab));
            // Consecutive slots, every slot once.
            EXPECT_EQ(place.at, filled[place.slab]++);
        }
        for (std::uint32_t slab = 0; slab < ids.slab_count(); ++slab)
            EXPECT_EQ(filled[slab], ids.slab_size(slab)) << slab;
    }
    const FormulaIds ids(sorted, KeyStorage::Borrowed);
    const FormulaIds::SheetRun* run = ids.sole_run(3);
    ASSERT_NE(run, nullptr);
    // Sheets 0 to 2 hold three ids each, so sheet 3 starts at id 9; its ids fill two slabs and
    // leave 5 in a third.
    EXPECT_EQ(run->first_id, 9u);
    EXPECT_EQ(run->end_id - run->first_id, 2 * capacity + 5);
    EXPECT_EQ(run->slab_count(), 3u);
    EXPECT_EQ(ids.place(run->first_id).slab, run->first_slab);
    EXPECT_EQ(ids.slab_size(run->first_slab + 2), 5u);
    EXPECT_EQ(ids.sole_run(40), nullptr);
    // Sheet 2 comes back after sheet 0, so it has two runs and no sole one.
    EXPECT_EQ(FormulaIds(unsorted, KeyStorage::Borrowed).sole_run(2), nullptr);
}

// A sheet's decimal slabs handed over leave the others where they were; the
// slab of a sheet with no decimal written is never made.
TEST(CellRecordsTest, TakenDecimalSlabsHoldTheSheetsDecimalsByItsOwnIds)
{
    std::vector<CellKey> formulas;
    for (std::uint64_t sheet = 0; sheet < 3; ++sheet)
        for (std::uint32_t row = 1; row <= 1500; ++row)
            formulas.push_back({sheet, row, 3});
    // Ids 0 to 1499 belong to sheet 0, 1500 to 2999 to sheet 1 and 3000 to 4499 to sheet 2.
    const auto ids = std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned);
    DecimalRecords records;
    records.use_ids(ids);
    const Decimal huge{(Int128{1} << 100) + 7, -3};
    // Stops before sheet 2, which stays unwritten, and leaves every third id empty. Id 1400 is not
    // a multiple of 3, so the huge decimal is written and has to travel with the taken slabs.
    for (std::uint32_t id = 0; id < 3000; ++id)
        if (id % 3 != 0)
            records.assign_at_id(id, id == 1400 ? huge : Decimal{id, -1});
    records.insert_or_assign(CellKey{1, 1, 4}, Decimal{5, 0});
    const std::size_t before = records.size();
    std::vector<DecimalRecords::Slab> taken = records.take_slabs(*ids->sole_run(0));
    ASSERT_EQ(taken.size(), 2u);
    // Of sheet 0's 1500 ids, 500 are multiples of 3, so 1000 entries leave with the slabs.
    EXPECT_EQ(records.size(), before - 1000);
    for (std::uint32_t id = 0; id < 1500; ++id) {
        SCOPED_TRACE(id);
        // Dividing the id itself works only because sheet 0's run starts at id 0; another sheet
        // would need its first id subtracted.
        const DecimalRecords::Slab& slab = taken[id / FormulaIds::slab_capacity];
        const std::uint32_t at = id % FormulaIds::slab_capacity;
        EXPECT_EQ(slab.present(at), id % 3 != 0);
        if (id % 3 != 0) {
            EXPECT_EQ(slab.read(at), id == 1400 ? huge : (Decimal{id, -1}));
        }
        EXPECT_EQ(records.at_id(id), std::nullopt);
        EXPECT_EQ(records.at_id(id + 1500), (id + 1500) % 3 != 0 ? std::optional(Decimal{id + 1500, -1}) : std::nullopt);
    }
    EXPECT_EQ(records.lookup(CellKey{1, 1, 4}), (Decimal{5, 0}));
    // The unwritten sheet still yields a slab entry, but one with no tags in it.
    EXPECT_TRUE(records.take_slabs(*ids->sole_run(2))[0].tags.empty());
}

} // namespace
} // namespace brindlex::calculation
