#include "brindlex/xlsx/reader/worksheet_cell_value.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using workbook::CellValue;

const PartReadContext context{"xl/worksheets/sheet1.xml", 0, {}, XlsxReadErrorCode::InvalidWorksheet};

SharedStringTable table()
{
    SharedStringTable strings;
    strings.push_back(SharedString{workbook::SharedText("alpha"), nullptr, false});
    return strings;
}

TEST(WorksheetCellValue, LiteralValuesByType)
{
    SharedStringTable strings = table();
    struct Case {
        std::string_view type;
        std::optional<std::string_view> value;
        std::optional<CellValue> expected;
    };
    const Case cases[] = {
        {"b", " 1 ", CellValue::logical(true)},
        {"b", "0", CellValue::logical(false)},
        {"n", "-0.5E+2", CellValue::number(-50)},
        {"n", " 12 ", CellValue::number(12)},
        {"n", std::nullopt, std::nullopt},
        {"str", "", CellValue::text("")},
        {"str", " keep ", CellValue::text(" keep ")},
        {"e", "#N/A", CellValue::error(workbook::ErrorValue::NA)},
        {"e", " #SPILL! ", CellValue::error(workbook::ErrorValue::Spill)},
        {"s", " 0", CellValue::text("alpha")},
        {"s", std::nullopt, std::nullopt},
    };
    for (const Case& entry : cases) {
        auto value = parse_cell_value(CellMaterial{entry.type, entry.value, std::nullopt, &strings}, context);
        ASSERT_TRUE(value.has_value()) << entry.type << " " << value.error().debug();
        EXPECT_EQ(*value, entry.expected) << entry.type;
    }
    auto shared = parse_cell_value(CellMaterial{"s", "0", std::nullopt, &strings}, context);
    EXPECT_TRUE((*shared)->as_text().shares_storage_with(strings[0].text));
    auto inline_empty = parse_cell_value(CellMaterial{"inlineStr", std::nullopt, "", nullptr}, context);
    EXPECT_EQ(*inline_empty, CellValue::text(""));
    auto no_shared_part = parse_cell_value(CellMaterial{"s", std::nullopt, std::nullopt, nullptr}, context);
    EXPECT_EQ(*no_shared_part, std::nullopt);
}

TEST(WorksheetCellValue, RefusedLiterals)
{
    SharedStringTable strings = table();
    struct Case {
        std::string_view type;
        std::optional<std::string_view> value;
        const SharedStringTable* shared;
        std::string_view code;
        std::optional<std::string> detail;
        std::optional<ReadErrorCauseKind> cause;
    };
    const Case cases[] = {
        {"b", "true", nullptr, "xlsx.invalid_cell_value", "true", std::nullopt},
        {"n", "1e400", nullptr, "xlsx.invalid_cell_value", std::nullopt, ReadErrorCauseKind::Validation},
        {"n", "nan", nullptr, "xlsx.invalid_cell_value", std::nullopt, ReadErrorCauseKind::Validation},
        {"n", "", nullptr, "xlsx.invalid_cell_value", std::nullopt, ReadErrorCauseKind::Float},
        {"n", "0x10", nullptr, "xlsx.invalid_cell_value", std::nullopt, ReadErrorCauseKind::Float},
        {"d", std::nullopt, nullptr, "xlsx.unsupported_cell_type", "d", std::nullopt},
        {"N", "1", nullptr, "xlsx.unsupported_cell_type", "N", std::nullopt},
        {"e", "#n/a", nullptr, "xlsx.invalid_cell_value", "#n/a", std::nullopt},
        {"s", "0", nullptr, "xlsx.invalid_shared_strings",
         "shared-string cell is present without a shared string part", std::nullopt},
        {"s", "1", &strings, "xlsx.invalid_cell_value", "1", std::nullopt},
        {"s", "-1", &strings, "xlsx.invalid_cell_value", std::nullopt, ReadErrorCauseKind::Int},
        {"inlineStr", "x", nullptr, "xlsx.invalid_cell_value", std::nullopt, std::nullopt},
    };
    for (const Case& entry : cases) {
        auto value = parse_cell_value(CellMaterial{entry.type, entry.value, std::nullopt, entry.shared}, context);
        ASSERT_FALSE(value.has_value()) << entry.type << " " << entry.value.value_or("-");
        EXPECT_EQ(value.error().code_text(), entry.code);
        EXPECT_EQ(value.error().detail, entry.detail);
        if (entry.cause) {
            EXPECT_EQ(value.error().source()->kind, *entry.cause);
        }
        if (entry.cause == ReadErrorCauseKind::Validation) {
            EXPECT_EQ(value.error().source()->code, "validation.non_finite_number");
        }
    }
}

TEST(WorksheetCellValue, SavedResults)
{
    auto missing = read_saved_result(CellMaterial{"n", "", std::nullopt, nullptr}, context);
    EXPECT_TRUE(std::holds_alternative<workbook::SavedResultMissing>(*missing));
    auto none = read_saved_result(CellMaterial{"str", std::nullopt, std::nullopt, nullptr}, context);
    EXPECT_TRUE(std::holds_alternative<workbook::SavedResultMissing>(*none));
    auto number = read_saved_result(CellMaterial{"n", "3", std::nullopt, nullptr}, context);
    EXPECT_EQ(std::get<CellValue>(*number), CellValue::number(3));
    auto empty_text = read_saved_result(CellMaterial{"str", "", std::nullopt, nullptr}, context);
    EXPECT_EQ(std::get<CellValue>(*empty_text), CellValue::text(""));
    struct Case {
        std::string_view type;
        std::optional<std::string_view> value;
        std::optional<std::string_view> inline_text;
        std::string_view code;
        std::string raw;
    };
    const Case cases[] = {
        {"n", "abc", std::nullopt, "xlsx.saved_result.invalid", "abc"},
        {"s", "0", std::nullopt, "xlsx.saved_result.invalid", "0"}, // no shared-string part
        {"inlineStr", "x", std::nullopt, "xlsx.saved_result.unsupported_type", "x"},
        {"str", std::nullopt, "inline", "xlsx.saved_result.unsupported_type", "inline"},
        {"d", "2024-01-01", std::nullopt, "xlsx.saved_result.unsupported_type", "2024-01-01"},
    };
    for (const Case& entry : cases) {
        auto result = read_saved_result(CellMaterial{entry.type, entry.value, entry.inline_text, nullptr}, context);
        ASSERT_TRUE(result.has_value());
        const auto& rejected = std::get<workbook::SavedResultInvalid>(*result);
        EXPECT_EQ(rejected.reason.text(), entry.code) << entry.type;
        EXPECT_EQ(rejected.raw_value, entry.raw);
    }
}

} // namespace
} // namespace brindlex::xlsx
