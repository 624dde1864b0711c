// Structured references: items, columns, escapes, failures and segments.
#include "brindlex/calculation/formula/structured_reference.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlex::calculation {
namespace {

// Parses structured references and checks the resulting parts, error codes and source positions.
// This helper flattens a parse result into one line, "table;items;columns", with "-" for a missing
// table name and a comma after each item, so that the large case table can hold plain string
// pairs. A failure becomes "error" and the numeric value of its enumerator, so reordering that
// enum changes the expected strings. The remaining tests look at what the line leaves out, the
// segments, and at the splitter by itself.
std::string describe(std::string_view text)
{
    auto parsed = parse_structured_reference(text);
    if (!parsed)
        return "error " + std::to_string(static_cast<int>(parsed.error()));
    std::string out = parsed->table_name.value_or("-") + ";";
    for (auto item : parsed->items)
        out += std::string(structured_item_keyword(item)) + ",";
    out += ";";
    if (parsed->columns) {
        if (const auto* single = std::get_if<StructuredColumnsSingle>(&*parsed->columns))
            out += "[" + single->name + "]";
        else {
            // Reached only when the columns are not a single name. std::get throws if the variant
            // ever holds something other than a range here.
            const auto& range = std::get<StructuredColumnsRange>(*parsed->columns);
            out += "[" + range.first + "]:[" + range.last + "]";
        }
    }
    return out;
}

TEST(StructuredReference, ItemsColumnsAndEscapes)
{
    // Items may be combined only as #Headers,#Data or #Data,#Totals, in that order and without
    // repeats. An apostrophe makes the next character literal: "It'#1" names the column It#1,
    // while in "[[Col']]" it uses up a closing bracket, so the brackets no longer balance and the
    // result is Malformed, not InvalidEscape. Blanks count as a name only inside their own
    // brackets: "Sales[[ ]]" has a column, "Sales[ ]" is Empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Sales[]", "Sales;#Data,;"},
        {"Sales[#Totals]", "Sales;#Totals,;"},
        {"Sales[[#totals]]", "Sales;#Totals,;"},
        {"Sales[#Data]", "Sales;#Data,;"},
        {"Sales[Region]", "Sales;;[Region]"},
        {"Sales[[Unit Price]]", "Sales;;[Unit Price]"},
        {"Sales[My Col]", "Sales;;[My Col]"},
        {"[@Price]", "-;#This Row,;[Price]"},
        {"[[#This Row],[Price]]", "-;#This Row,;[Price]"},
        {"[@]", "-;#This Row,;"},
        {"[@ Price]", "-;#This Row,;[ Price]"},
        {"[@[A]:[B]]", "-;#This Row,;[A]:[B]"},
        {"Sales[[Jan]:[Mar]]", "Sales;;[Jan]:[Mar]"},
        {"Sales[[#Headers],[#Data],[Region]]", "Sales;#Headers,#Data,;[Region]"},
        {"Sales[[#Data],[#Totals]]", "Sales;#Data,#Totals,;"},
        {"Sales[[ #Data ]]", "Sales;#Data,;"},
        {"Sales[[#All]]", "Sales;#All,;"},
        {"Sales[It'#1]", "Sales;;[It#1]"},
        {"Sales[[It'#1]]", "Sales;;[It#1]"},
        {"Sales[[Q1,2024]]", "Sales;;[Q1,2024]"},
        {"Sales[[Total $]]", "Sales;;[Total $]"},
        {"Sales[[first_name]]", "Sales;;[first_name]"},
        {"Sales[['[x']]]", "Sales;;[[x]]"},
        // Any character but "[", "]", "#" and "'" stands in a name unescaped,
        // in the short form too, as stored files write them.
        {"Sales[Purchase\nprice]", "Sales;;[Purchase\nprice]"},
        {"Sales[What?]", "Sales;;[What?]"},
        {"Sales[first_name]", "Sales;;[first_name]"},
        {"Sales[Total $]", "Sales;;[Total $]"},
        {"Sales[Jan:Mar]", "Sales;;[Jan:Mar]"},
        {"Sales[a,b]", "Sales;;[a,b]"},
        {"Sales[x@y]", "Sales;;[x@y]"},
        {"Sales[[x@y]]", "Sales;;[x@y]"},
        {"Sales['@x]", "Sales;;[@x]"},
        {"Sales[It''s]", "Sales;;[It's]"},
        {"[@Purchase\tprice]", "-;#This Row,;[Purchase\tprice]"},
        // A bracketed name of blanks alone is kept whole: the column is named so.
        {"tblItems[[#This Row],[  ]]", "tblItems;#This Row,;[  ]"},
        {"Sales[[ ]]", "Sales;;[ ]"},
        {"[@[  ]]", "-;#This Row,;[  ]"},
        {"Sales[[ ]:[B]]", "Sales;;[ ]:[B]"},
        // Empty 0, Malformed 1, InvalidItem 2, InvalidEscape 3, TooManyParts 4.
        {"[]", "error 0"},
        {"Sales[ ]", "error 0"},
        {"Sales[[]]", "error 0"},
        {"Sales", "error 1"},
        {"Sales[[#Totals],[#Data]]", "error 2"},
        {"Sales[[#Data],[#Headers]]", "error 2"},
        {"Sales[[#All],[#Data]]", "error 2"},
        {"Sales[[#Data],[#Data]]", "error 2"},
        {"Sales[[#Headers],[#Data],[#Totals]]", "error 2"},
        {"Sales[#Data,#Totals]", "error 2"},
        {"Sales[#Dates]", "error 2"},
        {"Sales[[#This  Row]]", "error 2"},
        {"Sales[[Jan] :[Mar]]", "error 1"},
        {"Sales[[A]:[B]:[C]]", "error 4"},
        {"Sales[[Jan]:[Mar],[Apr]]", "error 4"},
        {"Sales[[A],[B]]", "error 4"},
        {"Sales[[It#1]]", "error 3"},
        {"Sales[[Col']]", "error 1"},
        {"Sales[[a'b]]", "error 3"},
        {"[@#Data]", "error 1"},
        {"Sales[a#b]", "error 1"},
        {"Sales[a]b]", "error 1"},
        {"Sales[[a#b]]", "error 3"},
        {"[@[#Data]]", "error 3"},
        {"[@[A]:[B]:[C]]", "error 4"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // A mismatch is recorded and the loop goes on, so one run reports every failing text.
        EXPECT_EQ(describe(text), expected);
    }
}

TEST(StructuredReference, SegmentsLocateEachPiece)
{
    auto parsed = parse_structured_reference("Sales[[#Data],[Amount]]");
    ASSERT_TRUE(parsed);
    // Checked with ASSERT because the lines below index the segments.
    ASSERT_EQ(parsed->segments.size(), 3u);
    // Spans are byte offsets with the end excluded: "Sales" fills 0 to 4, giving {0, 5}.
    EXPECT_EQ(parsed->segments[0], (SourcePart{Span{0, 5}, SourcePartKind::TableNameRef}));
    // The span holds "#Data" without its brackets, which stand at 6 and 12.
    EXPECT_EQ(parsed->segments[1], (SourcePart{Span{7, 12}, SourcePartKind::Item, 0, false}));
    // The last flag is true for a column name in brackets of its own. The item above keeps false
    // although it is bracketed too.
    EXPECT_EQ(parsed->segments[2], (SourcePart{Span{15, 21}, SourcePartKind::Column, 0, true}));

    auto range = parse_structured_reference("T[@[A]:[B]]");
    ASSERT_TRUE(range);
    ASSERT_EQ(range->segments.size(), 4u);
    // With "@" the item is that one character at offset 2, and the two ends of the column range
    // follow as separate segments.
    EXPECT_EQ(range->segments[1], (SourcePart{Span{2, 3}, SourcePartKind::Item}));
    EXPECT_EQ(range->segments[2], (SourcePart{Span{4, 5}, SourcePartKind::RangeStart, 0, true}));
    EXPECT_EQ(range->segments[3], (SourcePart{Span{8, 9}, SourcePartKind::RangeEnd, 0, true}));

    auto short_form = parse_structured_reference("T[Name]");
    ASSERT_TRUE(short_form);
    // In the short form the only brackets belong to the reference itself, so the flag is false.
    EXPECT_EQ(short_form->segments[1], (SourcePart{Span{2, 6}, SourcePartKind::Column, 0, false}));
}

TEST(StructuredReference, SplittingRespectsBracketsAndEscapes)
{
    // Four of the six commas split, which gives five pieces. The one inside "[b,c]" is shielded by
    // its brackets and the one after "a'" by the apostrophe. The escaped "[" opens no bracket, so
    // the comma after it still splits.
    auto pieces = split_structured_reference_items("[a],[b,c],'[,d,a',b", ',');
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0], "[a]");
    EXPECT_EQ(pieces[1], "[b,c]");
    // Pieces keep their apostrophes: splitting does not unescape.
    EXPECT_EQ(pieces[2], "'[");
    EXPECT_EQ(pieces[3], "d");
    EXPECT_EQ(pieces[4], "a',b");
    // Empty text still gives one piece, not an empty list.
    EXPECT_EQ(split_structured_reference_items("", ',').size(), 1u);
}

} // namespace
} // namespace brindlex::calculation
