// A writer of stored ZIP entries with fixed header fields, into a byte buffer
// in memory: the same entries always give the same bytes.
#pragma once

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

class StoredZipWriter {
public:
    /// Reserves the buffer for the announced entries (an estimate; it may grow).
    void reserve(std::uint64_t bytes) { m_out.reserve(bytes); }
    /// False when the entry would need ZIP64 fields.
    [[nodiscard]] bool add_entry(std::string_view name, std::string_view data);
    /// Central directory and end record; false when it would need ZIP64.
    [[nodiscard]] bool finish();
    [[nodiscard]] std::string take() { return std::move(m_out); }

private:
    struct CentralRecord {
        std::string_view name;
        std::uint32_t crc32;
        std::uint32_t size;
        std::uint32_t offset;
    };
    std::string m_out;
    std::vector<CentralRecord> m_records;
};

} // namespace brindlex::xlsx::detail
