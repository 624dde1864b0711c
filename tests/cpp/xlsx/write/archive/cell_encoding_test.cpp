/*
 * Checks the text that the cell encoding functions produce for numbers, cached formula results,
 * ranges and phonetic properties, and the limits placed on phonetic annotations. The writers add
 * to a string given by the caller, so a test either clears it between calls or compares the joined
 * result. Failures come back as write errors and are compared by code and message.
 */
#include "brindlex/xlsx/write/archive/cell_encoding.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace brindlex::xlsx {
namespace {

using workbook::CellValue;

TEST(CellEncodingTest, NumbersUseShortestDigitsWithoutExponent)
{
    struct Case {
        double value;
        std::string_view text;
    };
    // 0.30000000000000004 needs all 17 digits to read back as the same double.
    // 1.2345678901234568e20 also has 17 digits, so four zeros fill it up to the 21 its size asks
    // for. Negative zero loses its sign.
    const Case cases[] = {
        {3, "3"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {-0.0, "0"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e21, "1000000000000000000000"},
        {1.5e-7, "0.00000015"},
        {1.2345678901234568e20, "123456789012345680000"},
        {123.456, "123.456"},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(number_text(entry.value), entry.text) << entry.value;
    // The smallest subnormal is about 4.94e-324, for which the single digit 5 is enough to
    // identify it. It stands in the 324th decimal place, after 323 zeros.
    std::string subnormal = number_text(std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(subnormal, "0." + std::string(323, '0') + "5");
}

TEST(CellEncodingTest, CachedResultsByKind)
{
    struct Case {
        CellValue value;
        std::string_view type;
        std::string_view element;
    };
    const Case cases[] = {
        {CellValue::number(0), "", "<v>0</v>"},
        {CellValue::text("a<b"), " t=\"str\"", "<v>a&lt;b</v>"},
        {CellValue::logical(false), " t=\"b\"", "<v>0</v>"},
        {CellValue::error(workbook::ErrorValue::GettingData), " t=\"e\"", "<v>#GETTING_DATA</v>"},
    };
    for (const Case& entry : cases) {
        std::string type;
        std::string element;
        // The type and the value are written by separate calls because one is an attribute of the
        // cell and the other an element inside it. A number needs no type attribute, and text is
        // escaped.
        ASSERT_TRUE(write_cached_type_attribute(type, &entry.value).has_value());
        ASSERT_TRUE(write_cached_value_element(element, &entry.value).has_value());
        EXPECT_EQ(type, entry.type);
        EXPECT_EQ(element, entry.element);
    }
    std::string out;
    // A null result means that nothing is cached: both calls succeed and write nothing. A blank
    // value is different and is refused.
    ASSERT_TRUE(write_cached_type_attribute(out, nullptr).has_value());
    ASSERT_TRUE(write_cached_value_element(out, nullptr).has_value());
    EXPECT_EQ(out, "");
    CellValue blank;
    EXPECT_WRITE_ERROR(write_cached_value_element(out, &blank), "xlsx.write.unsupported_result_materialization",
                       "calculation result cannot be represented by the XLSX writer: blank calculation results have no "
                       "XLSX cache representation");
}

TEST(CellEncodingTest, RangesAndPhoneticProperties)
{
    std::string out;
    // The attribute spells out both corners even for a single cell, while append_range_text
    // shortens it to C3.
    write_range_attribute(out, workbook::CellRange{{3, 3}, {3, 3}});
    EXPECT_EQ(out, " ref=\"C3:C3\"");
    out.clear();
    append_range_text(out, workbook::CellRange{{3, 3}, {3, 3}});
    out += ' ';
    // Coordinates are row first and count from 1: {1, 27} is AA1, as column 27 follows Z, and
    // {1048576, 16384} is the last cell of a sheet.
    append_range_text(out, workbook::CellRange{{1, 27}, {1048576, 16384}});
    EXPECT_EQ(out, "C3 AA1:XFD1048576");
    out.clear();
    // The first number becomes fontId, the second does not show in the output, and an unset type
    // or alignment is left out.
    write_phonetic_properties(out, PhoneticProperties{0, 0, std::nullopt, std::nullopt});
    write_phonetic_properties(out, PhoneticProperties{2, 0, PhoneticType::Hiragana, PhoneticAlignment::Distributed});
    EXPECT_EQ(out, "<phoneticPr fontId=\"0\"/><phoneticPr fontId=\"2\" type=\"Hiragana\" alignment=\"distributed\"/>");
}

TEST(CellEncodingTest, PhoneticLimitsAtAndPastTheirValue)
{
    auto annotation_with = [](std::size_t runs, std::size_t text_bytes) {
        auto annotation = std::make_shared<PhoneticAnnotation>();
        for (std::size_t index = 0; index < runs; ++index)
            annotation->runs.push_back(PhoneticRun{std::string(text_bytes, 'k'), 0, 1});
        return CellAnnotation{annotation, std::nullopt};
    };
    // Across both sheets this makes 2 annotated cells, 3 + 2 = 5 runs and 5 * 4 = 20 text bytes.
    // The cell with a null annotation does not count.
    PresentationMap presentations;
    presentations[1].cell_annotations[{1, 1}] = annotation_with(3, 4);
    presentations[1].cell_annotations[{2, 1}] = CellAnnotation{nullptr, true};  // a show flag only counts nowhere
    presentations[2].cell_annotations[{1, 1}] = annotation_with(2, 4);
    // Each limit equals what the map uses, so the first check shows that reaching a limit is
    // allowed. The text limit of 4 applies to one run, since the first cell holds 12 bytes in its
    // three runs.
    SaveLimits limits;
    limits.max_annotated_cells = 2;
    limits.max_phonetic_runs_per_cell = 3;
    limits.max_total_phonetic_runs = 5;
    limits.max_phonetic_text_bytes = 4;
    limits.max_total_phonetic_text_bytes = 20;
    EXPECT_TRUE(check_phonetic_limits(presentations, limits).has_value());
    struct Case {
        std::uint64_t SaveLimits::*field;
        std::string_view name;
    };
    const Case cases[] = {
        {&SaveLimits::max_annotated_cells, "max_annotated_cells"},
        {&SaveLimits::max_phonetic_runs_per_cell, "max_phonetic_runs_per_cell"},
        {&SaveLimits::max_total_phonetic_runs, "max_total_phonetic_runs"},
        {&SaveLimits::max_phonetic_text_bytes, "max_phonetic_text_bytes"},
        {&SaveLimits::max_total_phonetic_text_bytes, "max_total_phonetic_text_bytes"},
    };
    // One limit at a time is lowered by 1 on a fresh copy, so the others still hold and the error
    // must name that one.
    for (const Case& entry : cases) {
        SaveLimits tighter = limits;
        tighter.*entry.field -= 1;
        EXPECT_WRITE_ERROR(check_phonetic_limits(presentations, tighter), "xlsx.write.resource_limit_exceeded",
                           "XLSX write resource limit exceeded: " + std::string(entry.name));
    }
}

} // namespace
} // namespace brindlex::xlsx
