#include "brindlex/xlsx/package/copied_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brindlex::xlsx {
namespace {

// What the check keeps of a source part: the bytes before the first run, its
// length and a digest per run, which any change of a run's bytes changes.
TEST(CopiedRows, TheCheckKeepsTheHeadAndADigestOfEachRun)
{
    const std::string source = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                               "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row></sheetData></worksheet>";
    const std::size_t first = source.find("<row r=\"1\"");
    const std::size_t second = source.find("<row r=\"2\"");
    const std::size_t end = source.find("</sheetData>");
    std::vector<CopiedRows> runs{CopiedRows{0, first, second - first, 1, 1, 1, 1},
                                 CopiedRows{0, second, end - second, 2, 2, 1, 2},
                                 CopiedRows{0, end, source.size(), 3, 3, 0, 3}};  // past the end
    const CopiedRowsOfPart kept = copied_rows_of_part(source, runs);
    ASSERT_NE(kept.source_head, nullptr);
    EXPECT_EQ(*kept.source_head, source.substr(0, first));
    EXPECT_EQ(kept.source_size, source.size());
    ASSERT_EQ(kept.runs.size(), 3U);
    for (std::size_t index = 0; index < 2; ++index)
        EXPECT_EQ(kept.runs[index].source_digest,
                  copied_run_digest(std::string_view(source).substr(runs[index].source_begin, runs[index].size)));
    EXPECT_EQ(kept.runs[2].source_digest, 0U);
    EXPECT_EQ(*copied_rows_of_part(source, {}).source_head, source);

    const std::string run = source.substr(first, second - first);
    auto changed = [&](auto change) {
        std::string bytes = run;
        change(bytes);
        return bytes;
    };
    const std::vector<std::pair<std::string_view, std::string>> others{
        {"first byte", changed([](std::string& bytes) { bytes[0] = '['; })},
        {"last byte", changed([](std::string& bytes) { bytes.back() = ']'; })},
        {"a digit", changed([](std::string& bytes) { bytes[bytes.find("<v>1") + 3] = '7'; })},
        {"two neighbours swapped", changed([](std::string& bytes) { std::swap(bytes[1], bytes[2]); })},
        {"two far bytes swapped", changed([](std::string& bytes) { std::swap(bytes[1], bytes[bytes.size() - 2]); })},
        {"one byte shorter", run.substr(0, run.size() - 1)},
        {"a zero byte more", run + '\0'},
    };
    for (const auto& [label, bytes] : others)
        EXPECT_NE(copied_run_digest(bytes), copied_run_digest(run)) << label;
}

} // namespace
} // namespace brindlex::xlsx
