// Reference text: writers, bracket rule, sheet spans, key order and the
// parse-write-parse round trip.
#include "brindlex/calculation/formula/reference_text.h"

#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/formula/structured_reference.h"
#include "brindlex/workbook/address.h"

#include <gtest/gtest.h>

namespace brindlex::calculation {
namespace {

// Checks that hand-built reference records are written as the exact formula text, and that parsed
// references survive being written and parsed again. The early tests fill in a record, run one
// writer into a string and compare the characters. One test covers only the sort order of
// reference keys. The last test compares records instead of texts, so a spelling may change on the
// way but the meaning may not.
TEST(ReferenceText, ColumnLetters)
{
    // The letters count in base 26 without a zero digit, so 26 is still "Z" and 27 = 1*26 + 1
    // becomes "AA". For "XFD" that is 24*676 + 6*26 + 4 = 16384. Column 0 has no letters and
    // leaves the text empty.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""},
    };
    for (const auto& [column, letters] : cases) {
        std::string out;
        workbook::append_column_letters(out, column);
        EXPECT_EQ(out, letters);
    }
    std::string address;
    write_cell_address(CellRef{28, 5, true, true}, address);
    EXPECT_EQ(address, "$AB$5");
}

TEST(ReferenceText, SheetPrefixesFollowTheQuotedFlag)
{
    std::string out;
    // A null prefix writes no sheet part, and the corners keep the order they are given in: C3:A1
    // is not turned into A1:C3.
    write_a1_reference(nullptr, CellArea{CellRef{3, 3}, CellRef{1, 1}}, out);
    EXPECT_EQ(out, "C3:A1");
    out.clear();
    // The name has a space but the flag is false, so no quotes appear: the writer goes by the flag
    // and does not inspect the name.
    SheetPrefix bare{"My Sheet", std::nullopt, false};
    write_a1_reference(&bare, WholeColumns{ColumnRef{3}, ColumnRef{3}}, out);
    EXPECT_EQ(out, "My Sheet!C:C");
    out.clear();
    SheetPrefix quoted{"O'Brien", std::nullopt, true};
    write_a1_reference(&quoted, SingleCell{CellRef{1, 1}}, out);
    EXPECT_EQ(out, "'O''Brien'!A1");
    out.clear();
    SheetPrefix span{"Jan", "Mar", false};
    write_a1_reference(&span, WholeRows{RowRef{3, true}, RowRef{5, true}}, out);
    EXPECT_EQ(out, "Jan:Mar!$3:$5");
    out.clear();
    // One pair of quotes encloses both sheet names and the colon between them.
    SheetPrefix quoted_span{"Jan 1", "Mar 1", true};
    write_sheet_prefix(quoted_span, out);
    EXPECT_EQ(out, "'Jan 1:Mar 1'!");
    EXPECT_EQ(sheet_range_text(span), "Jan:Mar");
    // A prefix without a last sheet is no span, so there is no range text to give.
    EXPECT_FALSE(sheet_range_text(bare));
}

TEST(ReferenceText, StructuredReferences)
{
    auto text_of = [](StructuredReference reference) {
        std::string out;
        write_structured_reference(reference, out);
        return out;
    };
    auto single = [](const char* name) { return StructuredColumns{StructuredColumnsSingle{name}}; };
    EXPECT_EQ(text_of({"T", {StructuredItem::ThisRow}, single("My Col"), {}}), "T[@My Col]");
    // A dot in the name forces inner brackets even after "@", whereas the space in "My Col" above
    // does not.
    EXPECT_EQ(text_of({"T", {StructuredItem::ThisRow}, single("Q1.2024"), {}}), "T[@[Q1.2024]]");
    EXPECT_EQ(text_of({"T", {StructuredItem::ThisRow}, single("It#1"), {}}), "T[@[It'#1]]");
    EXPECT_EQ(text_of({"T", {StructuredItem::ThisRow}, std::nullopt, {}}), "T[@]");
    EXPECT_EQ(text_of({"T", {StructuredItem::Data}, std::nullopt, {}}), "T[#Data]");
    // Once an item and a column stand together, each gets its own brackets inside the outer pair.
    EXPECT_EQ(text_of({"T", {StructuredItem::Data}, single("Amount"), {}}), "T[[#Data],[Amount]]");
    EXPECT_EQ(text_of({std::nullopt, {StructuredItem::ThisRow}, single("Price"), {}}), "[@Price]");
    EXPECT_EQ(text_of({std::nullopt, {StructuredItem::Totals}, single("Sales"), {}}), "[[#Totals],[Sales]]");
    EXPECT_EQ(text_of({"T", {}, single("Total $"), {}}), "T[[Total $]]");
    EXPECT_EQ(text_of({"T", {}, StructuredColumns{StructuredColumnsRange{"Jan", "Mar"}}, {}}), "T[[Jan]:[Mar]]");
    EXPECT_EQ(text_of({"T", {}, std::nullopt, {}}), "T[]");
    EXPECT_EQ(text_of({"T", {StructuredItem::All}, StructuredColumns{StructuredColumnsRange{"Jan", "Mar"}}, {}}),
              "T[[#All],[Jan]:[Mar]]");

    EXPECT_FALSE(column_name_needs_brackets("first name"));
    // The literal is split because a hex escape takes every hex digit that follows it: unsplit,
    // the "e" would be read as part of \x9F.
    EXPECT_FALSE(column_name_needs_brackets("Stra\xC3\x9F" "e"));
    EXPECT_FALSE(column_name_needs_brackets(""));
    EXPECT_TRUE(column_name_needs_brackets("first_name"));
    EXPECT_TRUE(column_name_needs_brackets("Total $"));
    EXPECT_TRUE(column_name_needs_brackets("a'b"));
    EXPECT_TRUE(column_name_needs_brackets("Q1.2024"));
}

TEST(ReferenceText, KeyOrder)
{
    // The kind of key decides before its fields do: a cell key full of nines still sorts ahead of
    // an empty area key.
    EXPECT_TRUE(compare_references(CellReferenceKey{9, 9, 9}, AreaReferenceKey{}) < 0);
    AreaReferenceKey clear{0, 0, false, 1, 1, 2, 2, false};
    AreaReferenceKey set = clear;
    set.whole_columns = true;
    EXPECT_TRUE(compare_references(clear, set) < 0);
    EXPECT_TRUE(compare_references(set, set) == 0);
    TableReferenceKey low{1, {}};
    TableReferenceKey high{1, {}};
    // Digest bytes must compare as unsigned: read as a signed byte, 0x80 would be -128 and sort
    // before 0.
    high.topology_digest[0] = 0x80;
    EXPECT_TRUE(compare_references(low, high) < 0);
    EXPECT_TRUE(compare_references(CallCellReferenceKey{}, SpillAnchorReferenceKey{{5, 5, 5}}) > 0);
}

// Parsing a reference, writing it and parsing the text again gives equal records.
TEST(ReferenceText, RoundTripOverAReferenceCorpus)
{
    const char* corpus[] = {
        "A1", "$B$2", "c$3", "XFD1048576", "B2:A1", "$A$1:$C$10", "A:C", "$B:$B", "1:3", "$5:$5", "5:1",
        "Sheet1!A1", "'My Sheet'!A1:B2", "Sheet1!$C:$C", "Sheet1:Sheet3!A1", "'Sheet 1':Sheet3!A1",
        "'Sheet1:Sheet3'!$1:$2", "'It''s'!A1", "'O''Brien:Jan'!Z9",
        "Sales[]", "Sales[#Totals]", "Sales[Region]", "Sales[[Unit Price]]", "[@Price]", "[@[Unit Price!]]",
        "[[#This Row],[Price]]", "Sales[[Jan]:[Mar]]", "Sales[[#Headers],[#Data],[Region]]", "Sales[It'#1]",
        "Sales[[#Data],[#Totals]]", "T[@[A]:[B]]", "[@]", "Sales[[Q1,2024]]", "T[[a'[b']]]",
    };
    for (const char* text : corpus) {
        SCOPED_TRACE(text);
        auto first = parse_formula(text, {});
        ASSERT_TRUE(first) << format_syntax_error(first.error());
        std::string written;
        if (const auto* reference = first->expression().get_if<Expression::Reference>()) {
            write_a1_reference(reference->prefix.get(), reference->reference, written);
            auto second = parse_formula(written, {});
            ASSERT_TRUE(second) << written;
            const auto* again = second->expression().get_if<Expression::Reference>();
            ASSERT_TRUE(again) << written;
            // The records are compared, not the texts, since "c$3" comes back with a capital
            // column letter.
            EXPECT_EQ(again->reference, reference->reference) << written;
            // Both prefixes must be present or both absent before either is dereferenced. The
            // comparison below then looks at the prefix contents, not at pointer values.
            ASSERT_EQ(static_cast<bool>(again->prefix), static_cast<bool>(reference->prefix));
            if (reference->prefix) {
                EXPECT_EQ(*again->prefix, *reference->prefix) << written;
            }
        } else {
            const auto* structured = first->expression().get_if<Expression::StructuredReference>();
            ASSERT_TRUE(structured);
            write_structured_reference(*structured->reference, written);
            auto again = parse_structured_reference(written);
            ASSERT_TRUE(again) << written;
            // Name, items and columns are compared one by one and the segments left out, because
            // positions follow the spelling: "Sales[]" parses to the #Data item and is written as
            // "Sales[#Data]".
            EXPECT_EQ(again->table_name, structured->reference->table_name) << written;
            EXPECT_EQ(again->items, structured->reference->items) << written;
            EXPECT_EQ(again->columns, structured->reference->columns) << written;
        }
    }
}

} // namespace
} // namespace brindlex::calculation
