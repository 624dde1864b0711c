/*
 * Checks the value types a worksheet cell is built from: error texts, cell values, formula texts
 * and number formats. Refused input must come back as a validation error with an exact code and
 * message, so rewording a message breaks these tests too. The tests share no state and can run in
 * any order.
 */
#include "brindlex/workbook/cell.h"

#include "support/validation_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace brindlex::workbook;

TEST(CellValue, ErrorTextsAndFiniteNumbers)
{
    // The position in this list is the numeric code, so the order is part of the check: code 2
    // must give "#VALUE!", and "#VALUE!" must give code 2 back.
    const char* texts[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA", "#SPILL!", "#CALC!"};
    for (std::uint8_t code = 0; code < error_value_count; ++code) {
        EXPECT_EQ(error_value_text(static_cast<ErrorValue>(code)), texts[code]);
        EXPECT_EQ(error_value_from_text(texts[code]), static_cast<ErrorValue>(code));
    }
    // The lookup is case-sensitive, and a text that matches no error gives an empty optional.
    EXPECT_EQ(error_value_from_text("#n/a"), std::nullopt);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_VALIDATION_ERROR(CellValue::checked_number(bad), "validation.non_finite_number", "cell number must be finite");
    EXPECT_EQ(CellValue::checked_number(2.5).value(), CellValue::number(2.5));
    EXPECT_EQ(CellValue::text("x").kind(), CellValueKind::Text);
    // The kind takes part in equality, so a text that looks like a number differs from that
    // number.
    EXPECT_NE(CellValue::text("1"), CellValue::number(1));
}

TEST(FormulaText, StoredAndUserRules)
{
    struct Case {
        std::string text;
        bool user;
        const char* code;
        std::string stored;
    };
    // Stored text keeps its outer blanks, but blanks alone count as empty, including the UTF-8
    // no-break and ideographic spaces. User text loses one equals sign before the stored rules
    // apply: "==A1" becomes "=A1", which still starts with one and is refused.
    const Case cases[] = {
        {" SUM(A1) ", false, nullptr, " SUM(A1) "},
        {"", false, "validation.formula_empty", ""},
        {" \t\r\n\xC2\xA0\xE3\x80\x80", false, "validation.formula_empty", ""},
        {"=A1", false, "validation.xlsx_formula_has_leading_equals", ""},
        {"=A1+1", true, nullptr, "A1+1"},
        {"A1+1", true, "validation.user_formula_missing_leading_equals", ""},
        {"", true, "validation.user_formula_missing_leading_equals", ""},
        {"=", true, "validation.formula_empty", ""},
        {"=  ", true, "validation.formula_empty", ""},
        {"==A1", true, "validation.xlsx_formula_has_leading_equals", ""},
    };
    const char* messages[][2] = {
        {"validation.formula_empty", "formula text must not be empty"},
        {"validation.xlsx_formula_has_leading_equals", "XLSX formula text must not include a leading equals sign"},
        {"validation.user_formula_missing_leading_equals", "user formula text must begin with an equals sign"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.text);
        auto text = entry.user ? new_user_formula_text(entry.text) : new_formula_text(entry.text);
        if (!entry.code) {
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(text->view(), entry.stored);
            continue;
        }
        for (const auto& row : messages) {
            if (std::string_view(row[0]) == entry.code)
                EXPECT_VALIDATION_ERROR(text, row[0], row[1]);
        }
    }
}

TEST(NumberFormat, IdRules)
{
    // IDs up to 163 are built in and IDs from 164 on are custom, so 163 and 164 test the border
    // from both sides.
    EXPECT_TRUE(new_built_in_number_format(163, NumberFormatKind::Number).has_value());
    EXPECT_VALIDATION_ERROR(new_built_in_number_format(164, NumberFormatKind::Number),
                            "validation.built_in_number_format_id", "built-in number format ID must be less than 164: 164");
    EXPECT_VALIDATION_ERROR(new_custom_number_format(163, "0.0", NumberFormatKind::Number),
                            "validation.custom_number_format_id", "custom number format ID must be at least 164: 163");
    EXPECT_VALIDATION_ERROR(new_custom_number_format(164, "", NumberFormatKind::Number),
                            "validation.number_format_code_empty", "custom number format code must not be empty");
    EXPECT_EQ(new_custom_number_format(164, "0.0", NumberFormatKind::Number)->code, "0.0");
    EXPECT_EQ(NumberFormat{}, (NumberFormat{0, std::nullopt, NumberFormatKind::General}));
}

} // namespace
