/*
 * Runs cell materials, meaning a type, a value text and an inline text, through parse_cell_value
 * and read_saved_result. The tables of cases leave the shared strings out, and with_table attaches
 * them just before each call. A literal that cannot be read comes back as an error, whereas a
 * saved formula result that cannot be read comes back as a successful SavedResultInvalid.
 */
#include "brindlex/xlsx/reader/worksheet_cell_value.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using workbook::CellValue;

// Errors are expected to repeat this part name as their source_id. Their codes are specific to the
// cell problem, not the InvalidWorksheet given here.
const PartReadContext context{"xl/worksheets/sheet1.xml", 0, ReadLimits{}, XlsxReadErrorCode::InvalidWorksheet};

// Works on its own copy of the material, so the case row stays unchanged. The table is held by
// pointer and has to outlive the parse.
CellMaterial with_table(CellMaterial material, const SharedStringTable* strings)
{
    material.shared_strings = strings;
    return material;
}

// Indexes count from 0: "0" is first, "1" is second, and "2" is already past the end.
SharedStringTable two_strings()
{
    SharedStringTable table;
    table.push_back(SharedString{workbook::SharedText("first"), nullptr, false});
    table.push_back(SharedString{workbook::SharedText("second"), nullptr, false});
    return table;
}

TEST(CellValueCases, LiteralValuesByType)
{
    SharedStringTable strings = two_strings();
    // An empty expected means the parse succeeds and the cell has no value, which differs from a
    // refusal.
    struct Case {
        CellMaterial material;
        std::optional<CellValue> expected;
    };
    // -0.5E+2 is -0.5 * 100 = -50. Spaces around numbers and logicals are dropped, but those in a
    // str text belong to the value and stay.
    const Case cases[] = {
        {{"n", "-0.5E+2", {}}, CellValue::number(-50)},
        {{"n", " +3 ", {}}, CellValue::number(3)},
        {{"n", std::nullopt, {}}, std::nullopt},
        {{"b", " 1 ", {}}, CellValue::logical(true)},
        {{"b", "0", {}}, CellValue::logical(false)},
        {{"e", "#N/A", {}}, CellValue::error(workbook::ErrorValue::NA)},
        {{"str", "", {}}, CellValue::text("")},
        {{"str", " kept ", {}}, CellValue::text(" kept ")},
        {{"s", "1", {}}, CellValue::text("second")},
        {{"s", std::nullopt, {}}, std::nullopt},
        {{"inlineStr", std::nullopt, ""}, CellValue::text("")},
        {{"inlineStr", std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const Case& test : cases) {
        auto value = parse_cell_value(with_table(test.material, &strings), context);
        ASSERT_TRUE(value.has_value()) << test.material.type << " " << value.error().debug();
        EXPECT_EQ(*value, test.expected) << test.material.type;
    }
    // Equal characters would not prove enough here, so the check compares the storage itself.
    auto shared = parse_cell_value(with_table({"s", "0", {}}, &strings), context);
    EXPECT_TRUE((*shared)->as_text().shares_storage_with(strings[0].text)) << "shared strings are never copied per cell";
}

TEST(CellValueCases, LiteralRefusals)
{
    SharedStringTable strings = two_strings();
    struct Case {
        CellMaterial material;
        std::string_view code;
        std::optional<std::string> detail;
        // Defaults to true so that just the row about a missing shared string part has to spell it
        // out.
        bool with_table = true;
    };
    const Case cases[] = {
        {{"b", "true", {}}, "xlsx.invalid_cell_value", "true"},
        {{"n", "1e400", {}}, "xlsx.invalid_cell_value", std::nullopt},
        {{"n", "", {}}, "xlsx.invalid_cell_value", std::nullopt},
        {{"n", "1,5", {}}, "xlsx.invalid_cell_value", std::nullopt},
        {{"d", std::nullopt, {}}, "xlsx.unsupported_cell_type", "d"},
        {{"e", "#n/a", {}}, "xlsx.invalid_cell_value", "#n/a"},
        {{"s", "2", {}}, "xlsx.invalid_cell_value", "2"},
        {{"s", "-1", {}}, "xlsx.invalid_cell_value", std::nullopt},
        {{"s", "0", {}}, "xlsx.invalid_shared_strings", "shared-string cell is present without a shared string part",
         false},
        {{"inlineStr", "x", "y"}, "xlsx.invalid_cell_value", std::nullopt},
    };
    for (const Case& test : cases) {
        auto value = parse_cell_value(with_table(test.material, test.with_table ? &strings : nullptr), context);
        ASSERT_FALSE(value.has_value()) << test.material.type << " " << test.material.value_text.value_or("");
        EXPECT_EQ(value.error().code_text(), test.code);
        EXPECT_EQ(value.error().detail, test.detail);
        EXPECT_EQ(value.error().source_id, "xl/worksheets/sheet1.xml");
    }
    // 1e400 is beyond the largest double, about 1.8e308, so the refusal names a non-finite number
    // as its source.
    auto infinite = parse_cell_value(with_table({"n", "1e400", {}}, &strings), context);
    EXPECT_EQ(infinite.error().source()->code, "validation.non_finite_number");
}

TEST(CellValueCases, SavedResults)
{
    SharedStringTable strings = two_strings();
    // An empty number text counts as no saved result, not as an invalid one.
    auto missing = read_saved_result(with_table({"n", "", {}}, &strings), context);
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(std::holds_alternative<workbook::SavedResultMissing>(*missing));
    auto number = read_saved_result(with_table({"n", "4", {}}, &strings), context);
    EXPECT_EQ(std::get<CellValue>(*number), CellValue::number(4));
    // raw is the text the file held, which must survive in raw_value even though it could not be
    // read.
    struct Rejected {
        CellMaterial material;
        std::string_view code;
        std::string_view raw;
    };
    const Rejected cases[] = {
        {{"n", "abc", {}}, "xlsx.saved_result.invalid", "abc"},
        {{"s", "9", {}}, "xlsx.saved_result.invalid", "9"},
        {{"inlineStr", "x", {}}, "xlsx.saved_result.unsupported_type", "x"},
        {{"str", std::nullopt, "inline"}, "xlsx.saved_result.unsupported_type", "inline"},
        {{"d", "2024-01-01", {}}, "xlsx.saved_result.unsupported_type", "2024-01-01"},
    };
    // The outer result must succeed for each row; the problem is carried inside the variant, so a
    // bad saved result does not fail the read.
    for (const Rejected& test : cases) {
        auto result = read_saved_result(with_table(test.material, &strings), context);
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(std::holds_alternative<workbook::SavedResultInvalid>(*result)) << test.raw;
        const auto& invalid = std::get<workbook::SavedResultInvalid>(*result);
        EXPECT_EQ(invalid.reason.text(), test.code);
        EXPECT_EQ(invalid.raw_value, std::string(test.raw));
    }
}

} // namespace
} // namespace brindlex::xlsx
