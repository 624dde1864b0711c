/*
 * Checks how the XML of a cell metadata part becomes a list of dynamic array flags, one per block
 * of cell metadata, or a read error. The string helpers nest: block makes one entry of future
 * metadata, future wraps such entries, and metadata puts types, future metadata and cell blocks
 * into one document. read_metadata parses the text under a fixed part name and default limits, so
 * the tests look at the flags or at the error's code, detail and source.
 */
#include "brindlex/xlsx/reader/detail/cell_metadata.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

// The arguments go in as raw XML, so a test can pass several elements, none, or ones that
// contradict each other.
std::string metadata(std::string_view types, std::string_view future, std::string_view cells)
{
    return "<metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\">"
           "<metadataTypes>" + std::string(types) + "</metadataTypes>" + std::string(future) +
           "<cellMetadata>" + std::string(cells) + "</cellMetadata></metadata>";
}

const std::string xldapr_type = "<metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\"/>";

std::string future(std::string_view blocks)
{
    return "<futureMetadata name=\"XLDAPR\" count=\"1\">" + std::string(blocks) + "</futureMetadata>";
}

std::string block(std::string_view flag)
{
    return "<bk><extLst><ext uri=\"{bdbb8cdc}\"><xda:dynamicArrayProperties " + std::string(flag) +
           "/></ext></extLst></bk>";
}

std::expected<CellMetadataFlags, XlsxReadError> read_metadata(std::string_view xml)
{
    return read_metadata_part(xml, "xl/metadata.xml", {});
}

TEST(CellMetadata, DynamicArrayFlags)
{
    auto canonical = read_metadata(metadata(xldapr_type, future(block("fDynamic=\"1\" fCollapsed=\"0\"")),
                                   "<bk><rc t=\"1\" v=\"0\"/></bk>"));
    ASSERT_TRUE(canonical.has_value()) << canonical.error().debug();
    EXPECT_EQ(*canonical, (CellMetadataFlags{true}));

    // A record's t counts metadata types from one and its v counts future blocks from zero. Here
    // XLDAPR is type 2 and its blocks hold false, nothing and true. So v 0 and v 1 give false, the
    // record of type 1 gives false although its v of 5 is past the three blocks, the block without
    // a record gives false, and v 2 gives true.
    auto mixed = read_metadata(metadata("<metadataType name=\"OTHER\"/>" + xldapr_type,
                               future(block("fDynamic=\"false\"") + "<bk/>" + block("fDynamic=\"true\"")),
                               "<bk><rc t=\"2\" v=\"0\"/></bk><bk><rc t=\"2\" v=\"1\"/></bk><bk><rc t=\"1\" v=\"5\"/>"
                               "</bk><bk/><bk><rc t=\"2\" v=\"2\"/></bk>"));
    ASSERT_TRUE(mixed.has_value()) << mixed.error().debug();
    EXPECT_EQ(*mixed, (CellMetadataFlags{false, false, false, false, true}));

    auto value_only = read_metadata("<metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                           "<valueMetadata><bk><rc t=\"1\" v=\"0\"/></bk></valueMetadata></metadata>");
    ASSERT_TRUE(value_only.has_value());
    EXPECT_TRUE(value_only->empty());
}

TEST(CellMetadata, Refusals)
{
    struct Case {
        std::string xml;
        // Nullopt means that the error must carry no detail, not that the check is skipped.
        std::optional<std::string> detail;
    };
    // With one type and one block the valid record is t 1, v 0, so t 0, t 2 and v 1 each miss by
    // one. An empty v is refused with the same detail as an absent one.
    const Case cases[] = {
        {metadata(xldapr_type, future(block("fDynamic=\"1\"")), "<bk><rc t=\"0\" v=\"0\"/></bk>"), std::nullopt},
        {metadata(xldapr_type, future(block("fDynamic=\"1\"")), "<bk><rc t=\"2\" v=\"0\"/></bk>"), std::nullopt},
        {metadata(xldapr_type, "", "<bk><rc t=\"1\" v=\"0\"/></bk>"), std::nullopt},
        {metadata(xldapr_type, future(block("fDynamic=\"1\"")), "<bk><rc t=\"1\" v=\"1\"/></bk>"), std::nullopt},
        {metadata(xldapr_type + xldapr_type, "", ""), std::nullopt},
        {metadata(xldapr_type, future("") + future(""), ""), std::nullopt},
        {metadata(xldapr_type, future(block("fDynamic=\"TRUE\"")), ""), "TRUE"},
        {metadata(xldapr_type, future(block("fDynamic=\"1\"")), "<bk><rc t=\"1\"/></bk>"), "missing attribute v"},
        {metadata(xldapr_type, future(block("fDynamic=\"1\"")), "<bk><rc t=\"1\" v=\"\"/></bk>"),
         "missing attribute v"},
        {metadata(xldapr_type, future(block("fDynamic=\"1\"")),
                  "<bk><rc t=\"1\" v=\"0\"/><rc t=\"1\" v=\"0\"/></bk>"),
         std::nullopt},
        {"<metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><metadataType name=\"XLDAPR\"/>"
         "<cellMetadata><bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata></metadata>",
         std::nullopt},
        {"<metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellMetadata/><cellMetadata/>"
         "</metadata>",
         std::nullopt},
    };
    for (const Case& test : cases) {
        auto flags = read_metadata(test.xml);
        ASSERT_FALSE(flags.has_value()) << test.xml;
        EXPECT_EQ(flags.error().code_text(), "xlsx.invalid_cell_metadata") << test.xml;
        EXPECT_EQ(flags.error().detail, test.detail) << test.xml;
        EXPECT_EQ(flags.error().source_id, "xl/metadata.xml");
    }
}

} // namespace
} // namespace brindlex::xlsx
