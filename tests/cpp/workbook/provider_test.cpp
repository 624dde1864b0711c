/*
 * Tests the small validated values that say who produced a result and what went wrong: providers,
 * source IDs, diagnostic codes and diagnostics. A diagnostic is built from a location and a code
 * that were themselves validated first, so its own refusals tested here concern only the message.
 */
#include "brindlex/workbook/provider.h"

#include "support/validation_error.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex::workbook;

TEST(Provider, ConstructorsAndBuiltIns)
{
    // Both texts are empty, and the name is the one reported.
    EXPECT_VALIDATION_ERROR(new_provider("", ""), "validation.provider_name_empty", "provider name must not be empty");
    EXPECT_VALIDATION_ERROR(new_provider("x", ""), "validation.provider_version_empty",
                            "provider version must not be empty");
    // Only emptiness is refused; a single space counts as text.
    EXPECT_TRUE(new_provider(" ", " ").has_value());
    EXPECT_EQ(writer_provider(), (Provider{"brindlex.writer", BX_VERSION_TEXT}));
    EXPECT_EQ(calculator_provider(), (Provider{"brindlex.calculator", BX_VERSION_TEXT}));
    EXPECT_VALIDATION_ERROR(new_source_id(""), "validation.source_id_empty", "source ID must not be empty");
    EXPECT_EQ(new_source_id(" ").value().text(), " ");
}

TEST(Provider, DiagnosticCodeSyntax)
{
    // A code needs at least two segments parted by dots. Each starts with a lowercase letter and
    // goes on with lowercase letters, digits or underscores, so "a1.b_2" passes and "xlsx.9table"
    // does not.
    for (const char* accepted : {"xlsx.table.invalid", "a.b", "xlsx.write.invalidated_result", "a1.b_2"})
        EXPECT_TRUE(is_diagnostic_code(accepted)) << accepted;
    for (const char* refused : {"xlsx", "", ".xlsx.table", "xlsx.table.", "xlsx..table", "Xlsx.table", "xlsx.Table",
                                "xlsx.9table", "xlsx._table", "xlsx.ta-ble", "xlsx.tabl\xC3\xA9", "."})
        EXPECT_FALSE(is_diagnostic_code(refused)) << refused;
    EXPECT_VALIDATION_ERROR(new_diagnostic_code("Bad"), "validation.diagnostic_code_invalid",
                            "diagnostic code must use lowercase dotted identifiers");
}

TEST(Provider, Diagnostics)
{
    DiagnosticLocation location{new_source_id("/xl/worksheets/sheet1.xml").value(), 1, CellAddress{2, 3}};
    auto code = new_diagnostic_code("xlsx.table.invalid").value();
    EXPECT_VALIDATION_ERROR(new_diagnostic(location, code, warning_level, ""), "validation.diagnostic_message_empty",
                            "diagnostic message must not be empty");
    // The variant taking a std::string must refuse an empty message with the same code and text.
    EXPECT_VALIDATION_ERROR(new_diagnostic_owned(location, code, warning_level, std::string()),
                            "validation.diagnostic_message_empty", "diagnostic message must not be empty");
    auto diagnostic = new_diagnostic(location, code, warning_level, " ");
    ASSERT_TRUE(diagnostic.has_value());
    EXPECT_EQ(diagnostic->level, 1);
    EXPECT_EQ(diagnostic->location.cell, (CellAddress{2, 3}));
}

} // namespace
