#include "brindlex/workbook/name.h"

#include "brindlex/common/unicode.h"
#include "support/validation_error.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex::workbook;

std::string repeat(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

FormulaText formula(std::string_view text) { return new_formula_text(text).value(); }

TEST(NameKey, FullLowercaseWithoutContext)
{
    EXPECT_EQ(name_key("Sales"), name_key("SALES"));
    EXPECT_EQ(name_key("sales"), name_key("SALES"));
    EXPECT_NE(name_key("Sales"), name_key("Sales "));
    EXPECT_NE(name_key("stra\xC3\x9F" "e"), name_key("strasse"));
    EXPECT_EQ(name_key("\xCE\x9F\xCE\xA3").text(), "\xCE\xBF\xCF\x83"); // no final sigma
    // U+0130 lowers to two characters, so the key is one character longer.
    EXPECT_EQ(brindlex::utf16_length(name_key("A\xC4\xB0").text()), brindlex::utf16_length("A\xC4\xB0") + 1);
    EXPECT_LT(name_key("a"), name_key("ab"));
}

TEST(SheetName, Rules)
{
    struct Case {
        std::string text;
        const char* code;    // nullptr: accepted
        std::string message;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";
    const Case cases[] = {
        {repeat("a", 31), nullptr, ""},
        {"Bob's Sheet", nullptr, ""},
        {" padded ", nullptr, ""},
        {repeat("a", 32), "validation.sheet_name_too_long", "sheet name exceeds 31 UTF-16 code units: 32"},
        {repeat(emoji, 16), "validation.sheet_name_too_long", "sheet name exceeds 31 UTF-16 code units: 32"},
        {"", "validation.sheet_name_empty", "sheet name must not be empty"},
        {"'Data", "validation.sheet_name_apostrophe_boundary", "sheet name must not begin or end with an apostrophe"},
        {"Data'", "validation.sheet_name_apostrophe_boundary", "sheet name must not begin or end with an apostrophe"},
        {"'", "validation.sheet_name_apostrophe_boundary", "sheet name must not begin or end with an apostrophe"},
        {"'Da?ta", "validation.sheet_name_apostrophe_boundary", "sheet name must not begin or end with an apostrophe"},
        {"Da\tta", "validation.sheet_name_invalid_character", "sheet name contains an invalid character: \t"},
        {"Da\xC2\x85ta", "validation.sheet_name_invalid_character", "sheet name contains an invalid character: \xC2\x85"},
        {"a*b", "validation.sheet_name_invalid_character", "sheet name contains an invalid character: *"},
        {"a/b", "validation.sheet_name_invalid_character", "sheet name contains an invalid character: /"},
        {"a:b", "validation.sheet_name_invalid_character", "sheet name contains an invalid character: :"},
        {"a?b", "validation.sheet_name_invalid_character", "sheet name contains an invalid character: ?"},
        {"a[b", "validation.sheet_name_invalid_character", "sheet name contains an invalid character: ["},
        {"a\\b", "validation.sheet_name_invalid_character", "sheet name contains an invalid character: \\"},
        {"a]b", "validation.sheet_name_invalid_character", "sheet name contains an invalid character: ]"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.text);
        auto name = new_sheet_name(entry.text);
        if (!entry.code) {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(name->display, entry.text);
            EXPECT_EQ(name->key, name_key(entry.text));
        } else {
            EXPECT_VALIDATION_ERROR(name, entry.code, entry.message);
        }
    }
}

TEST(DefinedName, Rules)
{
    struct Case {
        std::string text;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        {repeat("n", 255), nullptr, ""},
        {"Tax Rate.2024", nullptr, ""},
        {repeat("n", 256), "validation.defined_name_too_long", "defined name exceeds 255 UTF-16 code units: 256"},
        {"", "validation.defined_name_empty", "defined name must not be empty"},
        {std::string("a\0b", 3), "validation.defined_name_control_character",
         std::string("defined name contains a control character: \0", 44)},
        {"a\x1F", "validation.defined_name_control_character", "defined name contains a control character: \x1F"},
        {"a\x7F", "validation.defined_name_control_character", "defined name contains a control character: \x7F"},
        {"a\xC2\x9F", "validation.defined_name_control_character", "defined name contains a control character: \xC2\x9F"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.text);
        auto name = new_defined_name(entry.text, 3, formula("1+1"), true);
        if (!entry.code) {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(name->name, entry.text);
            EXPECT_EQ(name->key, name_key(entry.text));
            EXPECT_EQ(name->scope, 3u);
            EXPECT_EQ(name->formula.view(), "1+1");
            EXPECT_TRUE(name->hidden);
        } else {
            EXPECT_VALIDATION_ERROR(name, entry.code, entry.message);
        }
    }
}

} // namespace
