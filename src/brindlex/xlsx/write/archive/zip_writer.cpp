// Local headers and the central directory written field by field, little
// endian, in the 32-bit format only: an entry whose sizes, offset or count pass
// its limits is refused before any of its bytes are written.
#include "brindlex/xlsx/write/archive/zip_writer.h"

#include "brindlex/xlsx/package/zip_archive.h"

#include <cstring>

namespace brindlex::xlsx::detail {
namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_record_signature = 0x06054b50;

// Low byte first: the date 0x0021 goes out as the bytes 21 00.
void put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// The fields the local and the central header share, in the order both hold them.
void put_shared_header_fields(std::string& out, const ZipEntryHeader& entry)
{
    put16(out, entry.version_needed);
    put16(out, entry.flags);
    put16(out, entry.method);
    put16(out, entry.time);
    put16(out, entry.date);
    put32(out, entry.crc32);
    // These casts lose nothing, because put_local_header has refused larger values and only
    // entries that passed it reach m_entries, from which finish writes the same fields again.
    put32(out, static_cast<std::uint32_t>(entry.compressed_size));
    put32(out, static_cast<std::uint32_t>(entry.uncompressed_size));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, static_cast<std::uint16_t>(entry.extra.size()));
}

} // namespace

bool ZipWriter::put_local_header(ZipEntryHeader& entry)
{
    // The size of m_out is the offset this entry is about to get, so it must fit 32 bits too. The
    // count is compared with >= because the entry is not yet stored: with 65535 held, one more is
    // refused.
    if (entry.compressed_size > zip32_max_value || entry.uncompressed_size > zip32_max_value ||
        m_out.size() > zip32_max_value || entry.name.size() > 0xFFFF || entry.extra.size() > 0xFFFF ||
        m_entries.size() >= zip32_max_entries)
        return false;
    // The entry comes by reference so that this offset is in the copy the caller stores for the
    // central directory.
    entry.offset = m_out.size();
    put32(m_out, local_header_signature);
    put_shared_header_fields(m_out, entry);
    m_out += entry.name;
    m_out += entry.extra;
    return true;
}

bool ZipWriter::add(ZipEntryHeader entry, std::string_view data)
{
    if (!put_local_header(entry))
        return false;
    // The sizes in the header are written as given and not compared with data, so the caller must
    // set them to match.
    m_out += data;
    m_entries.push_back(entry);
    return true;
}

bool ZipWriter::add_taking(ZipEntryHeader entry, std::string& data, std::uint64_t room_after)
{
    // Only one taken position can be remembered, so a second take is refused, and it is tested
    // first so that no header is written for it.
    if (m_taken || !put_local_header(entry))
        return false;
    const std::size_t size = data.size();
    const std::size_t front = m_out.size();
    // Grown at most once, before anything moves: where the buffer has room
    // enough, the data moves inside it and no second copy is held.
    data.reserve(front + size + static_cast<std::size_t>(room_after));
    // With 50 bytes written and 1000 taken, bytes 0 to 999 move to 50 to 1049 and the 50 then fill
    // the gap. The two ranges overlap, which needs memmove; m_out is a separate buffer, so memcpy
    // will do for the front.
    data.resize(front + size);
    std::memmove(data.data() + front, data.data(), size);
    std::memcpy(data.data(), m_out.data(), front);
    m_out = std::move(data);
    data.clear();
    m_entries.push_back(entry);
    m_taken = true;
    m_taken_at = front;
    m_taken_size = size;
    return true;
}

std::string ZipWriter::give_back_taken()
{
    if (!m_taken)
        return {};
    std::string data = std::move(m_out);
    // Slides the data back to the start of its buffer; the resize then cuts off whatever was
    // written after it.
    std::memmove(data.data(), data.data() + m_taken_at, m_taken_size);
    data.resize(m_taken_size);
    m_out.clear();
    m_entries.clear();
    m_taken = false;
    return data;
}

bool ZipWriter::finish(std::string_view comment)
{
    if (m_out.size() > zip32_max_value || comment.size() > 0xFFFF)
        return false;
    auto directory_offset = static_cast<std::uint32_t>(m_out.size());
    for (const ZipEntryHeader& entry : m_entries) {
        put32(m_out, central_header_signature);
        put16(m_out, entry.version_made_by);
        put_shared_header_fields(m_out, entry);
        put16(m_out, 0);  // no entry comment
        put16(m_out, 0);  // disk
        put16(m_out, 0);  // internal attributes
        put32(m_out, entry.external_attributes);
        put32(m_out, static_cast<std::uint32_t>(entry.offset));
        m_out += entry.name;
        m_out += entry.extra;
    }
    if (m_out.size() > zip32_max_value)
        return false;
    // Measured before the end record is begun, since that record is not part of the directory.
    auto directory_size = static_cast<std::uint32_t>(m_out.size() - directory_offset);
    put32(m_out, end_record_signature);
    put16(m_out, 0);
    put16(m_out, 0);
    put16(m_out, static_cast<std::uint16_t>(m_entries.size()));
    put16(m_out, static_cast<std::uint16_t>(m_entries.size()));
    put32(m_out, directory_size);
    put32(m_out, directory_offset);
    put16(m_out, static_cast<std::uint16_t>(comment.size()));
    m_out += comment;
    return true;
}

bool StoredZipWriter::add_entry(std::string_view name, std::string_view data)
{
    ZipEntryHeader entry;
    // The name is only borrowed and is written a second time by finish, so the caller's text must
    // live until then.
    entry.name = name;
    entry.version_needed = zip_version_needed_stored;
    entry.crc32 = zip_crc32(data);
    entry.compressed_size = entry.uncompressed_size = data.size();
    return m_writer.add(entry, data);
}

} // namespace brindlex::xlsx::detail
