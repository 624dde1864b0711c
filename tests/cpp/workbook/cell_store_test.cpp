// The cell store's summaries and comparisons: the bounds of the stored cells
// read from the blocks equal a walk over every cell, and the differences
// between copies are exactly the cells written since, found without a look
// at what both copies still share.
#include "brindlex/workbook/sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace brindlex::workbook;

using Cells = std::map<std::pair<std::uint32_t, std::uint32_t>, double>;

std::optional<CellStore::Bounds> walked_bounds(const CellStore& store)
{
    std::optional<CellStore::Bounds> bounds;
    store.for_each([&](const CellView& cell) {
        if (!bounds) {
            bounds = CellStore::Bounds{cell.row(), cell.column(), cell.row(), cell.column()};
            return;
        }
        bounds->first_row = std::min(bounds->first_row, cell.row());
        bounds->first_column = std::min(bounds->first_column, cell.column());
        bounds->last_row = std::max(bounds->last_row, cell.row());
        bounds->last_column = std::max(bounds->last_column, cell.column());
    });
    return bounds;
}

void expect_bounds(const CellStore& store, const std::string& context)
{
    auto read = store.bounds();
    auto walked = walked_bounds(store);
    ASSERT_EQ(read.has_value(), walked.has_value()) << context;
    if (!read)
        return;
    EXPECT_EQ(read->first_row, walked->first_row) << context;
    EXPECT_EQ(read->first_column, walked->first_column) << context;
    EXPECT_EQ(read->last_row, walked->last_row) << context;
    EXPECT_EQ(read->last_column, walked->last_column) << context;
}

/// The cells whose value differs between the two, or that only one holds.
std::vector<std::pair<std::uint32_t, std::uint32_t>> expected_difference(const Cells& now, const Cells& then)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;
    for (const auto& [cell, value] : now)
        if (auto old = then.find(cell); old == then.end() || old->second != value)
            cells.push_back(cell);
    for (const auto& [cell, value] : then)
        if (!now.contains(cell))
            cells.push_back(cell);
    std::sort(cells.begin(), cells.end());
    return cells;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> found_difference(const CellStore& now, const CellStore& then,
                                                                      std::size_t* steps = nullptr)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;
    std::size_t polls = 0;
    EXPECT_TRUE(now.for_each_difference(
        then,
        [&](const std::optional<CellView>& old, const std::optional<CellView>& fresh) {
            const CellView& cell = fresh ? *fresh : *old;
            cells.emplace_back(cell.row(), cell.column());
        },
        [&] { return ++polls > 0; }));
    if (steps != nullptr)
        *steps = polls;
    return cells;
}

// Inserts in order and out of it (block splits), removals of edge cells and of
// whole blocks, on a store whose copies are kept and written on both sides.
TEST(CellStore, BoundsAndDifferencesMatchAWalkAcrossCopies)
{
    std::vector<std::pair<CellStore, Cells>> sides(1);
    std::uint32_t state = 2024;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    double serial = 0;
    for (std::uint32_t row = 1; row <= 3000; ++row) {
        sides[0].first.set(row, 1 + row % 7, CellValue::number(++serial), NumberFormat{});
        sides[0].second[{row, 1 + row % 7}] = serial;
    }
    for (int round = 0; round < 4000; ++round) {
        const std::size_t side = next() % sides.size();
        auto& [store, cells] = sides[side];
        switch (next() % 6) {
        case 0:
        case 1:
        case 2: {
            const std::uint32_t row = 1 + next() % 4000;
            const std::uint32_t column = 1 + next() % 40;
            store.set(row, column, CellValue::number(++serial), NumberFormat{});
            cells[{row, column}] = serial;
            break;
        }
        case 3:
        case 4:
            if (!cells.empty()) {
                // Mostly the cells on the edges: the first and last ones and the widest column.
                auto victim = next() % 2 == 0 ? cells.begin() : std::prev(cells.end());
                if (next() % 3 == 0)
                    victim = std::next(cells.begin(), static_cast<std::ptrdiff_t>(next() % cells.size()));
                EXPECT_TRUE(store.remove(victim->first.first, victim->first.second));
                cells.erase(victim);
            }
            break;
        default:
            if (sides.size() < 5)
                sides.push_back(sides[next() % sides.size()]);
            break;
        }
        if (round % 40 != 0)
            continue;
        for (std::size_t each = 0; each < sides.size(); ++each) {
            const std::string context = "round " + std::to_string(round) + ", side " + std::to_string(each);
            expect_bounds(sides[each].first, context);
            EXPECT_EQ(found_difference(sides[each].first, sides[0].first),
                      expected_difference(sides[each].second, sides[0].second))
                << context;
        }
    }
    CellStore emptied = sides[0].first;
    for (const auto& [cell, value] : sides[0].second)
        emptied.remove(cell.first, cell.second);
    EXPECT_FALSE(emptied.bounds().has_value());
}

TEST(CellStore, ACopyWithOneChangedCellIsComparedChunkByChunk)
{
    CellStore base;
    for (std::uint32_t row = 1; row <= 200'000; ++row)
        base.set(row, 1, CellValue::number(row), NumberFormat{});
    CellStore copy = base;
    copy.set(150'000, 1, CellValue::number(-1), NumberFormat{});
    std::size_t steps = 0;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> changed{{150'000, 1}};
    EXPECT_EQ(found_difference(copy, base, &steps), changed);
    // About 400 blocks in 7 chunks of the block list: the chunks both share
    // are one step each, the one holding the changed block one per block,
    // and that block three: the records before the changed one, that one and
    // those after it.
    EXPECT_LT(steps, 64u + 16u);
}

// A written block is compared in runs of records equal in place; what
// differs is still found record by record, wherever it sits in the block and
// when an insert and a removal leave the counts equal but shift the records.
TEST(CellStore, AWrittenBlockIsComparedInRunsOfEqualRecords)
{
    CellStore base;
    for (std::uint32_t row = 1; row <= 512; ++row)
        base.set(row, 1, CellValue::number(row), NumberFormat{});
    using Positions = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const std::vector<Positions> changes{
        {{1, 1}}, {{16, 1}}, {{17, 1}}, {{33, 1}}, {{256, 1}}, {{512, 1}}, {{1, 1}, {2, 1}, {511, 1}},
        {{100, 1}, {116, 1}, {132, 1}},
    };
    for (const Positions& changed : changes) {
        CellStore copy = base;
        for (const auto& [row, column] : changed)
            copy.set(row, column, CellValue::number(-1.0 * row), NumberFormat{});
        std::size_t steps = 0;
        EXPECT_EQ(found_difference(copy, base, &steps), changed);
        EXPECT_LE(steps, 2 * changed.size() + 1);
    }
    // One cell in, one out, in the same block: the counts are equal and the
    // records between the two are shifted by one place.
    CellStore shifted = base;
    shifted.remove(300, 1);
    shifted.set(40, 2, CellValue::number(7), NumberFormat{});
    EXPECT_EQ(found_difference(shifted, base), (Positions{{40, 2}, {300, 1}}));
    // A record equal in its bytes to its base's, rewritten, is not a difference.
    CellStore rewritten = base;
    rewritten.set(200, 1, CellValue::number(200), NumberFormat{});
    EXPECT_EQ(found_difference(rewritten, base), Positions{});
}

} // namespace

namespace {

using brindlex::workbook::CellStore;
using brindlex::workbook::CellValue;
using brindlex::workbook::NumberFormat;

// Columns 1 and 2 of rows 1..4 hold numbers.
CellStore two_columns()
{
    CellStore store;
    for (std::uint32_t row = 1; row <= 4; ++row)
        for (std::uint32_t column = 1; column <= 2; ++column)
            store.set(row, column, CellValue::number(row * 10.0 + column), NumberFormat{});
    return store;
}

TEST(CellStore, EveryWriteGivesItsColumnANewRevisionAndNoOther)
{
    struct Case {
        const char* name;
        void (*write)(CellStore&);
        bool column_one_changes;
    };
    const Case cases[] = {
        {"set over a cell", [](CellStore& store) { store.set(2, 1, CellValue::number(5), NumberFormat{}); }, true},
        {"set the same value", [](CellStore& store) { store.set(2, 1, CellValue::number(21), NumberFormat{}); }, true},
        {"set a text", [](CellStore& store) { store.set(2, 1, CellValue::text("x"), NumberFormat{}); }, true},
        {"insert below", [](CellStore& store) { (void)store.insert(9, 1, CellValue::number(5), NumberFormat{}); }, true},
        {"insert refused", [](CellStore& store) { (void)store.insert(2, 1, CellValue::number(5), NumberFormat{}); }, false},
        {"remove", [](CellStore& store) { (void)store.remove(3, 1); }, true},
        {"remove nothing", [](CellStore& store) { (void)store.remove(30, 1); }, false},
        {"append cells", [](CellStore& store) {
             CellStore later;
             later.set(20, 1, CellValue::number(1), NumberFormat{});
             store.append_cells(std::move(later));
         }, true},
        {"append a run", [](CellStore& store) {
             CellStore source;
             source.set(20, 1, CellValue::number(1), NumberFormat{});
             std::vector<std::uint32_t> positions;
             (void)store.append_run_of(source, {20, 1}, {20, 1}, positions);
         }, true},
        {"a write to another column", [](CellStore& store) { store.set(2, 2, CellValue::number(5), NumberFormat{}); }, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CellStore store = two_columns();
        const std::uint64_t before = store.column_revision(1);
        // A copy taken before the write keeps the revision of what it holds.
        const CellStore copy = store;
        test.write(store);
        EXPECT_EQ(store.column_revision(1) != before, test.column_one_changes);
        EXPECT_EQ(copy.column_revision(1), before);
        EXPECT_NE(before, 0u);
        // A second write after the revision was read takes another one.
        const std::uint64_t after = store.column_revision(1);
        store.set(1, 1, CellValue::number(-1), NumberFormat{});
        EXPECT_NE(store.column_revision(1), after);
        EXPECT_EQ(store.kept_columns(), copy.kept_columns());
    }
}

FormulaCell plain_formula(const char* text)
{
    return FormulaCell{SavedResultMissing{}, brindlex::workbook::new_formula_text(text).value(), NormalFormula{}};
}

TEST(CellStore, OnlyWritesOfFormulasGiveTheFormulaCellsANewRevision)
{
    struct Case {
        const char* name;
        void (*write)(CellStore&);
        bool formulas_change;
    };
    // Row 1 of column 3 holds a formula.
    const Case cases[] = {
        {"a formula over a literal", [](CellStore& store) { store.set(2, 1, plain_formula("B2"), NumberFormat{}); }, true},
        {"a formula over a formula", [](CellStore& store) { store.set(1, 3, plain_formula("B2"), NumberFormat{}); }, true},
        {"a literal over a formula", [](CellStore& store) { store.set(1, 3, CellValue::number(1), NumberFormat{}); }, true},
        {"a formula removed", [](CellStore& store) { (void)store.remove(1, 3); }, true},
        {"a formula inserted", [](CellStore& store) { (void)store.insert(9, 1, plain_formula("A1"), NumberFormat{}); }, true},
        {"a formula inserted from its characters", [](CellStore& store) {
             (void)store.insert_formula(9, 1, FormulaCell{SavedResultMissing{}, std::nullopt, NormalFormula{}}, "A1",
                 NumberFormat{});
         }, true},
        {"cells appended with a formula", [](CellStore& store) {
             CellStore later;
             later.set(20, 1, plain_formula("A1"), NumberFormat{});
             store.append_cells(std::move(later));
         }, true},
        {"a run with a formula appended", [](CellStore& store) {
             CellStore source;
             source.set(20, 1, plain_formula("A1"), NumberFormat{});
             std::vector<std::uint32_t> positions;
             (void)store.append_run_of(source, {20, 1}, {20, 1}, positions);
         }, true},
        {"a literal over a literal", [](CellStore& store) { store.set(2, 1, CellValue::number(5), NumberFormat{}); }, false},
        {"a literal removed", [](CellStore& store) { (void)store.remove(2, 1); }, false},
        {"a literal inserted", [](CellStore& store) { (void)store.insert(9, 1, CellValue::number(5), NumberFormat{}); }, false},
        {"a formula refused over an occupied cell",
            [](CellStore& store) { (void)store.insert(1, 3, plain_formula("A1"), NumberFormat{}); }, false},
        {"literals appended", [](CellStore& store) {
             CellStore later;
             later.set(20, 1, CellValue::number(1), NumberFormat{});
             store.append_cells(std::move(later));
         }, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CellStore store = two_columns();
        store.set(1, 3, plain_formula("A1"), NumberFormat{});
        const std::uint64_t before = store.formula_revision();
        EXPECT_NE(before, 0u);
        const CellStore copy = store;
        test.write(store);
        EXPECT_EQ(store.formula_revision() != before, test.formulas_change);
        EXPECT_EQ(copy.formula_revision(), before);
    }
    // Copies keep the revision; a formula written on either side afterwards takes one of its own.
    CellStore store = two_columns();
    EXPECT_EQ(store.formula_revision(), 0u);
    CellStore copy = store;
    store.set(5, 1, plain_formula("A1"), NumberFormat{});
    copy.set(5, 1, plain_formula("A2"), NumberFormat{});
    EXPECT_NE(store.formula_revision(), copy.formula_revision());
    CellStore cancellable = *copy.copy_cancellable(brindlex::NeverCancelled{});
    EXPECT_EQ(cancellable.formula_revision(), copy.formula_revision());
}

TEST(CellStore, WritesToACopyAndItsSourceNeverShareARevision)
{
    CellStore store = two_columns();
    CellStore copy = store;
    // Neither side read a revision since the copy: both still take new ones.
    store.set(1, 1, CellValue::number(1), NumberFormat{});
    copy.set(1, 1, CellValue::number(2), NumberFormat{});
    EXPECT_NE(store.column_revision(1), copy.column_revision(1));
    CellStore cancellable = *copy.copy_cancellable(brindlex::NeverCancelled{});
    EXPECT_EQ(cancellable.column_revision(1), copy.column_revision(1));
    EXPECT_EQ(cancellable.kept_columns(), copy.kept_columns());
    cancellable.set(1, 1, CellValue::number(3), NumberFormat{});
    EXPECT_NE(cancellable.column_revision(1), copy.column_revision(1));
    EXPECT_EQ(CellStore().column_revision(1), 0u);
}

} // namespace
