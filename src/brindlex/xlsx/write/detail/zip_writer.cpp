// Stored entries only: no compression, so writing costs one copy of each part.
#include "brindlex/xlsx/write/detail/zip_writer.h"

#include "brindlex/xlsx/package/zip_archive.h"

namespace brindlex::xlsx::detail {
namespace {

// Builds a ZIP archive in one memory buffer. add_entry appends a local header, the name and the
// data, and keeps a CentralRecord with the checksum, size and offset; finish then turns those
// records into the central directory and the end record. Names are kept as views, so their storage
// must outlive finish. Call finish once, after the last entry, and use the buffer only if it
// returned true.
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint16_t version_needed_stored = 10;  // 1.0: stored entries, no directories
// The high byte 3 means Unix, which makes readers take the external attributes as a Unix mode.
constexpr std::uint16_t version_made_by_unix = (3u << 8) | 20;

void put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// Lowest byte first: 0x04034b50 becomes 50 4B 03 04, the "PK" mark.
void put32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

} // namespace

bool StoredZipWriter::add_entry(std::string_view name, std::string_view data)
{
    // Checked before anything is appended, so a refused entry leaves the buffer unchanged and the
    // casts below lose nothing.
    if (data.size() > zip32_max_value || m_out.size() > zip32_max_value || name.size() > 0xFFFF ||
        m_records.size() >= zip32_max_entries)
        return false;
    // The offset is taken before the header is written: after a first entry with a 1-byte name and
    // 5 data bytes, the next starts at 30 + 1 + 5 = 36.
    CentralRecord record{name, zip_crc32(data), static_cast<std::uint32_t>(data.size()),
                         static_cast<std::uint32_t>(m_out.size())};
    put32(m_out, local_header_signature);
    put16(m_out, version_needed_stored);
    put16(m_out, 0);  // flags
    put16(m_out, 0);  // stored
    put16(m_out, zip_dos_time_midnight);
    put16(m_out, zip_dos_date_1980_01_01);
    put32(m_out, record.crc32);
    put32(m_out, record.size);
    put32(m_out, record.size);
    put16(m_out, static_cast<std::uint16_t>(name.size()));
    put16(m_out, 0);  // no extra field
    m_out += name;
    m_out += data;
    m_records.push_back(record);
    return true;
}

bool StoredZipWriter::finish()
{
    if (m_out.size() > zip32_max_value)
        return false;
    auto directory_offset = static_cast<std::uint32_t>(m_out.size());
    for (const CentralRecord& record : m_records) {
        put32(m_out, central_header_signature);
        put16(m_out, version_made_by_unix);
        put16(m_out, version_needed_stored);
        put16(m_out, 0);
        put16(m_out, 0);
        put16(m_out, zip_dos_time_midnight);
        put16(m_out, zip_dos_date_1980_01_01);
        put32(m_out, record.crc32);
        put32(m_out, record.size);
        put32(m_out, record.size);
        put16(m_out, static_cast<std::uint16_t>(record.name.size()));
        put16(m_out, 0);  // extra
        put16(m_out, 0);  // comment
        put16(m_out, 0);  // disk
        put16(m_out, 0);  // internal attributes
        // The Unix mode belongs in the upper 16 bits: 0100644 gives 0x81A40000.
        put32(m_out, zip_regular_file_mode << 16);
        put32(m_out, record.offset);
        m_out += record.name;
    }
    // Measured before the end record is appended, which is not part of the directory.
    std::uint64_t directory_size = m_out.size() - directory_offset;
    if (m_out.size() > zip32_max_value)
        return false;
    put32(m_out, end_record_signature);
    put16(m_out, 0);
    put16(m_out, 0);
    put16(m_out, static_cast<std::uint16_t>(m_records.size()));
    put16(m_out, static_cast<std::uint16_t>(m_records.size()));
    put32(m_out, static_cast<std::uint32_t>(directory_size));
    put32(m_out, directory_offset);
    put16(m_out, 0);  // no comment
    return true;
}

} // namespace brindlex::xlsx::detail
