/*
 * Checks the limits on the number and size of package parts, and the exact bytes of the archive
 * made from them. Limits are tried at the permitted figure and one past it. The archive is read
 * both through ZipArchive and at raw header offsets, since a fixed date and mode help equal parts
 * give equal bytes.
 */
#include "brindlex/xlsx/write/archive/package_archive.h"

#include "brindlex/xlsx/package/zip_archive.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

namespace brindlex::xlsx {
namespace {

TEST(PackageArchiveTest, EntryCountAtAndPastTheDefault)
{
    PartMap parts;
    // The parts are empty, so only their number can break a limit.
    for (int index = 0; index < 10000; ++index)
        parts.emplace("p" + std::to_string(index), std::string());
    EXPECT_TRUE(check_package_part_limits(parts, SaveLimits{}).has_value());
    parts.emplace("one-more", std::string());
    EXPECT_WRITE_ERROR(check_package_part_limits(parts, SaveLimits{}), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_entries: 10001 > 10000");
    EXPECT_TRUE(check_package_part_limits(PartMap{}, SaveLimits{}).has_value());
}

TEST(PackageArchiveTest, PartSizesAtAndPastTheirLimits)
{
    SaveLimits limits;
    limits.max_entry_uncompressed_bytes = 8;
    limits.max_total_uncompressed_bytes = 16;
    // Two parts of 8 bytes meet both limits exactly, 8 for each and 16 in total. One more byte in
    // a third part makes 17.
    PartMap parts = {{"a", std::string(8, 'x')}, {"b", std::string(8, 'y')}};
    EXPECT_TRUE(check_package_part_limits(parts, limits).has_value());
    parts["c"] = "z";
    EXPECT_WRITE_ERROR(check_package_part_limits(parts, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_total_uncompressed_bytes: 17 > 16");
    // Now the total is over as well, at 18, but the error names the single part of 9 bytes, so
    // that check comes first.
    parts["b"] += 'y';
    EXPECT_WRITE_ERROR(check_package_part_limits(parts, limits), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_entry_uncompressed_bytes: 9 > 8");
}

TEST(PackageArchiveTest, ArchiveIsStoredDatedAndReproducible)
{
    PartMap parts = {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}};
    std::string archive = zip_package_parts(parts, UINT64_MAX, UINT64_MAX).value();
    EXPECT_EQ(zip_package_parts(parts, UINT64_MAX, UINT64_MAX).value(), archive);
    auto opened = ZipArchive::open(archive).value();
    ASSERT_EQ(opened.entry_count(), 2U);
    EXPECT_EQ(opened.entry(0).name, "[Content_Types].xml");
    EXPECT_EQ(opened.entry(1).method, zip_method_stored);
    EXPECT_EQ(opened.read_uncompressed(1, UINT64_MAX).value(), "<workbook/>");
    // Local header: time 0x0000, date 0x0021 (1980-01-01), no extra field.
    EXPECT_EQ(archive.substr(10, 4), std::string("\x00\x00\x21\x00", 4));
    // These two bytes are the length of the extra field. The string needs an explicit size because
    // its bytes are zeros.
    EXPECT_EQ(archive.substr(28, 2), std::string("\x00\x00", 2));
    // Central header: made on Unix, mode 0100644 in the high half of the external attributes.
    std::size_t central = archive.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    EXPECT_EQ(archive[central + 5], '\x03');
    // The field is little-endian: mode 0100644 is 0x81A4, so its bytes read A4 81 after two zero
    // bytes.
    EXPECT_EQ(archive.substr(central + 38, 4), std::string("\x00\x00\xA4\x81", 4));

    std::uint64_t length = archive.size();
    EXPECT_TRUE(zip_package_parts(parts, length, length).has_value());
    // With both limits one byte short, the output limit is the one reported. The temporary storage
    // limit shows only when the output limit is met.
    EXPECT_WRITE_ERROR(zip_package_parts(parts, length - 1, length - 1), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_output_archive_bytes: " + std::to_string(length) + " > " +
                           std::to_string(length - 1));
    EXPECT_WRITE_ERROR(zip_package_parts(parts, length, length - 1), "xlsx.write.resource_limit_exceeded",
                       "XLSX write resource limit exceeded: max_temporary_storage_bytes: " + std::to_string(length) +
                           " > " + std::to_string(length - 1));
}

} // namespace
} // namespace brindlex::xlsx
