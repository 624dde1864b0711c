/*
 * Checks which properties of a table feed its topology digest. One test builds the expected byte
 * stream by hand, hashes it with SHA-256 and compares it with the digest from both the
 * whole-workbook map and the single-table lookup. The other applies one edit at a time to a fresh
 * workbook and checks whether the digest moves. Both start from the same two-sheet workbook, so a
 * change to its ids, names or ranges also changes the bytes the first test must spell out.
 */
#include "brindlex/calculation/identity/table_topology.h"

#include "brindlex/workbook/snapshot.h"

#include "support/digest_stream.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>

namespace {

using namespace brindlex::workbook;
using namespace brindlex::calculation;
using brindlex::testing::push_text;
using brindlex::testing::push_u32;
using brindlex::testing::push_u64;

Table table(TableId id, const char* name)
{
    std::vector<TableColumn> columns = {TableColumn{1, "Id", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                        TableColumn{2, "Amount", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    // The one name fills both name arguments, so the stream test writes it twice, and an edit to
    // display_name alone leaves the other name as it was.
    return new_table(id, new_table_name(name).value(), new_table_name(name).value(), CellRange{{1, 1}, {4, 2}}, 1, 0,
                     std::move(columns))
        .value();
}

WorkbookModel two_sheets()
{
    WorkbookParts parts;
    parts.sheets.push_back(new_sheet(1, new_sheet_name("First").value()));
    // The id 5 differs from the position 1, so a digest that mixed up the two would not match the
    // expected stream.
    parts.sheets.push_back(new_sheet(5, new_sheet_name("Second").value()));
    parts.sheets[0].tables.push_back(table(10, "Orders"));
    parts.sheets[1].tables.push_back(table(11, "Lines"));
    return build_snapshot(std::move(parts)).value();
}

TEST(TableTopology, StreamOfOneTable)
{
    std::vector<std::uint8_t> stream(table_topology_tag.begin(), table_topology_tag.end());
    push_u64(stream, 1);
    push_u32(stream, 5);
    push_u32(stream, 11);
    // The range comes first, rows 1 to 4 and columns 1 to 2, then the 1 and 0 that table() passes
    // after it.
    for (std::uint32_t value : {1u, 1u, 4u, 2u, 1u, 0u})
        push_u32(stream, value);
    stream.push_back(1);
    // The fields so far take 8 + 4 + 4 + 24 + 1 = 41 bytes, which leaves 26 for the tag.
    EXPECT_EQ(stream.size(), 67u);
    push_text(stream, "Lines");
    push_text(stream, "Lines");
    push_u64(stream, 2);
    push_u32(stream, 1);
    push_text(stream, "Id");
    push_u32(stream, 2);
    push_text(stream, "Amount");
    TableTopologyDigest expected{};
    SHA256(stream.data(), stream.size(), expected.data());

    WorkbookModel workbook = two_sheets();
    EXPECT_EQ(table_topology_digests(workbook).at(11), expected);
    auto one = table_topology_digest(workbook, 11, brindlex::NeverCancelled{});
    EXPECT_EQ(one.outcome, TableDigestOutcome::Present);
    EXPECT_EQ(one.digest, expected);
    EXPECT_EQ(table_topology_digest(workbook, 99, brindlex::NeverCancelled{}).outcome, TableDigestOutcome::Absent);
    brindlex::SharedCancellationFlag flag;
    flag.request_cancellation();
    // Table 99 is absent, yet a cancelled token must give Cancelled, so a caller never takes an
    // interrupted lookup for a missing table.
    EXPECT_EQ(table_topology_digest(workbook, 99, flag).outcome, TableDigestOutcome::Cancelled);
    EXPECT_FALSE(name_graph_table_digests(workbook, flag));
    EXPECT_TRUE(table_topology_digests(new_workbook()).empty());
}

TEST(TableTopology, WhatChangesIt)
{
    const TableDigestMap base = table_topology_digests(two_sheets());
    struct Edit {
        const char* label;
        std::function<void(WorkbookModel&)> apply;
        bool changes;
    };
    const Edit edits[] = {
        {"column renamed", [](WorkbookModel& w) { w.sheets[0].tables[0].columns[1].name = "Total"; }, true},
        {"columns reordered", [](WorkbookModel& w) { std::swap(w.sheets[0].tables[0].columns[0], w.sheets[0].tables[0].columns[1]); }, true},
        {"column id", [](WorkbookModel& w) { w.sheets[0].tables[0].columns[1].id = 3; }, true},
        {"name case", [](WorkbookModel& w) { w.sheets[0].tables[0].display_name = new_table_name("ORDERS").value(); }, true},
        {"sheet id", [](WorkbookModel& w) { w.sheets[0].id = 2; }, true},
        {"totals function", [](WorkbookModel& w) { w.sheets[0].tables[0].columns[1].totals_row_function = TotalsRowFunction::Sum; }, false},
        {"label and style", [](WorkbookModel& w) {
             w.sheets[0].tables[0].columns[0].totals_row_label = SharedText("Total");
             w.sheets[0].tables[0].table_style = TableStyle{};
             w.sheets[0].tables[0].auto_filter = AutoFilter{CellRange{{1, 1}, {4, 2}}, true, {}, std::nullopt};
         }, false},
    };
    for (const Edit& edit : edits) {
        WorkbookModel workbook = two_sheets();
        edit.apply(workbook);
        EXPECT_EQ(table_topology_digests(workbook).at(10) != base.at(10), edit.changes) << edit.label;
        // Table 11 stands on the other sheet, so no edit to the first sheet or its table may reach
        // its digest.
        EXPECT_EQ(table_topology_digests(workbook).at(11), base.at(11)) << edit.label;
    }
    // Swapping sheet positions changes both tables' digests.
    WorkbookModel moved = two_sheets();
    // The sheets keep their ids and tables, so only the hashed position differs: table 10 goes
    // from 0 to 1 and table 11 from 1 to 0.
    std::swap(moved.sheets[0], moved.sheets[1]);
    auto moved_digests = table_topology_digests(moved);
    EXPECT_NE(moved_digests.at(10), base.at(10));
    EXPECT_NE(moved_digests.at(11), base.at(11));
}

} // namespace
