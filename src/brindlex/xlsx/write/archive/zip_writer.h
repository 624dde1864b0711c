// The one ZIP writer of the package writers, into a byte buffer in memory:
// entries copied from a source archive with their own header values, parts
// written anew, and the stored entries of a fresh package with fixed header
// fields (the same entries always give the same bytes).
#pragma once

#include "brindlex/xlsx/package/zip_archive.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx::detail {

inline constexpr std::uint16_t zip_dos_date_1980_01_01 = 0x0021;  // (1980 - 1980) << 9 | 1 << 5 | 1
inline constexpr std::uint16_t zip_dos_time_midnight = 0x0000;
inline constexpr std::uint32_t zip_regular_file_mode = 0100644;  // owner read and write, others read
inline constexpr std::uint64_t zip_local_header_bytes = 30;
inline constexpr std::uint64_t zip_central_header_bytes = 46;
inline constexpr std::uint64_t zip_end_record_bytes = 22;
inline constexpr std::uint64_t zip32_max_value = 0xFFFFFFFFu;  // larger needs ZIP64, which is never requested
inline constexpr std::uint64_t zip32_max_entries = 0xFFFFu;
inline constexpr std::uint16_t zip_version_made_by_unix = (3u << 8) | 20;
inline constexpr std::uint16_t zip_version_needed_stored = 10;  // 1.0: stored entries, no directories

/// One entry's header values; the defaults are those of a fresh stored entry
/// (method 0) but for version_needed.
struct ZipEntryHeader : ZipEntryData {
    std::string_view name;
    std::uint16_t version_made_by = zip_version_made_by_unix;
    std::uint16_t version_needed = 20;
    std::uint16_t time = zip_dos_time_midnight;
    std::uint16_t date = zip_dos_date_1980_01_01;
    std::uint32_t external_attributes = zip_regular_file_mode << 16;
    std::string_view extra;
    std::uint64_t offset = 0;
};
static_assert(sizeof(ZipEntryHeader) <= 80, "the writer keeps one per entry until the directory is written");

/// Local headers and data, then the central directory. Sizes past the 32-bit
/// fields are refused: the save limits keep every archive far below them.
/// Names and extra fields are borrowed until finish.
class ZipWriter {
public:
    void reserve(std::uint64_t bytes) { m_out.reserve(bytes); }
    /// False when the entry would need ZIP64 fields.
    [[nodiscard]] bool add(ZipEntryHeader entry, std::string_view data);
    /// The same, the entry's data taken with the buffer that holds it: what
    /// is written so far moves in front of it there, and the archive goes on
    /// in that buffer, so that a large part is never copied. `room_after`
    /// is what the rest of the archive is expected to need. `data` is left
    /// empty; false, with nothing taken, when the entry would need ZIP64.
    [[nodiscard]] bool add_taking(ZipEntryHeader entry, std::string& data, std::uint64_t room_after);
    /// The data of the entry add_taking took, given back as it was taken:
    /// the archive written so far is dropped.
    [[nodiscard]] std::string give_back_taken();
    /// Central directory and end record with the archive comment; false when it would need ZIP64.
    [[nodiscard]] bool finish(std::string_view comment);
    [[nodiscard]] std::string take() { return std::move(m_out); }

private:
    // Checks the entry against the format's bounds and writes its local header,
    // name and extra field; false, with nothing written, past a bound.
    [[nodiscard]] bool put_local_header(ZipEntryHeader& entry);
    std::string m_out;
    std::vector<ZipEntryHeader> m_entries;
    std::size_t m_taken_at = 0;  // where the data add_taking took begins in m_out
    std::size_t m_taken_size = 0;
    bool m_taken = false;
};

/// Stored entries with the fixed header fields of a fresh package.
class StoredZipWriter {
public:
    /// Reserves the buffer for the announced entries (an estimate; it may grow).
    void reserve(std::uint64_t bytes) { m_writer.reserve(bytes); }
    /// False when the entry would need ZIP64 fields.
    [[nodiscard]] bool add_entry(std::string_view name, std::string_view data);
    /// Central directory and end record; false when it would need ZIP64.
    [[nodiscard]] bool finish() { return m_writer.finish({}); }
    [[nodiscard]] std::string take() { return m_writer.take(); }

private:
    ZipWriter m_writer;
};

} // namespace brindlex::xlsx::detail
