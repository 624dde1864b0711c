#include "brindlex/common/detail_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace brindlex;

// A cut never splits a character, a control character never breaks the line,
// and a cut text is marked after its closing quote.
TEST(DetailText, QuotesAtMostTheBoundAtCharacterBoundaries)
{
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string quoted;
    } cases[] = {
        {"Sheet1", 64, "\"Sheet1\""},
        {"", 64, "\"\""},
        {"abcdef", 4, "\"abcd\"..."},
        {"ab\xC3\xA9", 3, "\"ab\"..."},          // é would pass the bound
        {"ab\xC3\xA9", 4, "\"ab\xC3\xA9\""},
        {"\xE6\xBC\xA2\xE5\xAD\x97", 5, "\"\xE6\xBC\xA2\"..."},
        {"a\nb\tc\x7F", 64, "\"a?b?c?\""},
        {"ab\xC3", 64, "\"ab\xC3\""},             // a broken last byte is kept, not mistaken for a cut
        {std::string(1000, 'x'), 64, "\"" + std::string(64, 'x') + "\"..."},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(detail_quote(entry.text, entry.max_bytes), entry.quoted) << entry.text;
        std::string bare;
        append_detail_text(bare, entry.text, entry.max_bytes);
        std::string expected = entry.quoted.substr(1);
        expected.erase(expected.find('"'), 1);
        EXPECT_EQ(bare, expected) << entry.text;
    }
}

} // namespace
