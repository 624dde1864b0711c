/*
 * Checks the exact XML of one worksheet cell for literals, formulas and phonetic text.
 * write_cell_element takes the position, content, style index and optional pointers to a
 * calculated value and an annotation, and appends one element to the caller's string. Refused
 * input must leave that string as it was. write_value_only_cell does the same for cells that have
 * a value but no formula or style, such as spill members.
 */
#include "brindlex/xlsx/write/canonical/cell_element.h"

#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace brindlex::xlsx {
namespace {

using namespace testing;
using workbook::CellValue;

// Builds two phonetic runs, the second with a leading space so that its own text element needs
// xml:space="preserve". The argument becomes the ph attribute of the cell: 1, 0, or absent when
// there is no value.
CellAnnotation phonetics(std::optional<bool> show)
{
    auto annotation = std::make_shared<PhoneticAnnotation>();
    annotation->runs = {PhoneticRun{"\xE3\x81\x8B", 0, 1}, PhoneticRun{" x", 1, 2}};
    annotation->properties = PhoneticProperties{0, 0, PhoneticType::Hiragana, std::nullopt};
    return CellAnnotation{annotation, show};
}

TEST(CellElementTest, ElementsByContent)
{
    // The cases below hold pointers to these values and annotations, so they are named locals that
    // live until the loop ends.
    CellValue seven = CellValue::number(7);
    CellValue text_result = CellValue::text("x");
    CellAnnotation ruby = phonetics(true);
    // No phonetic text at all, only the display flag. The cell must still get ph="0".
    CellAnnotation show_only{nullptr, false};
    workbook::CellRange b2_b4{{2, 2}, {4, 2}};
    workbook::CellRange a1_a1{{1, 1}, {1, 1}};
    workbook::FormulaCell always = formula("NOW()");
    always.calculate_always = true;
    // Copied from the formula above, so it keeps the always-calculate flag and loses only its
    // text; the element is then an empty f with ca="1".
    workbook::FormulaCell textless = always;
    textless.text.reset();
    struct Case {
        std::uint32_t row;
        std::uint32_t column;
        workbook::CellContent content;
        std::uint64_t style;
        // Null means there is no cached result, and the element is then written without v.
        const CellValue* calculated;
        const CellAnnotation* annotation;
        std::string_view expected;
    };
    // Negative zero is written as 0, and style 0 as no s attribute. Only dynamic arrays get
    // cm="1"; an ordinary array formula does not. A shared formula with an anchor address writes
    // just its index and drops "A4*2", since the text stands at the anchor. Prefixes are not added
    // inside string literals, so "CONCAT(" in quotes stays bare. A formula with phonetic runs
    // keeps ph="1" but writes no runs.
    const Case cases[] = {
        {2, 2, CellValue::number(-0.0), 3, nullptr, nullptr, "<c r=\"B2\" s=\"3\"><v>0</v></c>"},
        {1, 1, CellValue::text("a<b"), 0, nullptr, nullptr, "<c r=\"A1\" t=\"inlineStr\"><is><t>a&lt;b</t></is></c>"},
        {1, 1, CellValue::text(" lead"), 0, nullptr, nullptr,
         "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> lead</t></is></c>"},
        {1, 2, CellValue::logical(true), 0, nullptr, nullptr, "<c r=\"B1\" t=\"b\"><v>1</v></c>"},
        {1, 3, CellValue::error(workbook::ErrorValue::NA), 0, nullptr, nullptr, "<c r=\"C1\" t=\"e\"><v>#N/A</v></c>"},
        {1, 4, CellValue::number(5), 0, nullptr, &show_only, "<c r=\"D1\" ph=\"0\"><v>5</v></c>"},
        {3, 1, CellValue::text("\xE6\xBC\xA2"), 0, nullptr, &ruby,
         "<c r=\"A3\" ph=\"1\" t=\"inlineStr\"><is><t>\xE6\xBC\xA2</t><rPh sb=\"0\" eb=\"1\"><t>\xE3\x81\x8B</t></rPh>"
         "<rPh sb=\"1\" eb=\"2\"><t xml:space=\"preserve\"> x</t></rPh><phoneticPr fontId=\"0\" type=\"Hiragana\"/></is></c>"},
        {1, 1, formula("SUM(A2:A3)"), 0, &seven, nullptr, "<c r=\"A1\"><f>SUM(A2:A3)</f><v>7</v></c>"},
        {1, 1, formula("A2&\"<\""), 0, &text_result, nullptr, "<c r=\"A1\" t=\"str\"><f>A2&amp;\"&lt;\"</f><v>x</v></c>"},
        {1, 1, formula("B1"), 2, nullptr, nullptr, "<c r=\"A1\" s=\"2\"><f>B1</f></c>"},
        {1, 1, formula("LET(x,A2&\"<\",CONCAT(x,\"CONCAT(\"))"), 0, &text_result, nullptr,
         "<c r=\"A1\" t=\"str\"><f>_xlfn.LET(_xlpm.x,A2&amp;\"&lt;\",_xlfn.CONCAT(_xlpm.x,\"CONCAT(\"))</f><v>x</v></c>"},
        {2, 2, formula("SEQUENCE(3)", workbook::DynamicArrayFormula{b2_b4, false}), 0, &seven, nullptr,
         "<c r=\"B2\" cm=\"1\"><f t=\"array\" ref=\"B2:B4\">_xlfn.SEQUENCE(3)</f><v>7</v></c>"},
        {2, 2, formula("SEQUENCE(3)", workbook::DynamicArrayFormula{std::nullopt, true}), 0, nullptr, nullptr,
         "<c r=\"B2\" cm=\"1\"><f t=\"array\" aca=\"1\">_xlfn.SEQUENCE(3)</f></c>"},
        {1, 1, formula("{1,2}", workbook::ArrayFormula{a1_a1, false}), 0, nullptr, nullptr,
         "<c r=\"A1\"><f t=\"array\" ref=\"A1:A1\">{1,2}</f></c>"},
        {1, 1, formula("A2*2", workbook::SharedFormula{4, std::nullopt, b2_b4}), 0, nullptr, nullptr,
         "<c r=\"A1\"><f t=\"shared\" si=\"4\" ref=\"B2:B4\">A2*2</f></c>"},
        {3, 2, formula("A4*2", workbook::SharedFormula{4, workbook::CellAddress{2, 2}, std::nullopt}), 0, &seven, nullptr,
         "<c r=\"B3\"><f t=\"shared\" si=\"4\"/><v>7</v></c>"},
        {1, 1, textless, 0, nullptr, &show_only, "<c r=\"A1\" ph=\"0\"><f ca=\"1\"/></c>"},
        {1, 1, always, 0, nullptr, &ruby, "<c r=\"A1\" ph=\"1\"><f ca=\"1\">NOW()</f></c>"},
    };
    for (const Case& entry : cases) {
        std::string out;
        auto written = write_cell_element(out, entry.row, entry.column, entry.content, entry.style, entry.calculated,
                                          entry.annotation);
        // The expected text goes into the message because the table rows have no names to tell
        // them apart.
        ASSERT_TRUE(written.has_value()) << entry.expected << ": " << written.error().display();
        EXPECT_EQ(out, entry.expected);
    }
}

TEST(CellElementTest, RefusalsLeaveNothingBehind)
{
    CellAnnotation ruby = phonetics(std::nullopt);
    CellValue blank;
    // With no anchor address this formula is not a follower that could do with its index alone, so
    // the missing text cannot be replaced by anything.
    workbook::FormulaCell anchor_without_text = formula("A1", workbook::SharedFormula{1, std::nullopt, std::nullopt});
    anchor_without_text.text.reset();
    struct Case {
        workbook::CellContent content;
        const CellValue* calculated;
        const CellAnnotation* annotation;
        std::string_view code;
        std::string_view text;
    };
    // Runs on a number are an error, although on a formula cell they are left out without one. The
    // blank result is refused because a cached blank has no XLSX form; a missing result is fine.
    const Case cases[] = {
        {CellValue::number(1), nullptr, &ruby, "xlsx.write.invalid_generated_xml",
         "generated XLSX XML is invalid: phonetic annotations can only be serialized on literal text cells"},
        {CellValue::text("bad\xff"), nullptr, nullptr, "xlsx.write.invalid_generated_xml",
         "generated XLSX XML is invalid: cell text contains a character forbidden by XML 1.0"},
        {formula("A1"), &blank, nullptr, "xlsx.write.unsupported_result_materialization",
         "calculation result cannot be represented by the XLSX writer: blank calculation results have no XLSX cache "
         "representation"},
        {formula("TABLE(A1,B1)", workbook::DataTableFormula{}), nullptr, nullptr,
         "xlsx.write.unsupported_result_materialization",
         "calculation result cannot be represented by the XLSX writer: data-table formula authoring requires a complete "
         "table result contract"},
        {anchor_without_text, nullptr, nullptr, "xlsx.write.invalid_generated_xml",
         "generated XLSX XML is invalid: formula metadata requires formula text"},
    };
    for (const Case& entry : cases) {
        // An open row stands in front, so a refusal after part of the cell was appended would show
        // as leftover text behind it.
        std::string out = "<row r=\"1\">";
        EXPECT_WRITE_ERROR(write_cell_element(out, 1, 1, entry.content, 0, entry.calculated, entry.annotation), entry.code,
                           entry.text);
        EXPECT_EQ(out, "<row r=\"1\">");
    }
}

TEST(CellElementTest, ValueOnlyCells)
{
    std::string out;
    CellValue error = CellValue::error(workbook::ErrorValue::Spill);
    ASSERT_TRUE(write_value_only_cell(out, 4, 2, &error).has_value());
    // A null value means there is nothing to write and still counts as success, so B5 adds no
    // element.
    ASSERT_TRUE(write_value_only_cell(out, 5, 2, nullptr).has_value());
    EXPECT_EQ(out, "<c r=\"B4\" t=\"e\"><v>#SPILL!</v></c>");
    CellValue blank;
    // A blank value is an error instead of being skipped like null, so the caller has to pass null
    // for a blank spill member.
    EXPECT_FALSE(write_value_only_cell(out, 6, 2, &blank).has_value());
    EXPECT_EQ(out, "<c r=\"B4\" t=\"e\"><v>#SPILL!</v></c>");
}

} // namespace
} // namespace brindlex::xlsx
