/*
 * Checks the rules a table must meet when it is made and how its ranges follow when its data rows
 * change. Names, IDs and column lists go through constructors that return a value or a validation
 * error, and the tests compare the exact code and message. Sort states are checked against the
 * range that owns them. Resizing must move the table, filter and sort ranges together, or refuse
 * and leave the table as it was.
 */
#include "brindlex/workbook/table.h"

#include "support/validation_error.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex::workbook;

// IDs count from 1 in list order, and the totals fields stay empty, so a test changes only what it
// is about.
std::vector<TableColumn> columns_named(std::initializer_list<const char*> names)
{
    std::vector<TableColumn> columns;
    TableColumnId id = 1;
    for (const char* name : names)
        columns.push_back(TableColumn{id++, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    return columns;
}

CellRange range(std::uint32_t start_row, std::uint32_t start_column, std::uint32_t end_row, std::uint32_t end_column)
{
    return CellRange{{start_row, start_column}, {end_row, end_column}};
}

// Returns the result unopened so that callers can inspect either the table or the error.
std::expected<Table, ValidationError> sales_table(CellRange where, std::uint32_t header, std::uint32_t totals,
                                                  std::vector<TableColumn> columns)
{
    return new_table(1, new_table_name("Sales").value(), new_table_name("Sales").value(), where, header, totals,
                     std::move(columns));
}

TEST(Table, IdsAreNeverZero)
{
    EXPECT_VALIDATION_ERROR(new_table_id(0), "validation.table_id_zero", "table ID must be greater than zero");
    EXPECT_VALIDATION_ERROR(new_table_column_id(0), "validation.table_column_id_zero", "table column ID must be greater than zero");
    EXPECT_EQ(new_table_id(7).value(), 7u);
}

// Accepted names must also yield the key that name_key gives for the same text. Refused names are
// split into wrong length, a bad character, and text that reads as a cell reference.
TEST(Table, NameRules)
{
    const char* invalid = "validation.table_name_invalid_character";
    const char* conflict = "validation.table_name_reference_conflict";
    const char* conflict_message = "table name must not be an A1 or R1C1 reference";
    // A null code marks a name that must be accepted. The label is a std::string because some rows
    // build their text by repetition.
    struct Case {
        std::string text;
        const char* code;
        std::string message;
    };
    // The near misses mark where reference detection ends. XFD1048576 is the last cell, so XFE1
    // lies beyond the last column and is a plain name, and A0 has no valid row. R10C2 is a
    // reference, but RC, R1C and R1C1X are not. The row in r99999999999c0 does not fit in 32 bits
    // and its column is 0, yet it still conflicts, so that form is judged by its shape and not by
    // its numbers. A lone C or R conflicts in either case.
    const Case cases[] = {
        {"Sales_2024", nullptr, ""},
        {"_Data", nullptr, ""},
        {"\\Data", nullptr, ""},
        {"\xCE\xA0\xCE\xB9\xCE\xBD\xCE\xB1\xCE\xBA\xCE\xB1\xCF\x82", nullptr, ""}, // Greek letters
        {"XFE1", nullptr, ""},
        {"A0", nullptr, ""},
        {"R0", nullptr, ""},
        {"RC", nullptr, ""},
        {"R1C", nullptr, ""},
        {"R1C1X", nullptr, ""},
        {"Qty.Net", nullptr, ""},
        {std::string(255, 'T'), nullptr, ""},
        {std::string(256, 'T'), "validation.table_name_too_long", "table name exceeds 255 UTF-16 code units: 256"},
        {"", "validation.table_name_empty", "table name must not be empty"},
        {"2024Sales", invalid, "table name contains an invalid character: 2"},
        {"My Sales", invalid, "table name contains an invalid character:  "},
        {"My-Sales", invalid, "table name contains an invalid character: -"},
        {"My\\Sales", invalid, "table name contains an invalid character: \\"},
        {"Sales\xE3\x80\x80", invalid, "table name contains an invalid character: \xE3\x80\x80"},
        {"C", conflict, conflict_message},
        {"r", conflict, conflict_message},
        {"A1", conflict, conflict_message},
        {"xfd1048576", conflict, conflict_message},
        {"R10C2", conflict, conflict_message},
        {"r99999999999c0", conflict, conflict_message},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.text);
        // Characters are judged by place: a digit or a dot may follow the start but not all may
        // open a name ("2024Sales" fails on its 2), while a backslash may open a name but not
        // follow, as in "My\Sales". The message quotes the first offending character whole, even
        // when it takes several bytes.
        auto name = new_table_name(entry.text);
        if (!entry.code) {
            // Must stop here on failure, since the key is read through the result on the next
            // line.
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(name->key, name_key(entry.text));
        } else {
            EXPECT_VALIDATION_ERROR(name, entry.code, entry.message);
        }
    }
}

TEST(Table, ColumnNameRules)
{
    // Column names are looser than table names: line breaks and inner spaces pass.
    EXPECT_TRUE(new_table_column_name("Line\nTwo").has_value());
    // The space is not at the end, because the control character U+0085, which XML 1.0 permits,
    // follows it.
    EXPECT_TRUE(new_table_column_name("C1 \xC2\x85").has_value());
    EXPECT_TRUE(new_table_column_name(std::string(255, 'c')).has_value());
    EXPECT_VALIDATION_ERROR(new_table_column_name(""), "validation.table_column_name_empty", "table column name must not be empty");
    EXPECT_VALIDATION_ERROR(new_table_column_name(" Amount"), "validation.table_column_name_space_boundary",
                            "table column name must not begin or end with an ASCII space");
    EXPECT_VALIDATION_ERROR(new_table_column_name("Amount "), "validation.table_column_name_space_boundary",
                            "table column name must not begin or end with an ASCII space");
    EXPECT_VALIDATION_ERROR(new_table_column_name(std::string(256, 'c')), "validation.table_column_name_too_long",
                            "table column name exceeds 255 UTF-16 code units: 256");
    // The message carries the forbidden character itself, here the raw byte 0x01.
    EXPECT_VALIDATION_ERROR(new_table_column_name("a\x01"), "validation.table_column_name_invalid_character",
                            "table column name contains a character forbidden by XML 1.0: \x01");
    EXPECT_VALIDATION_ERROR(new_table_column_name("a\xEF\xBF\xBE"), "validation.table_column_name_invalid_character",
                            "table column name contains a character forbidden by XML 1.0: \xEF\xBF\xBE");
    // A name read from a package may begin or end with a space; every other rule holds.
    EXPECT_EQ(new_stored_table_column_name("Name ").value(), "Name ");
    EXPECT_EQ(new_stored_table_column_name(" Amount").value(), " Amount");
    EXPECT_VALIDATION_ERROR(new_stored_table_column_name(""), "validation.table_column_name_empty",
                            "table column name must not be empty");
    // The stored variant drops only the check for spaces at the ends; the length, emptiness and
    // character rules give the same codes and messages.
    EXPECT_VALIDATION_ERROR(new_stored_table_column_name(std::string(256, 'c')), "validation.table_column_name_too_long",
                            "table column name exceeds 255 UTF-16 code units: 256");
    EXPECT_VALIDATION_ERROR(new_stored_table_column_name("a \x01"), "validation.table_column_name_invalid_character",
                            "table column name contains a character forbidden by XML 1.0: \x01");
}

TEST(Table, ConstructorRules)
{
    // An empty list also fails to match the width of 3, but the more specific error is expected.
    EXPECT_VALIDATION_ERROR(sales_table(range(1, 1, 10, 3), 1, 0, {}), "validation.table_columns_empty",
                            "table must declare at least one column");
    EXPECT_VALIDATION_ERROR(sales_table(range(1, 1, 10, 3), 1, 0, columns_named({"A", "B"})),
                            "validation.table_column_count_mismatch",
                            "table column count does not match the table range width: 2 columns, width 3");
    // The message names the second of the two clashing columns, in its own spelling.
    EXPECT_VALIDATION_ERROR(sales_table(range(1, 1, 10, 2), 1, 0, columns_named({"Amount", "AMOUNT"})),
                            "validation.duplicate_table_column_name",
                            "table contains a duplicate case-insensitive column name: AMOUNT");
    auto same_ids = columns_named({"A", "B"});
    // The names stay distinct, so only the ID rule can fail.
    same_ids[1].id = 1;
    EXPECT_VALIDATION_ERROR(sales_table(range(1, 1, 10, 2), 1, 0, same_ids), "validation.duplicate_table_column_id",
                            "table contains a duplicate column identifier: 1");
    // Two header rows and one totals row fill the height of 3 exactly. A table without data rows
    // is valid; one more totals row makes 4 and is refused below.
    auto no_data = sales_table(range(1, 1, 3, 1), 2, 1, columns_named({"A"}));
    ASSERT_TRUE(no_data.has_value());
    // new_table itself sets the totals row as shown and the type as Worksheet, without being
    // asked.
    EXPECT_TRUE(no_data->totals_row_shown);
    EXPECT_EQ(no_data->table_type, TableType::Worksheet);
    EXPECT_VALIDATION_ERROR(sales_table(range(1, 1, 3, 1), 2, 2, columns_named({"A"})),
                            "validation.table_row_counts_exceed_range",
                            "table header and totals rows exceed the table range height: header 2, totals 2, height 3");
}

TEST(Table, TotalsMetadata)
{
    struct Case {
        bool label;
        std::optional<TotalsRowFunction> function;
        bool formula;
        bool accepted;
    };
    // Four combinations pass: a label alone, a built-in function alone, Custom together with a
    // formula, and nothing at all. A label excludes both function and formula, Custom requires a
    // formula, and Sum forbids one.
    const Case cases[] = {
        {true, TotalsRowFunction::Sum, false, false}, {true, std::nullopt, false, true},
        {true, std::nullopt, true, false},            {false, TotalsRowFunction::Custom, false, false},
        {false, TotalsRowFunction::Sum, true, false}, {false, TotalsRowFunction::Custom, true, true},
        {false, TotalsRowFunction::Sum, false, true}, {false, std::nullopt, false, true},
    };
    for (const Case& entry : cases) {
        auto columns = columns_named({"A"});
        // Each part is set only when the row asks for it, so an absent part is truly empty and not
        // an empty text.
        if (entry.label)
            columns[0].totals_row_label = SharedText("Total");
        columns[0].totals_row_function = entry.function;
        if (entry.formula)
            columns[0].totals_row_formula = TableFormula{"SUBTOTAL(109,[A])", false};
        // The columns are copied in, with a single column to match the range width of 1.
        auto table = sales_table(range(1, 1, 10, 1), 1, 1, columns);
        if (entry.accepted)
            EXPECT_TRUE(table.has_value());
        else
            EXPECT_VALIDATION_ERROR(table, "validation.invalid_table_totals_metadata",
                                    "table totals label, function, and formula metadata are inconsistent");
    }
}

// A condition with only a range; the tests add the optional fields they need.
SortCondition column_condition(CellRange where) { return SortCondition{where, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}; }

TEST(Table, SortStateChecks)
{
    CellRange owner = range(1, 1, 10, 3);
    SortState state{range(2, 1, 10, 3), false, false, std::nullopt, {}};
    // 64 is the highest accepted count; the next push_back makes 65 and tips it over.
    for (int index = 0; index < 64; ++index)
        state.conditions.push_back(column_condition(range(2, 1, 10, 1)));
    EXPECT_TRUE(check_sort_state(owner, state, ColumnSort::Honoured).has_value());
    state.conditions.push_back(column_condition(range(2, 1, 10, 1)));
    EXPECT_EQ(check_sort_state(owner, state, ColumnSort::Honoured).error(), TableMetadataError::SortStateTooLarge);

    // Row 11 lies one past the owner's last row, 10. The state has no conditions, so its own range
    // is what fails.
    SortState outside{range(2, 1, 11, 3), false, false, std::nullopt, {}};
    EXPECT_EQ(check_sort_state(owner, outside, ColumnSort::Honoured).error(), TableMetadataError::RangeOutsideOwner);

    SortState icons{range(2, 1, 10, 3), false, false, std::nullopt, {column_condition(range(2, 1, 10, 1))}};
    icons.conditions[0].sort_by = SortBy::Icon;
    icons.conditions[0].icon_set = IconSet::ThreeFlags;
    // The third of three zero-based icons, thus the highest valid ID; 3 is refused below.
    icons.conditions[0].icon_id = 2;
    EXPECT_TRUE(check_sort_state(owner, icons, ColumnSort::Honoured).has_value());
    icons.conditions[0].icon_id = 3;
    EXPECT_EQ(check_sort_state(owner, icons, ColumnSort::Honoured).error(), TableMetadataError::SortConditionInvalid);
    // Without an icon set even ID 0 is refused, because there is nothing to select from.
    icons.conditions[0].icon_set.reset();
    icons.conditions[0].icon_id = 0;
    EXPECT_EQ(check_sort_state(owner, icons, ColumnSort::Honoured).error(), TableMetadataError::SortConditionInvalid);

    SortState by_value{range(2, 1, 10, 3), false, false, std::nullopt, {column_condition(range(2, 1, 10, 1))}};
    // A format ID needs a sort kind that uses it: it is refused while sort_by is unset and
    // accepted once sort_by is CellColor.
    by_value.conditions[0].dxf_id = 4;
    EXPECT_EQ(check_sort_state(owner, by_value, ColumnSort::Honoured).error(), TableMetadataError::SortConditionInvalid);
    by_value.conditions[0].sort_by = SortBy::CellColor;
    EXPECT_TRUE(check_sort_state(owner, by_value, ColumnSort::Honoured).has_value());
    EXPECT_EQ(table_metadata_error_message(TableMetadataError::SortStateTooLarge),
              "table sort state exceeds the 64-condition limit");
}

// The arguments are the first and last data row; header rows are added above. With one header row,
// rows 2 to 20 give a table range of 1 to 20. The filter range starts at the header like the
// table, whereas the sort range covers only data rows.
TEST(Table, ResizeDataRows)
{
    auto table = sales_table(range(1, 1, 10, 3), 1, 0, columns_named({"A", "B", "C"})).value();
    table.auto_filter = AutoFilter{range(1, 1, 10, 3), true, {}, std::nullopt};
    table.sort_state = SortState{range(2, 1, 10, 3), false, false, std::nullopt, {column_condition(range(2, 1, 10, 1))}};
    table.sort_state->conditions[0].custom_list = SharedText("Low,High");
    // A second handle to the same text, kept to show that resizing carries the list over without
    // duplicating its storage.
    SharedText list = *table.sort_state->conditions[0].custom_list;
    ASSERT_TRUE(resize_data_rows(table, 2, 20));
    EXPECT_EQ(table.range, range(1, 1, 20, 3));
    EXPECT_EQ(table.auto_filter->range, range(1, 1, 20, 3));
    EXPECT_EQ(table.sort_state->range, range(2, 1, 20, 3));
    EXPECT_EQ(table.sort_state->conditions[0].range, range(2, 1, 20, 1));
    EXPECT_TRUE(table.sort_state->conditions[0].custom_list->shares_storage_with(list));

    // Taken after the successful resize, so the comparison below shows that the three refusals
    // changed nothing, not even in part.
    Table before = table;
    // One header row above data row 1 would start the table at row 0, which does not exist.
    EXPECT_FALSE(resize_data_rows(table, 1, 20));  // new start row 0
    // The last sheet row is 1048576, so this end is one too far.
    EXPECT_FALSE(resize_data_rows(table, 2, 1048577));
    // 4 - 9 + 1 = -4 data rows. An end just one below the start means zero rows, which is the
    // smallest size allowed, as the later call with 2 and 1 shows.
    EXPECT_FALSE(resize_data_rows(table, 9, 4));  // fewer than no data rows
    EXPECT_EQ(table, before);
    ASSERT_TRUE(resize_data_rows(table, 2, 1));   // no data row at all
    // Only the header row remains.
    EXPECT_EQ(table.range, range(1, 1, 1, 3));
}

// A filter and sort state narrower than the table keep their columns: the
// filter's column ids count from its own first column.
TEST(Table, ResizeKeepsNarrowFilterColumns)
{
    auto table = sales_table(range(1, 1, 10, 3), 1, 0, columns_named({"A", "B", "C"})).value();
    FilterColumn on_b;
    // ID 0 means column B here, because the filter starts at sheet column 2. Widening the filter
    // to the table would make the same ID point at column A.
    on_b.column_id = 0;
    SortState narrow_sort{range(2, 2, 10, 3), false, false, std::nullopt, {column_condition(range(2, 2, 10, 2))}};
    table.auto_filter = AutoFilter{range(1, 2, 10, 3), true, {on_b}, narrow_sort};
    table.sort_state = narrow_sort;
    ASSERT_TRUE(resize_data_rows(table, 2, 20));
    EXPECT_EQ(table.range, range(1, 1, 20, 3));
    EXPECT_EQ(table.auto_filter->range, range(1, 2, 20, 3));
    EXPECT_EQ(table.auto_filter->filter_columns, std::vector{on_b});
    // The sort state nested in the filter is resized along with the table's own.
    EXPECT_EQ(table.auto_filter->sort_state->range, range(2, 2, 20, 3));
    EXPECT_EQ(table.sort_state->range, range(2, 2, 20, 3));
    EXPECT_EQ(table.sort_state->conditions[0].range, range(2, 2, 20, 2));

    // Without usable data rows only the filter range moves, over its own columns.
    auto empty = sales_table(range(1, 1, 1, 3), 1, 0, columns_named({"A", "B", "C"})).value();
    // The filter covers only column 3, and must still do so after its end row moves from 1 to 5.
    empty.auto_filter = AutoFilter{range(1, 3, 1, 3), true, {}, std::nullopt};
    ASSERT_TRUE(resize_data_rows(empty, 2, 5));
    EXPECT_EQ(empty.auto_filter->range, range(1, 3, 5, 3));
}

// A condition that spans the full old height is stretched to the new height. One that spans the
// full width is shifted by its offset from the first data row and must still fit.
TEST(Table, RemapSortCondition)
{
    CellRange old_rows = range(2, 1, 10, 3);
    CellRange new_rows = range(5, 1, 8, 3);
    auto whole = remap_sort_condition(column_condition(range(2, 2, 10, 2)), old_rows, new_rows);
    ASSERT_TRUE(whole);
    // Rows 2 to 10 were the whole old height, so they become 5 to 8, and the column stays 2.
    EXPECT_EQ(whole->range, range(5, 2, 8, 2));
    auto part = remap_sort_condition(column_condition(range(3, 1, 4, 3)), old_rows, new_rows);
    ASSERT_TRUE(part);
    // Row 3 is one below the old start, 2, so it lands one below the new start, 5: rows 3 to 4
    // become 6 to 7.
    EXPECT_EQ(part->range, range(6, 1, 7, 3));
    // The same shift by 3 turns rows 3 to 9 into 6 to 12, beyond the new last row, 8.
    EXPECT_FALSE(remap_sort_condition(column_condition(range(3, 1, 9, 3)), old_rows, new_rows));  // past the new end
    // This range spans neither the full height nor the full width, so there is no rule to map it
    // by and nothing is returned.
    EXPECT_FALSE(remap_sort_condition(column_condition(range(3, 2, 4, 2)), old_rows, new_rows));
}

} // namespace
