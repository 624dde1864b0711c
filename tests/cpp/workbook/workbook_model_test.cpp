/*
 * Exercises the workbook model from outside: building one, looking up sheets and defined names,
 * editing cells, copying sheets and running revision counters to their end. Models come from
 * new_workbook or from build_snapshot, which turns loose parts into a workbook whose lookups work.
 * The larger sheet tests replay scattered edits on a plain std::map and then walk the cell store
 * beside it. Reference counts of a shared text show when blocks of cells are shared and when they
 * are duplicated.
 */
#include "brindlex/workbook/workbook_model.h"

#include "brindlex/workbook/snapshot.h"
#include "support/counting_token.h"
#include "support/validation_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

namespace {

using namespace brindlex::workbook;

// Builds a formula cell without a saved result. The text goes in without a leading equals sign,
// and value() unwraps it unchecked, so pass only text that new_formula_text accepts.
FormulaCell formula_cell(std::string_view text)
{
    return FormulaCell{SavedResultMissing{}, new_formula_text(text).value(), NormalFormula{}, false};
}

TEST(Workbook, NewWorkbookDefaults)
{
    WorkbookModel workbook = new_workbook();
    ASSERT_EQ(workbook.sheets.size(), 1u);
    const Sheet& sheet = workbook.sheets[0];
    EXPECT_EQ(sheet.id, 1u);
    EXPECT_EQ(sheet.name.display, "Sheet1");
    EXPECT_EQ(sheet.name.key.text(), "sheet1");
    EXPECT_EQ(sheet.visibility, SheetVisibility::Visible);
    EXPECT_TRUE(sheet.cells.empty());
    EXPECT_TRUE(sheet.formula_cells.empty());
    EXPECT_EQ(sheet.used_range, UsedRange{});
    EXPECT_TRUE(sheet.merged_ranges.empty());
    EXPECT_TRUE(sheet.tables.empty());
    // Maps a sheet ID to its index in sheets, so ID 1 sits at index 0. The extra parentheses stop
    // the macro from splitting its arguments at the commas in the braces.
    EXPECT_EQ(workbook.sheet_ids, (std::map<SheetId, std::size_t>{{1, 0}}));
    EXPECT_EQ(workbook.sheet_names.size(), 1u);
    EXPECT_TRUE(workbook.defined_names.empty());
    EXPECT_TRUE(workbook.defined_name_index.empty());
    EXPECT_TRUE(workbook.diagnostics.empty());
    EXPECT_EQ(workbook.table_index, TableIndex{});
    EXPECT_EQ(workbook.provider, (Provider{"brindlex.writer", BX_VERSION_TEXT}));
    EXPECT_FALSE(workbook.source_input_hash);
    EXPECT_EQ(workbook.semantic_revision, 0u);
    EXPECT_EQ(workbook.calculation_settings, CalculationSettings{});
    EXPECT_EQ(workbook.date_system, DateSystem::Excel1900);
    EXPECT_EQ(date_system_text(workbook.date_system), "excel_1900");
    EXPECT_FALSE(workbook.package_marker);
}

TEST(Workbook, SheetLookups)
{
    WorkbookParts parts;
    // IDs 1, 7 and 3 are out of order and differ from the indexes 0, 1 and 2, so a lookup that
    // mixed up the two would return the wrong sheet. The escaped name is UTF-8 for 'Été'.
    for (auto [id, name] : {std::pair<SheetId, const char*>{1, "Data"}, {7, "\xC3\x89t\xC3\xA9"}, {3, "Summary"}})
        parts.sheets.push_back(new_sheet(id, new_sheet_name(name).value()));
    parts.provider = writer_provider();
    WorkbookModel workbook = build_snapshot(std::move(parts)).value();
    EXPECT_EQ(sheet_by_id(workbook, 7)->name.display, "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(sheet_by_id(workbook, 2), nullptr);
    EXPECT_EQ(sheet_index_by_name(workbook, "SUMMARY"), 2u);
    EXPECT_EQ(sheet_index_by_name(workbook, "\xC3\xA9T\xC3\x89"), 1u);
    EXPECT_EQ(sheet_by_name(workbook, "data")->id, 1u);
    EXPECT_EQ(sheet_by_name(workbook, "Data "), nullptr);
    EXPECT_EQ(sheet_by_name(new_workbook(), "SHEET1")->id, 1u);
    // One more than the highest ID, 7. It is neither the free number 2 nor one past the last
    // sheet's ID, which would be 4.
    EXPECT_EQ(allocate_sheet_id(workbook).value(), 8u);

    WorkbookModel full = new_workbook();
    // Only the ID in the sheet itself changes; sheet_ids still holds 1. Allocation therefore has
    // to read the sheets, and at the largest ID it must fail instead of wrapping to 0.
    full.sheets[0].id = std::numeric_limits<SheetId>::max();
    EXPECT_VALIDATION_ERROR(allocate_sheet_id(full), "validation.sheet_id_exhausted", "workbook cannot allocate another sheet ID");
    EXPECT_EQ(allocate_sheet_id(WorkbookModel{}).value(), 1u);
}

TEST(Workbook, DefinedNameLookupsStayInTheirScope)
{
    WorkbookParts parts;
    parts.sheets.push_back(new_sheet(4, new_sheet_name("Data").value()));
    parts.defined_names.push_back(new_defined_name("Rate", workbook_scope, new_formula_text("0.2").value(), false).value());
    parts.defined_names.push_back(new_defined_name("Local", 4, new_formula_text("1").value(), false).value());
    WorkbookModel workbook = build_snapshot(std::move(parts)).value();
    auto rate = find_defined_name(workbook, workbook_scope, "RATE");
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->first, 0u);
    EXPECT_EQ(rate->second->formula.view(), "0.2");
    // No fallback: a name defined for the workbook is not found through sheet 4. A caller that
    // wants the wider scope has to ask again with workbook_scope.
    EXPECT_FALSE(find_defined_name(workbook, 4, "Rate"));
    EXPECT_EQ(find_defined_name(workbook, 4, "local")->first, 1u);
    EXPECT_FALSE(find_defined_name(workbook, workbook_scope, "Local"));
    EXPECT_FALSE(find_defined_name(workbook, 9, "Local"));
}

TEST(Sheet, CellOperations)
{
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    ASSERT_TRUE(insert_cell(sheet, 3, 4, CellValue::number(1), NumberFormat{}).has_value());
    // insert_cell refuses an occupied address, and the next check shows that the first value
    // stays. Overwriting is the job of set_cell.
    EXPECT_VALIDATION_ERROR(insert_cell(sheet, 3, 4, CellValue::number(2), NumberFormat{}), "validation.duplicate_cell",
                            "sheet contains a duplicate cell address: row 3, column 4");
    EXPECT_EQ(cell_at(sheet, 3, 4)->content, CellContent(CellValue::number(1)));

    Sheet bounds = new_sheet(2, new_sheet_name("B").value());
    ASSERT_TRUE(insert_cell(bounds, 5, 2, CellValue::logical(true), NumberFormat{}).has_value());
    ASSERT_TRUE(insert_cell(bounds, 2, 9, CellValue::error(ErrorValue::NA), NumberFormat{}).has_value());
    // The smallest box around (5, 2) and (2, 9), as first row, first column, last row, last
    // column. Each bound is found on its own, so the corner (2, 2) needs no cell.
    EXPECT_EQ(bounds.used_range, (UsedRange{2, 2, 5, 9}));
    used_range(bounds);
    EXPECT_EQ(bounds.used_range, (UsedRange{2, 2, 5, 9}));

    set_cell(sheet, 3, 4, formula_cell("A1*2"), NumberFormat{});
    EXPECT_TRUE(sheet.formula_cells.contains(3, 4));
    EXPECT_TRUE(cell_at(sheet, 3, 4)->is_formula());
    set_cell(sheet, 3, 4, CellValue::text("x"), NumberFormat{});
    EXPECT_FALSE(sheet.formula_cells.contains(3, 4));
    EXPECT_FALSE(remove_cell(sheet, 9, 9));
    EXPECT_TRUE(remove_cell(sheet, 3, 4));
    EXPECT_TRUE(sheet.cells.empty());
    used_range(sheet);
    EXPECT_EQ(sheet.used_range, UsedRange{});
}

TEST(Sheet, CellStoreKeepsKeyOrderAcrossSplits)
{
    // Enough cells in scattered order to split blocks many times.
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    NumberFormat percent = new_built_in_number_format(9, NumberFormatKind::Number).value();
    std::uint32_t state = 12345;
    std::map<std::uint64_t, double> expected;
    for (int index = 0; index < 3000; ++index) {
        state = state * 1103515245u + 12345u;
        std::uint32_t row = 1 + (state >> 8) % 400;
        std::uint32_t column = 1 + (state >> 4) % 16;
        set_cell(sheet, row, column, CellValue::number(index), index % 3 ? NumberFormat{} : percent);
        // Addresses can repeat among 400 rows and 16 columns; the later write wins here as in
        // set_cell. The key holds the column in its low 16 bits and the row above them, so (3, 4)
        // is 3 * 65536 + 4 = 196612, and sorting by key goes row by row.
        expected[cell_key(row, column)] = index;
    }
    for (int index = 0; index < 500; ++index) {
        auto first = expected.begin();
        // The size is read again each round because the map shrinks, which keeps the step in front
        // of end().
        std::advance(first, static_cast<long>((index * 7919) % expected.size()));
        std::uint64_t key = first->first;
        EXPECT_TRUE(remove_cell(sheet, static_cast<std::uint32_t>(key >> 16), static_cast<std::uint32_t>(key & 0xFFFF)));
        expected.erase(first);
    }
    // Must stop the test on a mismatch: the walk below moves next once per cell and would run past
    // the end if the store held more.
    ASSERT_EQ(sheet.cells.size(), expected.size());
    auto next = expected.begin();
    sheet.cells.for_each([&](CellView cell) {
        EXPECT_EQ(cell_key(cell.row(), cell.column()), next->first);
        EXPECT_EQ(cell.value().as_number(), next->second);
        ++next;
    });
    EXPECT_EQ(sheet.cells.number_format_count(), 2u);
    auto some = sheet.cells.find(static_cast<std::uint32_t>(expected.begin()->first >> 16),
                                 static_cast<std::uint32_t>(expected.begin()->first & 0xFFFF));
    ASSERT_TRUE(some);
}

TEST(Workbook, RevisionsAndFrozenPanes)
{
    WorkbookModel workbook = new_workbook();
    ASSERT_TRUE(bump_semantic_revision(workbook).has_value());
    EXPECT_EQ(workbook.semantic_revision, 1u);
    workbook.semantic_revision = std::numeric_limits<std::uint64_t>::max();
    EXPECT_VALIDATION_ERROR(bump_semantic_revision(workbook), "validation.semantic_revision_exhausted",
                            "workbook semantic revision is exhausted");
    EXPECT_EQ(workbook.semantic_revision, std::numeric_limits<std::uint64_t>::max());
    std::uint64_t presentation = std::numeric_limits<std::uint64_t>::max();
    EXPECT_VALIDATION_ERROR(bump_presentation_revision(presentation), "validation.presentation_revision_exhausted",
                            "workbook presentation revision is exhausted");
    // With 1048575 rows and 16383 columns frozen, the last row and column, 1048576 and 16384, are
    // still free for the top-left cell. One more of either leaves none.
    EXPECT_TRUE(new_frozen_pane(1048575, 16383).has_value());
    EXPECT_VALIDATION_ERROR(new_frozen_pane(1048576, 0), "validation.frozen_rows_out_of_range",
                            "frozen row count cannot produce a valid top-left cell: 1048576");
    EXPECT_VALIDATION_ERROR(new_frozen_pane(0, 16384), "validation.frozen_columns_out_of_range",
                            "frozen column count cannot produce a valid top-left cell: 16384");
}

} // namespace

namespace {

using namespace brindlex::workbook;

using brindlex::testing::CountingToken;

// A sheet spanning several cell blocks: every stopping point (inside a block
// and on its edges) releases exactly the text references it took.
TEST(Sheet, CancelledCopyAcrossBlocksReleasesText)
{
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    SharedText text("shared");
    for (std::uint32_t row = 1; row <= 1100; ++row)
        set_cell(sheet, row, 1, CellValue::text(text), NumberFormat{});
    std::uint32_t references = text.use_count();
    // The budgets lie at the start, at the end and around the edges of the 512-cell blocks. None
    // exceeds 1100, the number of cells, so the copy is cut short each time; 1101 lets it finish.
    for (std::uint64_t k : {1ull, 2ull, 511ull, 512ull, 513ull, 1024ull, 1025ull, 1100ull}) {
        CountingToken token{k};
        EXPECT_FALSE(sheet.cells.copy_cancellable(token)) << k;
        EXPECT_EQ(text.use_count(), references) << k;
    }
    CountingToken late{1101};
    auto copy = sheet.cells.copy_cancellable(late);
    ASSERT_TRUE(copy);
    // The copy shares the blocks, and with them their references.
    EXPECT_EQ(text.use_count(), references);
    EXPECT_EQ(*copy, sheet.cells);
    // Its first write duplicates one block, taking that block's references.
    set_cell(sheet, 1, 2, CellValue::number(1), NumberFormat{});
    // The first block covers rows 1 to 512, each holding the text once, hence 512 more references.
    // The new cell is a number and adds none.
    EXPECT_EQ(text.use_count(), references + 512);
    EXPECT_EQ(copy->size(), 1100u);
    EXPECT_FALSE(copy->contains(1, 2));
}

// Copies share cell blocks until one side writes; every write through either
// side (replace, insert into a full shared block, remove, append) leaves the
// other exactly as it was, and every reference is given back in the end.
TEST(Sheet, CopiesShareBlocksUntilEitherSideWrites)
{
    SharedText text("t");
    FormulaCell formula = formula_cell("A1+1");
    // The content follows from the seed alone, so the model can store a small number per cell and
    // rebuild the expected value: 4 gives text since 4 % 3 is 1, and 5 gives the formula.
    auto content = [&](std::uint32_t seed) -> CellContent {
        switch (seed % 3) {
        case 0: return CellValue::number(seed);
        case 1: return CellValue::text(text);
        default: return formula;
        }
    };
    using Model = std::map<std::uint64_t, std::uint32_t>;
    // An ASSERT here ends the lambda, not the test, which is enough to keep the walk inside the
    // model. The formula index is counted too, as it could go stale while the cells look right.
    auto expect_cells = [&](const Sheet& sheet, const Model& model, const char* which) {
        ASSERT_EQ(sheet.cells.size(), model.size()) << which;
        ASSERT_EQ(sheet.formula_cells.size(),
                  static_cast<std::size_t>(std::count_if(model.begin(), model.end(), [](const auto& entry) {
                      return entry.second % 3 == 2;
                  })))
            << which;
        auto next = model.begin();
        sheet.cells.for_each([&](CellView cell) {
            EXPECT_EQ(cell_key(cell.row(), cell.column()), next->first) << which;
            EXPECT_EQ(cell.content(), content(next->second)) << which;
            ++next;
        });
    };
    {
        Sheet original = new_sheet(1, new_sheet_name("S").value());
        Model original_model;
        // Even rows only, 2 to 4000, so that odd rows are free for inserts between existing cells.
        for (std::uint32_t row = 1; row <= 2000; ++row) {
            set_cell(original, row * 2, 1, content(row), NumberFormat{});
            original_model[cell_key(row * 2, 1)] = row;
        }
        std::uint32_t text_references = text.use_count();
        Sheet copy = original;
        EXPECT_EQ(text.use_count(), text_references);
        Model copy_model = original_model;
        // Writes spread over every block of the copy, then of the original.
        for (std::uint32_t step = 0; step < 600; ++step) {
            // Scatters rows over 1 to 4100: step 1 gives 7919 % 4100 + 1 = 3820, an existing row
            // to replace, and step 2 gives 3539, an odd row to insert.
            std::uint32_t row = (step * 7919) % 4100 + 1;
            Sheet& target = step % 2 ? copy : original;
            Model& model = step % 2 ? copy_model : original_model;
            if (step % 5 == 0) {
                bool removed = remove_cell(target, row, 1);
                EXPECT_EQ(removed, model.erase(cell_key(row, 1)) == 1) << step;
            } else {
                set_cell(target, row, 1, content(step), NumberFormat{});
                model[cell_key(row, 1)] = step;
            }
        }
        set_cell(copy, 5000, 3, content(1), NumberFormat{});  // an append past the last key
        copy_model[cell_key(5000, 3)] = 1;
        expect_cells(original, original_model, "original");
        expect_cells(copy, copy_model, "copy");
        Sheet third = copy;
        original = Sheet{};
        expect_cells(third, copy_model, "third");
        expect_cells(copy, copy_model, "copy after the original went");
    }
    // The sheets died with the inner block, so only the local text is left. A higher count would
    // mean that a block kept its references.
    EXPECT_EQ(text.use_count(), 1u);
}

TEST(Sheet, CellsInsideARange)
{
    Sheet sheet = new_sheet(1, new_sheet_name("S").value());
    for (std::uint32_t row = 1; row <= 900; ++row)
        for (std::uint32_t column = 1; column <= 3; ++column)
            set_cell(sheet, row, column, CellValue::number(row * 10 + column), NumberFormat{});
    std::vector<double> seen;
    // Both corners are included. In key order (601, 1) lies between (600, 3) and (601, 2), so the
    // walk has to skip it by its column, not just find the two ends.
    sheet.cells.for_each_in(CellRange{{600, 2}, {602, 3}}, [&](CellView cell) { seen.push_back(cell.value().as_number()); });
    EXPECT_EQ(seen, (std::vector<double>{6002, 6003, 6012, 6013, 6022, 6023}));
    seen.clear();
    sheet.cells.for_each_in(CellRange{{901, 1}, {999, 3}}, [&](CellView cell) { seen.push_back(cell.value().as_number()); });
    EXPECT_TRUE(seen.empty());
}

} // namespace
