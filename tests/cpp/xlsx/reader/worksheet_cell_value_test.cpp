/*
 * Covers cell values from raw text to typed value: literals, refused literals, saved formula
 * results, the cache that lets repeated texts share storage, and the decimal conversion beneath
 * numbers. Each CellMaterial points at a shared string table, or at none, and may also point at a
 * text cache; the tests own both and keep them alive across the calls. parse_cell_value reports
 * bad input as an error with a detail that names the part and the cell. read_saved_result takes
 * the same material but turns unreadable input into a SavedResultInvalid value that keeps the raw
 * text.
 */
#include "brindlex/xlsx/reader/detail/worksheet_cell_value.h"

#include "xlsx/reader/reader_test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>

namespace brindlex::xlsx {
namespace {

using workbook::CellValue;

using testing::worksheet_context;

// With a single entry, index 0 is the last valid one, so "1" tests the bound directly.
SharedStringTable one_string()
{
    SharedStringTable strings;
    strings.push_back(SharedString{workbook::SharedText("alpha"), nullptr, false});
    return strings;
}

// Gives the bound a second size: "1" is valid here and "2" is the first index past the end.
SharedStringTable two_strings()
{
    SharedStringTable table;
    table.push_back(SharedString{workbook::SharedText("first"), nullptr, false});
    table.push_back(SharedString{workbook::SharedText("second"), nullptr, false});
    return table;
}

TEST(WorksheetCellValue, LiteralValuesByType)
{
    // The case rows keep pointers to these tables, so both must be declared before the rows and
    // stay in place while they are used.
    SharedStringTable one = one_string();
    SharedStringTable two = two_strings();
    // Three outcomes are possible: an error, a success without a value, and a success with one. An
    // empty expected stands for the second, as for a cell of type s that has no value text.
    struct Case {
        CellMaterial material;
        std::optional<CellValue> expected;
    };
    const Case cases[] = {
        {{"b", " 1 ", {}, &one}, CellValue::logical(true)},
        {{"b", "0", {}, &one}, CellValue::logical(false)},
        {{"n", "-0.5E+2", {}, &one}, CellValue::number(-50)},
        {{"n", " 12 ", {}, &one}, CellValue::number(12)},
        {{"n", " +3 ", {}, &two}, CellValue::number(3)},
        {{"n", std::nullopt, {}, &one}, std::nullopt},
        {{"n", "", {}, &one}, std::nullopt}, // <v></v>: a blank cell, as writers leave one
        {{"str", "", {}, &one}, CellValue::text("")},
        {{"str", " keep ", {}, &one}, CellValue::text(" keep ")},
        {{"str", " kept ", {}, &two}, CellValue::text(" kept ")},
        {{"e", "#N/A", {}, &one}, CellValue::error(workbook::ErrorValue::NA)},
        {{"e", " #SPILL! ", {}, &one}, CellValue::error(workbook::ErrorValue::Spill)},
        {{"s", " 0", {}, &one}, CellValue::text("alpha")},
        {{"s", "1", {}, &two}, CellValue::text("second")},
        {{"s", std::nullopt, {}, &one}, std::nullopt},
        {{"s", std::nullopt, {}, nullptr}, std::nullopt}, // no shared-string part, no value: no cell value
        {{"inlineStr", std::nullopt, "", &two}, CellValue::text("")},
        {{"inlineStr", std::nullopt, "", nullptr}, CellValue::text("")},
        {{"inlineStr", std::nullopt, std::nullopt, &two}, std::nullopt},
    };
    // The ASSERT stops the test before the error-free value is read, and prints the debug text of
    // the error if there is one.
    for (const Case& entry : cases) {
        auto value = parse_cell_value(entry.material, worksheet_context());
        ASSERT_TRUE(value.has_value()) << entry.material.type << " " << value.error().debug();
        EXPECT_EQ(*value, entry.expected) << entry.material.type << " " << entry.material.value_text.value_or("-");
    }
    // Runs against both tables, since index 0 must hand out the table's own block whatever the
    // table's size.
    for (const SharedStringTable* strings : {&one, &two}) {
        auto shared = parse_cell_value(CellMaterial{"s", "0", std::nullopt, strings}, worksheet_context());
        EXPECT_TRUE((*shared)->as_text().shares_storage_with((*strings)[0].text))
            << "shared strings are never copied per cell";
    }
}

// Inline and str texts that repeat share one block through the walk's cache,
// escapes decoded first; a text past the cache's length, or one meeting
// another in its slot, still reads as itself.
TEST(WorksheetCellValue, RepeatedLiteralTextsShareOneBlock)
{
    // Lives across all the calls below, because sharing can happen only between parses that were
    // given the same cache.
    CellTextCache texts;
    // Puts the text where the given type expects it, inline_text for inlineStr and value_text
    // otherwise, and returns the parsed text. The lambda returns a value, so it uses EXPECT: a
    // gtest ASSERT needs a function returning void.
    auto text_of = [&](std::string_view type, std::string_view text) {
        CellMaterial material{type, std::nullopt, std::nullopt, nullptr};
        if (type == "inlineStr")
            material.inline_text = text;
        else
            material.value_text = text;
        material.texts = &texts;
        auto value = parse_cell_value(material, worksheet_context());
        EXPECT_TRUE(value.has_value() && *value) << text;
        return (*value)->as_text();
    };
    // Kept as the reference block that later parses of the same text are compared with.
    const workbook::SharedText north = text_of("inlineStr", "North");
    EXPECT_EQ(north.view(), "North");
    EXPECT_TRUE(text_of("inlineStr", "North").shares_storage_with(north));
    EXPECT_TRUE(text_of("str", "North").shares_storage_with(north));
    // _x006F_ is the escape for U+006F, the letter o, so the text decodes to North. A lookup on
    // the undecoded characters would miss the block.
    EXPECT_TRUE(text_of("inlineStr", "N_x006F_rth").shares_storage_with(north)); // escapes decoded first
    const workbook::SharedText south = text_of("inlineStr", "South");
    EXPECT_EQ(south.view(), "South");
    EXPECT_FALSE(south.shares_storage_with(north));
    // At 40 characters the text is past the length the cache takes, so two parses give equal texts
    // in separate blocks.
    const std::string long_text(40, 'x');
    const workbook::SharedText first_long = text_of("inlineStr", long_text);
    EXPECT_EQ(first_long.view(), long_text);
    EXPECT_FALSE(text_of("inlineStr", long_text).shares_storage_with(first_long));
    // A thousand and more texts fill the slots many times over: each reads as itself.
    for (int round = 0; round < 2; ++round)
        for (int code = 0; code < 3000; ++code) {
            // The texts k0 to k2999 are all different, and the second round asks for each again
            // after many others have passed through the cache. Only the characters are checked,
            // since whether a block is still shared depends on which text holds the slot.
            const std::string text = "k" + std::to_string(code);
            EXPECT_EQ(text_of("inlineStr", text).view(), text);
        }
    // A text already handed out must stay intact after its slot has gone to others.
    EXPECT_EQ(north.view(), "North");
    // Without a cache pointer the same characters get a block of their own, so sharing comes from
    // the cache and not from equality.
    CellMaterial uncached{"inlineStr", std::nullopt, "North", nullptr};
    EXPECT_FALSE((*parse_cell_value(uncached, worksheet_context()))->as_text().shares_storage_with(north));
}

TEST(WorksheetCellValue, RefusedLiterals)
{
    SharedStringTable one = one_string();
    SharedStringTable two = two_strings();
    // The address member is optional in a row. With {9, 8}, row 9 and column 8, the detail says
    // "cell H9"; without an address it falls back to "a cell".
    struct Case {
        CellMaterial material;
        std::string_view code;
        std::optional<std::string> detail;
        // Empty means the row makes no claim about the source, not that the source must be absent.
        std::optional<ReadErrorCauseKind> cause;
    };
    // Each detail names the part and the cell (the refused text first where
    // the detail always began with it).
    const Case cases[] = {
        {{"b", "true", {}, nullptr}, "xlsx.invalid_cell_value",
         "true: xl/worksheets/sheet1.xml, a cell has t=\"b\" but a value other than 0 or 1", std::nullopt},
        {{"b", "true", {}, &two, workbook::CellAddress{9, 8}}, "xlsx.invalid_cell_value",
         "true: xl/worksheets/sheet1.xml, cell H9 has t=\"b\" but a value other than 0 or 1", std::nullopt},
        {{"n", "1e400", {}, nullptr}, "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, a cell: t=\"n\" value \"1e400\" is not a finite number",
         ReadErrorCauseKind::Validation},
        {{"n", "nan", {}, nullptr}, "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, a cell: t=\"n\" value \"nan\" is not a finite number",
         ReadErrorCauseKind::Validation},
        {{"n", " ", {}, nullptr, workbook::CellAddress{9, 8}}, "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, cell H9: t=\"n\" value \" \" is not a number", ReadErrorCauseKind::Float},
        {{"n", "0x10", {}, nullptr}, "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, a cell: t=\"n\" value \"0x10\" is not a number", ReadErrorCauseKind::Float},
        {{"n", "1,5", {}, &two}, "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, a cell: t=\"n\" value \"1,5\" is not a number", std::nullopt},
        {{"d", std::nullopt, {}, nullptr},
         "xlsx.unsupported_cell_type",
         "d: xl/worksheets/sheet1.xml, a cell has t=\"d\" (a date written as text); only cells of type n, s, str, "
         "inlineStr, b and e are read",
         std::nullopt},
        {{"N", "1", {}, nullptr},
         "xlsx.unsupported_cell_type",
         "N: xl/worksheets/sheet1.xml, a cell has t=\"N\"; only cells of type n, s, str, inlineStr, b and e are read",
         std::nullopt},
        {{"e", "#n/a", {}, nullptr}, "xlsx.invalid_cell_value",
         "#n/a: xl/worksheets/sheet1.xml, a cell has t=\"e\" but no error value", std::nullopt},
        {{"s", "0", {}, nullptr}, "xlsx.invalid_shared_strings",
         "shared-string cell is present without a shared string part", std::nullopt},
        {{"s", "1", {}, &one}, "xlsx.invalid_cell_value",
         "1: xl/worksheets/sheet1.xml, a cell names a shared string beyond the 1 of the shared string part",
         std::nullopt},
        {{"s", "2", {}, &two, workbook::CellAddress{1, 1}}, "xlsx.invalid_cell_value",
         "2: xl/worksheets/sheet1.xml, cell A1 names a shared string beyond the 2 of the shared string part",
         std::nullopt},
        {{"s", "-1", {}, &one}, "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, a cell: t=\"s\" value \"-1\" is not a shared-string index",
         ReadErrorCauseKind::Int},
        {{"inlineStr", "x", std::nullopt, nullptr}, "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, a cell: an inline string cell with a v element", std::nullopt},
        {{"inlineStr", "x", "y", &two}, "xlsx.invalid_cell_value",
         "xl/worksheets/sheet1.xml, a cell: an inline string cell with a v element", std::nullopt},
    };
    // Details are compared whole, so a change of wording in the reader has to be matched in the
    // rows above.
    for (const Case& entry : cases) {
        auto value = parse_cell_value(entry.material, worksheet_context());
        ASSERT_FALSE(value.has_value()) << entry.material.type << " " << entry.material.value_text.value_or("-");
        EXPECT_EQ(value.error().code_text(), entry.code);
        EXPECT_EQ(value.error().detail, entry.detail);
        EXPECT_EQ(value.error().source_id, "xl/worksheets/sheet1.xml");
        if (entry.cause) {
            EXPECT_EQ(value.error().source()->kind, *entry.cause);
        }
        // Validation is used for text that converts but is not finite, such as 1e400 or nan. Text
        // that does not convert, such as 0x10, has a Float cause instead.
        if (entry.cause == ReadErrorCauseKind::Validation) {
            EXPECT_EQ(value.error().source()->code, "validation.non_finite_number");
        }
    }
}

TEST(WorksheetCellValue, SavedResults)
{
    SharedStringTable two = two_strings();
    // The casts give both entries one type; a bare nullptr beside a pointer would leave the list's
    // type undeducible. A number needs no shared strings, so the outcome must be the same with and
    // without a table.
    for (const SharedStringTable* strings : {static_cast<const SharedStringTable*>(nullptr), static_cast<const SharedStringTable*>(&two)}) {
        auto missing = read_saved_result(CellMaterial{"n", "", std::nullopt, strings}, worksheet_context());
        ASSERT_TRUE(missing.has_value());
        EXPECT_TRUE(std::holds_alternative<workbook::SavedResultMissing>(*missing));
    }
    // No text of either kind means missing. An empty str text, tested further down, is a real
    // result: the empty string.
    auto none = read_saved_result(CellMaterial{"str", std::nullopt, std::nullopt, nullptr}, worksheet_context());
    EXPECT_TRUE(std::holds_alternative<workbook::SavedResultMissing>(*none));
    auto number = read_saved_result(CellMaterial{"n", "3", std::nullopt, nullptr}, worksheet_context());
    EXPECT_EQ(std::get<CellValue>(*number), CellValue::number(3));
    auto four = read_saved_result(CellMaterial{"n", "4", std::nullopt, &two}, worksheet_context());
    EXPECT_EQ(std::get<CellValue>(*four), CellValue::number(4));
    auto empty_text = read_saved_result(CellMaterial{"str", "", std::nullopt, nullptr}, worksheet_context());
    EXPECT_EQ(std::get<CellValue>(*empty_text), CellValue::text(""));
    // The two codes separate a supported type with unreadable text (invalid) from a type or
    // placement that is not accepted for saved results (unsupported_type). Text in the inline slot
    // of a str cell falls under the second.
    struct Case {
        CellMaterial material;
        std::string_view code;
        std::string raw;
    };
    const Case cases[] = {
        {{"n", "abc", std::nullopt, nullptr}, "xlsx.saved_result.invalid", "abc"},
        {{"n", "abc", std::nullopt, &two}, "xlsx.saved_result.invalid", "abc"},
        {{"s", "0", std::nullopt, nullptr}, "xlsx.saved_result.invalid", "0"}, // no shared-string part
        {{"s", "9", std::nullopt, &two}, "xlsx.saved_result.invalid", "9"},
        {{"inlineStr", "x", std::nullopt, nullptr}, "xlsx.saved_result.unsupported_type", "x"},
        {{"str", std::nullopt, "inline", nullptr}, "xlsx.saved_result.unsupported_type", "inline"},
        {{"d", "2024-01-01", std::nullopt, nullptr}, "xlsx.saved_result.unsupported_type", "2024-01-01"},
    };
    // An index without a table is an error for a literal but only an invalid saved result here, so
    // the outer result must still succeed.
    for (const Case& entry : cases) {
        auto result = read_saved_result(entry.material, worksheet_context());
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(std::holds_alternative<workbook::SavedResultInvalid>(*result)) << entry.raw;
        const auto& rejected = std::get<workbook::SavedResultInvalid>(*result);
        EXPECT_EQ(rejected.reason.text(), entry.code) << entry.material.type;
        EXPECT_EQ(rejected.raw_value, entry.raw);
    }
}

// Short decimals take an exact shortcut; it must give the very bits the full
// conversion gives, signed zero included.
TEST(WorksheetCellValue, DecimalTextsConvertToTheNearestDouble)
{
    // The reference conversion. std::from_chars accepts a minus but no plus, so the sign is taken
    // off first and put back at the end; negating the zero of "-0" then gives negative zero.
    auto full = [](std::string_view text) {
        std::string_view body = text;
        bool negative = !body.empty() && body.front() == '-';
        if (!body.empty() && (body.front() == '-' || body.front() == '+'))
            body.remove_prefix(1);
        double value = 0;
        std::from_chars(body.data(), body.data() + body.size(), value);
        return negative ? -value : value;
    };
    // Compares bits because 0.0 == -0.0 is true, so a lost sign on zero would pass a plain
    // comparison.
    auto expect_same = [&](const std::string& text) {
        auto parsed = parse_decimal_float(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*parsed), std::bit_cast<std::uint64_t>(full(text))) << text;
    };
    // 9007199254740992 is 2^53. The next integer, ending in 993, has no double of its own and
    // rounds back to it, so these rows sit on the edge where digits stop being exact. The others
    // vary the point, the sign and the exponent.
    for (const char* text : {"0", "-0", "+0", "-0.0", "5.", ".5", "0.1", "0.3", "123.456", "9007199254740992",
                             "9007199254740993", "9007199254740993.", "1234567890123456", "0.000000000000001",
                             "12345678901234567", "1e5", "2.5E-3", "-1.5", "3.14159265358979", "99999999999999.99"})
        expect_same(text);
    // The fixed seed makes each run draw the same texts, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int round = 0; round < 20000; ++round) {
        // Gives up to 16 digits, with values on both sides of 2^53.
        std::uint64_t digits = random() % 10000000000000000ULL;
        std::string text = std::to_string(digits);
        // There is one more position than there are digits, so the point can also land before the
        // first digit or after the last, as in .5 and 5.
        std::size_t point = random() % (text.size() + 1);
        text.insert(point, ".");
        // Rounds 0, 3, 6 and so on are negative, which takes the sign through the same comparison.
        if (round % 3 == 0)
            text.insert(0, "-");
        expect_same(text);
    }
}

} // namespace
} // namespace brindlex::xlsx
