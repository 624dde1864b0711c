/*
 * Runs ValueRecords and a plain std::map through the same random writes and requires both to agree
 * after each step, then at the end by iteration, equality, copy, move and clear. The records start
 * without ids and receive them partway, so entries are tested both before and after they gain
 * slots. A second test follows the reference count of one text through writing, reading,
 * overwriting and clearing, to show when a slot lets go of its characters.
 */
#include "brindlex/calculation/eval/value_records.h"
#include "calculation/eval/records_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace brindlex::calculation {
namespace {

// The modulo lets a raw random number choose the kind. The seed varies only numbers, non-empty
// texts and booleans: seed 3 gives 1.5, "t3" or false.
RuntimeValue value_of_kind(std::uint32_t kind, std::uint32_t seed)
{
    switch (kind % 8) {
    case 0: return RuntimeValue::number(seed * 0.5);
    case 1: return RuntimeValue::number(-0.0);
    case 2: return RuntimeValue::number(std::numeric_limits<double>::infinity());
    case 3: return RuntimeValue::text("t" + std::to_string(seed));
    case 4: return RuntimeValue::text("");
    case 5: return RuntimeValue::boolean(seed % 2 == 0);
    case 6: return RuntimeValue::error(FormulaError::Div0);
    default: return RuntimeValue::blank();
    }
}

/// Same value and, for a number, the same sign: a slot keeps -0 to the bit.
bool same_bits(const RuntimeValue& left, const RuntimeValue& right)
{
    // Plain equality takes 0.0 and -0.0 as the same number, so the sign bits are compared as well.
    return left == right && (!left.is_number() || std::signbit(left.as_number()) == std::signbit(right.as_number()));
}

// Random writes of every kind of value over every other, to cells with and
// without ids, through every write path, against a plain map; ids are given
// midway so held entries move to their slots. Copies keep what they held, and
// a text's characters are given back once no slot holds them (the leak check).
TEST(ValueRecordsTest, SlotsReadAsTheMapWrittenTheSameWay)
{
    // Step 1 packs the rows closely, while 997 spreads the same 2000 rows up to row 1994000.
    for (std::uint32_t row_step : {1u, 997u}) {
        SCOPED_TRACE(row_step);
        std::vector<CellKey> formulas;
        for (std::uint32_t row = 1; row <= 2000; ++row)
            for (std::uint32_t column : {2u, 5u})
                formulas.push_back({row % 2, row * row_step, column});
        // The loop above alternates between sheets 1 and 0, so the keys need sorting before ids
        // are built from them.
        std::sort(formulas.begin(), formulas.end());
        const auto ids = std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned);
        // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
        std::mt19937 random(11);
        auto any_cell = [&] {
            const CellKey formula = formulas[random() % formulas.size()];
            // About one draw in four moves one column right, from 2 to 3 or from 5 to 6. No
            // formula stands there, so such a cell has no id.
            return random() % 4 == 0 ? CellKey{formula.sheet, formula.row, formula.column + 1} : formula;
        };
        ValueRecords records;
        std::map<CellKey, RuntimeValue> reference;
        std::optional<ValueRecords> copy;
        std::map<CellKey, RuntimeValue> copied;
        for (std::uint32_t step = 0; step < 30000; ++step) {
            // Everything written in the first 10000 steps must survive the move to ids unchanged.
            if (step == 10000) {
                records.use_ids(ids);
                ASSERT_EQ(testing::contents_of(records), reference);
            }
            // The remaining 10000 steps write only to the original, so the copy must still match
            // this snapshot at the end.
            if (step == 20000) {
                copy.emplace(records);
                copied = reference;
            }
            const CellKey cell = any_cell();
            RuntimeValue value = value_of_kind(random(), step);
            const std::uint64_t stamp = records.stamp();
            // Both the stamp and this flag are taken before the write, because the check after the
            // switch needs the state the write found.
            const bool first = !reference.contains(cell);
            switch (random() % 3) {
            case 0: records.insert_or_assign(cell, value); break;
            case 1: records[cell] = value; break;
            default: {
                const std::uint32_t id = ids->find(cell);
                // Skipping here leaves the map untouched too, so both sides have still seen the
                // same writes.
                if (records.ids() == nullptr || id == FormulaIds::none)
                    continue;
                records.assign_at_id(id, value);
                ASSERT_TRUE(records.has_id(id));
                ASSERT_TRUE(same_bits(*records.at_id(id), value));
            }
            }
            // Only a cell's first value keeps the stamp.
            ASSERT_EQ(records.stamp() == stamp, first);
            reference.insert_or_assign(cell, value);
            // The probe is drawn separately from the written cell, so absent cells and older
            // entries are checked too, through lookup, contains and find alike.
            const CellKey probe = any_cell();
            const auto held = reference.find(probe);
            const std::optional<RuntimeValue> found = records.lookup(probe);
            ASSERT_EQ(found.has_value(), held != reference.end());
            ASSERT_EQ(records.contains(probe), held != reference.end());
            if (found) {
                ASSERT_TRUE(same_bits(*found, held->second));
                ASSERT_TRUE(same_bits(records.find(probe)->second, held->second));
            } else {
                ASSERT_EQ(records.find(probe), records.end());
            }
        }
        ASSERT_EQ(records.size(), reference.size());
        const std::map<CellKey, RuntimeValue> contents = testing::contents_of(records);
        ASSERT_EQ(contents.size(), reference.size());
        for (const auto& [key, value] : reference)
            ASSERT_TRUE(same_bits(contents.at(key), value));
        ASSERT_TRUE(copy);
        EXPECT_EQ(testing::contents_of(*copy), copied);

        // Equality is by content, whichever side holds an entry.
        ValueRecords without_ids;
        // These records never receive ids, so the comparison sets slot entries against entries
        // held without slots.
        for (const auto& [key, value] : reference)
            without_ids.insert_or_assign(key, value);
        EXPECT_EQ(records, without_ids);
        // No generated text is "other", so this write is certain to change the first cell.
        without_ids.insert_or_assign(reference.begin()->first, RuntimeValue::text("other"));
        EXPECT_FALSE(records == without_ids);

        // A move leaves the texts with the records moved to.
        ValueRecords moved = std::move(records);
        EXPECT_EQ(testing::contents_of(moved).size(), reference.size());
        // Assigning over filled records must replace all of their contents with the older state of
        // the copy.
        moved = *copy;
        EXPECT_EQ(testing::contents_of(moved), copied);
        moved.clear();
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(moved.ids(), nullptr);
        EXPECT_EQ(moved.begin(), moved.end());
        EXPECT_FALSE(moved.lookup(formulas.front()));
    }
}

TEST(ValueRecordsTest, ATextReadFromItsSlotSharesTheCharactersWritten)
{
    const std::vector<CellKey> formulas = {{0, 1, 1}, {0, 2, 1}};
    ValueRecords records;
    records.use_ids(std::make_shared<const FormulaIds>(formulas, KeyStorage::Owned));
    const SharedText text("shared characters");
    records.assign_at_id(0, RuntimeValue::text(text));
    // The two holders are the local variable and slot 0.
    EXPECT_EQ(text.use_count(), 2u);
    {
        // The value read is a third holder, and the inner scope ends its share before the next
        // count is taken.
        const std::optional<RuntimeValue> read = records.at_id(0);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->shared_text().shares_storage_with(text));
        EXPECT_EQ(text.use_count(), 3u);
    }
    // Writing a number over the text must release the slot's share, which leaves only the local
    // variable.
    records.assign_at_id(0, RuntimeValue::number(1));
    EXPECT_EQ(text.use_count(), 1u);
    records.assign_at_id(1, RuntimeValue::text(text));
    // Clearing must release a text still held in a slot, just as overwriting does.
    records.clear();
    EXPECT_EQ(text.use_count(), 1u);
}

} // namespace
} // namespace brindlex::calculation
