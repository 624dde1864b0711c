/*
 * Reads table parts with autoFilter and sortState elements and checks the model that comes out.
 * Most snippets are wrapped by filtered_part into a table over A1:C10, passed to read_table, and
 * the table is taken out with expect_table. Bad filter or sort content does not fail the read:
 * expect_metadata_dropped then looks for the table without that piece and for a warning with the
 * reason. The two read limits tested last are different, as passing one refuses the whole part.
 */
#include "brindlex/xlsx/reader/detail/auto_filter_reader.h"

#include "brindlex/workbook/read_limits.h"
#include "brindlex/xlsx/reader/detail/table_part_reader.h"

#include "support/table_read.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brindlex::xlsx {
namespace {

using namespace testing; // the table-part read and its namespaces

// With three columns, valid colId values are 0 to 2 for a filter over the full width.
constexpr std::string_view three_columns =
    R"(<tableColumns count="3"><tableColumn id="1" name="A"/><tableColumn id="2" name="B"/><tableColumn id="3" name="C"/></tableColumns>)";

// A table over A1:C10 with one totals row, the given filter and sort content
// before its columns.
std::string filtered_part(std::string_view filter_content, std::string_view ns = main_ns)
{
    std::string text = R"(<table xmlns=")";
    text += ns;
    text += R"(" id="1" displayName="T" ref="A1:C10" totalsRowCount="1">)";
    text += filter_content;
    text += three_columns;
    text += "</table>";
    return text;
}

// A refused auto-filter or sort state goes alone: the table, which the
// workbook's structured references need, stays, and one normalization
// warning says what was dropped and why.
enum class Dropped { AutoFilter, SortState, AutoFilterSortState };

// Returns void because the ASSERT macros leave with a bare return; a failed ASSERT ends this
// helper, not the test that called it. The last diagnostic is the one compared, so earlier ones do
// not disturb the check. The message is compared whole, which pins the wording of the reason too.
void expect_metadata_dropped(const TableRead& read, Dropped dropped, std::string_view reason)
{
    const workbook::Table table = expect_table(read);
    ASSERT_FALSE(read.diagnostics.empty());
    // The words the message uses for the dropped piece: a sort state inside an auto-filter is
    // named by its path.
    const std::string_view what = dropped == Dropped::AutoFilter ? "autoFilter"
                                  : dropped == Dropped::SortState ? "sortState"
                                                                  : "autoFilter sortState";
    EXPECT_EQ(read.diagnostics.back().code.text(), "xlsx.table.normalized");
    EXPECT_EQ(read.diagnostics.back().message, "table metadata was normalized from its semantic children: invalid " +
                                                   std::string(what) + " dropped: " + std::string(reason));
    switch (dropped) {
    case Dropped::AutoFilter: EXPECT_FALSE(table.auto_filter.has_value()); break;
    case Dropped::SortState: EXPECT_FALSE(table.sort_state.has_value()); break;
    case Dropped::AutoFilterSortState:
        // The auto-filter has to survive here, and the ASSERT also guards the access through it on
        // the next line.
        ASSERT_TRUE(table.auto_filter.has_value());
        EXPECT_FALSE(table.auto_filter->sort_state.has_value());
        break;
    }
}

TEST(AutoFilterReader, DefaultRangeLeavesOutTheTotalsRows)
{
    const workbook::Table& table = expect_table(read_table(filtered_part("<autoFilter/>")));
    ASSERT_TRUE(table.auto_filter.has_value());
    // Corners are row and column counted from 1: A1:C10 less the totals row 10 gives {1, 1} to {9,
    // 3}.
    EXPECT_EQ(table.auto_filter->range, (workbook::CellRange{{1, 1}, {9, 3}}));
    // Tells a range derived from the table from one the source gave in ref.
    EXPECT_FALSE(table.auto_filter->range_written);

    const workbook::Table& with_ref = expect_table(read_table(filtered_part(R"(<autoFilter ref="A1:B9"/>)")));
    EXPECT_EQ(with_ref.auto_filter->range, (workbook::CellRange{{1, 1}, {9, 2}}));
    EXPECT_TRUE(with_ref.auto_filter->range_written);

    // Column D lies outside A1:C10, so the ref is read and then refused for its place. The mixed
    // form "A$1" below already fails as a ref, with another reason.
    expect_metadata_dropped(read_table(filtered_part(R"(<autoFilter ref="A1:D9"/>)")), Dropped::AutoFilter,
                            "table filter or sort metadata range extends outside its owner");
    expect_metadata_dropped(read_table(filtered_part(R"(<autoFilter ref="A$1"/>)")), Dropped::AutoFilter,
                            "missing or invalid autoFilter ref");
}

TEST(AutoFilterReader, ReadsCriteriaOfEveryKind)
{
    // Some attributes are absent, which brings the defaults into the checks: no showButton on the
    // first column, no operator on the second custom filter and no top on top10.
    const TableRead result = read_table(filtered_part(
        R"(<autoFilter ref="A1:C9">)"
        R"(<filterColumn colId="0" hiddenButton="1"><filters blank="true" calendarType="japan"><filter val="East"/><filter/>)"
        R"(<dateGroupItem year="2024" month="2" day="31" dateTimeGrouping="day"/></filters></filterColumn>)"
        R"(<filterColumn colId="1" showButton="0"><customFilters and="1"><customFilter operator="greaterThan" val="10"/><customFilter val="x"/></customFilters></filterColumn>)"
        R"(<filterColumn colId="2"><top10 val="1e3" percent="1" filterVal=" 5 "/></filterColumn>)"
        R"(<sortState ref="A2:C9" caseSensitive="1" sortMethod="pinYin"><sortCondition ref="B2:B9" descending="1"/>)"
        R"(<sortCondition ref="C2:C9" sortBy="icon" iconSet="3Flags" iconId="2"/></sortState>)"
        R"(</autoFilter>)"));
    const workbook::Table& table = expect_table(result);
    const workbook::AutoFilter& filter = *table.auto_filter;
    ASSERT_EQ(filter.filter_columns.size(), 3u);

    const workbook::FilterColumn& values = filter.filter_columns[0];
    EXPECT_EQ(values.column_id, 0u);
    EXPECT_TRUE(values.hidden_button);
    EXPECT_TRUE(values.show_button);
    const auto& list = std::get<workbook::ValueListFilter>(*values.criteria);
    EXPECT_TRUE(list.blank);
    EXPECT_EQ(list.calendar_type, workbook::CalendarType::Japan);
    ASSERT_EQ(list.items.size(), 3u);
    // Text values and date groups share one list in source order. Alternative 0 holds an optional
    // text: a filter element without val is still an item, with no value in it.
    EXPECT_EQ(std::get<0>(list.items[0])->view(), "East");
    EXPECT_FALSE(std::get<0>(list.items[1]).has_value());
    const auto& group = std::get<workbook::DateGroupItem>(list.items[2]);
    EXPECT_EQ(group.year, 2024);
    // Day 31 of month 2 is accepted, so a date group is not held to the calendar, unlike valIso,
    // where 2024-02-30 is refused in a later test.
    EXPECT_EQ(group.day, std::optional<std::uint16_t>(31));
    EXPECT_EQ(group.grouping, workbook::DateTimeGrouping::Day);

    const workbook::FilterColumn& custom_column = filter.filter_columns[1];
    EXPECT_FALSE(custom_column.show_button);
    const auto& custom = std::get<workbook::CustomFilters>(*custom_column.criteria);
    EXPECT_TRUE(custom.and_);
    ASSERT_EQ(custom.filters.size(), 2u);
    EXPECT_EQ(custom.filters[0].filter_operator, workbook::CustomFilterOperator::GreaterThan);
    // An absent operator stays empty instead of being filled in with a default.
    EXPECT_FALSE(custom.filters[1].filter_operator.has_value());

    const auto& top = std::get<workbook::TopTenFilter>(*filter.filter_columns[2].criteria);
    // Numbers stay the text they were read from: "1e3" is not turned into 1000, and the blanks
    // around the 5 are kept.
    EXPECT_EQ(top.value.view(), "1e3");
    EXPECT_TRUE(top.top);
    EXPECT_TRUE(top.percent);
    EXPECT_EQ(top.filter_value->view(), " 5 ");

    ASSERT_TRUE(filter.sort_state.has_value());
    EXPECT_TRUE(filter.sort_state->case_sensitive);
    EXPECT_EQ(filter.sort_state->sort_method, workbook::SortMethod::PinYin);
    ASSERT_EQ(filter.sort_state->conditions.size(), 2u);
    EXPECT_TRUE(filter.sort_state->conditions[0].descending);
    EXPECT_EQ(filter.sort_state->conditions[1].sort_by, workbook::SortBy::Icon);
    EXPECT_EQ(filter.sort_state->conditions[1].icon_id, std::optional<std::uint32_t>(2));
    // The content of this part has its place in the model, so no source bytes are kept beside it.
    EXPECT_FALSE(table.unmodeled_source_metadata.has_value());
}

TEST(AutoFilterReader, TableSortStateAndOtherCriteria)
{
    // The auto-filter gives no ref, so it covers A1:C9 and its three columns take colId 0 to 2.
    // The sort condition A2:C2 is one row across the columns, the shape that goes with columnSort;
    // without columnSort a condition runs down a single column, as B2:B9 does in the test above.
    const workbook::Table& table = expect_table(read_table(filtered_part(
        R"(<autoFilter><filterColumn colId="0"><colorFilter dxfId="4"/></filterColumn>)"
        R"(<filterColumn colId="1"><iconFilter iconSet="5Rating" iconId="4"/></filterColumn>)"
        R"(<filterColumn colId="2"><dynamicFilter type="thisMonth" val="1" maxVal="2" valIso="2024-01-01T00:00:00" maxValIso="2024-02-01T00:00:00"/></filterColumn>)"
        R"(</autoFilter><sortState ref="A2:C9" columnSort="1"><sortCondition ref="A2:C2" sortBy="cellColor" dxfId="1"/></sortState>)")));
    const workbook::AutoFilter& filter = *table.auto_filter;
    const auto& color = std::get<workbook::ColorFilter>(*filter.filter_columns[0].criteria);
    EXPECT_EQ(color.dxf_id, std::optional<std::uint32_t>(4));
    // The source has no cellColor attribute, and its absence reads as true.
    EXPECT_TRUE(color.cell_color);
    const auto& icon = std::get<workbook::IconFilter>(*filter.filter_columns[1].criteria);
    // iconId counts from 0, so 4 is the last icon of a five-icon set; by the same count 3 is
    // refused for 3Flags in the next test.
    EXPECT_EQ(icon.icon_set, workbook::IconSet::FiveRating);
    const auto& dynamic = std::get<workbook::DynamicFilter>(*filter.filter_columns[2].criteria);
    EXPECT_EQ(dynamic.type, workbook::DynamicFilterType::ThisMonth);
    EXPECT_EQ(dynamic.max_value->view(), "2");
    EXPECT_EQ(dynamic.max_value_iso->view(), "2024-02-01T00:00:00");
    // The table's own sort state sorts by rows when columnSort is set.
    ASSERT_TRUE(table.sort_state.has_value());
    EXPECT_TRUE(table.sort_state->column_sort);
    EXPECT_EQ(table.sort_state->conditions.size(), 1u);
}

TEST(AutoFilterReader, RefusedMetadataIsDroppedWithItsReason)
{
    // colId 3 is past a filter three columns wide, and "+1" reads as 1, hence the duplicate. An
    // extLst beside filters counts as a second criteria. Names are matched in exact case: "japan"
    // is read in an earlier test, "Japan" is refused here. In a date group a day needs its month
    // and hour 24 is refused, and a filter value may not follow a date group.
    const struct {
        std::string content;
        // How much goes depends on the fault. A second sortState nested in an autoFilter takes the
        // whole auto-filter with it, while a nested sort state that is read but fails the model's
        // check goes alone, as in the last case. Where elements are out of sequence, the
        // autoFilter is what is dropped.
        Dropped dropped;
        // One reason can serve several faults: a sortCondition without a ref gets the text for the
        // sortState ref, and the orientation text covers both A2:B9, which is two columns wide,
        // and the one-row A2:C2 nested in an auto-filter.
        std::string_view reason;
    } cases[] = {
        {R"(<autoFilter/><autoFilter/>)", Dropped::AutoFilter, "duplicate autoFilter element"},
        {R"(<sortState ref="A2:A9"/><sortState ref="A2:A9"/>)", Dropped::SortState, "duplicate sortState element"},
        {R"(<sortState/>)", Dropped::SortState, "missing or invalid sortState ref"},
        {R"(<autoFilter><sortState ref="A2:A9"/><sortState ref="A2:A9"/></autoFilter>)", Dropped::AutoFilter, "duplicate sortState element"},
        {R"(<autoFilter><sortState ref="A2:A9"/><filterColumn colId="0"/></autoFilter>)", Dropped::AutoFilter,
         "table children do not follow the OOXML sequence"},
        {R"(<sortState ref="A2:A9"/><autoFilter/>)", Dropped::AutoFilter,
         "table children do not follow the OOXML sequence"},
        {R"(<autoFilter><filterColumn/></autoFilter>)", Dropped::AutoFilter, "missing or invalid filterColumn colId"},
        {R"(<autoFilter><filterColumn colId="3"/></autoFilter>)", Dropped::AutoFilter, "filterColumn colId exceeds the autoFilter range width"},
        {R"(<autoFilter><filterColumn colId="1"/><filterColumn colId="+1"/></autoFilter>)", Dropped::AutoFilter,
         "duplicate filterColumn colId in one autoFilter"},
        {R"(<autoFilter><filterColumn colId="0"><filters/><extLst/></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "filterColumn declares more than one filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><top10/></filterColumn></autoFilter>)", Dropped::AutoFilter, "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><top10 val="1e"/></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><filters><dateGroupItem year="2024" dateTimeGrouping="year"/><filter val="a"/></filters></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><filters><dateGroupItem year="2024" day="3" dateTimeGrouping="day"/></filters></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><filters><dateGroupItem year="2024" month="1" day="1" hour="24" dateTimeGrouping="hour"/></filters></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><filters calendarType="Japan"/></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><iconFilter/></filterColumn></autoFilter>)", Dropped::AutoFilter, "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><customFilters><customFilter operator="eq"/></customFilters></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><dynamicFilter type="lastDecade"/></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><dynamicFilter type="today" valIso="2024-02-30T00:00:00"/></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "invalid table filter criteria"},
        {R"(<autoFilter><filterColumn colId="0"><colorFilter cellColor="yes"/></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "invalid table boolean attribute"},
        {R"(<sortState ref="A2:A9"><sortCondition ref="A2:A9" sortBy="Value"/></sortState>)", Dropped::SortState,
         "invalid table filter criteria"},
        {R"(<sortState ref="A2:A9"><sortCondition/></sortState>)", Dropped::SortState, "missing or invalid sortState ref"},
        {R"(<sortState ref="A2:A9" sortMethod="none"/>)", Dropped::SortState, "invalid table filter criteria"},
        // The model's checks after the reading.
        {R"(<autoFilter><filterColumn colId="0"><customFilters/></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "table filter criteria violate OOXML ordering or cardinality"},
        {R"(<autoFilter><filterColumn colId="0"><iconFilter iconSet="3Flags" iconId="3"/></filterColumn></autoFilter>)", Dropped::AutoFilter,
         "table filter criteria violate OOXML ordering or cardinality"},
        {R"(<sortState ref="A2:B9"><sortCondition ref="A2:B9"/></sortState>)", Dropped::SortState,
         "table sort condition is outside or incorrectly oriented for its sort state"},
        {R"(<sortState ref="A2:A11"/>)", Dropped::SortState, "table filter or sort metadata range extends outside its owner"},
        {R"(<autoFilter><sortState ref="A2:C2" columnSort="1"><sortCondition ref="A2:C2"/></sortState></autoFilter>)", Dropped::AutoFilterSortState,
         "table sort condition is outside or incorrectly oriented for its sort state"},
    };
    for (const auto& test : cases) {
        // The helper's checks fail at the same lines whatever the case; the trace adds the content
        // that caused it.
        SCOPED_TRACE(test.content);
        expect_metadata_dropped(read_table(filtered_part(test.content)), test.dropped, test.reason);
    }
}

// A sort condition outside its sort state's range, as real workbooks carry:
// only the sort state goes, the auto-filter and the table stay.
TEST(AutoFilterReader, InvalidSortStateLeavesTheRestOfTheTable)
{
    // D2:D9 lies outside A2:C9 and outside the table itself. The checks below make sure that the
    // filter column and the three table columns are untouched and that a single diagnostic covers
    // the part.
    const TableRead kept = read_table(filtered_part(R"(<autoFilter ref="A1:C9"><filterColumn colId="1"/></autoFilter>)"
                                              R"(<sortState ref="A2:C9"><sortCondition ref="D2:D9"/></sortState>)"));
    expect_metadata_dropped(kept, Dropped::SortState,
                            "table sort condition is outside or incorrectly oriented for its sort state");
    const workbook::Table table = expect_table(kept);
    ASSERT_TRUE(table.auto_filter.has_value());
    EXPECT_EQ(table.auto_filter->filter_columns.size(), 1u);
    EXPECT_EQ(table.columns.size(), 3u);
    EXPECT_EQ(kept.diagnostics.size(), 1u);

    // After the columns, where the schema does not allow it: the same.
    std::string late = R"(<table xmlns=")" + std::string(main_ns) + R"(" id="1" displayName="T" ref="A1:C10">)";
    // This table has no totals row, so A1:C10 is a range its filter may have, and the place after
    // tableColumns is what gets it refused.
    late += std::string(three_columns) + R"(<autoFilter ref="A1:C10"/></table>)";
    expect_metadata_dropped(read_table(late), Dropped::AutoFilter, "table children do not follow the OOXML sequence");
}

TEST(AutoFilterReader, SortConditionLimitAndDynamicFilterForms)
{
    // The 64 conditions are copies of one, so repeats are accepted and the count alone is under
    // test. A 65th costs the whole sort state, not just the surplus condition.
    std::string conditions;
    for (int index = 0; index < 64; ++index)
        conditions += R"(<sortCondition ref="A2:A9"/>)";
    EXPECT_EQ(expect_table(read_table(filtered_part(R"(<sortState ref="A2:A9">)" + conditions + "</sortState>")))
                  .sort_state->conditions.size(),
              64u);
    expect_metadata_dropped(read_table(filtered_part(R"(<sortState ref="A2:A9">)" + conditions +
                                               R"(<sortCondition ref="A2:A9"/></sortState>)")),
                            Dropped::SortState, "sortState exceeds the 64-condition OOXML limit");

    // The filter that an earlier test reads in full under main_ns is dropped under strict_ns, so
    // the same attributes are judged by the namespace of the part.
    const std::string all_values =
        R"(<autoFilter><filterColumn colId="0"><dynamicFilter type="thisMonth" val="1" maxVal="2" valIso="2024-01-01T00:00:00" maxValIso="2024-02-01T00:00:00"/></filterColumn></autoFilter>)";
    EXPECT_TRUE(read_table(filtered_part(all_values)).result->has_value());
    expect_metadata_dropped(read_table(filtered_part(all_values, strict_ns)), Dropped::AutoFilter,
                            "invalid table filter criteria");

    // A value on a fixed period is kept only as source bytes.
    const workbook::Table& quarter = expect_table(
        read_table(filtered_part(R"(<autoFilter><filterColumn colId="0"><dynamicFilter type="Q1" val="3"/></filterColumn></autoFilter>)")));
    EXPECT_TRUE(quarter.unmodeled_source_metadata.has_value());
    const workbook::Table& above = expect_table(
        read_table(filtered_part(R"(<autoFilter><filterColumn colId="0"><dynamicFilter type="aboveAverage"/></filterColumn></autoFilter>)")));
    // An aboveAverage filter without a value is kept as source bytes as well, while type "null"
    // with a value leaves none.
    EXPECT_TRUE(above.unmodeled_source_metadata.has_value());
    const workbook::Table& null_type = expect_table(
        read_table(filtered_part(R"(<autoFilter><filterColumn colId="0"><dynamicFilter type="null" val="1"/></filterColumn></autoFilter>)")));
    EXPECT_FALSE(null_type.unmodeled_source_metadata.has_value());
}

// What stands beside the criteria matters: an extLst next to filters is refused in an earlier
// test, while an element of another namespace next to filters is accepted here. In both cases
// below the reader records the content it does not model in unmodeled_source_metadata.
TEST(AutoFilterReader, ForeignAndExtensionContent)
{
    // Only an extension list: no criteria, the bytes are kept.
    const workbook::Table& ext_only = expect_table(
        read_table(filtered_part(R"(<autoFilter><filterColumn colId="0"><extLst/></filterColumn></autoFilter>)")));
    EXPECT_FALSE(ext_only.auto_filter->filter_columns[0].criteria.has_value());
    EXPECT_TRUE(ext_only.unmodeled_source_metadata.has_value());

    // A foreign element does not count as the filter column's one criteria.
    const workbook::Table& foreign = expect_table(read_table(filtered_part(
        R"(<autoFilter><filterColumn colId="0"><x:note xmlns:x="urn:x"/><filters><filter val="a"/></filters></filterColumn></autoFilter>)")));
    EXPECT_TRUE(std::holds_alternative<workbook::ValueListFilter>(*foreign.auto_filter->filter_columns[0].criteria));
    EXPECT_TRUE(foreign.unmodeled_source_metadata.has_value());
}

TEST(AutoFilterReader, FilterLimitsCoverTheWholePart)
{
    // Holds two filter values and, outside the auto-filter, a sort state. As an item bound of 2
    // passes, the filterColumn and the sortCondition do not count as items, whereas the text bound
    // adds up attributes from both elements.
    const std::string part = filtered_part(
        R"(<autoFilter><filterColumn colId="0"><filters><filter val="ab"/><filter val="cd"/></filters></filterColumn></autoFilter>)"
        R"(<sortState ref="A2:A9"><sortCondition ref="A2:A9"/></sortState>)");
    ReadLimits limits;
    limits.max_table_filter_items = 2;
    EXPECT_TRUE(read_table(part, limits).result.has_value());
    limits.max_table_filter_items = 1;
    // Passing a limit fails the read: result holds an error and no table, unlike the refusals
    // above, which cost just the filter or sort piece.
    const TableRead items = read_table(part, limits);
    ASSERT_FALSE(items.result.has_value());
    EXPECT_EQ(xlsx_read_error_code(items.result.error().code), "xlsx.too_many_table_filter_items");

    // Attribute bytes: "0", "ab", "cd", "A2:A9" twice.
    limits = ReadLimits{};
    // The sum is 1 + 2 + 2 + 5 + 5 = 15, and a total equal to the bound passes. Starting from
    // fresh limits also lifts the item bound of 1, under which this part is refused whatever its
    // text.
    limits.max_table_filter_text_bytes = 15;
    EXPECT_TRUE(read_table(part, limits).result.has_value());
    limits.max_table_filter_text_bytes = 14;
    const TableRead text = read_table(part, limits);
    ASSERT_FALSE(text.result.has_value());
    EXPECT_EQ(xlsx_read_error_code(text.result.error().code), "xlsx.table_filter_text_too_large");
}

} // namespace
} // namespace brindlex::xlsx
