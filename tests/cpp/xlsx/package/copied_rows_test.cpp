/*
 * Checks the records that let copied worksheet rows and written formula cells be verified later by
 * digest. The first test gives a source part and its runs to copied_rows_of_part, compares the
 * result with copied_run_digest over the same bytes, and then shows that altered bytes give other
 * digests. The second gives single cells to written_formula_cell, which yields a record for the
 * accepted form and nothing for the deviations listed.
 */
#include "brindlex/xlsx/package/copied_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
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
    // The offsets come to 22, 61 and 100 in a source of 124 bytes, so both rows are runs of 39
    // bytes that touch each other.
    const std::size_t first = source.find("<row r=\"1\"");
    const std::size_t second = source.find("<row r=\"2\"");
    const std::size_t end = source.find("</sheetData>");
    std::vector<CopiedRows> runs{CopiedRows{0, first, second - first, {1, 1}, 1, 1},
                                 CopiedRows{0, second, end - second, {2, 2}, 1, 2},
                                 CopiedRows{0, end, source.size(), {3, 3}, 0, 3}};  // past the end
    // The third run would end at 100 + 124 = 224, beyond the source. It keeps its place in the
    // result, so indexes still match, but its digest is 0.
    const CopiedRowsOfPart kept = copied_rows_of_part(source, runs);
    ASSERT_NE(kept.source_head, nullptr);
    EXPECT_EQ(*kept.source_head, source.substr(0, first));
    EXPECT_EQ(kept.source_size, source.size());
    ASSERT_EQ(kept.runs.size(), 3U);
    for (std::size_t index = 0; index < 2; ++index)
        EXPECT_EQ(kept.runs[index].source_digest,
                  copied_run_digest(std::string_view(source).substr(runs[index].source_begin, runs[index].size)));
    EXPECT_EQ(kept.runs[2].source_digest, 0U);
    // Without runs there is no first run to stop at, so the head is the whole source.
    EXPECT_EQ(*copied_rows_of_part(source, {}).source_head, source);

    const std::string run = source.substr(first, second - first);
    auto changed = [&](auto change) {
        std::string bytes = run;
        change(bytes);
        return bytes;
    };
    // The swaps keep the same set of bytes, so the digest must depend on order; the added zero
    // byte would leave a plain sum unchanged, so it must depend on length too. Both swaps exchange
    // unequal letters, as swapping equal ones would change nothing.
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

// A formula cell the save wrote is recorded only in the one form whose
// reading leaves nothing to choose: r naming the cell, an optional plain s,
// t="n", a plain formula text and a number, nothing else.
TEST(CopiedRows, AWrittenFormulaCellIsRecordedOnlyInTheFormTheCheckTakes)
{
    const std::string cell = R"(<c r="J7" s="3" t="n"><f>SUM(A7:I7)*2</f><v>-1.25</v></c>)";
    // The cell is taken to start at output byte 100, in row 7 and column 10, which is J.
    const std::optional<WrittenFormulaCell> record = written_formula_cell(cell, 100, 7, 10);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(std::tuple(record->output_begin, record->size, record->row, record->column),
              std::tuple(std::size_t{100}, static_cast<std::uint32_t>(cell.size()), 7U, 10U));
    EXPECT_EQ(record->digest, copied_run_digest(cell));
    EXPECT_EQ(record->style, 3U);
    EXPECT_EQ(record->value, -1.25);
    // text_begin counts from the start of the cell, not of the output: here it is 25, after the
    // 22-byte opening tag and the 3 bytes of <f>, and the text has 12 bytes.
    EXPECT_EQ(cell.substr(record->text_begin, record->text_size), "SUM(A7:I7)*2");
    const std::optional<WrittenFormulaCell> unstyled =
        written_formula_cell(R"(<c r="J7" t="n"><f>IF(A7>"x",1,2)</f><v>14</v></c>)", 0, 7, 10);
    ASSERT_TRUE(unstyled.has_value());
    // A cell without s is recorded with style 0.
    EXPECT_EQ(unstyled->style, 0U);
    EXPECT_EQ(unstyled->value, 14.0);

    // The text is recorded as a slice of the cell's own bytes, so an escaped "&amp;" would not
    // read as the formula it stands for. 1E+3 is refused for its notation, though it is a number.
    // The case past ASCII uses an ordinary literal because raw strings do not interpret \x
    // escapes.
    const std::vector<std::pair<std::string_view, std::string_view>> refused{
        {"another cell's reference", R"(<c r="J8" t="n"><f>A1</f><v>1</v></c>)"},
        {"another attribute", R"(<c r="J7" cm="1" t="n"><f>A1</f><v>1</v></c>)"},
        {"an attribute twice", R"(<c r="J7" s="1" s="2" t="n"><f>A1</f><v>1</v></c>)"},
        {"a style with a leading zero", R"(<c r="J7" s="01" t="n"><f>A1</f><v>1</v></c>)"},
        {"a text result", R"(<c r="J7" t="str"><f>A1</f><v>1</v></c>)"},
        {"no type", R"(<c r="J7"><f>A1</f><v>1</v></c>)"},
        {"a formula attribute", R"(<c r="J7" t="n"><f ca="1">A1</f><v>1</v></c>)"},
        {"a reference in the text", R"(<c r="J7" t="n"><f>A1&amp;B1</f><v>1</v></c>)"},
        {"a text beginning with a space", R"(<c r="J7" t="n"><f> A1</f><v>1</v></c>)"},
        {"a text past ASCII", "<c r=\"J7\" t=\"n\"><f>\xc3\xa9</f><v>1</v></c>"},
        {"an empty text", R"(<c r="J7" t="n"><f></f><v>1</v></c>)"},
        {"a value that is no plain number", R"(<c r="J7" t="n"><f>A1</f><v>1E+3</v></c>)"},
        {"no value", R"(<c r="J7" t="n"><f>A1</f></c>)"},
        {"a prefix", R"(<x:c r="J7" t="n"><f>A1</f><v>1</v></x:c>)"},
        {"more after the cell", R"(<c r="J7" t="n"><f>A1</f><v>1</v></c><c r="K7"/>)"},
    };
    for (const auto& [label, bytes] : refused)
        EXPECT_FALSE(written_formula_cell(bytes, 0, 7, 10).has_value()) << label;
}

} // namespace
} // namespace brindlex::xlsx
