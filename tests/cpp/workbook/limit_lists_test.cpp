/*
 * Pins three lists of numeric limits, for reading a package, editing a workbook and running a
 * calculation session, against hand-written tables of names and values. The read and session tests
 * turn a row's index into an enumerator, so their tables must stand in the enum's order, while the
 * edit rows name their enumerator and can stand in any order. Each test first asserts that the row
 * count equals the list's count, then loops over the rows, probing at the bound and one past it.
 * The edit and session tests also follow a refusal through to its kind and its detail text.
 */
#include "brindlex/calculation/session/session_limits.h"
#include "brindlex/workbook/edit_limits.h"
#include "brindlex/workbook/read_limits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::workbook {
namespace {

// The defaults in field order, as callers and stored packages know them.
TEST(LimitLists, ReadLimitsKeepTheirNamesDefaultsAndOrder)
{
    // The row has no enumerator because its position stands for one.
    struct Row {
        std::string_view name;
        std::uint64_t value;
    };
    // The array size is fixed at 27: a surplus row fails to compile, while a missing one leaves a
    // last row with an empty name and a value of 0, which then fails the comparisons.
    const std::array<Row, 27> rows = {{
        {"max_archive_bytes", 268435456},        {"max_entries", 10000},
        {"max_entry_uncompressed_bytes", 67108864}, {"max_total_uncompressed_bytes", 536870912},
        {"max_compression_ratio", 200},          {"max_xml_depth", 128},
        {"max_xml_attributes", 256},             {"max_sheets", 1024},
        {"max_cells_per_sheet", 2000000},        {"max_cells", 5000000},
        {"max_shared_strings", 2000000},         {"max_shared_string_bytes", 1048576},
        {"max_total_shared_string_bytes", 268435456}, {"max_defined_names", 100000},
        {"max_formula_bytes", 1048576},          {"max_total_formula_bytes", 268435456},
        {"max_merged_ranges", 100000},           {"max_tables", 10000},
        {"max_table_columns", 16384},            {"max_table_name_bytes", 1024},
        {"max_table_filter_items", 100000},      {"max_table_filter_text_bytes", 16777216},
        {"max_phonetic_runs_per_cell", 32768},   {"max_total_phonetic_runs", 2000000},
        {"max_annotated_cells", 2000000},        {"max_phonetic_text_bytes", 1048576},
        {"max_total_phonetic_text_bytes", 268435456},
    }};
    // Stops the test on a mismatch, since the loop casts each row index to an enumerator and must
    // not run past the list.
    ASSERT_EQ(read_limit_count, rows.size());
    // Ties the struct's size to the same count, 27 fields of 8 bytes or 216 bytes, so a field
    // added to the struct alone breaks the build.
    static_assert(sizeof(ReadLimits) == 27 * sizeof(std::uint64_t));
    const ReadLimits limits;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        auto limit = static_cast<ReadLimit>(index);
        SCOPED_TRACE(rows[index].name);
        EXPECT_EQ(read_limit_name(limit), rows[index].name);
        EXPECT_EQ(limits.limit(limit), rows[index].value);
        EXPECT_FALSE(read_limit_reason(limit).empty());
        EXPECT_TRUE(limits.within(limit, rows[index].value));
        // The bound is inclusive: with max_entries at 10000, 10000 entries are within it and 10001
        // are not.
        EXPECT_FALSE(limits.within(limit, rows[index].value + 1));
    }
}

// Each edit limit refuses one past its bound with its own kind, its name (led
// by an owner when one is given) and both values, and lets the bound pass.
TEST(LimitLists, EveryEditLimitRefusesOnePastItsBound)
{
    using K = ValidationErrorKind;
    struct Row {
        EditLimit limit;
        std::string_view name;
        std::uint64_t value;
        K kind;
    };
    // Rows pair a limit with the error kind its refusal must carry, so two limits whose kinds were
    // swapped would fail here even with correct values.
    const std::array<Row, 7> rows = {{
        {EditLimit::max_sheets, "max_sheets", 1024, K::TooManySheets},
        {EditLimit::max_defined_names, "max_defined_names", 100000, K::TooManyDefinedNames},
        {EditLimit::max_cells_per_sheet, "max_cells_per_sheet", 2000000, K::TooManyCellsInSheet},
        {EditLimit::max_cells, "max_cells", 5000000, K::TooManyCells},
        {EditLimit::max_formula_bytes, "max_formula_bytes", 1048576, K::FormulaTooLong},
        {EditLimit::max_cell_text_units, "max_cell_text_units", 32767, K::CellTextTooLong},
        {EditLimit::max_number_format_code_units, "max_number_format_code_units", 255, K::NumberFormatCodeTooLong},
    }};
    ASSERT_EQ(edit_limit_count, rows.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(edit_limit_name(row.limit), row.name);
        EXPECT_EQ(edit_limits.limit(row.limit), row.value);
        EXPECT_FALSE(edit_limit_reason(row.limit).empty());
        EXPECT_TRUE(check_edit_limit(row.limit, row.value).has_value());
        // The checks an edit compares through agree with the refusal: within
        // at the bound, not one past it; nothing remains at the bound.
        EXPECT_TRUE(edit_limits.within(row.limit, row.value));
        EXPECT_FALSE(edit_limits.within(row.limit, row.value + 1));
        // One below the bound leaves room for exactly one more, for example 1023 sheets of 1024.
        EXPECT_EQ(edit_limits.remaining(row.limit, row.value - 1), 1u);
        EXPECT_EQ(edit_limits.remaining(row.limit, row.value), 0u);
        // Past the bound the remainder stays at 0. A plain unsigned subtraction, 1024 - 1025,
        // would wrap to a huge number and look like ample room.
        EXPECT_EQ(edit_limits.remaining(row.limit, row.value + 1), 0u);
        auto refused = check_edit_limit(row.limit, row.value + 1);
        // An ASSERT rather than an EXPECT, because the lines below read error(), which is valid
        // only on a refused result.
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), row.kind);
        // The attempted value comes first and the bound second: for max_sheets this is "1025 >
        // 1024", and the whole detail reads "max_sheets: 1025 > 1024".
        const std::string over = std::to_string(row.value + 1) + " > " + std::to_string(row.value);
        EXPECT_EQ(edit_limit_detail(refused.error()), std::string(row.name) + ": " + over);
        // The third argument names the owner. It goes in front of the same detail, parted from it
        // by a colon and a space, and changes nothing else in the text.
        auto owned = check_edit_limit(row.limit, row.value + 1, "cell:sheet_id=1,address=A1");
        ASSERT_FALSE(owned.has_value());
        EXPECT_EQ(edit_limit_detail(owned.error()), "cell:sheet_id=1,address=A1: " + std::string(row.name) + ": " + over);
    }
}

// The session's limits in field order, with the refusal each one past its
// bound is made with, byte for byte: the ring's two bounds trim, never refuse.
TEST(LimitLists, SessionLimitsKeepTheirNamesDefaultsOrderAndRefusals)
{
    using calculation::SessionErrorKind;
    using calculation::SessionLimit;
    struct Row {
        std::string_view name;
        std::uint64_t value;
        // Holds nullopt for a limit that has no refusal. The four max_rewrite_ limits share one
        // kind, so the kind alone does not tell which of them was passed.
        std::optional<SessionErrorKind> refusal;
    };
    const std::array<Row, 11> rows = {{
        {"max_edit_batch_operations", 100000, SessionErrorKind::EditBatchLimitExceeded},
        {"max_evaluations", 1000000, SessionErrorKind::EvaluationLimitExceeded},
        {"max_delta_cells", 1000000, SessionErrorKind::DeltaLimitExceeded},
        {"max_retained_deltas", 256, std::nullopt},
        {"min_retained_delta_cells", 65536, std::nullopt},
        {"max_delta_page", 100, SessionErrorKind::DeltaPageLimitExceeded},
        {"max_rewrite_formulas", 1000000, SessionErrorKind::FormulaRewriteLimitExceeded},
        {"max_rewrite_source_bytes", 268435456, SessionErrorKind::FormulaRewriteLimitExceeded},
        {"max_rewrite_ast_nodes", 10000000, SessionErrorKind::FormulaRewriteLimitExceeded},
        {"max_rewrite_source_edits", 10000000, SessionErrorKind::FormulaRewriteLimitExceeded},
        {"max_table_materialization_cells", 1000000, SessionErrorKind::TableMaterializationLimitExceeded},
    }};
    ASSERT_EQ(calculation::session_limit_count, rows.size());
    // Eleven fields of 8 bytes, 88 in all; a new session limit needs a row here as well as its
    // field.
    static_assert(sizeof(calculation::SessionLimits) == 11 * sizeof(std::uint64_t));
    const calculation::SessionLimits limits;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        auto limit = static_cast<SessionLimit>(index);
        SCOPED_TRACE(rows[index].name);
        EXPECT_EQ(calculation::session_limit_name(limit), rows[index].name);
        EXPECT_EQ(limits.limit(limit), rows[index].value);
        EXPECT_FALSE(calculation::session_limit_reason(limit).empty());
        // Compares optionals, so a row with nullopt also proves that the list gives no refusal
        // kind for that limit.
        EXPECT_EQ(calculation::session_limit_refusal(limit), rows[index].refusal);
        // Rows without a refusal stop here, before the dereference of the optional below.
        if (!rows[index].refusal)
            continue;
        EXPECT_TRUE(check_session_limit(limits, limit, "cells", rows[index].value).has_value());
        auto refused = check_session_limit(limits, limit, "cells", rows[index].value + 1);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, *rows[index].refusal);
        // The label passed in leads the text: for max_delta_page the detail is "cells=101,
        // limit=100".
        EXPECT_EQ(refused.error().detail,
                  "cells=" + std::to_string(rows[index].value + 1) + ", limit=" + std::to_string(rows[index].value));
    }
}

} // namespace
} // namespace brindlex::workbook
