/*
 * Builds small compound files in memory and checks how their kind is told from the stream names in
 * the directory, and how the archive check words its refusal of them. compound_file lays out
 * header, allocation table and directory through put_u16 and put_u32, and its later arguments let
 * a test bend one link of that structure. The first test gives such bytes, whole, bent or cut
 * short, to compound_file_kind; the second gives them to check_archive and compares the error.
 */
#include "brindlex/xlsx/package/compound_file.h"

#include "brindlex/xlsx/package/archive.h"

#include "support/read_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::xlsx {
namespace {

// Stores the low byte first, so 0xFFFE becomes FE FF. It overwrites in place and does not grow the
// string, so at + 1 must already lie inside it.
void put_u16(std::string& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int index = 0; index < 4; ++index)
        bytes[at + index] = static_cast<char>((value >> (8 * index)) & 0xFF);
}

// A compound file of 512-byte sectors: the header, one allocation-table
// sector (sector 0), then the directory in sectors 1.. chained in order, four
// entries a sector, the root entry first. The last three say where the
// directory starts, how many table sectors the header claims, and where the
// last directory sector leads (a loop, when given).
std::string compound_file(const std::vector<std::string>& streams, std::uint32_t directory_start = 1,
                          std::uint32_t table_sectors = 1, std::optional<std::uint32_t> directory_loops_to = {})
{
    std::size_t entries = streams.size() + 1;
    // Rounds up to whole sectors: five streams and the root make 6 entries, and (6 + 3) / 4 gives
    // 2.
    std::size_t directory_sectors = (entries + 3) / 4;
    // Header and table take the first 1024 bytes, so sector n starts at 512 * (n + 1). The zero
    // fill also supplies the name terminators and leaves unused entries blank.
    std::string bytes(512 * (2 + directory_sectors), '\0');
    bytes.replace(0, 8, compound_file_signature);
    put_u16(bytes, 24, 0x3E);
    put_u16(bytes, 26, 3);
    put_u16(bytes, 28, 0xFFFE);
    // The sector size as a power of two: 1 << 9 is 512, which the offsets below rely on.
    put_u16(bytes, 30, 9);
    put_u16(bytes, 32, 6);
    put_u32(bytes, 44, table_sectors);
    put_u32(bytes, 48, directory_start);
    put_u32(bytes, 56, 4096);
    put_u32(bytes, 60, 0xFFFFFFFE);
    put_u32(bytes, 68, 0xFFFFFFFE);
    // The 109 slots run from byte 76 to the header's end at 512. Only the first names a table
    // sector, whatever count table_sectors claims.
    for (std::size_t index = 0; index < 109; ++index)
        put_u32(bytes, 76 + index * 4, index == 0 ? 0 : 0xFFFFFFFF);
    // The allocation table: sector 0 is the table's own, the directory chains on.
    std::size_t table = 512;
    for (std::size_t index = 0; index < 128; ++index)
        put_u32(bytes, table + index * 4, 0xFFFFFFFF);
    put_u32(bytes, table, 0xFFFFFFFD);
    // Two directory sectors give the chain 1, 2, end mark. With directory_loops_to set to 1,
    // sector 2 leads back to sector 1 and the chain has no end.
    for (std::size_t sector = 1; sector <= directory_sectors; ++sector)
        put_u32(bytes, table + sector * 4,
                sector < directory_sectors ? static_cast<std::uint32_t>(sector + 1)
                                           : directory_loops_to.value_or(0xFFFFFFFE));
    auto put_entry = [&](std::size_t index, const std::string& name, std::uint8_t type) {
        std::size_t at = 1024 + index * 128;
        // The cast through unsigned char keeps a byte above 0x7F from being sign-extended into the
        // high half. A name may have at most 31 units, or its terminator would reach the length
        // field at 64.
        for (std::size_t unit = 0; unit < name.size(); ++unit)
            put_u16(bytes, at + unit * 2, static_cast<unsigned char>(name[unit]));
        // The length is in bytes and counts the terminator: "Workbook" stores (8 + 1) * 2 = 18.
        put_u16(bytes, at + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
        bytes[at + 66] = static_cast<char>(type);
    };
    put_entry(0, "Root Entry", 5);
    for (std::size_t index = 0; index < streams.size(); ++index)
        put_entry(index + 1, streams[index], 2);
    return bytes;
}

TEST(CompoundFile, StreamNamesTellTheKind)
{
    struct Case {
        const char* label;
        std::string bytes;
        CompoundFileKind kind;
    };
    const std::vector<Case> cases = {
        {"binary workbook", compound_file({"Workbook", "\x05SummaryInformation"}), CompoundFileKind::BinaryWorkbook},
        {"old binary workbook", compound_file({"Book"}), CompoundFileKind::BinaryWorkbook},
        {"names without regard to case", compound_file({"WORKBOOK"}), CompoundFileKind::BinaryWorkbook},
        {"encrypted package", compound_file({"EncryptionInfo", "EncryptedPackage"}), CompoundFileKind::EncryptedPackage},
        // The fifth entry sits in the second directory sector.
        {"second directory sector", compound_file({"a", "b", "c", "d", "Workbook"}), CompoundFileKind::BinaryWorkbook},
        {"neither", compound_file({"WordDocument"}), CompoundFileKind::Unknown},
        // Hostile directories end the walk without a crash or a loop.
        {"directory loops", compound_file({"a", "b", "c", "d", "e"}, 1, 1, 1), CompoundFileKind::Unknown},
        {"directory outside the file", compound_file({"Workbook"}, 1000), CompoundFileKind::Unknown},
        {"table larger than the file", compound_file({"Workbook"}, 1, 0xFFFFFFF0), CompoundFileKind::BinaryWorkbook},
    };
    for (const Case& test : cases)
        EXPECT_EQ(compound_file_kind(test.bytes), test.kind) << test.label;

    std::string bytes = compound_file({"Workbook"});
    put_u16(bytes, 30, 30); // a sector shift no compound file has
    EXPECT_EQ(compound_file_kind(bytes), CompoundFileKind::Unknown);
    // The whole file has 1536 bytes. The cuts leave nothing, the signature alone, a header one
    // byte short, a header without its table, and a table one byte short.
    for (std::size_t length : {0, 8, 511, 512, 1023})
        EXPECT_EQ(compound_file_kind(compound_file({"Workbook"}).substr(0, length)), CompoundFileKind::Unknown)
            << length;
}

TEST(CompoundFile, RefusalSaysWhatTheFileIs)
{
    struct Case {
        const char* label;
        std::string bytes;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"binary workbook", compound_file({"Workbook"}), "a binary .xls workbook: save it as .xlsx"},
        {"encrypted", compound_file({"EncryptionInfo", "EncryptedPackage"}),
         "an encrypted workbook: save it unencrypted first"},
        {"unreadable directory", std::string(compound_file_signature) + std::string(504, '\0'),
         "an encrypted workbook: save it unencrypted first"},
    };
    for (const Case& test : cases) {
        auto checked = check_archive(test.bytes, ReadLimits{});
        ASSERT_FALSE(checked.has_value()) << test.label;
        // Failures raised inside the shared helper would not name the case, so the trace adds its
        // label.
        SCOPED_TRACE(test.label);
        brindlex::testing::expect_read_error(checked.error(), {"xlsx.invalid_zip", test.detail, {}});
    }
}

} // namespace
} // namespace brindlex::xlsx
