// The name lengths' list: its rows in order, and each bound as the
// constructors of the names keep it.
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace brindlex::workbook {
namespace {

// A name of exactly the bound passes and one unit more is refused with the
// row's kind carrying the count, through the list's check and through the
// constructor of that name.
TEST(NameLimits, EachNameLengthRefusesOneUnitPastItsBound)
{
    using K = ValidationErrorKind;
    using Make = std::function<std::expected<void, ValidationError>(std::string)>;
    auto passes = [](const auto& made) -> std::expected<void, ValidationError> {
        if (!made)
            return std::unexpected(made.error());
        return {};
    };
    const FormulaText formula = new_formula_text("1").value();
    struct Row {
        NameLimit limit;
        std::string_view name;
        std::uint64_t value;
        K kind;
        Make make;
    };
    const std::array<Row, 4> rows = {{
        {NameLimit::max_sheet_name_units, "max_sheet_name_units", 31, K::SheetNameTooLong,
         [&](std::string text) { return passes(new_sheet_name(std::move(text))); }},
        {NameLimit::max_defined_name_units, "max_defined_name_units", 255, K::DefinedNameTooLong,
         [&](std::string text) { return passes(new_defined_name(text, workbook_scope, formula, false)); }},
        {NameLimit::max_table_name_units, "max_table_name_units", 255, K::TableNameTooLong,
         [&](std::string text) { return passes(new_table_name(text)); }},
        {NameLimit::max_table_column_name_units, "max_table_column_name_units", 255, K::TableColumnNameTooLong,
         [&](std::string text) { return passes(new_table_column_name(std::move(text))); }},
    }};
    ASSERT_EQ(name_limit_count, rows.size());
    static_assert(sizeof(NameLimits) == 4 * sizeof(std::uint64_t));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(static_cast<std::size_t>(row.limit), index);
        EXPECT_EQ(name_limit_name(row.limit), row.name);
        EXPECT_EQ(name_limits.limit(row.limit), row.value);
        EXPECT_FALSE(name_limit_reason(row.limit).empty());
        EXPECT_EQ(name_limit_error_kind(row.limit), row.kind);
        EXPECT_TRUE(check_name_length(row.limit, row.value).has_value());
        EXPECT_TRUE(row.make(std::string(row.value, 'a')).has_value());
        for (const auto& refused :
             {check_name_length(row.limit, row.value + 1), row.make(std::string(row.value + 1, 'a'))}) {
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().kind(), row.kind);
            EXPECT_EQ(refused.error(), ValidationError::with_numbers(row.kind, row.value + 1));
        }
    }
}

} // namespace
} // namespace brindlex::workbook
