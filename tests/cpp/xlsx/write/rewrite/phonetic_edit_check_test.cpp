/*
 * Pins down which target cells a phonetic edit may touch, judged by how the source stores their
 * text: plain text passes, rich text is refused with one message, and storage that cannot be
 * classified is refused with another. The first test wraps a few cells in a one-row sheet, passes
 * them to check_phonetic_edit_sources with A1 as the target and a small shared string table behind
 * it, and compares the failure text and the part it names. The second drives the depth and size
 * limits at their edge and one past it.
 */
#include "brindlex/xlsx/write/rewrite/phonetic_edit_check.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

using testing::first_sheet_part;
constexpr std::string_view strings_part = "xl/sharedStrings.xml";
// Expected for a bad index, a bad or absent cell reference, malformed XML and a shared-string cell
// with no string table.
constexpr std::string_view unclassified =
    "generated XLSX XML is invalid: source text storage could not be classified for phonetic preservation";
constexpr std::string_view rich =
    "required package content cannot be preserved safely: phonetic edits on source rich text require a rich-text "
    "authoring model";

std::string phonetic_sheet(std::string_view cells)
{
    // The elements carry a prefix, so the check cannot get by on matching bare names. A cell with
    // a value nests five deep (worksheet, sheetData, row, c, v), which the depth test counts on.
    return "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData><x:row r=\"1\">" +
           std::string(cells) + "</x:row></x:sheetData></x:worksheet>";
}

// Entry 0 is plain text with a phonetic run, entry 1 is empty and entry 2 is rich, so a cell's
// index picks the outcome. The limits test cuts off the first five characters, so the opening tag
// must stay exactly "<sst>".
const std::string strings = "<sst><si><t>plain</t><rPh sb=\"0\" eb=\"1\"><t>p</t></rPh><phoneticPr fontId=\"0\"/></si>"
                            "<si/><si><r><t>rich</t></r></si></sst>";

TEST(PhoneticEditCheck, SourceTextStorage)
{
    struct Case {
        std::string name;
        std::string cells;
        std::optional<std::string> failure;  // display text, none for success
    };
    // An index is read as a signed number with spaces around it allowed: " 0 " finds entry 0 and
    // "+9" lies past the three entries and passes, while "-1" cannot be classified. When A1
    // appears twice, the first cell alone would be refused as rich string 2, but the later numeric
    // one replaces it. A cell without a reference fails the whole check even though A1 itself is
    // fine.
    std::vector<Case> cases = {
        {"plain inline string with its phonetic runs",
         R"(<x:c r="A1" t="inlineStr"><x:is><x:t>a</x:t><x:rPh><x:r/></x:rPh></x:is></x:c>)", std::nullopt},
        {"rich inline string", R"(<x:c r="A1" t="inlineStr"><x:is><x:r><x:t>a</x:t></x:r></x:is></x:c>)", std::string(rich)},
        {"a rich cell that is not a target", R"(<x:c r="B1" t="inlineStr"><x:is><x:r/></x:is></x:c><x:c r="A1"/>)", std::nullopt},
        {"plain shared string 0 between spaces", R"(<x:c r="A1" t="s"><x:v> 0 </x:v></x:c>)", std::nullopt},
        {"shared string index past the last entry", R"(<x:c r="A1" t="s"><x:v>+9</x:v></x:c>)", std::nullopt},
        {"rich shared string 2", R"(<x:c r="A1" t="s"><x:v>2</x:v></x:c>)", std::string(rich)},
        {"empty shared value is no text", R"(<x:c r="A1" t="s"><x:v></x:v></x:c>)", std::nullopt},
        {"a negative index", R"(<x:c r="A1" t="s"><x:v>-1</x:v></x:c>)", std::string(unclassified)},
        {"numbers and other types pass", R"(<x:c r="A1" t="str"><x:v>x</x:v></x:c>)", std::nullopt},
        {"the later duplicate decides", R"(<x:c r="A1" t="s"><x:v>2</x:v></x:c><x:c r="A1" t="n"><x:v>1</x:v></x:c>)", std::nullopt},
        {"a prefixed reference attribute", R"(<x:c x:r="A1" t="s"><x:v>2</x:v></x:c>)", std::string(rich)},
        {"a cell without reference anywhere", R"(<x:c r="A1"/><x:c t="n"/>)", std::string(unclassified)},
        {"a bad reference", R"(<x:c r="A0"/>)", std::string(unclassified)},
        {"malformed XML", R"(<x:c r="A1"></x:v>)", std::string(unclassified)},
    };
    for (const Case& test : cases) {
        auto checked = check_phonetic_edit_sources(phonetic_sheet(test.cells), first_sheet_part, {{1, 1}},
                                                   SharedStringsSource{strings, strings_part}, SaveLimits{});
        if (!test.failure) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // read on a successful result.
            EXPECT_TRUE(checked.has_value()) << test.name << ": " << checked.error().display();
            continue;
        }
        // ASSERT leaves the test here, because the lines below read error(), which a success does
        // not have.
        ASSERT_FALSE(checked.has_value()) << test.name;
        EXPECT_EQ(checked.error().display(), *test.failure) << test.name;
        // A rich-text refusal names no part, while an unclassified one names the worksheet.
        if (*test.failure == rich)
            EXPECT_FALSE(checked.error().source_id.has_value()) << test.name;
        else
            EXPECT_EQ(checked.error().source_id, std::optional<std::string>(first_sheet_part)) << test.name;
    }
    // A shared-string target without a shared-string part names the worksheet.
    auto without = check_phonetic_edit_sources(phonetic_sheet(R"(<x:c r="A1" t="s"><x:v>0</x:v></x:c>)"), first_sheet_part, {{1, 1}},
                                               std::nullopt, SaveLimits{});
    EXPECT_WRITE_ERROR(without, "xlsx.write.invalid_generated_xml", std::string(unclassified));
    // No targets: nothing is read.
    EXPECT_TRUE(check_phonetic_edit_sources("not xml", first_sheet_part, {}, std::nullopt, SaveLimits{}).has_value());
}

TEST(PhoneticEditCheck, LimitsNameTheLimitAlone)
{
    std::string xml = phonetic_sheet(R"(<x:c r="A1" t="s"><x:v>0</x:v></x:c>)");
    SaveLimits limits;
    // Exactly the depth of the v element, so the limit itself is still allowed.
    limits.max_xml_depth = 5;
    EXPECT_TRUE(check_phonetic_edit_sources(xml, first_sheet_part, {{1, 1}}, SharedStringsSource{strings, strings_part}, limits)
                    .has_value());
    // The shared strings nest four deep at most (sst, si, r, t), so at this limit it is the
    // worksheet's fifth level that fails.
    limits.max_xml_depth = 4;
    auto deep = check_phonetic_edit_sources(xml, first_sheet_part, {{1, 1}}, SharedStringsSource{strings, strings_part}, limits);
    EXPECT_WRITE_ERROR(deep, "xlsx.write.resource_limit_exceeded", "XLSX write resource limit exceeded: max_xml_depth");
    limits = SaveLimits{};
    limits.max_rewritten_xml_bytes = xml.size() - 1;
    auto large = check_phonetic_edit_sources(xml, first_sheet_part, {{1, 1}}, SharedStringsSource{strings, strings_part}, limits);
    EXPECT_WRITE_ERROR(large, "xlsx.write.resource_limit_exceeded", "XLSX write resource limit exceeded: max_rewritten_xml_bytes");
    EXPECT_EQ(large.error().source_id, std::optional<std::string>(first_sheet_part));
    limits.max_rewritten_xml_bytes = xml.size();  // the worksheet fits, the shared strings do not
    // Spaces between sst and its first entry keep the XML well formed while making it longer than
    // the worksheet, and so longer than the limit.
    std::string padded = "<sst>" + std::string(xml.size(), ' ') + strings.substr(5);
    auto strings_large = check_phonetic_edit_sources(xml, first_sheet_part, {{1, 1}}, SharedStringsSource{padded, strings_part}, limits);
    EXPECT_WRITE_ERROR(strings_large, "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_rewritten_xml_bytes");
    // The error names the part that was too large, here the strings and not the worksheet that was
    // checked along with them.
    EXPECT_EQ(strings_large.error().source_id, std::optional<std::string>(strings_part));
}

} // namespace
} // namespace brindlex::xlsx
