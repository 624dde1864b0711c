/*
 * Checks how a number format id and its optional declared code become a NumberFormat with a kind.
 * classify_number_format falls back on built-in ids when no code is declared; otherwise the
 * declared text decides, and classify_format_code is tested on such texts directly. The tables
 * pair each input with its expected kind, so a new scanning rule usually means a new row.
 */
#include "brindlex/xlsx/reader/detail/number_format_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx {
namespace {

using workbook::NumberFormatKind;

TEST(NumberFormatKind, BuiltInIdsWithoutDeclaredCode)
{
    // A nullopt code means that the result must carry no text, even though the id still gets the
    // kind Number. The rows sit on both sides of each change, such as 13 and 14, 22 and 23, 44 and
    // 45, or 47 and 48. The last id is the largest 32-bit value, so a lookup must not assume that
    // ids are small.
    const struct {
        std::uint32_t id;
        std::optional<std::string_view> code;
        NumberFormatKind kind;
    } cases[] = {
        {0, "General", NumberFormatKind::General},
        {1, std::nullopt, NumberFormatKind::Number},
        {13, std::nullopt, NumberFormatKind::Number},
        {14, "mm-dd-yy", NumberFormatKind::Date},
        {15, "d-mmm-yy", NumberFormatKind::Date},
        {16, "d-mmm", NumberFormatKind::Date},
        {17, "mmm-yy", NumberFormatKind::Date},
        {18, "h:mm AM/PM", NumberFormatKind::Time},
        {19, "h:mm:ss AM/PM", NumberFormatKind::Time},
        {20, "h:mm", NumberFormatKind::Time},
        {21, "h:mm:ss", NumberFormatKind::Time},
        {22, "m/d/yy h:mm", NumberFormatKind::DateTime},
        {23, std::nullopt, NumberFormatKind::Number},
        {44, std::nullopt, NumberFormatKind::Number},
        {45, "mm:ss", NumberFormatKind::Time},
        {46, "[h]:mm:ss", NumberFormatKind::Duration},
        {47, "mm:ss.0", NumberFormatKind::Time},
        {48, std::nullopt, NumberFormatKind::Number},
        {49, std::nullopt, NumberFormatKind::Number},
        {200, std::nullopt, NumberFormatKind::Number},
        {4294967295u, std::nullopt, NumberFormatKind::Number},
    };
    for (const auto& test : cases) {
        const workbook::NumberFormat format = classify_number_format(test.id, std::nullopt);
        EXPECT_EQ(format.id, test.id);
        EXPECT_EQ(format.kind, test.kind) << "id " << test.id;
        if (test.code.has_value()) {
            ASSERT_TRUE(format.code.has_value()) << "id " << test.id;
            EXPECT_EQ(*format.code, *test.code);
        } else {
            EXPECT_FALSE(format.code.has_value()) << "id " << test.id;
        }
    }
}

// Letters outside brackets, quotes and escapes decide the kind, in either case. Date letters alone
// give Date, h or s alone gives Time, and both together give DateTime. An m follows its
// neighbours: "mm:ss" is Time, but "0;mm" has no h or s and is Date. An e followed by a sign is an
// exponent, so "0.00E+00" is Number, while the bare E in "0.0E" counts as a date letter.
TEST(NumberFormatKind, DeclaredCodesAreScanned)
{
    const struct {
        // Backslashes are doubled for C++, so read these as the scanner sees them. In "a\"d the
        // backslash is plain text inside the quotes, the second quote closes them, and d counts as
        // a date. In \"d" the backslash escapes the first quote, so d is again outside. An
        // unclosed quote or bracket swallows the rest, which leaves Number.
        std::string_view code;
        // Only brackets holding one or two of the same h, m or s appear here as durations. "[hhh]"
        // is skipped like a colour, so in "[hhh]:mm" the m has no hour beside it and the result is
        // Date.
        NumberFormatKind kind;
    } cases[] = {
        // General in any letter case, alone; inside a longer code its letters count for nothing.
        {"General", NumberFormatKind::General},
        {"GENERAL", NumberFormatKind::General},
        {"general", NumberFormatKind::General},
        {"General;[Red]-General", NumberFormatKind::Number},
        {"0.00 General", NumberFormatKind::Number},
        // Numbers and scientific formats.
        {"", NumberFormatKind::Number},
        {"0.000", NumberFormatKind::Number},
        {"#,##0.00;(#,##0.00)", NumberFormatKind::Number},
        {"0.00E+00", NumberFormatKind::Number},
        {"0.00e-00", NumberFormatKind::Number},
        {"0%", NumberFormatKind::Number},
        // Dates.
        {"mmm", NumberFormatKind::Date},
        {"d-mmm-yy", NumberFormatKind::Date},
        {"yyyy-mm-dd", NumberFormatKind::Date},
        {"dddd", NumberFormatKind::Date},
        {"0.0E", NumberFormatKind::Date},
        // Times: an m next to an h or s is minutes, never a date.
        {"mm:ss", NumberFormatKind::Time},
        {"h:mm AM/PM", NumberFormatKind::Time},
        {"HH:MM:SS", NumberFormatKind::Time},
        {"ss.000", NumberFormatKind::Time},
        // Date-times.
        {"m/d/yy h:mm", NumberFormatKind::DateTime},
        {"yyyy-mm-dd hh:mm:ss", NumberFormatKind::DateTime},
        // Durations: the first elapsed-time bracket decides at once.
        {"[h]:mm:ss", NumberFormatKind::Duration},
        {"[mm]:ss", NumberFormatKind::Duration},
        {"[SS]", NumberFormatKind::Duration},
        {"yyyy [h]", NumberFormatKind::Duration},
        {"[hhh]", NumberFormatKind::Number},
        {"[hhh]:mm", NumberFormatKind::Date},
        {"[h", NumberFormatKind::Number},
        // Colour, condition and locale brackets: their letters do not count.
        {"[Red]0.00", NumberFormatKind::Number},
        {"[Red]d-m", NumberFormatKind::Date},
        {"[>=100]0;[Blue]0", NumberFormatKind::Number},
        {"[$-409]0.00", NumberFormatKind::Number},
        {"[$-F800]dddd, mmmm dd, yyyy", NumberFormatKind::Date},
        {"[\"h\"]0", NumberFormatKind::Number},
        // Quoted literals and escapes.
        {"\"h\"0", NumberFormatKind::Number},
        {"\\h0", NumberFormatKind::Number},
        {"_h0", NumberFormatKind::Number},
        {"*d0", NumberFormatKind::Number},
        {"0\" days\"", NumberFormatKind::Number},
        {"\"a\\\"d", NumberFormatKind::Date},
        {"\"open", NumberFormatKind::Number},
        {"\\\"d\"", NumberFormatKind::Date},
        // Escape skips a whole character, not one byte.
        {"\\\xC3\xA9h", NumberFormatKind::Time},
        {"0 \xE2\x82\xAC", NumberFormatKind::Number},
        // All sections are scanned together.
        {"0;mm", NumberFormatKind::Date},
        {"d;h", NumberFormatKind::DateTime},
    };
    // The code is printed between quotes so that a failure on the empty code is still visible.
    for (const auto& test : cases)
        EXPECT_EQ(classify_format_code(test.code), test.kind) << "\"" << test.code << "\"";
}

TEST(NumberFormatKind, DeclaredCodeWinsOverTheTableAndIsKept)
{
    // The built-in text for 14 is "mm-dd-yy" and both texts are dates, so the kind alone could not
    // show which one was used; the kept code does.
    const workbook::NumberFormat redeclared = classify_number_format(14, std::string_view("d-mmm-yy"));
    EXPECT_EQ(redeclared.id, 14u);
    ASSERT_TRUE(redeclared.code.has_value());
    EXPECT_EQ(*redeclared.code, "d-mmm-yy");
    EXPECT_EQ(redeclared.kind, NumberFormatKind::Date);

    // Id 0 without a code is General, so Number here proves that the kind comes from the declared
    // text too.
    const workbook::NumberFormat plain_zero = classify_number_format(0, std::string_view("0.00"));
    EXPECT_EQ(*plain_zero.code, "0.00");
    EXPECT_EQ(plain_zero.kind, NumberFormatKind::Number);

    // A declared empty code differs from no code: it stays present as an empty string.
    const workbook::NumberFormat empty = classify_number_format(164, std::string_view(""));
    ASSERT_TRUE(empty.code.has_value());
    EXPECT_EQ(*empty.code, "");
    EXPECT_EQ(empty.kind, NumberFormatKind::Number);

    const workbook::NumberFormat duration = classify_number_format(170, std::string_view("[h]:mm:ss"));
    EXPECT_EQ(duration.kind, NumberFormatKind::Duration);
}

} // namespace
} // namespace brindlex::xlsx
