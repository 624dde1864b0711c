/*
 * Checks the load warnings in both ways of building them. make_load_warning takes an enumerator
 * and gives back a diagnostic directly, while load_warning takes its texts from the caller and
 * gives back either a diagnostic or an error. The first test walks the enumerators by index, and
 * the second breaks one text at a time and reads the underlying cause.
 */
#include "brindlex/xlsx/reader/detail/load_warning.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

// Every row of the list builds (the builder's assertion can never fire), with
// its code, its message and the detail after ": ".
TEST(LoadWarning, EveryRowBuilds)
{
    for (std::size_t index = 0; index < load_warning_count; ++index) {
        // The cast relies on the enumerators running from 0 to load_warning_count - 1 without
        // gaps.
        auto warning = static_cast<LoadWarning>(index);
        EXPECT_TRUE(workbook::new_diagnostic_code(load_warning_code(warning)).has_value()) << index;
        if (load_warning_message(warning).empty())
            continue; // kept with the cell as its rejected saved result
        workbook::Diagnostic plain = make_load_warning(warning, std::nullopt, "xl/workbook.xml");
        EXPECT_EQ(plain.code.text(), load_warning_code(warning));
        EXPECT_EQ(plain.message, load_warning_message(warning));
        EXPECT_EQ(plain.level, workbook::warning_level);
        EXPECT_FALSE(plain.location.sheet_id.has_value());
        workbook::Diagnostic detailed =
            make_load_warning(warning, "7", "xl/worksheets/sheet1.xml", 2, workbook::CellAddress{3, 4});
        EXPECT_EQ(detailed.message, std::string(load_warning_message(warning)) + ": 7");
        EXPECT_EQ(detailed.location.source_id.text(), "xl/worksheets/sheet1.xml");
        EXPECT_EQ(detailed.location.sheet_id, 2u);
        EXPECT_EQ(detailed.location.cell, (workbook::CellAddress{3, 4}));
    }
    // The loop compares the table with itself, so a renamed code would still pass there; these
    // literals pin two of them.
    EXPECT_EQ(load_warning_code(LoadWarning::ExternalLink), "xlsx.external_link");
    EXPECT_EQ(load_warning_code(LoadWarning::SavedResultUnsupportedType), "xlsx.saved_result.unsupported_type");
}

TEST(LoadWarning, TextsFromCallersAreChecked)
{
    struct Case {
        std::string_view code;
        std::string_view message;
        std::string_view source_id;
        std::string_view cause;
    };
    // Each row spoils one argument and keeps the other two valid, so the cause can only come from
    // that argument.
    const Case cases[] = {
        {"Not A Code", "message", "xl/workbook.xml", "validation.diagnostic_code_invalid"},
        {"xlsx.macro", "message", "", "validation.source_id_empty"},
        {"xlsx.macro", "", "xl/workbook.xml", "validation.diagnostic_message_empty"},
    };
    for (const Case& entry : cases) {
        auto warning = load_warning(entry.code, entry.message, entry.source_id);
        ASSERT_FALSE(warning.has_value()) << entry.cause;
        // The outer code is the same for all three rows; only source() tells which check failed.
        EXPECT_EQ(warning.error().code_text(), "xlsx.invalid_workbook");
        EXPECT_FALSE(warning.error().detail.has_value());
        EXPECT_FALSE(warning.error().source_id.has_value());
        EXPECT_EQ(warning.error().source()->code, entry.cause);
    }
    auto good = load_warning("xlsx.macro", "kept", "xl/workbook.xml");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->message, "kept");
}

} // namespace
} // namespace brindlex::xlsx
