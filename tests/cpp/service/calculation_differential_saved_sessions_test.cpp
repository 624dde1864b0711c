// Sessions saved and reopened in the middle against the same edits never
// saved: a saved book goes on as the session that wrote it, so every cell
// shows the same after each edit on both roads.
#include "service/calculation_differential_support.h"

#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calculation_differential {
namespace {

/// Runs the setup and the edits twice, once saving and reopening where the
/// edits say and once never saving, each edit recalculated; the first cell
/// that reads otherwise (a literal against a result, or another value),
/// after which edit. None when both roads agree (and
/// each agrees with a full calculation, as session_difference checks).
std::optional<std::string> reopened_difference(const std::vector<Step>& setup, const std::vector<Step>& edits)
{
    if (auto difference = session_difference(setup, edits))
        return "saved road: " + *difference;
    // As session_difference does after a save, both roads set their formulas
    // from there on without a recorded range.
    bool opened = std::ranges::any_of(setup, file_only);
    std::vector<Step> saved_edits = edits;
    for (Step& step : saved_edits) {
        opened = opened || std::holds_alternative<SaveAndReopen>(step);
        if (auto* formula = std::get_if<SetFormula>(&step); formula != nullptr && opened)
            formula->dynamic_range.reset();
    }
    std::vector<Step> unsaved;
    for (const Step& step : saved_edits)
        if (!std::holds_alternative<SaveAndReopen>(step))
            unsaved.push_back(step);
    if (auto difference = session_difference(setup, unsaved))
        return "unsaved road: " + *difference;
    auto saved_start = starting_session(setup);
    auto unsaved_start = starting_session(setup);
    if (!saved_start || !unsaved_start)
        return "setup failed";
    WorkbookSession saved = std::move(*saved_start);
    WorkbookSession never = std::move(*unsaved_start);
    if (!service_test::calculate_once(saved) || !service_test::calculate_once(never))
        return "first calculation failed";
    for (std::size_t at = 0; at < saved_edits.size(); ++at) {
        if (std::holds_alternative<SaveAndReopen>(saved_edits[at])) {
            auto reopened = saved_and_reopened(saved);
            if (!reopened)
                return reopened.error();
            saved = std::move(*reopened);
            continue;
        }
        apply_step(saved, saved_edits[at]);
        apply_step(never, saved_edits[at]);
        if (!service_test::calculate_once(saved) || !service_test::calculate_once(never))
            return "recalculation failed";
        if (auto difference = shown_difference(never, saved))
            return "after edit " + std::to_string(at + 1) + ", never saved against saved: " + *difference;
    }
    return std::nullopt;
}

struct SavedSession {
    const char* name;
    std::vector<Step> setup;
    std::vector<Step> edits;
};

void expect_one_road(const std::vector<SavedSession>& cases)
{
    for (const SavedSession& test : cases) {
        auto difference = reopened_difference(test.setup, test.edits);
        EXPECT_FALSE(difference) << test.name << ": " << *difference;
    }
}

// A spill whose result is not the shape its range records: the save and the
// session take the same extent for membership, cycles and conflicts.
TEST(CalculationDifferential, ASavedSpillGoesOnWithTheExtentTheSessionUses)
{
    expect_one_road({
        {"spill narrower than its recorded range, then read past its result",
            sheet_s({SetFormula{"S", "L1", "=SEQUENCE(1,N(D1)+1)", "L1:M1"}}),
            {SaveAndReopen{}, SetFormula{"S", "D1", "=M1", std::nullopt}}},
        {"lookup of two columns that finds nothing, its second column read by what it reads",
            sheet_s({SetNumber{"S", "A1", 1}, SetFormula{"S", "D1", "=XLOOKUP(9,A1:A2,B1:C2)", "D1:E1"}}),
            {SaveAndReopen{}, SetFormula{"S", "A2", "=E1", std::nullopt}, SetNumber{"S", "A1", 9}}},
        {"filter of mismatched sizes, its last row read through indirect",
            sheet_s({SetNumber{"S", "A1", 1}, SetFormula{"S", "D1", "=FILTER(A1:A3,B1:B2>0)", "D1:D3"}}),
            {SaveAndReopen{}, SetFormula{"S", "A3", "=INDIRECT(\"D3\")*1", std::nullopt}, SetNumber{"S", "B1", 1}}},
        {"whole column read down to a cached member its spill no longer covers",
            sheet_s({SetFormula{"S", "C6", "=D2+A4", "C6:C8"}, SetFormula{"S", "A5", "=C:C+B4", "A5:A5"},
                CachedMember{"S", "C7", 7}}),
            {SaveAndReopen{}, SetNumber{"S", "B4", 1}}},
    });
}

// A reader of an area over another anchor's recorded range, unsupported
// itself: an edit of a cell it reads leaves the same code as a full
// calculation, whatever the anchor gives.
TEST(CalculationDifferential, AnUnsupportedReaderOverARecordedRangeKeepsItsCode)
{
    std::vector<SavedSession> cases;
    for (const char* anchor : {"=SEQUENCE(1,1)", "=5", "=1/0", "=SEQUENCE(0)", "=DROP(D3:E8,MIN(1,N(E5)))"})
        cases.push_back({anchor, sheet_s({SetFormula{"S", "A7", anchor, "A7:C8"},
                                     SetFormula{"S", "F2", "=MATCH(E4,B1:D8,0)", std::nullopt}}),
            {SetNumber{"S", "D1", -1}, SetNumber{"S", "C2", -1}}});
    expect_one_road(cases);
}

// A literal typed inside the recorded range of a spill blocked upstream (its
// anchor reads a circular cell) cuts the range to the anchor: the cell past
// the literal is no member, and its readers read it as a fresh book does.
TEST(CalculationDifferential, ALiteralInsideABlockedSpillsRangeFreesItsReaders)
{
    std::vector<SavedSession> cases;
    for (const char* reader : {"=A6", "=SUM(A6:B8)", "=INDEX(A6:B8,1,1)", "=INDEX($A$1:$A$9,ROW()+2)"})
        cases.push_back({reader, {RenameSheet{"Sheet1", "S1"}, AddSheet{"S2"}},
            {SetFormula{"S2", "A5", "=S1!B5+SEQUENCE(3,2)", "A5:B7"}, SetFormula{"S1", "B5", "=B5+1", std::nullopt},
                SetFormula{"S2", "D4", reader, std::nullopt}, SetNumber{"S2", "B5", 2.5}}});
    expect_one_road(cases);
}

// INDIRECT choosing its cell by a spill member's value: before the spill is
// placed the member holds nothing (or what the file cached), so what it
// chooses settles once the pass has placed the spill, in a created book as
// in the same book saved and reopened.
TEST(CalculationDifferential, IndirectThroughASpillMemberSettlesOnItsValue)
{
    expect_one_road({
        {"member pointing at a blank cell", sheet_s({SetFormula{"S", "D7", "=SEQUENCE(2,2)", "D7:E8"},
            SetFormula{"S", "C1", "=INDIRECT(\"C\"&MAX(1,MIN(8,N(D8))))*1", std::nullopt}}),
            {SaveAndReopen{}, SetNumber{"S", "A1", 1}}},
        {"member pointing back at its reader", sheet_s({SetFormula{"S", "C4", "=SEQUENCE(2)", "C4:C5"},
            SetFormula{"S", "B2", "=INDIRECT(\"B\"&C5)*1", std::nullopt}}),
            {SaveAndReopen{}, SetNumber{"S", "A1", 1}}},
        {"member moved by an edit", sheet_s({SetNumber{"S", "A1", 2}, SetFormula{"S", "D7", "=SEQUENCE(2,2,A1)", "D7:E8"},
            SetFormula{"S", "C1", "=INDIRECT(\"C\"&MAX(1,MIN(8,N(D8))))*1", std::nullopt}, SetNumber{"S", "C4", 4}}),
            {SetNumber{"S", "A1", -1}, SaveAndReopen{}, SetNumber{"S", "A1", 1}, SetNumber{"S", "A1", -2}}},
    });
}

// A circular anchor whose recorded range holds the values its file saved:
// a literal typed inside cuts them off, and what the session stops showing
// then is gone for good, on both roads, also once the literal is cleared.
TEST(CalculationDifferential, ASavedValueALiteralCutsOffIsGoneForGood)
{
    std::vector<SavedSession> cases;
    for (const char* reader : {"=B4", "=SUM(B3:B4)", "=B3"})
        for (bool save_late : {false, true}) {
            std::vector<Step> edits{SetNumber{"S", "B3", 7}, SaveAndReopen{}, Clear{"S", "B3"}};
            if (save_late)
                edits.push_back(SaveAndReopen{});
            cases.push_back({reader, sheet_s({SetFormula{"S", "B2", "=SEQUENCE(3)+B2", "B2:B4"}, CachedMember{"S", "B3", 2},
                                         CachedMember{"S", "B4", 3}, SetFormula{"S", "D1", reader, std::nullopt}}),
                std::move(edits)});
        }
    // The cut anchor's text rewritten by a rename, then saved into its package.
    cases.push_back({"rename", {RenameSheet{"Sheet1", "S"}, AddSheet{"T"}, SetFormula{"S", "A3", "=T!A1+A4", "A3:A5"},
                                   CachedMember{"S", "A5", 5}},
        {SetNumber{"S", "A5", 5}, RenameSheet{"T", "U"}, SaveAndReopen{}, Clear{"S", "A5"}}});
    expect_one_road(cases);
}

// A sheet of 1,999,990 values besides A1 (the size), the anchor A2
// =SEQUENCE(A1) and its reader L1: a spill's members become cells of the
// saved sheet, so a spill of 8 fills it to the 2,000,000 cells a sheet may
// hold and one of 9 cannot be placed, calculated in full or recalculated.
// Then the book saves and reads back.
TEST(CalculationDifferential, ASpillPastTheSheetsCellLimitIsNotPlaced)
{
    WorkbookSession session = create_session();
    workbook::Sheet& sheet = session.document.model.sheets.at(0);
    for (std::uint32_t row = 1; row <= 199999; ++row)
        for (std::uint32_t column = 2; column <= 11; ++column)
            workbook::set_cell(sheet, row, column, workbook::CellValue::number(1), {});
    workbook::set_cell(sheet, 1, 1, workbook::CellValue::number(9), {});
    workbook::set_cell(sheet, 2, 1,
        workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text("SEQUENCE(A1)").value(),
            workbook::DynamicArrayFormula{std::nullopt, false}, false},
        {});
    workbook::set_cell(sheet, 1, 12, workbook::FormulaCell{workbook::SavedResultMissing{},
        workbook::new_formula_text("A2+1").value(), workbook::NormalFormula{}, false}, {});
    ASSERT_TRUE(service_test::calculate_once(session));
    auto shown_at = [](const WorkbookSession& book, const char* address) {
        auto page = query_read_range(book, "Sheet1", address, address, 0, 0);
        return page && page->cells.size() == 1 ? shown(page->cells[0]) : std::string("unread");
    };
    EXPECT_EQ(shown_at(session, "A2"), "calculation.resource_limit_exceeded");
    for (double size : {8.0, 9.0}) {
        apply_step(session, SetNumber{"Sheet1", "A1", size});
        ASSERT_TRUE(service_test::calculate_once(session));
        WorkbookSession fresh = create_session();
        fresh.document.model = session.document.model;
        fresh.document.changes = session.document.changes;
        ASSERT_TRUE(service_test::calculate_once(fresh));
        EXPECT_FALSE(first_difference(*session.calculation.installed, *fresh.calculation.installed)) << size;
        const bool fits = size == 8.0;
        EXPECT_EQ(shown_at(session, "A2"), fits ? "1" : "calculation.resource_limit_exceeded") << size;
        EXPECT_EQ(shown_at(session, "A9"), fits ? "8" : "blank") << size;
        EXPECT_EQ(shown_at(session, "L1"), fits ? "2" : "calculation.blocked_by_upstream") << size;
    }
    auto page = query_read_range(session, "Sheet1", "A2", "A2", 0, 0);
    ASSERT_TRUE(page && page->cells.size() == 1 && page->cells[0].calculated);
    const auto& issue = std::get<UnavailableValue>(*page->cells[0].calculated);
    EXPECT_EQ(issue.detail, std::optional<std::string>("max_cells_per_sheet"));
    auto saved = serialize_to_bytes(session, InvalidateUnavailable::Yes, ReplaceExisting::No);
    ASSERT_TRUE(saved) << saved.error().code() << " " << saved.error().message();
    EXPECT_TRUE(open_workbook_bytes(saved->bytes));
}


/// Fills B1:K`rows` of the sheet with ones, ten cells a row.
void fill_values(workbook::Sheet& sheet, std::uint32_t rows)
{
    for (std::uint32_t row = 1; row <= rows; ++row)
        for (std::uint32_t column = 2; column <= 11; ++column)
            workbook::set_cell(sheet, row, column, workbook::CellValue::number(1), {});
}

void put_formula(workbook::Sheet& sheet, std::uint32_t row, std::uint32_t column, const char* text, workbook::FormulaKind kind)
{
    workbook::set_cell(sheet, row, column,
        workbook::FormulaCell{workbook::SavedResultMissing{}, workbook::new_formula_text(text).value(), kind, false}, {});
}

std::string shown_at(const WorkbookSession& book, const std::string& sheet, const char* address)
{
    auto page = query_read_range(book, sheet, address, address, 0, 0);
    if (!page || page->cells.size() != 1)
        return "unread";
    const CellRecord& cell = page->cells[0];
    if (cell.calculated)
        if (const auto* issue = std::get_if<UnavailableValue>(&*cell.calculated); issue && issue->detail)
            return shown(cell) + " (" + *issue->detail + ")";
    return shown(cell);
}

/// The session recalculated after the edit, against the same model calculated in full.
void expect_recalculated_as_full(WorkbookSession& session, const Step& edit)
{
    apply_step(session, edit);
    ASSERT_TRUE(service_test::calculate_once(session));
    WorkbookSession fresh = create_session();
    fresh.document.model = session.document.model;
    fresh.document.changes = session.document.changes;
    ASSERT_TRUE(service_test::calculate_once(fresh));
    EXPECT_FALSE(first_difference(*session.calculation.installed, *fresh.calculation.installed)) << describe(edit);
}

// Two spills that pass a sheet's cell limit together, with a legacy array
// whose members the sheet does not store yet (a save writes them): the one
// anchored first keeps its cells and the other is refused, whichever was
// placed first. Here the later anchor spilled first, so a recalculation of
// the earlier one alone met it placed.
TEST(CalculationDifferential, TheSpillACellLimitRefusesIsTheLaterAnchored)
{
    WorkbookSession session = create_session();
    workbook::Sheet& sheet = session.document.model.sheets.at(0);
    fill_values(sheet, 199999);
    workbook::set_cell(sheet, 1, 1, workbook::CellValue::number(1), {});
    workbook::set_cell(sheet, 1, 12, workbook::CellValue::number(1), {});
    put_formula(sheet, 2, 1, "SEQUENCE(A1)", workbook::DynamicArrayFormula{std::nullopt, false});
    put_formula(sheet, 2, 12, "SEQUENCE(L1)", workbook::DynamicArrayFormula{std::nullopt, false});
    put_formula(sheet, 1, 14, "7", workbook::ArrayFormula{{{1, 14}, {3, 14}}, false});
    // 1,999,995 cells stored and N2:N3 to come: three more fit.
    ASSERT_TRUE(service_test::calculate_once(session));
    expect_recalculated_as_full(session, SetNumber{"Sheet1", "L1", 3});
    EXPECT_EQ(shown_at(session, "Sheet1", "L4"), "3");
    expect_recalculated_as_full(session, SetNumber{"Sheet1", "A1", 3});
    EXPECT_EQ(shown_at(session, "Sheet1", "A4"), "3");
    EXPECT_EQ(shown_at(session, "Sheet1", "L2"), "calculation.resource_limit_exceeded (max_cells_per_sheet)");
    EXPECT_EQ(shown_at(session, "Sheet1", "L3"), "blank");
    EXPECT_EQ(shown_at(session, "Sheet1", "N3"), "7");
    // Room made by cells the spills do not read, then by the earlier spill.
    for (const Step& edit : std::vector<Step>{Clear{"Sheet1", "B1"}, Clear{"Sheet1", "B2"}}) {
        expect_recalculated_as_full(session, edit);
        EXPECT_EQ(shown_at(session, "Sheet1", "L4"), "3");
        expect_recalculated_as_full(session, SetNumber{"Sheet1", "B1", 1});
    }
    expect_recalculated_as_full(session, SetNumber{"Sheet1", "A1", 2});
    EXPECT_EQ(shown_at(session, "Sheet1", "L4"), "3");
    auto saved = serialize_to_bytes(session, InvalidateUnavailable::Yes, ReplaceExisting::No);
    ASSERT_TRUE(saved) << saved.error().code() << " " << saved.error().message();
}

// Three sheets holding 4,999,973 cells: a spill of 28 more cells fills the
// workbook to the 5,000,000 a package may hold, one of 29 is not placed,
// though its own sheet has room.
TEST(CalculationDifferential, ASpillPastTheWorkbooksCellLimitIsNotPlaced)
{
    WorkbookSession session = create_session();
    apply_step(session, AddSheet{"S2"});
    apply_step(session, AddSheet{"S3"});
    fill_values(session.document.model.sheets.at(0), 199999);
    fill_values(session.document.model.sheets.at(1), 199999);
    workbook::Sheet& sheet = session.document.model.sheets.at(2);
    fill_values(sheet, 99999);
    workbook::set_cell(sheet, 1, 1, workbook::CellValue::number(1), {});
    put_formula(sheet, 2, 1, "SEQUENCE(A1)", workbook::DynamicArrayFormula{std::nullopt, false});
    put_formula(sheet, 1, 12, "A2+1", workbook::NormalFormula{});
    ASSERT_TRUE(service_test::calculate_once(session));
    for (double size : {28.0, 29.0}) {
        expect_recalculated_as_full(session, SetNumber{"S3", "A1", size});
        const bool fits = size == 28.0;
        EXPECT_EQ(shown_at(session, "S3", "A2"), fits ? "1" : "calculation.resource_limit_exceeded (max_cells)") << size;
        EXPECT_EQ(shown_at(session, "S3", "A29"), fits ? "28" : "blank") << size;
        EXPECT_EQ(shown_at(session, "S3", "L1"), fits ? "2" : "calculation.blocked_by_upstream") << size;
    }
    auto saved = serialize_to_bytes(session, InvalidateUnavailable::Yes, ReplaceExisting::No);
    ASSERT_TRUE(saved) << saved.error().code() << " " << saved.error().message();
    EXPECT_TRUE(open_workbook_bytes(saved->bytes));
}

} // namespace
} // namespace calculation_differential
