// Trees whose argument lists, array rows, reference records and names live in
// the parse's arena, used through copies after the parsed original, its arena
// and the formula text are gone (ASan reports anything left pointing there).
#include "brindlex/calculation/syntax/node_arena.h"

#include "brindlex/calculation/formula/parser.h"
#include "brindlex/calculation/formula/structured_reference.h"

#include "calculation/support/expression_dump.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::calculation {
namespace {

using testing::dump_expression;

TEST(NodeArena, CopiesOfAParsedTreeOutliveTheOriginal)
{
    const char* cases[] = {
        "SUM(1,2,3,4,5,6,7,8,9,10,MAX(A1,B2,C3,IF(D4,E5,F6,)),11,12)",
        "{1,2,3;4,5,6;\"a\",\"b\",\"c\"}+{7;8}",
        "Sales[[#Headers],[#Data],[Amount]]+SUM(Sales[@[Unit Price]:[Tax]])",
        "'Bob''s Sheet'!A1:B2*'Q1 Sales'!C3",
        "\"say \"\"hi\"\" twice\"&AVeryLongDefinedNameThatOutgrowsTheShortBuffer",
        "LAMBDA(x,y,x+y)(1,2)",
        "[Book1.xlsx]Sheet1!A1+[1]'It''s'!$B$2",
    };
    for (const char* formula : cases) {
        SCOPED_TRACE(formula);
        auto text = std::make_unique<std::string>(formula);
        auto parsed = parse_formula(*text, {});
        ASSERT_TRUE(parsed) << format_syntax_error(parsed.error());
        std::optional<ParsedFormula> original(std::move(*parsed));
        const std::string expected = dump_expression(original->expression());

        Expression deep_copy = original->expression(); // made outside a parse: on the heap
        ParsedFormula shared = *original;              // shares the original's block and arena
        std::optional<ParsedFormula> moved(std::move(*original));
        original.reset();
        text.reset();

        Expression copy_of_copy = deep_copy;
        Expression moved_copy = std::move(copy_of_copy);
        EXPECT_EQ(dump_expression(deep_copy), expected);
        EXPECT_EQ(dump_expression(moved_copy), expected);
        EXPECT_EQ(dump_expression(moved->expression()), expected);
        moved.reset();
        EXPECT_EQ(dump_expression(shared.expression()), expected);
        EXPECT_EQ(shared.source(), formula);
    }
}

// The record's item and segment lists, copied and compared after the parse
// that placed them is gone.
TEST(NodeArena, StructuredReferenceListsSurviveTheirParse)
{
    const std::string bracket_text = "Sales[[#Headers],[#Data],[Amount]]";
    auto standalone = parse_structured_reference(bracket_text);
    ASSERT_TRUE(standalone);
    std::optional<StructuredReference> copied;
    {
        auto parsed = parse_formula(bracket_text, {});
        ASSERT_TRUE(parsed);
        const auto* node = parsed->expression().get_if<Expression::StructuredReference>();
        ASSERT_NE(node, nullptr);
        copied = *node->reference;
    }
    EXPECT_EQ(*copied, *standalone);
    ASSERT_EQ(copied->items.size(), 2u);
    EXPECT_EQ(copied->items.back(), StructuredItem::Data);
    ASSERT_EQ(copied->segments.size(), 4u);
    EXPECT_EQ(copied->segments.front(), (SourcePart{Span{0, 5}, SourcePartKind::TableNameRef}));
}

TEST(NodeArena, ListsBuiltByHandCopyAndMove)
{
    std::vector<Expression> arguments(3);
    arguments[1].node = Expression::Number{2.0, std::nullopt};
    ExpressionList list(std::move(arguments));
    ExpressionList copy = list;
    ExpressionList moved = std::move(list);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(copy.size(), 3u);
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(copy[1].get_if<Expression::Number>()->value, 2.0);
    EXPECT_EQ(moved.back().kind(), ExpressionKind::MissingArgument);
    copy = ExpressionList();
    EXPECT_TRUE(copy.empty());
}

} // namespace
} // namespace brindlex::calculation
