/*
 * Checks the step that attaches filters, sort states, style and leftover source text to an
 * existing table. A helper reduces the outcome to an optional error, where empty means accepted,
 * so most checks are one-line comparisons. The cases fix the limits of filter IDs, criteria and
 * sort conditions, and which error wins when two rules are broken. The last test also reads back
 * what was stored.
 */
#include "brindlex/workbook/table.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex::workbook;

CellRange metadata_range(std::uint32_t start_row, std::uint32_t start_column, std::uint32_t end_row, std::uint32_t end_column)
{
    return CellRange{{start_row, start_column}, {end_row, end_column}};
}

// The column count is taken from the range width, because new_table refuses a mismatch.
Table table_over(CellRange where, std::uint32_t totals)
{
    std::vector<TableColumn> columns;
    for (std::uint32_t index = 0; index < where.width(); ++index)
        columns.push_back(TableColumn{index + 1, std::string("C").append(std::to_string(index)), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    return new_table(1, new_table_name("T").value(), new_table_name("T").value(), where, 1, totals, std::move(columns)).value();
}

FilterColumn filter_column(std::uint32_t id, std::optional<FilterCriteria> criteria = std::nullopt)
{
    return FilterColumn{id, false, true, std::move(criteria)};
}

// Turns the result round: nullopt means the metadata was accepted.
std::optional<TableMetadataError> attach(const Table& table, bool totals_shown, std::optional<AutoFilter> filter,
                                         std::optional<SortState> sort_state = std::nullopt)
{
    auto result = attach_table_metadata(table, TableType::Worksheet, totals_shown, std::move(filter), std::move(sort_state),
                                        std::nullopt, std::nullopt);
    if (result)
        return std::nullopt;
    return result.error();
}

TEST(TableMetadata, TotalsRowShown)
{
    CellRange where = metadata_range(1, 1, 10, 3);
    AutoFilter too_wide{metadata_range(1, 1, 10, 4), true, {}, std::nullopt};
    // The filter is also wider than the table, so this shows that the totals rule is checked
    // before the filter's range.
    EXPECT_EQ(attach(table_over(where, 1), false, too_wide), TableMetadataError::TotalsRowNotShown);
    // Hiding the totals row is refused above for a count of exactly 1; counts of 2 and 0 pass.
    EXPECT_EQ(attach(table_over(where, 2), false, std::nullopt), std::nullopt);
    EXPECT_EQ(attach(table_over(where, 0), false, std::nullopt), std::nullopt);
    EXPECT_EQ(attach(table_over(where, 0), true, too_wide), TableMetadataError::RangeOutsideOwner);
}

TEST(TableMetadata, FilterColumns)
{
    Table table = table_over(metadata_range(1, 1, 10, 3), 0);
    // Column IDs are zero-based offsets into the filter range, so a width of 3 allows 0, 1 and 2.
    AutoFilter filter{metadata_range(1, 1, 10, 3), true, {filter_column(0), filter_column(1), filter_column(2)}, std::nullopt};
    EXPECT_EQ(attach(table, true, filter), std::nullopt);
    filter.filter_columns.push_back(filter_column(3));
    EXPECT_EQ(attach(table, true, filter), TableMetadataError::FilterColumnIdOutOfRange);
    // Replaces the out-of-range entry, leaving a repeated ID 1 as the only fault.
    filter.filter_columns.back() = filter_column(1);
    EXPECT_EQ(attach(table, true, filter), TableMetadataError::DuplicateFilterColumnId);
}

TEST(TableMetadata, FilterCriteria)
{
    Table table = table_over(metadata_range(1, 1, 10, 3), 0);
    // Wraps the criteria in a filter that is otherwise valid, so a refusal can only come from the
    // criteria.
    auto verdict = [&](FilterCriteria criteria) {
        return attach(table, true, AutoFilter{metadata_range(1, 1, 10, 3), true, {filter_column(0, std::move(criteria))}, std::nullopt});
    };
    const FilterItem value = std::optional<SharedText>(SharedText("East"));
    const FilterItem date = DateGroupItem{2024, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, DateTimeGrouping::Month};
    // Repeated items are fine, but order matters: text values come first, and none may follow a
    // date group, as the next case does.
    EXPECT_EQ(verdict(ValueListFilter{false, std::nullopt, {value, value, date, date}}), std::nullopt);
    EXPECT_EQ(verdict(ValueListFilter{false, std::nullopt, {value, date, value}}), TableMetadataError::FilterCriteriaInvalid);
    CustomFilter one{CustomFilterOperator::GreaterThan, SharedText("5")};
    // A custom filter needs one or two conditions; zero and three are refused.
    EXPECT_EQ(verdict(CustomFilters{false, {}}), TableMetadataError::FilterCriteriaInvalid);
    EXPECT_EQ(verdict(CustomFilters{false, {one}}), std::nullopt);
    EXPECT_EQ(verdict(CustomFilters{true, {one, one}}), std::nullopt);
    EXPECT_EQ(verdict(CustomFilters{true, {one, one, one}}), TableMetadataError::FilterCriteriaInvalid);
    // Icon IDs are zero-based, so a three-icon set ends at 2 and a five-icon set at 4. The ID may
    // also be absent.
    EXPECT_EQ(verdict(IconFilter{IconSet::ThreeArrows, 2}), std::nullopt);
    EXPECT_EQ(verdict(IconFilter{IconSet::ThreeArrows, 3}), TableMetadataError::FilterCriteriaInvalid);
    EXPECT_EQ(verdict(IconFilter{IconSet::FiveQuarters, 4}), std::nullopt);
    EXPECT_EQ(verdict(IconFilter{IconSet::ThreeArrows, std::nullopt}), std::nullopt);
    EXPECT_EQ(verdict(DynamicFilter{DynamicFilterType::Today, std::nullopt, std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
}

TEST(TableMetadata, SortStatesAndInstall)
{
    Table table = table_over(metadata_range(1, 1, 10, 3), 0);
    // A column sort: each condition spans one row of several columns.
    SortState by_rows{metadata_range(2, 1, 10, 3), false, true, std::nullopt, {}};
    by_rows.conditions.push_back(SortCondition{metadata_range(2, 1, 2, 3), false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    // The same sort state is refused inside a filter but accepted directly on the table, so the
    // two places follow different rules for column sorts.
    EXPECT_EQ(attach(table, true, AutoFilter{metadata_range(1, 1, 10, 3), true, {}, by_rows}), TableMetadataError::SortConditionInvalid);
    EXPECT_EQ(attach(table, true, std::nullopt, by_rows), std::nullopt);
    // 65 equal conditions exceed the limit by one; removing one leaves an accepted 64, so repeats
    // are not an error.
    SortState big{metadata_range(2, 1, 10, 3), false, false, std::nullopt,
                  std::vector<SortCondition>(65, SortCondition{metadata_range(2, 1, 10, 1), false, std::nullopt, std::nullopt,
                                                               std::nullopt, std::nullopt, std::nullopt})};
    EXPECT_EQ(attach(table, true, std::nullopt, big), TableMetadataError::SortStateTooLarge);
    big.conditions.pop_back();
    EXPECT_EQ(attach(table, true, std::nullopt, big), std::nullopt);

    TableStyle style{SharedText("TableStyleMedium2"), false, false, true, false};
    // Hiding the totals row is accepted here because the table has none.
    auto installed = attach_table_metadata(table, TableType::QueryTable, false, std::nullopt, by_rows, style, "<extLst/>");
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->table_type, TableType::QueryTable);
    EXPECT_FALSE(installed->totals_row_shown);
    EXPECT_EQ(installed->sort_state, by_rows);
    EXPECT_EQ(installed->table_style, style);
    EXPECT_EQ(installed->unmodeled_source_metadata->view(), "<extLst/>");
}

} // namespace
