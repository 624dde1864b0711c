// A compound file is a small file system: a header, sectors of 512 or 4096
// bytes, a sector allocation table whose own sectors the header lists (then
// a chain of further list sectors), and a directory of 128-byte entries in a
// chain of sectors. Only the directory's stream names are read here.
#include "brindlex/xlsx/package/compound_file.h"

#include "brindlex/common/ascii.h"
#include "brindlex/xlsx/package/little_endian.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace brindlex::xlsx {
namespace {

constexpr std::size_t compound_header_bytes = 512;
constexpr std::size_t header_list_entries = 109; // allocation-table sectors named in the header
constexpr std::size_t header_list_offset = 76;
constexpr std::size_t directory_entry_bytes = 128;
constexpr std::uint32_t last_regular_sector = 0xFFFFFFF9; // above: end of chain, free, or special
constexpr std::uint8_t stream_object = 2;

class CompoundFile {
public:
    CompoundFile(std::string_view bytes, std::size_t sector_bytes)
        : m_bytes(bytes), m_sector_bytes(sector_bytes), m_sector_count(bytes.size() / sector_bytes - 1)
    {
    }

    [[nodiscard]] bool is_sector(std::uint32_t sector) const
    {
        return sector <= last_regular_sector && sector < m_sector_count;
    }
    [[nodiscard]] std::string_view sector(std::uint32_t sector) const
    {
        return m_bytes.substr((std::size_t{sector} + 1) * m_sector_bytes, m_sector_bytes);
    }
    [[nodiscard]] std::size_t sector_count() const { return m_sector_count; }
    [[nodiscard]] std::size_t entries_per_sector() const { return m_sector_bytes / 4; }

    /// The sectors of the allocation table, from the header's list and its chain.
    void collect_table_sectors()
    {
        const std::uint32_t declared = read_u32(m_bytes, 44);
        const std::size_t wanted = std::min<std::size_t>(declared, m_sector_count);
        for (std::size_t index = 0; index < header_list_entries && m_table.size() < wanted; ++index)
            m_table.push_back(read_u32(m_bytes, header_list_offset + index * 4));
        std::uint32_t list = read_u32(m_bytes, 68);
        for (std::size_t steps = 0; m_table.size() < wanted && is_sector(list) && steps < m_sector_count; ++steps) {
            std::string_view bytes = sector(list);
            for (std::size_t index = 0; index + 1 < entries_per_sector() && m_table.size() < wanted; ++index)
                m_table.push_back(read_u32(bytes, index * 4));
            list = read_u32(bytes, m_sector_bytes - 4);
        }
    }

    /// The sector after `current` in its chain; anything past the table ends it.
    [[nodiscard]] std::uint32_t next(std::uint32_t current) const
    {
        std::size_t table_index = current / entries_per_sector();
        if (table_index >= m_table.size() || !is_sector(m_table[table_index]))
            return last_regular_sector + 1;
        return read_u32(sector(m_table[table_index]), (current % entries_per_sector()) * 4);
    }

private:
    std::string_view m_bytes;
    std::size_t m_sector_bytes;
    std::size_t m_sector_count;
    std::vector<std::uint32_t> m_table;
};

// Directory names are UTF-16 and compare without regard to case.
bool entry_named(std::string_view entry, std::string_view name)
{
    std::uint16_t length = read_u16(entry, 64); // in bytes, with the terminating zero
    if (length != (name.size() + 1) * 2)
        return false;
    for (std::size_t index = 0; index < name.size(); ++index) {
        std::uint16_t unit = read_u16(entry, index * 2);
        if (unit >= 0x80 || to_ascii_lower(static_cast<char>(unit)) != to_ascii_lower(name[index]))
            return false;
    }
    return true;
}

} // namespace

CompoundFileKind compound_file_kind(std::string_view bytes)
{
    if (bytes.size() < compound_header_bytes || !bytes.starts_with(compound_file_signature))
        return CompoundFileKind::Unknown;
    std::uint16_t sector_shift = read_u16(bytes, 30);
    if (sector_shift != 9 && sector_shift != 12)
        return CompoundFileKind::Unknown;
    std::size_t sector_bytes = std::size_t{1} << sector_shift;
    if (bytes.size() < 2 * sector_bytes)
        return CompoundFileKind::Unknown;
    CompoundFile file(bytes, sector_bytes);
    file.collect_table_sectors();
    bool encrypted = false;
    bool binary_workbook = false;
    std::uint32_t directory = read_u32(bytes, 48);
    // A chain visits each sector at most once; a longer one loops.
    for (std::size_t steps = 0; file.is_sector(directory) && steps < file.sector_count(); ++steps) {
        std::string_view sector = file.sector(directory);
        for (std::size_t at = 0; at + directory_entry_bytes <= sector.size(); at += directory_entry_bytes) {
            std::string_view entry = sector.substr(at, directory_entry_bytes);
            if (static_cast<std::uint8_t>(entry[66]) != stream_object)
                continue;
            encrypted |= entry_named(entry, "EncryptionInfo") || entry_named(entry, "EncryptedPackage");
            binary_workbook |= entry_named(entry, "Workbook") || entry_named(entry, "Book");
        }
        directory = file.next(directory);
    }
    if (encrypted)
        return CompoundFileKind::EncryptedPackage;
    if (binary_workbook)
        return CompoundFileKind::BinaryWorkbook;
    return CompoundFileKind::Unknown;
}

} // namespace brindlex::xlsx
