/*
 * Feeds small shared string parts, built in memory, to read_shared_strings and checks the table or
 * the error that comes back. Most tests wrap their items with sst, which supplies the root
 * element, and go through read_strings, which supplies the part name, limits and font count.
 * Phonetic range checks are also run directly through check_phonetic_runs, without XML around
 * them. The result is an expected, so a test asserts which side it holds before it looks inside.
 */
#include "brindlex/xlsx/reader/detail/shared_strings.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

// The attributes are joined directly to the closing quote of xmlns, so a caller must begin them
// with a space. The body goes in unescaped, which lets a test pass broken markup.
std::string sst(std::string_view body, std::string_view root_attributes = "")
{
    return "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"" + std::string(root_attributes) +
           ">" + std::string(body) + "</sst>";
}

// With the default font count of 1, font 0 is the only font a phoneticPr can refer to without
// falling back.
std::expected<SharedStringTable, XlsxReadError> read_strings(std::string_view xml, ReadLimits limits = {},
                                                    std::uint32_t font_count = 1)
{
    // New for each call, so phonetic sums from one read cannot use up the total limit of the next.
    PhoneticTotals totals;
    return read_shared_strings(xml, "xl/sharedStrings.xml", limits, font_count, totals);
}

TEST(SharedStrings, TextsRichRunsAndEmptyItems)
{
    // uniqueCount="+3" is accepted before five items: a plus sign is allowed and the number need
    // not match the items. Within an item, the text of its runs is joined, loose text outside t is
    // dropped, and a t inside an element of another namespace still counts.
    auto table = read_strings(sst("<si><r><rPr><b/></rPr><t>Hello </t></r><r><t>World</t></r></si><si/><si><t/></si>"
                          "<si>ignored<t xml:space=\"preserve\">  a\r\nb\r</t></si>"
                          "<si><x:wrap xmlns:x=\"urn:other\"><t>in other</t></x:wrap></si>",
                          " uniqueCount=\"+3\""));
    ASSERT_TRUE(table.has_value()) << table.error().debug();
    ASSERT_EQ(table->size(), 5U);
    EXPECT_EQ((*table)[0].text.view(), "Hello World");
    EXPECT_EQ((*table)[1].text.view(), "");
    EXPECT_EQ((*table)[2].text.view(), "");
    // XML line ends are normalized: "\r\n" becomes one "\n" and the lone "\r" another, while the
    // two leading spaces stay.
    EXPECT_EQ((*table)[3].text.view(), "  a\nb\n");
    EXPECT_EQ((*table)[4].text.view(), "in other");
    EXPECT_FALSE((*table)[0].annotation);
    // A root without items is an empty table, not an error.
    auto empty_root = read_strings("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>");
    ASSERT_TRUE(empty_root.has_value());
    EXPECT_TRUE(empty_root->empty());
    auto strict = read_strings("<sst xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><si><t>s</t></si></sst>");
    ASSERT_TRUE(strict.has_value());
}

TEST(SharedStrings, TextIsSharedNotCopied)
{
    auto table = read_strings(sst("<si><t>shared</t></si>"));
    ASSERT_TRUE(table.has_value());
    workbook::SharedText cell_copy = (*table)[0].text;
    EXPECT_TRUE(cell_copy.shares_storage_with((*table)[0].text));
    // One owner is the table entry and the other is cell_copy; a third would mean that something
    // else still holds the text.
    EXPECT_EQ(cell_copy.use_count(), 2U);
}

TEST(SharedStrings, PhoneticRuns)
{
    // sb and eb count UTF-16 units and eb is exclusive. The base text has two characters of three
    // UTF-8 bytes but one unit each, so 0 to 1 and 1 to 2 cover one character each.
    auto table = read_strings(sst("<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" eb=\"1\"><t>\xE3\x81\xA8</t></rPh>"
                          "<rPh sb=\"+1\" eb=\"2\"><t>k</t></rPh><phoneticPr fontId=\"7\" type=\"Hiragana\"/></si>"
                          "<si><t>ab</t><rPh sb=\"0\" eb=\"2\"><t>x</t></rPh><rPh sb=\"1\" eb=\"2\"><t>y</t></rPh></si>"
                          "<si><t>c</t><phoneticPr fontId=\"0\"/></si>"),
                      {}, 2);
    ASSERT_TRUE(table.has_value()) << table.error().debug();
    const SharedString& first = (*table)[0];
    EXPECT_EQ(first.text.view(), "\xE6\x9D\xB1\xE4\xBA\xAC");
    ASSERT_TRUE(first.annotation);
    ASSERT_EQ(first.annotation->runs.size(), 2U);
    EXPECT_EQ(first.annotation->runs[1], (PhoneticRun{"k", 1, 2}));
    ASSERT_TRUE(first.annotation->properties);
    EXPECT_EQ(first.annotation->properties->font_id, 7U);
    // The part is read with two fonts, so font 7 does not exist: the written id is kept in font_id
    // and the effective one falls back to 0.
    EXPECT_EQ(first.annotation->properties->effective_font_id, 0U);
    EXPECT_EQ(first.annotation->properties->type, PhoneticType::Hiragana);
    EXPECT_FALSE(first.runs_out_of_order);
    // The second run starts at 1, before the first ends at 2. Such an overlap is flagged, but the
    // item is still read.
    EXPECT_TRUE((*table)[1].runs_out_of_order);
    // A phoneticPr alone is enough to create an annotation, with no runs in it.
    ASSERT_TRUE((*table)[2].annotation);
    EXPECT_TRUE((*table)[2].annotation->runs.empty());
}

// The literal of base is split before b because b is a hex digit and would otherwise be taken into
// the \x9C escape.
TEST(SharedStrings, PhoneticRangesAgainstSurrogatePairs)
{
    // a, U+1D49C, b: four UTF-16 units.
    std::string base = "a\xF0\x9D\x92\x9C" "b";
    std::vector<PhoneticRun> accepted = {{"x", 0, 1}, {"y", 1, 3}, {"z", 3, 4}};
    // The value tells whether the runs are out of order: false here means accepted and in order. A
    // refused range gives an error instead.
    EXPECT_EQ(check_phonetic_runs(base, accepted), false);
    // The pair fills units 1 and 2, so an end of 2 falls between its halves.
    auto splits = check_phonetic_runs(base, std::vector<PhoneticRun>{{"x", 0, 2}});
    ASSERT_FALSE(splits.has_value());
    EXPECT_EQ(splits.error().code(), "validation.phonetic_range_splits_surrogate");
    // The start is inside the text, but the end of 5 is past its four units.
    auto beyond = check_phonetic_runs(base, std::vector<PhoneticRun>{{"x", 3, 5}});
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().code(), "validation.phonetic_range_out_of_bounds");
    // Both ranges are valid alone; the second starts at 0 after the first ended at 4, so the value
    // is true and not an error.
    EXPECT_EQ(check_phonetic_runs(base, std::vector<PhoneticRun>{{"x", 3, 4}, {"y", 0, 1}}), true);
}

TEST(SharedStrings, Refusals)
{
    // A detail of nullopt is compared too, so it demands an error without detail. An empty
    // cause_code skips the check of the cause.
    struct Case {
        std::string xml;
        std::string_view code;
        std::optional<std::string> detail;
        std::string_view cause_code = {};
    };
    // A declared count of 2000001 is refused although one item follows, so the limit applies to
    // the declaration as well. Tokens are case-sensitive: "katakana" fails where "Hiragana" is
    // read above. A run nested in a run is reported as too many runs, and &#X41; fails because XML
    // allows only a lower-case x there.
    const Case cases[] = {
        {sst("", " uniqueCount=\"-1\""), "xlsx.invalid_shared_strings", std::nullopt},
        {sst("", " uniqueCount=\"\""), "xlsx.invalid_shared_strings", std::nullopt},
        {sst("<si/>", " uniqueCount=\"2000001\""), "xlsx.too_many_shared_strings", std::nullopt},
        {sst("<si><t><t>x</t></t></si>"), "xlsx.invalid_shared_strings", std::nullopt},
        {sst("<si><t>x</t>"), "xlsx.invalid_shared_strings", std::nullopt},
        {"<other xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>", "xlsx.invalid_shared_strings",
         std::nullopt},
        {"<sst/>", "xlsx.invalid_shared_strings", std::nullopt},
        {sst("<si><t>a</t><phoneticPr fontId=\"0\"/><phoneticPr fontId=\"0\"/></si>"),
         "xlsx.invalid_phonetic_metadata", std::nullopt},
        {sst("<si><t>a</t><rPh sb=\"0\" eb=\"1\"/></si>"), "xlsx.invalid_phonetic_metadata", std::nullopt,
         "validation.phonetic_text_empty"},
        {sst("<si><t>abc</t><rPh sb=\"2\" eb=\"2\"><t>x</t></rPh></si>"), "xlsx.invalid_phonetic_metadata",
         std::nullopt, "validation.phonetic_range_empty"},
        {sst("<si><t>a</t><rPh sb=\"0\"><t>x</t></rPh></si>"), "xlsx.invalid_phonetic_metadata", std::nullopt},
        {sst("<si><t>a</t><phoneticPr fontId=\"0\" type=\"katakana\"/></si>"), "xlsx.invalid_phonetic_metadata",
         "katakana"},
        {sst("<si><t>a</t><rPh sb=\"0\" eb=\"1\"><rPh sb=\"0\" eb=\"1\"/></rPh></si>"),
         "xlsx.too_many_phonetic_runs", std::nullopt},
        {sst("<si><t>&nbsp;</t></si>"), "xlsx.invalid_shared_strings", "nbsp"},
        {sst("<si><t>&#X41;</t></si>"), "xlsx.invalid_shared_strings", std::nullopt},
        {"<!DOCTYPE sst>" + sst(""), "xlsx.forbidden_xml_construct", std::nullopt},
    };
    for (const Case& test : cases) {
        auto table = read_strings(test.xml);
        ASSERT_FALSE(table.has_value()) << test.xml;
        EXPECT_EQ(table.error().code_text(), test.code) << test.xml;
        EXPECT_EQ(table.error().detail, test.detail) << test.xml;
        EXPECT_EQ(table.error().source_id, "xl/sharedStrings.xml");
        if (!test.cause_code.empty()) {
            ASSERT_NE(table.error().source(), nullptr) << test.xml;
            EXPECT_EQ(table.error().source()->code, test.cause_code) << test.xml;
        }
    }
    // Bytes that are not UTF-8 make a part that is not XML, wherever they
    // stand: text outside t, which is never decoded, is refused too.
    for (std::string xml : {sst("<si><t>\xFF</t></si>"), sst("<si>\xFF<t>ok</t></si>")}) {
        // The byte 0xFF cannot occur in valid UTF-8, so searching for it gives the expected
        // offset, counted from the start of the whole part.
        auto table = read_strings(xml);
        ASSERT_FALSE(table.has_value()) << xml;
        EXPECT_EQ(table.error().code_text(), "xlsx.invalid_xml");
        EXPECT_EQ(table.error().detail, "xl/sharedStrings.xml: invalid UTF-8 sequence at byte " +
                                            std::to_string(xml.find('\xFF')));
        EXPECT_EQ(table.error().source_id, "xl/sharedStrings.xml");
    }
}

TEST(SharedStrings, Limits)
{
    ReadLimits limits;
    // The limit covers all t elements of one item and is inclusive: "ab" and "cd" make 4 bytes and
    // pass, "ab" and "cde" make 5 and fail.
    limits.max_shared_string_bytes = 4;
    EXPECT_TRUE(read_strings(sst("<si><t>ab</t><t>cd</t></si>"), limits));
    auto long_item = read_strings(sst("<si><t>ab</t><t>cde</t></si>"), limits);
    ASSERT_FALSE(long_item.has_value());
    EXPECT_EQ(long_item.error().code_text(), "xlsx.shared_string_too_large");

    ReadLimits count = ReadLimits{};
    // No uniqueCount is given, so it is the third item itself that goes over the limit.
    count.max_shared_strings = 2;
    auto many = read_strings(sst("<si/><si/><si/>"), count);
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(many.error().code_text(), "xlsx.too_many_shared_strings");

    ReadLimits total = ReadLimits{};
    // Each item has 3 bytes and would fit alone; their sum of 6 exceeds 5.
    total.max_total_shared_string_bytes = 5;
    auto over = read_strings(sst("<si><t>abc</t></si><si><t>def</t></si>"), total);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code_text(), "xlsx.total_shared_strings_too_large");

    ReadLimits runs = ReadLimits{};
    runs.max_phonetic_runs_per_cell = 1;
    auto two_runs = read_strings(sst("<si><t>ab</t><rPh sb=\"0\" eb=\"1\"><t>x</t></rPh><rPh sb=\"1\" eb=\"2\"><t>y</t></rPh>"
                             "</si>"),
                         runs);
    ASSERT_FALSE(two_runs.has_value());
    EXPECT_EQ(two_runs.error().code_text(), "xlsx.too_many_phonetic_runs");

    ReadLimits phonetic_text = ReadLimits{};
    phonetic_text.max_phonetic_text_bytes = 2;
    auto long_reading = read_strings(sst("<si><t>ab</t><rPh sb=\"0\" eb=\"1\"><t>xyz</t></rPh></si>"), phonetic_text);
    ASSERT_FALSE(long_reading.has_value());
    EXPECT_EQ(long_reading.error().code_text(), "xlsx.phonetic_text_too_large");

    ReadLimits phonetic_total = ReadLimits{};
    // The readings add up over items: 2 and 2 bytes make 4, over the limit of 3.
    phonetic_total.max_total_phonetic_text_bytes = 3;
    auto over_total = read_strings(sst("<si><t>ab</t><rPh sb=\"0\" eb=\"1\"><t>xy</t></rPh></si>"
                               "<si><t>ab</t><rPh sb=\"0\" eb=\"1\"><t>xy</t></rPh></si>"),
                           phonetic_total);
    ASSERT_FALSE(over_total.has_value());
    EXPECT_EQ(over_total.error().code_text(), "xlsx.total_phonetic_text_too_large");
}

} // namespace
} // namespace brindlex::xlsx
