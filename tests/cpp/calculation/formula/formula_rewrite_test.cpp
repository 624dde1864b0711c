// Source edits with their three errors, and the external-prefix token test.
#include "brindlex/calculation/formula/formula_rewrite.h"

#include "brindlex/calculation/formula/lexer.h"

#include <gtest/gtest.h>

#include <vector>

namespace brindlex::calculation {
namespace {

// Folds success and failure into one string so that a test line can compare either. A failure
// reads "error " plus the name of its kind.
std::string rewrite_outcome(std::string_view text, std::vector<SourceEdit> edits)
{
    auto result = apply_source_edits(text, edits);
    if (result)
        return *result;
    // Indexed by the numeric value of the error, so the order here must match the order of the
    // enum.
    constexpr const char* names[] = {"OutOfRange", "NotCharBoundary", "Overlapping"};
    return std::string("error ") + names[static_cast<int>(result.error())];
}

TEST(FormulaRewrite, AppliesEditsOrChecksThem)
{
    // Offsets refer to the original text, not to the partly edited one, so the order of the list
    // does not matter: {1, 2} replaces "b" even though "Y" is inserted before it.
    EXPECT_EQ(rewrite_outcome("abc", {{1, 2, "X"}, {0, 0, "Y"}}), "YaXc");
    EXPECT_EQ(rewrite_outcome("abc", {{0, 0, "Y"}, {1, 2, "X"}}), "YaXc");
    EXPECT_EQ(rewrite_outcome("abc", {}), "abc");
    // Two insertions at one point have no defined order and are refused, whereas an insertion that
    // meets the start of a replacement goes in front of it, as the next line shows.
    EXPECT_EQ(rewrite_outcome("abcd", {{2, 2, "x"}, {2, 2, "y"}}), "error Overlapping");
    EXPECT_EQ(rewrite_outcome("abcd", {{2, 3, "Z"}, {2, 2, "i"}}), "abiZd");
    EXPECT_EQ(rewrite_outcome("abcd", {{0, 2, "x"}, {1, 3, "y"}}), "error Overlapping");
    EXPECT_EQ(rewrite_outcome("abcd", {{0, 2, "x"}, {2, 3, "y"}}), "xyd");
    EXPECT_EQ(rewrite_outcome("abcd", {{3, 5, "x"}}), "error OutOfRange");
    EXPECT_EQ(rewrite_outcome("abcd", {{3, 2, "x"}}), "error OutOfRange");
    // The overlap is reported although the out-of-range edit is listed first and would fail by
    // itself.
    EXPECT_EQ(rewrite_outcome("abcd", {{6, 7, "x"}, {0, 2, "y"}, {1, 3, "z"}}), "error Overlapping");
    // The two bytes form one character, so offset 1 would cut it in half.
    EXPECT_EQ(rewrite_outcome("\xC3\xA9", {{1, 2, "x"}}), "error NotCharBoundary");
    EXPECT_EQ(rewrite_outcome("Sheet1!A1+'Sheet1'!B2", {{0, 6, "Data"}, {11, 17, "Data"}}), "Data!A1+'Data'!B2");
}

TEST(FormulaRewrite, ExternalSheetPrefixes)
{
    // The position is a token index, not a byte offset. In "[1]Sheet1!A1" the tokens are "[1]",
    // "Sheet1", "!" and "A1", so 3 names the token right after the "!". The same text at 2 or 0 is
    // false, and so is a prefix with more than two sheet names.
    struct Case {
        const char* text;
        std::size_t position;
        bool external;
    };
    const Case cases[] = {
        {"[Book1.xlsx]Sheet1!A1", 3, true},
        {"[1]Sheet1!A1", 3, true},
        {"[1]!Name", 2, true},
        {"'C:\\dir\\[Book1.xlsx]Sheet 1'!A1", 2, true},
        {"Sheet1!A1", 2, false},
        {"'My Sheet'!A1", 2, false},
        {"Jan:Mar!A1", 4, false},
        {"[1]Sheet1!A1", 2, false},
        {"[1]Sheet1!A1", 0, false},
        {"[1]a:b:c:d!A1", 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto lexed = tokenize_formula(c.text, 100);
        ASSERT_TRUE(lexed);
        EXPECT_EQ(is_external_sheet_prefix(lexed->tokens, c.position), c.external);
    }
}

} // namespace
} // namespace brindlex::calculation
