/*
 * Tests how names are compared, validated and quoted. Text goes through a constructor for sheet
 * names or defined names, which gives either a record holding the text as written plus its
 * comparison key, or an error with a code and a message. The tables list accepted and refused
 * texts side by side, and some rows break two rules at once to fix which one is reported. Defined
 * names have two constructors: the one for user input adds rules to those of the model, and its
 * test passes the refused names to the model's constructor too.
 */
#include "brindlex/workbook/name.h"

#include "brindlex/common/unicode.h"
#include "support/validation_error.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex::workbook;

// Counts pieces, not bytes or code units: a four-byte emoji repeated 16 times gives 64 bytes.
std::string repeat(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

// Takes the value without checking for a refusal, so it suits only text that new_formula_text
// accepts.
FormulaText formula(std::string_view text) { return new_formula_text(text).value(); }

// Keys ignore case but nothing else: a trailing space still makes a different name.
TEST(NameKey, FullLowercaseWithoutContext)
{
    EXPECT_EQ(name_key("Sales"), name_key("SALES"));
    EXPECT_EQ(name_key("sales"), name_key("SALES"));
    EXPECT_NE(name_key("Sales"), name_key("Sales "));
    // Lowercasing leaves the sharp s as it is. Full case folding would turn it into "ss" and make
    // these two names clash.
    EXPECT_NE(name_key("stra\xC3\x9F" "e"), name_key("strasse"));
    EXPECT_EQ(name_key("\xCE\x9F\xCE\xA3").text(), "\xCE\xBF\xCF\x83"); // no final sigma
    // U+0130 lowers to two characters, so the key is one character longer.
    EXPECT_EQ(brindlex::utf16_length(name_key("A\xC4\xB0").text()), brindlex::utf16_length("A\xC4\xB0") + 1);
    // Keys are ordered as well as compared, with a prefix before the longer text.
    EXPECT_LT(name_key("a"), name_key("ab"));
}

// The length is measured in UTF-16 code units, while the text itself is UTF-8. Spaces at either
// end and an apostrophe inside the name are accepted; an apostrophe at either end is not.
TEST(SheetName, Rules)
{
    struct Case {
        std::string text;
        const char* code;    // nullptr: accepted
        std::string message;
    };
    // Four bytes in UTF-8 but a surrogate pair in UTF-16, so 16 of them count as 32 units and pass
    // the bound of 31, though they are only 16 characters.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // "'Da?ta" breaks two rules, and the boundary apostrophe is the one reported. The row with
    // U+0085 expects both of its bytes in the message, so the offending character is quoted whole
    // and not cut to one byte.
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
            // The display text keeps the spelling given, including the outer spaces of " padded ";
            // only the key is normalised.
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
    // The row with a NUL gives its lengths explicitly, because a string built from a plain literal
    // would end at the NUL. The expected message is 43 characters plus the NUL itself, hence 44. A
    // space, as in "Tax Rate.2024", is accepted under these rules.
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
        // Scope 3 and hidden set to true differ from zero and false, so a field that was dropped
        // on the way into the record would show.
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

// The application's rules, on top of the model's, for names an edit gives;
// a name read from a package keeps the model's rules alone.
TEST(DefinedName, UserRules)
{
    struct Case {
        std::string text;
        const char* code; // nullptr: accepted
        std::string message;
    };
    // These messages end with the code point in U+ notation, such as U+0031 for "1", where the
    // control character message quotes the raw character.
    const std::string invalid_start = "defined name must begin with a letter, an underscore or a backslash: ";
    const std::string invalid_character =
        "defined name may hold only letters, digits, underscores, backslashes, periods and question marks: ";
    const std::string reference = "defined name must not be an A1 or R1C1 reference";
    const std::string logical = "defined name must not be TRUE or FALSE";
    // Periods, question marks and digits are allowed inside a name but not at its start: "what?"
    // passes and "?a" does not. The A1 check follows the grid's edge, so XFD1048576, the last
    // cell, is refused while XFE1 and A1048577 are free to use. R1C1 forms conflict in either case
    // and with either number left out, so "R", "c" and "rc5" are refused too.
    const Case cases[] = {
        {"Tax_Rate.2024", nullptr, ""},
        {"_x", nullptr, ""},
        {"\\path", nullptr, ""},
        {"what?", nullptr, ""},
        {"\xC3\xA9t\xC3\xA9", nullptr, ""},         // été: letters beyond ASCII
        {"\xE6\xBC\xA2\xE5\xAD\x97", nullptr, ""}, // 漢字
        {"XFE1", nullptr, ""},                  // past the last column: no cell
        {"A1048577", nullptr, ""},              // past the last row
        {"R1C1x", nullptr, ""},
        {"RCX", nullptr, ""},
        {"TRUEX", nullptr, ""},
        {"Rate1", nullptr, ""},
        {"1abc", "validation.defined_name_invalid_start", invalid_start + "U+0031"},
        {".a", "validation.defined_name_invalid_start", invalid_start + "U+002E"},
        {"?a", "validation.defined_name_invalid_start", invalid_start + "U+003F"},
        {"a/b", "validation.defined_name_invalid_character", invalid_character + "U+002F"},
        {"a b", "validation.defined_name_invalid_character", invalid_character + "U+0020"},
        {"a-b", "validation.defined_name_invalid_character", invalid_character + "U+002D"},
        {"a\xE2\x82\xAC", "validation.defined_name_invalid_character", invalid_character + "U+20AC"},
        {"TRUE", "validation.defined_name_logical_conflict", logical},
        {"false", "validation.defined_name_logical_conflict", logical},
        {"A1", "validation.defined_name_reference_conflict", reference},
        {"a1", "validation.defined_name_reference_conflict", reference},
        {"XFD1048576", "validation.defined_name_reference_conflict", reference},
        {"R1C1", "validation.defined_name_reference_conflict", reference},
        {"r12c7", "validation.defined_name_reference_conflict", reference},
        {"R", "validation.defined_name_reference_conflict", reference},
        {"c", "validation.defined_name_reference_conflict", reference},
        {"RC", "validation.defined_name_reference_conflict", reference},
        {"R1", "validation.defined_name_reference_conflict", reference},
        {"C1", "validation.defined_name_reference_conflict", reference},
        {"R1C", "validation.defined_name_reference_conflict", reference},
        {"rc5", "validation.defined_name_reference_conflict", reference},
        // The model's rules come first.
        {"", "validation.defined_name_empty", "defined name must not be empty"},
        {"a\x1F", "validation.defined_name_control_character", "defined name contains a control character: \x1F"},
        {repeat("n", 256), "validation.defined_name_too_long", "defined name exceeds 255 UTF-16 code units: 256"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.text);
        auto name = new_user_defined_name(entry.text, 0, formula("1"), false);
        if (!entry.code) {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(name->name, entry.text);
            EXPECT_EQ(name->key, name_key(entry.text));
            // Leaves before code is made into a string_view, which must not be built from a null
            // pointer.
            continue;
        }
        EXPECT_VALIDATION_ERROR(name, entry.code, entry.message);
        // A package may hold such a name: reading it still succeeds.
        const std::string_view code = entry.code;
        // Picks out the refusals that come from the added rules: the prefix covers a bad start or
        // character, the suffix the logical and reference conflicts. Empty, overlong and control
        // character names match neither, since the model's constructor refuses them as well.
        if (code.starts_with("validation.defined_name_invalid_") || code.ends_with("_conflict")) {
            EXPECT_TRUE(new_defined_name(entry.text, 0, formula("1"), false).has_value());
        }
    }
}

// The function appends to what out already holds and doubles only the apostrophes of its argument.
// The opening quote placed here stays single, the three in the text become six, and no closing
// quote is added, so that is left to the caller.
TEST(SheetName, DoublesApostrophesForAQuotedPrefix)
{
    std::string out = "'";
    append_doubled_apostrophes(out, "Bob's 'Q1'");
    EXPECT_EQ(out, "'Bob''s ''Q1''");
    out.clear();
    append_doubled_apostrophes(out, "Plain");
    EXPECT_EQ(out, "Plain");
}

} // namespace
