/*
 * Checks how a workbook model is assembled from loose parts and how a finished model, one of its
 * sheets or one of its tables is copied. Assembly must report the first broken rule in a fixed
 * order and fill the lookup maps; a copy must equal its source while sharing text storage with it.
 * Both kinds of work poll a cancellation token, so the tests first count the polls of a full run
 * and then stop a fresh run at successive polls. The model built from rich_parts is the common
 * fixture, because it has tables, formulas, filters and sort states to walk.
 */
#include "brindlex/workbook/snapshot.h"

#include "support/counting_token.h"
#include "support/field_perturbation.h"
#include "support/rich_workbook.h"
#include "support/validation_error.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace brindlex::workbook;

using brindlex::testing::CountingToken;

using brindlex::testing::defined;
using brindlex::testing::rich_parts;

// Several rows break two rules at once, and the expected code shows which check runs first. Sheets
// {1, "A"} and {1, "a"} clash in both ID and name, yet the ID error is expected; "sheet error
// first" likewise puts sheet names ahead of defined names.
TEST(Snapshot, ErrorPrecedence)
{
    struct Case {
        const char* label;
        std::vector<std::pair<SheetId, const char*>> sheets;
        std::vector<DefinedName> names;
        const char* code;
        const char* message;
    };
    // Scope 0 is accepted although no sheet has ID 0, while scope 5 needs a sheet 5. "Rate" may
    // stand in scopes 0 and 1 together; only "RATE", back in scope 0, collides, and the message
    // quotes that later spelling.
    const Case cases[] = {
        {"duplicate id", {{1, "A"}, {1, "B"}}, {}, "validation.duplicate_sheet_id", "workbook contains a duplicate sheet ID: 1"},
        {"id before name", {{1, "A"}, {1, "a"}}, {}, "validation.duplicate_sheet_id", "workbook contains a duplicate sheet ID: 1"},
        {"duplicate name", {{1, "Data"}, {2, "DATA"}}, {}, "validation.duplicate_sheet_name",
         "workbook contains a duplicate case-insensitive sheet name: DATA"},
        {"unknown scope", {{1, "A"}}, {defined("X", 5)}, "validation.defined_name_unknown_sheet",
         "defined name scope references an unknown sheet: 5"},
        {"duplicate defined name", {{1, "A"}}, {defined("Rate", 0), defined("Rate", 1), defined("RATE", 0)},
         "validation.duplicate_defined_name", "workbook contains a duplicate case-insensitive defined name in one scope: RATE"},
        {"sheet error first", {{1, "A"}, {2, "a"}}, {defined("Rate", 0), defined("RATE", 0)}, "validation.duplicate_sheet_name",
         "workbook contains a duplicate case-insensitive sheet name: a"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.label);
        // The parts are moved into build_snapshot below, so each case needs a fresh object.
        WorkbookParts parts;
        for (auto [id, name] : entry.sheets)
            parts.sheets.push_back(new_sheet(id, new_sheet_name(name).value()));
        parts.defined_names = entry.names;
        EXPECT_VALIDATION_ERROR(build_snapshot(std::move(parts)), entry.code, entry.message);
    }
    // Table rules come after the names: a table named like a defined name.
    WorkbookParts parts = rich_parts();
    // The clash ignores case and also holds for a name scoped to sheet 1. The message quotes the
    // table's spelling, "Orders", not the defined name's.
    parts.defined_names.push_back(defined("ORDERS", 1));
    EXPECT_VALIDATION_ERROR(build_snapshot(std::move(parts)), "validation.table_display_name_conflicts_with_defined_name",
                            "table display name conflicts with a workbook defined name: Orders");
}

TEST(Snapshot, AssemblesIndexes)
{
    WorkbookModel empty = build_snapshot(WorkbookParts{}).value();
    EXPECT_TRUE(empty.sheet_ids.empty() && empty.sheet_names.empty() && empty.defined_name_index.empty());
    EXPECT_EQ(empty.semantic_revision, 0u);

    WorkbookModel model = build_snapshot(rich_parts()).value();
    // The map leads from sheet ID to position in the sheet list, so IDs 1 and 2 give positions 0
    // and 1.
    EXPECT_EQ(model.sheet_ids, (std::map<SheetId, std::size_t>{{1, 0}, {2, 1}}));
    // The outer key is the scope and the inner key the case-folded name. The same name in scopes 0
    // and 2 therefore keeps two entries, pointing at defined names 0 and 1.
    EXPECT_EQ(model.defined_name_index.at(0).at(name_key("rate")), 0u);
    EXPECT_EQ(model.defined_name_index.at(2).at(name_key("rate")), 1u);
    EXPECT_EQ(table_by_name(model.table_index, "orders"), (TableLocation{0, 0}));
    EXPECT_EQ(model.package_marker, (PackageMarker{42, 1}));
    EXPECT_EQ(model.date_system, DateSystem::Excel1904);
}

TEST(Snapshot, CopyEqualsSourceAndSharesText)
{
    WorkbookModel source = build_snapshot(rich_parts()).value();
    // A fresh build gives revision 0, so a nonzero value tells a carried revision from a reset
    // one.
    source.semantic_revision = 5;
    auto copy = build_snapshot_cancellable(source, brindlex::NeverCancelled{});
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, source);
    const Table& table = copy->sheets[0].tables[0];
    EXPECT_TRUE(table.columns[0].totals_row_label->shares_storage_with(*source.sheets[0].tables[0].columns[0].totals_row_label));
    EXPECT_EQ(copy->sheets[0].cells.find(2, 1)->number_format().code, "0.0");

    // Releasing the source leaves the copy's shared texts valid.
    WorkbookModel kept = std::move(*copy);
    source = WorkbookModel{};
    EXPECT_EQ(kept.sheets[0].tables[0].sort_state->conditions[0].custom_list->view(), "Low,High");
    EXPECT_EQ(kept.sheets[0].tables[0].columns[0].totals_row_label->view(), "Total");
    EXPECT_EQ(kept.sheets[0].cells.find(1, 1)->value().as_text().view(), "Header");
    EXPECT_EQ(kept.sheets[0].cells.find(2, 2)->formula().text->view(), "A2*2");
}

// For every poll k of a complete copy, a token that says yes at its k-th poll
// makes the copy give nothing and leaves the source (and its shared texts'
// reference counts) as it was; one poll later the copy is complete and equal.
template <typename Copy>
void sweep_cancellation(const WorkbookModel& source, Copy copy)
{
    // An independent copy taken up front, against which the source is compared after the cancelled
    // runs.
    WorkbookModel before = build_snapshot_cancellable(source, brindlex::NeverCancelled{}).value();
    // One shared text serves as the probe for leaked references: a copy that holds it raises its
    // use count.
    const SharedText& label = *source.sheets[0].tables[0].columns[0].totals_row_label;
    CountingToken counter;
    auto complete = copy(source, counter);
    ASSERT_TRUE(complete);
    // A default token counts without cancelling. For the table copy the count is 10 (see
    // PollCounts), so tokens 1 to 10 must cancel and token 11 must let the copy finish.
    std::uint64_t polls = counter.polls;
    ASSERT_GT(polls, 0u);
    // Must be read while the complete copy is alive; the count after reset() is the baseline for
    // cancelled runs.
    std::uint32_t label_references = label.use_count();
    complete.reset();
    std::uint32_t references = label.use_count();
    for (std::uint64_t k = 1; k <= polls; ++k) {
        CountingToken token{k};
        EXPECT_FALSE(copy(source, token)) << "poll " << k;
        // A half-built copy has to release the texts it already took, or the count would stay
        // above the baseline.
        EXPECT_EQ(label.use_count(), references) << "poll " << k;
    }
    EXPECT_EQ(source, before);
    CountingToken late{polls + 1};
    auto copied = copy(source, late);
    ASSERT_TRUE(copied);
    EXPECT_EQ(label.use_count(), label_references);
}

TEST(Snapshot, CancellationSweep)
{
    WorkbookModel source = build_snapshot(rich_parts()).value();
    // The token is taken by reference because sweep_cancellation reads the poll count from its own
    // object afterwards.
    sweep_cancellation(source, [](const WorkbookModel& model, const CountingToken& token) {
        auto copy = build_snapshot_cancellable(model, token);
        // Cancelled runs yield nothing to compare, so equality is checked only when a copy came
        // back.
        if (copy) {
            EXPECT_EQ(*copy, model);
        }
        return copy;
    });
    sweep_cancellation(source, [](const WorkbookModel& model, const CountingToken& token) {
        auto copy = copy_sheet_cancellable(model.sheets[0], token);
        if (copy) {
            EXPECT_EQ(*copy, model.sheets[0]);
        }
        return copy;
    });
    sweep_cancellation(source, [](const WorkbookModel& model, const CountingToken& token) {
        auto copy = copy_sheet_cancellable(model.sheets[0], token, CellBlocks::Shared);
        if (copy) {
            EXPECT_EQ(*copy, model.sheets[0]);
        }
        return copy;
    });
    sweep_cancellation(source, [](const WorkbookModel& model, const CountingToken& token) {
        auto copy = copy_table_cancellable(model.sheets[0].tables[0], token);
        if (copy) {
            EXPECT_EQ(*copy, model.sheets[0].tables[0]);
        }
        return copy;
    });
}

TEST(Snapshot, PollCounts)
{
    WorkbookModel source = build_snapshot(rich_parts()).value();
    // Table: 2 columns x 2, 2 filter columns, 2 value items, 1 custom filter,
    // 1 condition of the filter's (absent) and the table's sort state.
    CountingToken table_token;
    ASSERT_TRUE(copy_table_cancellable(source.sheets[0].tables[0], table_token));
    // The total is 10, which the sheet counts below include through table_token.polls. A new poll
    // in the table copy changes this sum, not the sheet's own terms.
    EXPECT_EQ(table_token.polls, 4u + 2u + 2u + 1u + 1u);
    // Sheet: 4 cells, 2 formula keys, 1 merged range, 1 table, plus the table's own.
    CountingToken sheet_token;
    ASSERT_TRUE(copy_sheet_cancellable(source.sheets[0], sheet_token));
    // 4 + 2 + 1 + 1 + 10 = 18 polls when cells are copied one by one.
    EXPECT_EQ(sheet_token.polls, 4u + 2u + 1u + 1u + table_token.polls);
    // Sharing the cell blocks: one poll per store instead of one per cell.
    CountingToken shared_token;
    ASSERT_TRUE(copy_sheet_cancellable(source.sheets[0], shared_token, CellBlocks::Shared));
    // 14 polls: the cell store and the formula store cost one each, in place of 4 and 2.
    EXPECT_EQ(shared_token.polls, 1u + 1u + 1u + 1u + table_token.polls);

    // Cancellation requested before start: nothing, even for an empty workbook.
    brindlex::SharedCancellationFlag flag;
    flag.request_cancellation();
    EXPECT_FALSE(build_snapshot_cancellable(WorkbookModel{}, flag));
    auto cancelled = build_snapshot(WorkbookParts{}, flag);
    ASSERT_FALSE(cancelled);
    // The error can hold either a validation failure or Cancelled, so the alternative is checked,
    // not just the failure.
    EXPECT_TRUE(std::holds_alternative<Cancelled>(cancelled.error()));
}

TEST(Snapshot, BuildSnapshotCancellationSweep)
{
    CountingToken counter;
    ASSERT_TRUE(build_snapshot(rich_parts(), counter));
    // The parts are built anew for every k because each call consumes them. No poll may be
    // ignored, whichever assembly step it falls in.
    for (std::uint64_t k = 1; k <= counter.polls; ++k) {
        CountingToken token{k};
        auto result = build_snapshot(rich_parts(), token);
        // Stops the test on success, since error() may not be read from a result that holds a
        // value.
        ASSERT_FALSE(result) << k;
        EXPECT_TRUE(std::holds_alternative<Cancelled>(result.error()));
    }
}

// Each field of each record the copies walk, changed alone: the copies carry
// it, so a field missing from a copy shows here whatever its value.
TEST(Snapshot, CopiesCarryEveryField)
{
    WorkbookModel source = build_snapshot(rich_parts()).value();
    // Two-stage callback: the outer call receives the record name, and the function it returns is
    // then called with a field name, an argument not used here, and the changed model.
    auto check = [&source](std::string_view record) {
        return [&source, record](std::string_view field, auto, const WorkbookModel& changed) {
            SCOPED_TRACE(std::string(record) + "." + std::string(field));
            // Without this the copy checks would prove nothing for a field that equality
            // overlooks, because a copy that lost it would still compare equal.
            EXPECT_NE(changed, source);
            // An empty result never equals a model, so this also fails if no copy is made.
            EXPECT_EQ(build_snapshot_cancellable(changed, brindlex::NeverCancelled{}), changed);
            CountingToken token;
            for (const Sheet& sheet : changed.sheets)
                EXPECT_EQ(copy_sheet_cancellable(sheet, token, CellBlocks::Shared), sheet);
        };
    };
    brindlex::testing::for_each_perturbed_model_field(source, check);
}

} // namespace
