// The package both save benchmarks rewrite: 1,000,000 cells on four deflated
// worksheets, by default 50,000 formulas (=A{row}*2) on the first: its last
// column, or as many of its last columns as asked. Another shape (one sheet of
// 100,000 rows of 10 values, say) is given as a PackageShape.
#pragma once

#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/xlsx/write/save_dispatch.h"

#include "../tests/cpp/support/zip_builder.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace brindlex::bench {

// Builds an xlsx package in memory and a calculation result to save with it, both laid out by one
// PackageShape. source_package zips the package parts around the sheets that worksheet_xml writes,
// and calculation_for fills in a result for each formula cell. The two work out the formula
// columns separately, so a change to the layout in one must be made in the other, and a caller
// must pass both the same shape. The overloads that take only a count of formula columns keep the
// default shape otherwise.
inline constexpr std::uint32_t sheet_count = 4;
inline constexpr std::uint32_t rows = 50000;
inline constexpr std::uint32_t columns = 5;         // 4 x 50,000 x 5 = 1,000,000 cells
inline constexpr std::uint32_t formula_column = 5;  // first sheet only: =A{row}*2, and the columns before it
// Row whose results calculation_for derives from edited_value; a shape of fewer than 7 rows has no
// such row.
inline constexpr std::uint32_t edited_row = 7;

/// Sheets of `rows` x `columns` values (at most 26 columns), the last
/// `formula_columns` of the first sheet's formulas =A{row}*2.
struct PackageShape {
    std::uint32_t sheets = sheet_count;
    // Qualified because the member hides the namespace constant of the same name.
    std::uint32_t rows = bench::rows;
    std::uint32_t columns = bench::columns;
    // Counted from the right. Keep it below `columns`, so that column A stays a value: each
    // formula reads A of its own row.
    std::uint32_t formula_columns = 1;
};

inline std::string worksheet_xml(std::uint32_t sheet, const PackageShape& shape)
{
    // One char is enough only up to Z, hence the limit of 26 columns; 5 columns give E and the
    // dimension A1:E50000.
    const char last_letter = static_cast<char>('A' + shape.columns - 1);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                      "<dimension ref=\"A1:" + std::string(1, last_letter) + std::to_string(shape.rows) +
                      "\"/><sheetData>";
    // An estimate of 28 bytes per cell, 7,000,000 for the default sheet, to spare regrowth; the
    // string can still grow past it. The first factor is widened so that the product is not formed
    // in 32 bits.
    xml.reserve(std::size_t{shape.rows} * shape.columns * 28);
    char buffer[128];
    for (std::uint32_t row = 1; row <= shape.rows; ++row) {
        std::snprintf(buffer, sizeof buffer, "<row r=\"%u\" spans=\"1:%u\">", row, shape.columns);
        xml += buffer;
        for (std::uint32_t column = 1; column <= shape.columns; ++column) {
            char letter = static_cast<char>('A' + column - 1);
            // Adding instead of subtracting keeps the unsigned test from wrapping. With 5 columns
            // and 2 of formulas, column 3 gives 5 > 5 and stays a value, while column 4 gives 6 >
            // 5 and is a formula.
            if (sheet == 1 && column + shape.formula_columns > shape.columns)
                std::snprintf(buffer, sizeof buffer, "<c r=\"%c%u\"><f>A%u*2</f><v>%u</v></c>", letter, row, row, row * 2);
            else
                std::snprintf(buffer, sizeof buffer, "<c r=\"%c%u\"><v>%u.%u</v></c>", letter, row, row * column, sheet);
            xml += buffer;
        }
        xml += "</row>";
    }
    return xml + "</sheetData></worksheet>";
}

inline std::string worksheet_xml(std::uint32_t sheet, std::uint32_t formula_columns = 1)
{
    return worksheet_xml(sheet, PackageShape{.formula_columns = formula_columns});
}

// Collects the content types, relationships and sheet list in one loop, because their entries must
// agree on number and path: sheet 2 is S2, rId2 and worksheets/sheet2.xml in all three.
inline std::string source_package(const PackageShape& shape)
{
    const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "sheet.main+xml\"/>";
    std::string relationships = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::string sheets;
    for (std::uint32_t sheet = 1; sheet <= shape.sheets; ++sheet) {
        std::string number = std::to_string(sheet);
        types += "<Override PartName=\"/xl/worksheets/sheet" + number + ".xml\" ContentType=\"" + ct + "worksheet+xml\"/>";
        // The target is relative to the folder of workbook.xml, so it leaves out the leading xl/.
        relationships += "<Relationship Id=\"rId" + number + "\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet" +
                         number + ".xml\"/>";
        sheets += "<sheet name=\"S" + number + "\" sheetId=\"" + number + "\" r:id=\"rId" + number + "\"/>";
    }
    xlsx::testing::ZipBuilder builder;
    builder.add("[Content_Types].xml", types + "</Types>");
    builder.add("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                               "<Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/>"
                               "</Relationships>");
    builder.add("xl/_rels/workbook.xml.rels", relationships + "</Relationships>");
    // The namespace of the r: prefix is the relationship base without its final slash, which
    // substr cuts off.
    builder.add("xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                                       rel.substr(0, rel.size() - 1) + "\"><sheets>" + sheets +
                                       "</sheets><calcPr calcId=\"191029\"/></workbook>");
    for (std::uint32_t sheet = 1; sheet <= shape.sheets; ++sheet)
        builder.add("xl/worksheets/sheet" + std::to_string(sheet) + ".xml", worksheet_xml(sheet, shape));
    return builder.build();
}

inline std::string source_package(std::uint32_t formula_columns = 1)
{
    return source_package(PackageShape{.formula_columns = formula_columns});
}

/// The calculation both benchmarks save: every formula =A{row}*2, with the
/// edited row reading edited_value.
inline xlsx::SaveCalculation calculation_for(const workbook::WorkbookModel& model, std::uint32_t edited_value,
                                             const PackageShape& shape)
{
    xlsx::SaveCalculation calculation;
    auto results = std::make_shared<calculation::CalculationResult>();
    for (std::uint32_t row = 1; row <= shape.rows; ++row) {
        double input = row == edited_row ? edited_value : row * 1.0;
        // Starts at the first formula column, the same cells worksheet_xml chooses: 5 + 1 - 2 = 4
        // for two formula columns of five. With none it starts past the last column and adds
        // nothing.
        for (std::uint32_t column = shape.columns + 1 - shape.formula_columns; column <= shape.columns; ++column)
            results->formula_results.emplace(workbook::SheetCell{1, row, column},
                                             workbook::CellValue::number(input * 2));
    }
    calculation.result = results;
    // Describes the model as it stands at this call, so edits to the model belong before it.
    calculation.identity = calculation::CalculationResultIdentity{model.semantic_revision,
                                                                  calculation::encode_semantic_content(model),
                                                                  model.source_input_hash.optional()};
    return calculation;
}

inline xlsx::SaveCalculation calculation_for(const workbook::WorkbookModel& model, std::uint32_t edited_value,
                                             std::uint32_t formula_columns = 1)
{
    return calculation_for(model, edited_value, PackageShape{.formula_columns = formula_columns});
}

} // namespace brindlex::bench
