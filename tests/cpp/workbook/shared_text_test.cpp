// Shared texts on both sides of the size that still fits beside the kind: the
// long form keeps its size in front of the block and reads back the same.
#include "brindlex/workbook/shared_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using brindlex::workbook::SharedText;

TEST(SharedText, SizesAroundTheShortFormLimit)
{
    const std::size_t limit = SharedText::long_text_bytes;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, limit - 1, limit, limit + 1}) {
        std::string characters(size, 'x');
        if (size > 0) {
            characters.front() = 'a';
            characters.back() = 'z';
        }
        SharedText text(characters);
        EXPECT_EQ(text.size(), size) << size;
        EXPECT_EQ(text.view(), characters) << size;
        SharedText copy = text;
        EXPECT_TRUE(copy.shares_storage_with(text)) << size;
        EXPECT_EQ(text.use_count(), size == 0 ? 0u : 2u) << size;
        text = SharedText("other");
        EXPECT_EQ(copy.view(), characters) << size;
        EXPECT_EQ(copy.use_count(), size == 0 ? 0u : 1u) << size;
        EXPECT_EQ(copy, SharedText(characters)) << size;
    }
}

} // namespace
